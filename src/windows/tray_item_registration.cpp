/*
 * Ties command names to their bodies, giving each the process-wide list and status items it works
 * on. Those are looked up when a command runs, not when it is bound. Setting the status-bar list
 * and showing the item use the same list, so the item comes back with the figures last accepted.
 */
#include <nlohmann/json.hpp>

#include "core/command_registry.hpp"
#include "platform/bridge.hpp"
#include "platform/status_item.hpp"
#include "windows/tray_item_commands.hpp"
#include "windows/tray_item_lists.hpp"
#include "windows/tray_presence.hpp"

namespace gw {

void register_tray_item_commands(std::function<void()> probe_place) {
    register_command("set_tray_items", [](const CommandArgs& args, Reply& reply) {
        set_tray_items_body(args.raw("items"), reply, status_bar_items(), status_items());
    });
    register_command("set_strip_items", [](const CommandArgs& args, Reply& reply) {
        set_strip_items_body(args.raw("items"), reply, strip_items_list());
    });
    register_command("strip_items", [](const CommandArgs&, Reply& reply) {
        strip_items_body(reply, strip_items_list());
    });
    // The handler keeps its own copy of the function, because it outlives this call.
    register_command("tray_visible", [probe_place](const CommandArgs& args, Reply& reply) {
        tray_visible_body(args.boolean("on"), reply, status_bar_items(), status_items(),
                          probe_place);
    });
    register_command("tray_shown",
                     [](const CommandArgs&, Reply& reply) { reply.ok(main_item_shown()); });
}

}  // namespace gw
