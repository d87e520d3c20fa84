#pragma once

#include <optional>

#include "platform/windows_model.hpp"

namespace gw {

struct WindowServices;

// Where the panel goes against the strip: its top-left corner and its height, in whole
// logical points.
struct PanelPlacement {
    int x = 0;
    int y = 0;
    int height = 0;

    bool operator==(const PanelPlacement&) const = default;
};

// Puts a panel of `width` x `height` 8 points above the strip when there is room, else below
// it, inside the work area when one is known; when neither side has room, the panel is cut to
// the larger side, but not below 120 points.
PanelPlacement place_panel(const StripAnchor& anchor, int width, int height,
                           const std::optional<Rect>& work_area);

// Shows the popover beside the strip (or at its saved place when pinned) and records the
// strip anchor. With `toggle` a visible popover is hidden instead, and a call within 400 ms of
// a focus-loss hide does nothing. Runs on the main thread.
void panel_from_strip(bool toggle, const WindowServices& services);

}  // namespace gw
