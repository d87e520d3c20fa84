#pragma once

#include <optional>

#include "platform/windows_model.hpp"

namespace gw {

// The popover's display geometry in logical points: its inner top-left corner (when it could be
// read), the work area of the display it is on, and its outer corner minus its inner one.
struct PanelGeometry {
    bool known = false;
    double x = 0;
    double y = 0;
    Rect work_area{};
    double dx = 0;
    double dy = 0;
};

// The display under the middle of the popover's top edge, else the popover's current display;
// none when the shell knows no display for it.
std::optional<PanelGeometry> panel_display_geometry();

// The outer position that keeps a panel of `width` x `height` inside the display's work area, 6
// points clear of its right and bottom edges; none when the position is unknown or would move by
// less than half a point. A panel larger than the room keeps its left and top edges in. Whatever
// its height, a panel stays out of the desktop's panels and task bars, which may stay above it
// and hide its footer.
std::optional<Point> panel_clamp_position(const PanelGeometry& geometry, double width,
                                          double height);

}  // namespace gw
