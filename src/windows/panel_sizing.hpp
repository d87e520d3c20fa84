#pragma once

namespace gw {

struct WindowServices;

// Sizes the popover to the height its page asks for (in logical points) and keeps it in its
// place: beside the strip when it was opened there and is not pinned; at the user's saved place
// when pinned; with its bottom edge on its line when it stands on a tray at the bottom of the
// screen; else with its top edge where it is. Always kept on its display. Runs on the main thread.
void resize_popover(double height, const WindowServices& services);

}  // namespace gw
