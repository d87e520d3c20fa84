/*
 * Binds page commands to the strip and panel functions and keeps the strip's layout flag. Most
 * commands go through one wrapper that runs the body and then answers success; those that return a
 * value or can fail are registered directly. Settings are stored before windows or pages are told,
 * so whoever reacts to the news already reads the new value.
 */
#include "windows/window_commands.hpp"

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/command_registry.hpp"
#include "platform/bridge.hpp"
#include "platform/windows_model.hpp"
#include "windows/panel_beside_strip.hpp"
#include "windows/panel_sizing.hpp"
#include "windows/strip_window.hpp"
#include "windows/window_services.hpp"

namespace gw {

namespace {

// Atomic, so the layout may be read on one thread while a command sets it on another.
std::atomic<bool> vertical_layout = false;

void set_on_top(bool on) {
    // The choice is kept in the panel state as well as applied, so it can still be read after the
    // two calls below.
    panel_state().on_top = on;
    for (const char* label : {kStripLabel, kPopoverLabel})
        windows().set_always_on_top(label, on);
}

// A visible panel only takes the focus; otherwise it opens beside the strip.
void strip_show_panel(const WindowServices& services) {
    const auto popover = windows().find(kPopoverLabel);
    if (popover && popover->visible)
        windows().focus(kPopoverLabel);
    else
        panel_from_strip(false, services);
}

}  // namespace

bool strip_vertical() {
    return vertical_layout;
}

void register_window_commands(const WindowServices& services) {
    // The wrapper itself holds a reference to the services, but each registered handler copies
    // them, since it runs long after this function has returned. A body bound here has no access
    // to the reply, so it cannot report a failure.
    const auto bind = [&services](std::string_view name, auto body) {
        register_command(name, [services, body](const CommandArgs& args, Reply& reply) {
            body(args, services);
            reply.ok(nullptr);
        });
    };
    // Registered directly because strip_set may give back an error text, which becomes the reply.
    register_command("strip_set", [services](const CommandArgs& args, Reply& reply) {
        if (const auto failure = strip_set(args.boolean("on"), services))
            reply.err(*failure);
        else
            reply.ok(nullptr);
    });
    register_command("strip_layout_get",
                     [](const CommandArgs&, Reply& reply) { reply.ok(strip_vertical()); });
    bind("strip_resize", [](const CommandArgs& args, const WindowServices& s) {
        strip_resize(args.number("width"), args.optional_number("height"),
                     args.optional_number("shift"), s);
    });
    bind("strip_layout", [](const CommandArgs& args, const WindowServices&) {
        // Stored before the event goes out, so a page that answers the event with strip_layout_get
        // gets the new layout.
        vertical_layout = args.boolean("vertical");
        emit_event("strip-layout", vertical_layout.load());
    });
    bind("set_on_top",
         [](const CommandArgs& args, const WindowServices&) { set_on_top(args.boolean("on")); });
    bind("strip_reorder", [](const CommandArgs& args, const WindowServices&) {
        emit_event("strip-order", args.texts("ids"));
    });
    bind("strip_open_panel",
         [](const CommandArgs&, const WindowServices& s) { panel_from_strip(true, s); });
    bind("strip_show_panel",
         [](const CommandArgs&, const WindowServices& s) { strip_show_panel(s); });
    bind("resize_popover", [](const CommandArgs& args, const WindowServices& s) {
        resize_popover(args.number("height"), s);
    });
}

}  // namespace gw
