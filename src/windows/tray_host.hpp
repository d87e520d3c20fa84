#pragma once

#include "platform/status_item.hpp"
#include "platform/status_notifier.hpp"

namespace gw {

struct WindowServices;

// What the tray shows of a status item as drawn: its image and the pictures of its title side by
// side in one raster, each picture with its letter and the pictures of two items a gap apart, at
// half the drawing's own pixels and at all of them; the words of its title (names, figures and
// the separator between items) as its title and its label, its tooltip, and whether it is shown.
TrayContent tray_content(const StatusItemState& item);

// From now on, every change of the status item "main" reaches `tray`, and a click in the tray
// reaches the item as a left click at that point, on the main thread.
void show_main_item_in_tray(StatusNotifierItem& tray);

// The handler the tray's clicks go to, with the point on screen the tray gives (physical
// pixels): on the main thread, the item "main" stands at that point from now on (a rectangle of
// no size, in logical points of the display that holds it) and gets a left click there.
void click_main_item_at(int x, int y);

// The handler of the item's menu entry, which the trays that open the item's menu instead of
// clicking it show: on the main thread, the item "main" stands where the pointer is, at the open
// menu, and the panel opens there as a click on the item opens it (where no pointer can be asked,
// where the item last stood).
void open_panel_from_tray_menu(const WindowServices& services);

// Until the tray says where the item is (its clicks do), it stands at the top right of the
// primary display's work area, where desktop panels keep their trays: a panel shown without a
// click (a notification's, a later start's) opens there. Runs on the main thread.
void guess_main_item_place();

}  // namespace gw
