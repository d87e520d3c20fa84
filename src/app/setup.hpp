#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status_item.hpp"

namespace gw {

class LaunchAtLogin;

// What setup asks of the other subsystems, in the order it asks. The program binds the real
// services (`program_setup_services`); tests bind recording ones.
struct SetupServices {
    // Fills the error-report context; failures are reported from then on.
    std::function<void(const std::filesystem::path& data_dir)> fill_report_context;
    // Starts the thread that completes the context and sends a report left pending.
    std::function<void(const std::filesystem::path& data_dir)> start_report_thread;
    // Makes a click on any of the program's notifications show the panel.
    std::function<void()> install_notification_delegate;
    // Chooses the status item's place in the menu bar before the item exists.
    std::function<void(const std::filesystem::path& data_dir)> probe_status_item_place;
    // Makes sure the popover window exists, hidden; the on-top flag is set by then.
    std::function<void()> ensure_panel_window;
    // The status item's first image: an empty ring.
    std::function<RgbaImage()> empty_ring;
    // What a mouse button on the status item does.
    std::function<void(const StatusItemEvent&)> on_status_item_event;
    LaunchAtLogin* launch_at_login = nullptr;
    std::function<void(std::string_view tag, std::string_view text)> report;
    // The two long-lived tasks; each is started and let go.
    std::function<void()> start_autostart_loop;
    std::function<void()> start_refresh_loop;
};

// The marker in the data folder that says launch at login was turned on once.
inline constexpr const char* kAutostartMarker = "autostart-set";

// The shell's setup step: runs once on the main thread before any other event. Answers a
// failure text only when the status item cannot be created; every other failure is absorbed.
std::optional<std::string> app_setup(const SetupServices& services);

// Whether panel-position.json holds a saved position ({"lx","ly"} or older {"x","y"} numbers),
// which also means the panel is pinned.
bool saved_panel_position_exists(const std::filesystem::path& data_dir);

}  // namespace gw
