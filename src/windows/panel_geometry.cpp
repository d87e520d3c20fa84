/*
 * Finds the display the popover stands on and works out the nearest place that keeps it inside
 * that display's work area. The first function turns the window's physical corner into logical
 * points with the window's scale; its result feeds the second, which only calculates and leaves
 * the move to its caller.
 */
#include "windows/panel_geometry.hpp"

#include <algorithm>
#include <cmath>

namespace gw {

namespace {

constexpr double kProbeRight = 190;  // the middle of the 380-point panel
constexpr double kProbeDown = 14;
constexpr double kMargin = 6;

std::optional<Monitor> display_under(const PanelGeometry& geometry) {
    if (!geometry.known) return std::nullopt;
    const Point probe{geometry.x + kProbeRight, geometry.y + kProbeDown};
    for (const Monitor& monitor : windows().monitors())
        if (monitor.logical_frame().contains(probe)) return monitor;
    return std::nullopt;
}

}  // namespace

std::optional<PanelGeometry> panel_display_geometry() {
    PanelGeometry geometry;
    const double scale = windows().scale_factor(kPopoverLabel).value_or(1.0);
    // Our windows have no decorations: the inner corner is the outer one, offset (0, 0).
    if (const auto outer = windows().physical_position(kPopoverLabel)) {
        geometry.known = true;
        geometry.x = outer->x / scale;
        geometry.y = outer->y / scale;
    }
    // The current display is asked for only when the corner could not be read or the probe point
    // lies on no display.
    auto monitor = display_under(geometry);
    if (!monitor) monitor = windows().current_monitor(kPopoverLabel);
    if (!monitor) return std::nullopt;
    geometry.work_area = monitor->logical_work_area();
    return geometry;
}

std::optional<Point> panel_clamp_position(const PanelGeometry& geometry, double width,
                                          double height) {
    if (!geometry.known) return std::nullopt;
    const Rect& room = geometry.work_area;
    // The outer max lets the left edge win over the right one. In a room from 0 to 1920, a
    // 380-point panel may start at 1534 at most, so one at 1700 goes back to 1534.
    const double x = std::max(room.x, std::min(geometry.x, room.x + room.width - kMargin - width));
    const double y =
        std::max(room.y, std::min(geometry.y, room.y + room.height - kMargin - height));
    if (std::abs(x - geometry.x) < 0.5 && std::abs(y - geometry.y) < 0.5) return std::nullopt;
    return Point{x + geometry.dx, y + geometry.dy};
}

}  // namespace gw
