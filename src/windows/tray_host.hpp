#pragma once

#include "platform/status_item.hpp"
#include "platform/status_notifier.hpp"

namespace gw {

// What the tray shows of a status item as drawn: its image and the pictures of its title side by
// side in one raster, each picture with its letter, at half the drawing's own pixels and at all
// of them; the words of its title, its tooltip, and whether it is shown.
TrayContent tray_content(const StatusItemState& item);

// From now on, every change of the status item "main" reaches `tray`, and a click in the tray
// reaches the item as a left click at that point, on the main thread.
void show_main_item_in_tray(StatusNotifierItem& tray);

// The handler the tray's clicks go to: a left click on "main" with a rectangle of no size at
// (x, y), on the main thread.
void click_main_item_at(int x, int y);

}  // namespace gw
