#include "windows/strip_window.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "base/main_loop.hpp"
#include "core/paths.hpp"
#include "platform/bridge.hpp"
#include "windows/meter_panel.hpp"
#include "windows/saved_position.hpp"
#include "windows/tray_presence.hpp"
#include "windows/window_services.hpp"

namespace gw {

namespace {

using std::chrono::milliseconds;

constexpr double kStripWidth = 220;
constexpr double kStripHeight = 36;
// The strip page draws its bar from the window's top-left corner and asks for the bar's size
// plus this much room; in a row the bar is a pill (its ends half circles of its height), stacked
// a box with smaller corners.
constexpr double kPageRoom = 2;
constexpr double kRowRadius = kStripHeight / 2;
constexpr double kStackedRadius = 14;
constexpr double kDefaultRise = 120;  // the default place's top above the display's bottom
constexpr double kLargestShift = 4000;
constexpr milliseconds kRecheckAfterResize{300};
// The room checks after a scale change, as waits between them: 0.2, 1.5, 4, 8 and 13 s.
constexpr std::array<milliseconds, 5> kRelayoutWaits = {milliseconds(200), milliseconds(1300),
                                                        milliseconds(2500), milliseconds(4000),
                                                        milliseconds(5000)};

std::mutex strip_lock;
std::atomic<bool> strip_shown = false;
// The meter as the user last switched it. Where no tray shows the status item the meter stands
// in for it whatever this says, and leaves it as it was.
std::atomic<bool> meter_chosen = false;

WindowSpec strip_spec() {
    return {.label = kStripLabel,
            .page = "strip.html",
            .title = "Limits meter",
            .width = kStripWidth,
            .height = kStripHeight,
            .always_on_top = panel_state().on_top,
            .transparent = true,
            .drawn_box = RoundedBox{kStripWidth, kStripHeight, kRowRadius},
            .shadow = false,
            .all_workspaces = true,
            .takes_focus = false};
}

std::filesystem::path strip_position_file() {
    return app_data_dir() / "strip-position.json";
}

void put_at_saved_or_default_place() {
    const auto monitors = windows().monitors();
    if (const auto saved = read_saved_position(strip_position_file(), monitors)) {
        windows().set_position(kStripLabel, saved->x, saved->y);
        return;
    }
    if (monitors.empty()) return;
    const Monitor& primary = monitors.front();
    windows().set_physical_position(kStripLabel,
                                    primary.frame.width / 2 - kStripWidth / 2 * primary.scale,
                                    primary.frame.height - kDefaultRise * primary.scale);
}

// Brings the strip to the front without activating the application.
void strip_order_front() {
    if (!strip_shown) return;
    const auto strip = windows().find(kStripLabel);
    if (strip && strip->panel)
        windows().order_front(kStripLabel);
    else
        windows().set_visible(kStripLabel, true);
}

void strip_relayout(const WindowServices& services) {
    for (const milliseconds wait : kRelayoutWaits) {
        services.clock->sleep_for(wait);
        post_main([] { strip_room_check(); });
    }
}

// Only the user's moves are the strip's place: where the program or the window manager put it
// (back into a display, or anywhere a window manager likes) is not kept.
void on_strip_event(const WindowEvent& event, const WindowServices& services) {
    if (event.kind == WindowEvent::Kind::moved && event.by_user) {
        const double scale = windows().scale_factor(kStripLabel).value_or(1.0);
        write_saved_position(strip_position_file(),
                             {event.position.x / scale, event.position.y / scale});
    } else if (event.kind == WindowEvent::Kind::scale_changed) {
        services.start_thread("strip-relayout", [services] { strip_relayout(services); });
    }
}

std::optional<std::string> create_strip(const WindowServices& services) {
    if (auto failure = windows().create(strip_spec())) return failure;
    post_main(meter_to_panel);
    put_at_saved_or_default_place();
    post_main(strip_order_front);
    windows().set_event_handler(
        kStripLabel, [services](const WindowEvent& event) { on_strip_event(event, services); });
    return std::nullopt;
}

// Whether the `width` x `height` rectangle at `at` lies whole inside the work area of some
// display (physical pixels).
bool whole_in_some_work_area(const std::vector<Monitor>& monitors, Point at, double width,
                             double height) {
    return std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& m) {
        const Rect& work = m.work_area;
        return work.x <= at.x && at.x + width <= work.x + work.width && work.y <= at.y &&
               at.y + height <= work.y + work.height;
    });
}

double clamped_to_int(double value) {
    return std::clamp(value, double{INT_MIN}, double{INT_MAX});
}

}  // namespace

std::optional<std::string> strip_set(bool on, const WindowServices& services) {
    meter_chosen = on;
    return strip_follow_tray(services);
}

std::optional<std::string> strip_follow_tray(const WindowServices& services) {
    std::lock_guard lock(strip_lock);
    // Read under the lock: of two calls racing, the later one shows what both asked for.
    const bool on = meter_chosen || !main_item_shown();
    strip_shown = on;
    return run_on_main([on, &services]() -> std::optional<std::string> {
        if (windows().find(kStripLabel)) {
            windows().set_visible(kStripLabel, on);
            // The displays may have changed while it was hidden.
            if (on) strip_room_check();
            return std::nullopt;
        }
        if (!on) return std::nullopt;
        return create_strip(services);
    });
}

void strip_room_check(std::optional<Point> size, std::optional<Point> position) {
    const auto outer_position = windows().physical_position(kStripLabel);
    const auto outer_size = windows().physical_size(kStripLabel);
    if (!outer_position || !outer_size) return;
    const auto monitors = windows().monitors();
    const double w = size ? std::round(size->x) : outer_size->x;
    const double h = size ? std::round(size->y) : outer_size->y;
    const auto current = windows().current_monitor(kStripLabel);
    if (current && w > current->work_area.width) {
        const double room = current->work_area.width / current->scale;
        emit_event("strip-room", std::isfinite(room) ? nlohmann::json(room) : nullptr);
    }
    const Point at = position.value_or(*outer_position);
    if (!monitors.empty() && whole_in_some_work_area(monitors, at, w, h)) return;
    if (!current && monitors.empty()) return;
    // Inside the work area, clear of the menu bar and the dock. A strip taller than the work
    // area keeps its top edge in it; one wider meets its right edge (the page was told the room).
    const Rect bounds = current ? current->work_area : monitors.front().work_area;
    const double x = w <= bounds.width
                         ? std::max(bounds.x, std::min(at.x, bounds.x + bounds.width - w))
                         : bounds.x + bounds.width - w;
    const double y = std::max(bounds.y, std::min(at.y, bounds.y + bounds.height - h));
    if (x != at.x || y != at.y) windows().set_physical_position(kStripLabel, x, y);
}

void strip_resize(double width, std::optional<double> height, std::optional<double> shift,
                  const WindowServices& services) {
    if (!windows().find(kStripLabel)) return;
    const double strip_height = std::max(height.value_or(kStripHeight), kStripHeight);
    const double scale = windows().scale_factor(kStripLabel).value_or(1.0);
    std::optional<Point> moved_to;
    if (shift && std::isfinite(*shift) && std::abs(*shift) >= 1 &&
        std::abs(*shift) < kLargestShift) {
        if (const auto at = windows().physical_position(kStripLabel)) {
            moved_to = Point{at->x, at->y + clamped_to_int(std::round(*shift * scale))};
            windows().set_physical_position(kStripLabel, moved_to->x, moved_to->y);
        }
    }
    windows().set_size(kStripLabel, width, strip_height);
    // A height is asked for only by the stacked bar; a bar in a row is the row's height.
    windows().set_drawn_box(
        kStripLabel, height ? RoundedBox{width - kPageRoom, *height - kPageRoom, kStackedRadius}
                            : RoundedBox{width - kPageRoom, kStripHeight, kRowRadius});
    strip_room_check(Point{width * scale, strip_height * scale}, moved_to);
    services.start_thread("strip-recheck", [services] {
        services.clock->sleep_for(kRecheckAfterResize);
        post_main([] { strip_room_check(); });
    });
}

}  // namespace gw
