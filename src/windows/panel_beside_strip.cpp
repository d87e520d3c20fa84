/*
 * Opens or hides the popover on request from the strip and works out where it goes.
 * panel_from_strip prefers a saved position; without one, place_against_strip converts the
 * measured pixels to points, records the anchor in panel_state() and moves the popover.
 * place_panel does only arithmetic: it tries above the strip, then below, then cuts the height to
 * fit the roomier side. Moving comes before showing, which is handed to post_main.
 */
#include "windows/panel_beside_strip.hpp"

#include <algorithm>
#include <cmath>

#include "base/clock.hpp"
#include "base/main_loop.hpp"
#include "windows/panel_timing.hpp"
#include "windows/saved_position.hpp"
#include "windows/window_services.hpp"

namespace gw {

namespace {

constexpr int kGap = 8;
constexpr int kSmallestHeight = 120;
// Without a work area, a panel that would start above this line goes below the strip.
constexpr int kLowestTopWithoutWorkArea = 41;

int whole(double value) {
    return static_cast<int>(std::round(value));
}

Rect whole_points(const Rect& rect) {
    return {std::round(rect.x), std::round(rect.y), std::round(rect.width),
            std::round(rect.height)};
}

// For a panel whose full height fits on neither side; x is left at 0 for the caller to fill in.
// With an area from 25 to 900, a strip at 400 that is 40 high and a height of 600, the rooms are
// 359 above and 444 below, so the panel goes to 448 with height 444.
PanelPlacement cut_to_larger_side(const StripAnchor& anchor, int height, const Rect& area) {
    const int top = whole(area.y);
    const int bottom = whole(area.y + area.height);
    const int below = whole(anchor.y + anchor.height) + kGap;
    const int room_above = whole(anchor.y) - top - 2 * kGap;
    const int room_below = bottom - below - kGap;
    if (room_above >= room_below) {
        // The height is not cut below 120 to suit a small room. If 120 does not fit, the max with
        // `top` keeps the panel in the area and lets it cover part of the strip.
        const int cut = std::min(height, std::max(room_above, kSmallestHeight));
        return {0, std::max(whole(anchor.y) - cut - kGap, top), cut};
    }
    const int cut = std::min(height, std::max(room_below, kSmallestHeight));
    return {0, std::min(bottom - cut, below), cut};
}

// Measures the strip and the popover, records the anchor and moves the popover against it;
// leaves everything as it was when a measure cannot be read.
void place_against_strip() {
    const auto strip_position = windows().physical_position(kStripLabel);
    const auto strip_size = windows().physical_size(kStripLabel);
    const auto popover_size = windows().physical_size(kPopoverLabel);
    if (!strip_position || !strip_size || !popover_size) return;
    // Each window is divided by its own scale, as the two may be on displays with different
    // scales. An unknown scale counts as 1.
    const double strip_scale = windows().scale_factor(kStripLabel).value_or(1.0);
    const double popover_scale = windows().scale_factor(kPopoverLabel).value_or(1.0);
    std::optional<Rect> work_area;
    if (const auto monitor = windows().current_monitor(kStripLabel))
        work_area = whole_points(monitor->logical_work_area());
    const StripAnchor anchor{.x = std::round(strip_position->x / strip_scale),
                             .y = std::round(strip_position->y / strip_scale),
                             .height = std::round(strip_size->y / strip_scale),
                             .work_area = work_area};
    panel_state().set_placement(anchor);

    const int width = whole(popover_size->x / popover_scale);
    const int height = whole(popover_size->y / popover_scale);
    const PanelPlacement placed = place_panel(anchor, width, height, work_area);
    // The size is changed only when the height was cut, and before the move to the place worked
    // out for that height.
    if (placed.height != height) {
        // Our windows have no decorations: the inner size is the outer one.
        windows().set_size(kPopoverLabel, width, placed.height);
    }
    windows().set_position(kPopoverLabel, placed.x, placed.y);
}

}  // namespace

PanelPlacement place_panel(const StripAnchor& anchor, int width, int height,
                           const std::optional<Rect>& work_area) {
    const int above = whole(anchor.y) - height - kGap;
    const int below = whole(anchor.y + anchor.height) + kGap;
    if (!work_area)
        return {whole(anchor.x), above >= kLowestTopWithoutWorkArea ? above : below, height};
    const Rect area = whole_points(*work_area);
    // The outer max lets the left edge win when the panel is wider than the work area.
    const int x =
        std::max(whole(area.x), std::min(whole(anchor.x), whole(area.x + area.width) - width));
    if (above >= whole(area.y)) return {x, above, height};
    if (below + height <= whole(area.y + area.height)) return {x, below, height};
    PanelPlacement cut = cut_to_larger_side(anchor, height, area);
    cut.x = x;
    return cut;
}

void panel_from_strip(bool toggle, const WindowServices& services) {
    const auto popover = windows().find(kPopoverLabel);
    // The strip must exist even when a saved position would make its place irrelevant.
    if (!popover || !windows().find(kStripLabel)) return;
    const std::int64_t now = services.clock->now_ms();
    if (toggle) {
        if (popover->visible) {
            windows().set_visible(kPopoverLabel, false);
            return;
        }
        // Only a toggle is held back by the hide grace or hides a visible popover. A plain open
        // goes on in both cases and places the popover again.
        if (within_hide_grace(now)) return;
    }
    ignore_own_moves(now);
    if (const auto saved = panel_position_load()) {
        // A saved position is independent of the strip, so an anchor recorded by an earlier
        // opening is dropped.
        panel_state().set_placement(std::nullopt);
        windows().set_position(kPopoverLabel, saved->x, saved->y);
    } else {
        place_against_strip();
    }
    // This runs even when place_against_strip could not measure; the popover then appears where it
    // last was.
    post_main([] {
        windows().set_visible(kPopoverLabel, true);
        windows().focus(kPopoverLabel);
    });
    services.claude_staleness_check();
}

}  // namespace gw
