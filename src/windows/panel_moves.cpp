/*
 * Saves the place to which the user drags the pinned popover and corrects it once the drag has
 * ended. Each accepted move stamps the time, raises a shared generation number and starts a
 * polling thread. A thread whose number is out of date leaves, so a burst of moves leads to one
 * correction at most. The threads reach the window through the main loop.
 */
#include "windows/panel_moves.hpp"

#include <chrono>
#include <cmath>
#include <string>

#include "base/clock.hpp"
#include "base/main_loop.hpp"
#include "core/poll_log.hpp"
#include "windows/panel_geometry.hpp"
#include "windows/panel_timing.hpp"
#include "windows/saved_position.hpp"
#include "windows/window_services.hpp"

namespace gw {

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kDragQuietMs = 500;
constexpr std::int64_t kLongestHoldMs = 120'000;

// Serves positions and sizes alike; an unknown scale counts as 1.
Point logical(Point physical, const std::string& label) {
    const double scale = windows().scale_factor(label).value_or(1.0);
    return {physical.x / scale, physical.y / scale};
}

// A coordinate with no decimal places.
std::string whole_text(double value) {
    return std::to_string(static_cast<long long>(std::llround(value)));
}

// Moves the panel back onto its display when it hangs over an edge; runs on the main thread.
void settle(std::int64_t now) {
    const auto geometry = panel_display_geometry();
    const auto size = windows().physical_size(kPopoverLabel);
    if (!geometry || !size) return;
    const Point panel = logical(*size, kPopoverLabel);
    const auto target = panel_clamp_position(*geometry, panel.x, panel.y);
    if (!target) return;
    // This comes before the move, so that a move event arriving within the ignore time is dropped
    // by on_popover_moved and does not start another settle task.
    ignore_own_moves(now);
    windows().set_position(kPopoverLabel, target->x, target->y);
    write_saved_position(panel_position_file(), *target);
    poll_log("panel drag settled: moved onto its display at " + whole_text(target->x) + "," +
             whole_text(target->y));
}

}  // namespace

void on_popover_moved(const WindowEvent& moved, const WindowServices& services) {
    const std::int64_t now = services.clock->now_ms();
    if (!moved.by_user || !panel_state().pinned || now < panel_state().move_ignore_until_ms) return;
    write_saved_position(panel_position_file(), logical(moved.position, kPopoverLabel));
    panel_state().last_move_ms = now;
    // Raising the number makes the threads of earlier moves return at their next check.
    const std::uint64_t generation = ++panel_state().move_generation;
    services.start_thread("panel-drag-settle",
                          [generation, services] { panel_drag_settle(generation, services); });
}

void panel_drag_settle(std::uint64_t generation, const WindowServices& services) {
    const Clock& clock = *services.clock;
    const std::int64_t started = clock.now_ms();
    for (;;) {
        clock.sleep_for(100ms);
        if (panel_state().move_generation != generation) return;
        const std::int64_t now = clock.now_ms();
        // With the last move at 1000, a poll at 1400 keeps waiting and one at 1500 goes on.
        if (now - panel_state().last_move_ms < kDragQuietMs) continue;
        // A pointer resting with the button down is still a drag. The time is tested first, so
        // after 120 seconds the button is no longer asked about.
        if (now - started < kLongestHoldMs &&
            run_on_main([] { return windows().left_button_held(); }))
            continue;
        run_on_main([now] { settle(now); });
        return;
    }
}

}  // namespace gw
