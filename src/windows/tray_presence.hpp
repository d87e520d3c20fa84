#pragma once

#include <string>

namespace gw {

struct WindowServices;

// Whether the status item is on screen: shown by a tray host, or drawn on the desk page. It
// counts as shown until a tray host is found not to show it.
bool main_item_shown();
// Records whether a tray host shows the item; a change reaches the pages as the event
// `tray-shown` (a boolean). Safe from any thread.
void set_main_item_shown(bool shown);

// A tray host started (`shown`) or stopped showing the status item, or none shows it (`why`):
// logged and recorded. Where no tray host shows it on a desktop, the figures stay on screen in
// the meter, which stands in for the item until a tray shows it again and then is as the user
// switched it; without a desktop, the item is drawn in the desk page's menu bar. Safe from any
// thread.
void tray_host_changed(bool shown, const std::string& why, bool on_desktop,
                       const WindowServices& services);

}  // namespace gw
