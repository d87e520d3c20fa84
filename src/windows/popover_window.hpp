#pragma once

#include <optional>

#include "platform/status_item.hpp"
#include "platform/windows_model.hpp"

namespace gw {

struct WindowServices;

// Gets the popover window, or creates it hidden (up to four tries, after waits of 0, 500, 1000
// and 2000 ms, each logged to poll.log; the last failure is reported as "webview-create").
// Answers whether the window exists now.
bool ensure_panel_window(const WindowServices& services);

// Shows the popover at its saved place, else centred under `anchor` (the status item's
// rectangle in logical points; the item "main" is asked when none is given), tells the page to
// measure itself (`refit`) and asks for stale readings to be refreshed. Runs on the main
// thread; does nothing without a popover.
void show_panel(std::optional<Rect> anchor, const WindowServices& services);

// The status item's mouse handler: a left click toggles the popover, or starts one thread
// that creates it when setup could not.
void on_status_item_event(const StatusItemEvent& event, const WindowServices& services);

}  // namespace gw
