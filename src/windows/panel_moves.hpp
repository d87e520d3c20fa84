#pragma once

#include <cstdint>

#include "platform/windows_model.hpp"

namespace gw {

struct WindowServices;

// The popover moved (`moved`, a window event of that kind): when the user moved it while the
// panel is pinned, and the move is not the program's own, the place is saved and a drag-settle
// task is started. Where the program or the window manager put it is never saved.
void on_popover_moved(const WindowEvent& moved, const WindowServices& services);

// Waits, 100 ms at a time, until the drag that started move `generation` has ended (no newer
// move, none for 500 ms, the left button up or 120 s gone), then pulls the panel back onto its
// display when it hangs over an edge and saves the corrected place. Ends early when a newer
// move started a newer task.
void panel_drag_settle(std::uint64_t generation, const WindowServices& services);

}  // namespace gw
