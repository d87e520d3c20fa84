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

}  // namespace

void resize_popover(double height, const WindowServices& services) {
    if (!windows().find(kPopoverLabel)) return;
    const std::int64_t now = services.clock->now_ms();
    const auto geometry = panel_display_geometry();
    const double room = geometry ? geometry->work_area.height - kRoomBelowWorkArea : 0;
    const double cap = geometry ? std::max(room, kSmallestHeight) : kHeightCapWithoutDisplay;
    const double fitted = std::min(cap, std::max(kSmallestHeight, height));
    if (const auto anchor = panel_state().placement(); anchor && !panel_position_load()) {
        place_beside_strip(fitted, *anchor, now);
        return;
    }
    windows().set_size(kPopoverLabel, kPopoverWidth, fitted);
    if (!geometry) return;
    const bool use_frame = height <= room && panel_position_load();
    if (const auto position = panel_clamp_position(*geometry, use_frame, kPopoverWidth, fitted)) {
        ignore_own_moves(now);
        windows().set_position(kPopoverLabel, position->x, position->y);
    }
}

}  // namespace gw
