#include "windows/panel_sizing.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "base/clock.hpp"
#include "windows/panel_beside_strip.hpp"
#include "windows/panel_geometry.hpp"
#include "windows/panel_timing.hpp"
#include "windows/saved_position.hpp"
#include "windows/window_services.hpp"

namespace gw {

namespace {

constexpr double kPopoverWidth = 380;
constexpr double kSmallestHeight = 120;
constexpr double kHeightCapWithoutDisplay = 900;
constexpr double kRoomBelowWorkArea = 12;

void place_beside_strip(double height, const StripAnchor& anchor, std::int64_t now) {
    if (anchor.work_area)
        height = std::min(height,
                          std::max(anchor.work_area->height - kRoomBelowWorkArea, kSmallestHeight));
    const int whole =
        static_cast<int>(std::clamp(std::round(height), double{INT_MIN}, double{INT_MAX}));
    const PanelPlacement placed = place_panel(anchor, kPopoverWidth, whole, anchor.work_area);
    windows().set_size(kPopoverLabel, kPopoverWidth, placed.height);
    ignore_own_moves(now);
    windows().set_position(kPopoverLabel, placed.x, placed.y);
}

// Where the panel goes at its new height: on a tray at the bottom of the screen it keeps its
// bottom edge; pinned, it goes back to the user's saved place (a shorter view than the last
// taller one brings it back there); otherwise it keeps its top edge. Either way it is kept in the
// work area.
Point place_at_height(const PanelGeometry& now, const std::optional<Point>& saved, double height) {
    PanelGeometry wanted = now;
    if (saved) {
        wanted.x = saved->x;
        wanted.y = saved->y;
    } else if (const auto edge = panel_state().bottom_edge()) {
        return {now.x + now.dx, std::max(now.work_area.y, *edge - height) + now.dy};
    }
    return panel_clamp_position(wanted, kPopoverWidth, height)
        .value_or(Point{wanted.x + wanted.dx, wanted.y + wanted.dy});
}

}  // namespace

void resize_popover(double height, const WindowServices& services) {
    if (!windows().find(kPopoverLabel)) return;
    const std::int64_t now = services.clock->now_ms();
    const auto geometry = panel_display_geometry();
    const double room = geometry ? geometry->work_area.height - kRoomBelowWorkArea : 0;
    const double cap = geometry ? std::max(room, kSmallestHeight) : kHeightCapWithoutDisplay;
    const double fitted = std::min(cap, std::max(kSmallestHeight, height));
    const auto saved = panel_position_load();
    if (const auto anchor = panel_state().placement(); anchor && !saved) {
        place_beside_strip(fitted, *anchor, now);
        return;
    }
    windows().set_size(kPopoverLabel, kPopoverWidth, fitted);
    if (!geometry || !geometry->known) return;
    const Point to = place_at_height(*geometry, saved, fitted);
    if (std::abs(to.x - (geometry->x + geometry->dx)) < 0.5 &&
        std::abs(to.y - (geometry->y + geometry->dy)) < 0.5)
        return;
    ignore_own_moves(now);
    windows().set_position(kPopoverLabel, to.x, to.y);
}

}  // namespace gw
