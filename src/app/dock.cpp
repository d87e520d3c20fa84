/*
 * Answers the pages' commands for the Dock icon and for launch at login. The first passes a policy
 * change to the shell on the main thread; the others work on the login entry the caller supplies.
 */
#include "app/dock.hpp"

#include <nlohmann/json.hpp>

#include "app/handlers.hpp"
#include "base/main_loop.hpp"
#include "core/command_registry.hpp"
#include "core/config.hpp"
#include "core/paths.hpp"
#include "platform/autostart.hpp"
#include "platform/bridge.hpp"
#include "platform/shell.hpp"

namespace gw {

std::optional<std::string> set_dock(Shell* shell, bool on) {
    if (!shell) return "the application is not running";
    // An empty answer means the change was handed over; the shell's own result is not looked at.
    run_on_main([shell, on] {
        shell->set_activation_policy(on ? ActivationPolicy::regular : ActivationPolicy::accessory);
    });
    return std::nullopt;
}

bool autostart_get(const LaunchAtLogin& login) {
    const auto state = login.state();
    return !state.error && state.enabled;
}

std::optional<std::string> autostart_set(
    LaunchAtLogin& login, bool on,
    const std::function<void(std::string_view tag, std::string_view text)>& report) {
    auto failure = on ? login.enable() : login.disable();
    if (failure) report("autostart", *failure);
    return failure;
}

LaunchAtLogin& program_launch_at_login() {
    // Built at the first call and kept, so its path and name are fixed from then on. Without a
    // config home the entry goes under .config in the working directory.
    static XdgAutostart entry(
        config_home().value_or(".config") / "autostart" / (config::app_identifier() + ".desktop"),
        this_program_path(), config::product_name());
    return entry;
}

// The login entry is held by reference and must outlive the registered commands; report is copied.
void register_dock_and_login_commands(
    LaunchAtLogin& login, std::function<void(std::string_view tag, std::string_view text)> report) {
    register_command("set_dock", [](const CommandArgs& args, Reply& reply) {
        answer(reply, set_dock(Shell::current(), args.boolean("on")));
    });
    register_command("autostart_get", [&login](const CommandArgs&, Reply& reply) {
        reply.ok(autostart_get(login));
    });
    register_command("autostart_set", [&login, report](const CommandArgs& args, Reply& reply) {
        answer(reply, autostart_set(login, args.boolean("on"), report));
    });
}

}  // namespace gw
