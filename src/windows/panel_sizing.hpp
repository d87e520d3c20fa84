#pragma once

namespace gw {

struct WindowServices;

// Sizes the popover to the height its page asks for (in logical points) and keeps it on its
// display: beside the strip when it was opened there and is not pinned, else clamped into the
// display. Runs on the main thread.
void resize_popover(double height, const WindowServices& services);

}  // namespace gw
