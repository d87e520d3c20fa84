/*
 * Runs the program's one-time setup through injected services and decides from files in the data
 * folder whether the panel starts pinned and whether launch at login still has to be turned on.
 * The steps depend on their order: state flags and the window come before the status item, and the
 * long-lived loops start last.
 */
#include "app/setup.hpp"

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "core/config.hpp"
#include "core/data_files.hpp"
#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "platform/autostart.hpp"
#include "platform/windows_model.hpp"

namespace gw {

namespace {

using nlohmann::json;

void turn_on_launch_at_login_once(const SetupServices& services,
                                  const std::filesystem::path& data_dir) {
    std::error_code error;
    // An error while checking counts as no marker, so enabling is tried.
    if (std::filesystem::exists(data_dir / kAutostartMarker, error)) return;
    create_private_dirs(data_dir);
    if (const auto failure = services.launch_at_login->enable()) {
        // No marker: the next start tries again.
        services.report("autostart", *failure);
        return;
    }
    // Written only after enabling worked. From then on setup leaves the setting alone, even if the
    // user turns it off.
    write_file_atomic(data_dir / kAutostartMarker, "1");
}

}  // namespace

bool saved_panel_position_exists(const std::filesystem::path& data_dir) {
    const auto text = load_data_text(data_dir / "panel-position.json");
    if (!text) return false;
    const json position = parse_json(*text);
    if (!position.is_object()) return false;
    // Both numbers of a pair must be present: {"lx": 10, "y": 5} satisfies neither pair and gives
    // false.
    const auto numbers = [&](const char* a, const char* b) {
        return position.contains(a) && position[a].is_number() && position.contains(b) &&
               position[b].is_number();
    };
    return numbers("lx", "ly") || numbers("x", "y");
}

std::optional<std::string> app_setup(const SetupServices& services) {
    const std::filesystem::path data_dir = app_data_dir();
    // Leftovers are cleared before later steps write files of their own.
    remove_stale_temporary_files(data_dir);
    if (const auto preferences = preferences_dir()) remove_stale_temporary_files(*preferences);
    services.fill_report_context(data_dir);
    services.start_report_thread(data_dir);
    panel_state().on_top = settings_flag(data_dir, "onTop");
    services.install_notification_delegate();
    services.probe_status_item_place(data_dir);
    services.ensure_panel_window();
    if (saved_panel_position_exists(data_dir)) panel_state().pinned = true;
    // A failure here returns before launch at login is touched or either loop starts.
    if (auto failure = status_items().create({.id = "main",
                                              .icon = services.empty_ring(),
                                              .title = "\u2026",
                                              .tooltip = config::product_name(),
                                              .on_event = services.on_status_item_event}))
        return failure;
    turn_on_launch_at_login_once(services, data_dir);
    services.start_autostart_loop();
    services.start_refresh_loop();
    return std::nullopt;
}

}  // namespace gw
