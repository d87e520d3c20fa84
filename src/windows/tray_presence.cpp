/*
 * Keeps one process-wide flag for whether the status item is on screen and tells the pages when it
 * changes. News from a tray host is logged first, then recorded, and then the strip is made to
 * follow it on a thread of its own.
 */
#include "windows/tray_presence.hpp"

#include <atomic>
#include <nlohmann/json.hpp>

#include "core/poll_log.hpp"
#include "platform/bridge.hpp"
#include "windows/strip_window.hpp"
#include "windows/window_services.hpp"

namespace gw {

namespace {

std::atomic<bool> main_item_on_screen = true;

}  // namespace

bool main_item_shown() {
    return main_item_on_screen;
}

void set_main_item_shown(bool shown) {
    // The exchange swaps and compares in one step, so of two threads reporting the same change one
    // sends the event.
    if (main_item_on_screen.exchange(shown) != shown) emit_event("tray-shown", shown);
}

void tray_host_changed(bool shown, const std::string& why, bool on_desktop,
                       const WindowServices& services) {
    if (shown) {
        poll_log("a tray host shows the status item");
        set_main_item_shown(true);
    } else if (on_desktop) {
        poll_log("no tray host shows the status item (" + why + "); the meter is shown instead");
        set_main_item_shown(false);
    } else {
        poll_log("no tray host shows the status item (" + why + "); it is shown on the desk page");
        // Without a desktop the flag stays as it was and no thread is started for the strip.
        return;
    }
    // The services are copied into the body, which may run after the caller's reference has ended.
    services.start_thread("meter-for-tray", [services] { strip_follow_tray(services); });
}

}  // namespace gw
