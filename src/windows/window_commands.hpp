#pragma once

namespace gw {

struct WindowServices;

// Whether the strip lays its rings out in a stack; false until the panel page sets it.
bool strip_vertical();

// Binds the commands that drive the strip and the popover: strip_set, strip_resize,
// strip_layout, strip_layout_get, set_on_top, strip_reorder, strip_open_panel,
// strip_show_panel and resize_popover.
void register_window_commands(const WindowServices& services);

}  // namespace gw
