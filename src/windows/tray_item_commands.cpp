/*
 * Turns what a page sends into a changed list and a reply. The setting commands share one path:
 * the JSON argument is read strictly, a refused list answers an error and ends the call, and an
 * accepted one goes to the list's update, which calls the drawing or the event when it differs
 * from the stored list. The success reply comes last, so a call that changed nothing is answered
 * the same way.
 */
#include "windows/tray_item_commands.hpp"

#include <nlohmann/json.hpp>

#include "core/command_registry.hpp"
#include "platform/bridge.hpp"
#include "platform/status_item.hpp"
#include "windows/status_item_drawing.hpp"
#include "windows/tray_item_lists.hpp"

namespace gw {

namespace {

// Reads the list; on failure answers the argument error and gives nothing.
std::optional<TrayItems> read_or_reject(std::string_view command, const nlohmann::json& items,
                                        Reply& reply) {
    auto read = deserialize_tray_items(items);
    if (auto* error = std::get_if<TrayItemsError>(&read)) {
        reply.err(argument_error_text(command, "items", "cannot be read: " + error->message));
        return std::nullopt;
    }
    return std::get<TrayItems>(std::move(read));
}

}  // namespace

void emit_strip_items(const TrayItems& items) {
    emit_event_text("strip-items", tray_items_to_json(items));
}

void set_tray_items_body(const nlohmann::json& items, Reply& reply, TrayItemList& list,
                         StatusItems& status) {
    auto read = read_or_reject("set_tray_items", items, reply);
    if (!read) return;
    list.update(std::move(*read), [&](const TrayItems& changed) {
        render_tray_items(status, kMainStatusItem, changed);
    });
    reply.ok(nullptr);
}

void set_strip_items_body(const nlohmann::json& items, Reply& reply, TrayItemList& list) {
    auto read = read_or_reject("set_strip_items", items, reply);
    if (!read) return;
    list.update(std::move(*read), emit_strip_items);
    reply.ok(nullptr);
}

void strip_items_body(Reply& reply, const TrayItemList& list) {
    reply.ok_json_text(tray_items_to_json(list.copy()));
}

void tray_visible_body(bool on, Reply& reply, const TrayItemList& list, StatusItems& status,
                       const std::function<void()>& probe_place) {
    if (on) probe_place();
    // Hiding needs no drawing, and neither does a call for which set_visible gives false.
    if (status.set_visible(kMainStatusItem, on) && on) {
        // Drawing under the lock keeps another update from replacing the list halfway. The drawing
        // must therefore not call back into the same list, whose mutex is not recursive.
        list.with_locked(
            [&](const TrayItems& stored) { render_tray_items(status, kMainStatusItem, stored); });
    }
    reply.ok(nullptr);
}

}  // namespace gw
