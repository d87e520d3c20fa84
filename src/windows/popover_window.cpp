#include "windows/popover_window.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "base/clock.hpp"
#include "base/main_loop.hpp"
#include "core/poll_log.hpp"
#include "errreport/scrub.hpp"
#include "platform/bridge.hpp"
#include "windows/panel_moves.hpp"
#include "windows/panel_timing.hpp"
#include "windows/saved_position.hpp"
#include "windows/window_services.hpp"

namespace gw {

namespace {

constexpr double kPanelWidth = 380;
constexpr double kEdgeMargin = 4;
constexpr double kHalfOuterWidthFallback = 170;  // pixels, when the outer size is unknown
constexpr std::array<std::chrono::milliseconds, 4> kCreationWaits = {
    std::chrono::milliseconds(0), std::chrono::milliseconds(500), std::chrono::milliseconds(1000),
    std::chrono::milliseconds(2000)};

WindowSpec popover_spec() {
    return {.label = kPopoverLabel,
            .page = "index.html",
            .title = "Limits",
            .width = kPanelWidth,
            .height = 400,
            .always_on_top = panel_state().on_top};
}

void on_popover_event(const WindowEvent& event, const WindowServices& services) {
    if (event.kind == WindowEvent::Kind::moved) {
        on_popover_moved(event, services);
        return;
    }
    if (event.kind != WindowEvent::Kind::focused || event.focused || panel_state().pinned) return;
    const auto popover = windows().find(kPopoverLabel);
    if (!popover || !popover->visible) return;
    windows().set_visible(kPopoverLabel, false);
    // A press on the status item takes the focus before its click arrives: that click is the
    // same gesture. After a loss the user did not cause, their next click opens the panel.
    if (event.by_user) panel_state().last_hide_ms = services.clock->now_ms();
}

std::optional<std::string> create_popover(const WindowServices& services) {
    return run_on_main([&services]() -> std::optional<std::string> {
        if (auto failure = windows().create(popover_spec())) return failure;
        windows().set_event_handler(kPopoverLabel, [services](const WindowEvent& event) {
            on_popover_event(event, services);
        });
        return std::nullopt;
    });
}

// Whether the anchor lies in the lower half of its display: a tray in a task bar at the bottom
// of the screen, whatever the panel's height.
bool faces_bottom(const Rect& anchor, const Rect& frame) {
    return anchor.y + anchor.height / 2 > frame.y + frame.height / 2;
}

// Centres the panel under the anchor on the display that holds the anchor's corner, kept 4
// points inside the display's work area. Against a tray at the bottom of the screen it stands
// on the anchor instead, its bottom edge on the work area's bottom (or the anchor's top, when
// higher), and keeps that edge as its height changes. An anchor on no known display is placed
// in the popover's own pixels.
void place_under(const Rect& anchor) {
    for (const Monitor& monitor : windows().monitors()) {
        if (!monitor.logical_frame().contains({anchor.x, anchor.y})) continue;
        const Rect room = monitor.logical_work_area();
        const double centred = anchor.x + anchor.width / 2 - kPanelWidth / 2;
        const double x =
            std::max(room.x + kEdgeMargin,
                     std::min(centred, room.x + room.width - kPanelWidth - kEdgeMargin));
        double y = std::max(anchor.y + anchor.height, room.y);
        std::optional<double> bottom_edge;
        if (faces_bottom(anchor, monitor.logical_frame())) {
            bottom_edge = std::min(anchor.y, room.y + room.height);
            y = std::max(room.y, *bottom_edge - windows().find(kPopoverLabel)->spec.height);
        }
        panel_state().set_bottom_edge(bottom_edge);
        windows().set_position(kPopoverLabel, x, y);
        return;
    }
    panel_state().set_bottom_edge(std::nullopt);
    const double scale = windows().scale_factor(kPopoverLabel).value_or(1.0);
    const auto outer = windows().physical_size(kPopoverLabel);
    const double half_width = outer ? outer->x / 2 : kHalfOuterWidthFallback;
    windows().set_physical_position(
        kPopoverLabel, std::round(anchor.x * scale + anchor.width * scale * 0.5 - half_width),
        std::round((anchor.y + anchor.height) * scale));
}

void show_and_refit() {
    windows().set_visible(kPopoverLabel, true);
    windows().focus(kPopoverLabel);
    emit_event("refit", nullptr);
}

void start_creation_thread(std::optional<Rect> anchor, const WindowServices& services) {
    if (panel_state().creating.exchange(true)) return;
    services.start_thread("panel-create", [anchor, services] {
        if (ensure_panel_window(services))
            post_main([anchor, services] { show_panel(anchor, services); });
        panel_state().creating = false;
    });
}

}  // namespace

bool ensure_panel_window(const WindowServices& services) {
    std::string last_error;
    for (std::size_t index = 0; index < kCreationWaits.size(); ++index) {
        const std::size_t attempt = index + 1;
        if (kCreationWaits[index].count() > 0) services.clock->sleep_for(kCreationWaits[index]);
        std::optional<std::string> failure;
        if (!windows().find(kPopoverLabel)) failure = create_popover(services);
        if (!failure) {
            if (attempt > 1) poll_log("panel made on try " + std::to_string(attempt));
            return true;
        }
        poll_log("panel try " + std::to_string(attempt) + " failed: " + clean_output(*failure));
        last_error = *failure;
    }
    services.report("webview-create", last_error);
    return false;
}

void show_panel(std::optional<Rect> anchor, const WindowServices& services) {
    if (!windows().find(kPopoverLabel)) return;
    ignore_own_moves(services.clock->now_ms());
    panel_state().set_placement(std::nullopt);
    if (const auto saved = panel_position_load()) {
        panel_state().set_bottom_edge(std::nullopt);
        windows().set_position(kPopoverLabel, saved->x, saved->y);
    } else {
        if (!anchor)
            if (const auto item = status_items().find("main")) anchor = item->rect;
        if (anchor) place_under(*anchor);
    }
    post_main(show_and_refit);
    services.claude_staleness_check();
    services.other_staleness_check();
}

void on_status_item_event(const StatusItemEvent& event, const WindowServices& services) {
    if (event.button != StatusItemEvent::Button::left || !event.released) return;
    const auto popover = windows().find(kPopoverLabel);
    if (!popover) {
        start_creation_thread(event.rect, services);
        return;
    }
    if (popover->visible) {
        windows().set_visible(kPopoverLabel, false);
        return;
    }
    if (within_hide_grace(services.clock->now_ms())) return;
    show_panel(event.rect, services);
}

}  // namespace gw
