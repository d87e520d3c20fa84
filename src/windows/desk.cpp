/*
 * Builds a JSON scene from the window and status item models and applies the page's actions to
 * those models. desk_action hands the body to one helper, which checks its input before it changes
 * anything and refuses by throwing, and then answers with a scene built after the change.
 * publish_desk_scene_on_changes uses the same scene builder, driven by the change listeners of
 * both models. A flag shared by those listeners keeps at most one send waiting.
 */
#include "windows/desk.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "base/clock.hpp"
#include "base/json_text.hpp"
#include "base/main_loop.hpp"
#include "platform/bridge.hpp"
#include "platform/status_item.hpp"
#include "platform/windows_model.hpp"
#include "windows/panel_timing.hpp"
#include "windows/status_item_drawing.hpp"

namespace gw {

namespace {

using nlohmann::json;

// Where the menu bar puts an item that has no preferred place.
constexpr double kDefaultPlace = 420;
// How much of a dragged window stays on the display, so that it can always be taken back.
constexpr double kKeptInSight = 40;
// Bounds of what a browser window can be; anything beyond is not a display.
constexpr double kMinDisplaySide = 200;
constexpr double kMaxDisplaySide = 16384;
constexpr double kMinScale = 0.5;
constexpr double kMaxScale = 8;
constexpr double kMaxMenuBar = 100;
constexpr double kMaxCoordinate = 1e6;

const char* const kDeskWindows[] = {kPopoverLabel, kStripLabel};

[[noreturn]] void refuse(const std::string& why) {
    throw std::invalid_argument(why);
}

// Reads a required number. A missing key or another JSON type is refused just like a value out of
// range, and both bounds are allowed, so a "menuBar" of 0 or 100 passes.
double number_in(const json& body, const char* key, double low, double high) {
    const auto it = body.find(key);
    if (it == body.end() || !it->is_number()) refuse(std::string(key) + " must be a number");
    const double value = it->get<double>();
    if (!std::isfinite(value) || value < low || value > high)
        refuse(std::string(key) + " is out of range");
    return value;
}

// Gives back a label only if it is one of kDeskWindows and the model holds that window now. The
// callers rely on this when they use the result of a second find without testing it.
std::string window_label_in(const json& body) {
    const auto it = body.find("label");
    if (it != body.end() && it->is_string()) {
        const std::string label = it->get<std::string>();
        if (std::find(std::begin(kDeskWindows), std::end(kDeskWindows), label) !=
                std::end(kDeskWindows) &&
            windows().find(label))
            return label;
    }
    refuse("no such window");
}

json rect_json(const Rect& rect) {
    return {{"x", rect.x}, {"y", rect.y}, {"width", rect.width}, {"height", rect.height}};
}

std::string base64_of(const std::vector<std::uint8_t>& bytes) {
    // GLib allocates the text, so g_free must release it; the return copies it into a std::string
    // before that happens.
    std::unique_ptr<gchar, decltype(&g_free)> text(g_base64_encode(bytes.data(), bytes.size()),
                                                   g_free);
    return text.get();
}

json image_json(const RgbaImage& image, const std::string& letter = {}) {
    return {{"width", image.width},
            {"height", image.height},
            {"rgba", base64_of(image.pixels)},
            {"letter", letter}};
}

json item_json(const StatusItemState& item, double place) {
    json runs = json::array();
    for (const TitleRun& run : item.title_runs) {
        if (const auto* text = std::get_if<std::string>(&run))
            runs.push_back({{"text", *text}});
        else {
            const auto& picture = std::get<TitleImage>(run);
            runs.push_back({{"image", image_json(picture.image, picture.letter)}});
        }
    }
    // The null branches are written as json(nullptr) because both sides of a conditional
    // expression need a common type. An item without a rect or without icon pixels is still sent,
    // with null in that place.
    return {{"visible", item.visible},
            {"rect", item.rect ? rect_json(*item.rect) : json(nullptr)},
            {"tooltip", item.tooltip},
            {"place", place},
            {"icon", item.icon.pixels.empty() ? json(nullptr) : image_json(item.icon)},
            {"runs", std::move(runs)}};
}

json display_json() {
    const auto monitors = windows().monitors();
    if (monitors.empty()) return nullptr;
    const Monitor& primary = monitors.front();
    const Rect frame = primary.logical_frame();
    return {{"width", frame.width},
            {"height", frame.height},
            {"scale", primary.scale},
            {"menuBar", primary.logical_work_area().y - frame.y}};
}

// The position that keeps `kKeptInSight` points of a `width`-wide window on the display and its
// top below the menu bar, nearest to (x, y).
Point kept_on_display(const Monitor& display, double x, double y, double width) {
    const Rect frame = display.logical_frame();
    const Rect work = display.logical_work_area();
    // The window may leave the display on the left until 40 points of it remain: a width of 360 on
    // a display starting at 0 gives -320. On the right its left edge stops 40 points before the
    // display's end.
    const double left = frame.x - width + kKeptInSight;
    const double right = frame.x + frame.width - kKeptInSight;
    const double top = work.y;
    const double bottom = frame.y + frame.height - kKeptInSight;
    // std::clamp is undefined when its lower bound exceeds its upper one, so the upper bound is
    // first raised to at least the lower.
    return {std::clamp(x, left, std::max(left, right)), std::clamp(y, top, std::max(top, bottom))};
}

// Moves a window the program placed back inside the display's work area once the display has
// shrunk under it, left and top edges first when it cannot fit whole.
void keep_inside(const std::string& label, const Monitor& display, const Clock& clock) {
    const auto window = windows().find(label);
    if (!window) return;
    const Rect work = display.logical_work_area();
    const double right = work.x + work.width - window->spec.width;
    const double bottom = work.y + work.height - window->spec.height;
    // The outer max decides when the window is too large. With a work area 400 wide from 0 and a
    // window 500 wide, `right` is -100, and x still ends at 0.
    const double x = std::max(std::min(window->x, right), work.x);
    const double y = std::max(std::min(window->y, bottom), work.y);
    // A window that already fits is not moved, and for the popover no period of ignored moves is
    // started either.
    if (x == window->x && y == window->y) return;
    // The program's own move of the popover is not the user's saved place.
    if (label == kPopoverLabel) ignore_own_moves(clock.now_ms());
    windows().set_position(label, x, y);
}

// All four numbers are read before the model is touched, so a refused body leaves the previous
// display in place.
void set_display(const json& body, const Clock& clock) {
    const double width = number_in(body, "width", kMinDisplaySide, kMaxDisplaySide);
    const double height = number_in(body, "height", kMinDisplaySide, kMaxDisplaySide);
    const double scale = number_in(body, "scale", kMinScale, kMaxScale);
    const double menu_bar = number_in(body, "menuBar", 0, kMaxMenuBar);
    // The body is in points while the monitor is stored in pixels. 1440 x 900 at scale 2 with a
    // menu bar of 25 gives a frame of 2880 x 1800 and a work area that starts at 50 and is 1750
    // high.
    const Monitor display{
        .frame = {0, 0, width * scale, height * scale},
        .work_area = {0, menu_bar * scale, width * scale, (height - menu_bar) * scale},
        .scale = scale};
    windows().set_monitors({display});
    for (const char* label : kDeskWindows)
        keep_inside(label, display, clock);
}

void set_item_rect(const json& body) {
    // Braces evaluate their elements from left to right, so the refusal names the first bad key in
    // this order. Positions may be negative, sizes may not.
    const Rect rect{number_in(body, "x", -kMaxCoordinate, kMaxCoordinate),
                    number_in(body, "y", -kMaxCoordinate, kMaxCoordinate),
                    number_in(body, "width", 0, kMaxDisplaySide),
                    number_in(body, "height", 0, kMaxDisplaySide)};
    status_items().set_rect(kMainStatusItem, rect);
}

void click_item() {
    const auto item = status_items().find(kMainStatusItem);
    if (!item || !item->visible) refuse("the status item is not shown");
    // One event with `released` set stands for the whole click; no separate press is sent. It
    // carries the rect the model holds at this moment, which may be none if no rect has been set.
    status_items().send(kMainStatusItem, StatusItemEvent{.button = StatusItemEvent::Button::left,
                                                         .released = true,
                                                         .rect = item->rect});
}

// Takes the focus only from a desk window that has it, so a repeated press changes nothing more.
void press_outside() {
    for (const char* label : kDeskWindows)
        if (const auto window = windows().find(label); window && window->focused)
            windows().take_focus_away(label);
}

void focus_window(const json& body) {
    const std::string label = window_label_in(body);
    // A hidden window is left alone without a refusal, and the caller still gets the scene.
    if (windows().find(label)->visible) windows().focus(label);
}

void drag_window(const json& body) {
    const std::string label = window_label_in(body);
    const double x = number_in(body, "x", -kMaxCoordinate, kMaxCoordinate);
    const double y = number_in(body, "y", -kMaxCoordinate, kMaxCoordinate);
    const auto end = body.find("end");
    // "end" is optional: when it is missing or not a boolean, the drag counts as still going on.
    const bool ended = end != body.end() && end->is_boolean() && end->get<bool>();
    const auto monitors = windows().monitors();
    if (monitors.empty()) refuse("no display yet");
    const auto window = windows().find(label);
    const Point to = kept_on_display(monitors.front(), x, y, window->spec.width);
    // The button state is set before drag_to, so whatever reacts to the move finds the button held
    // during the drag and released on its last step.
    windows().set_left_button_held(!ended);
    // A step that leaves the window where it is makes no drag_to call, though the button state
    // above has still been updated. This is how a final step without movement ends a drag.
    if (to != Point{window->x, window->y}) windows().drag_to(label, to.x, to.y);
}

}  // namespace

// A window the model does not hold is left out of "windows", while a hidden one is listed with
// "visible" false. The preferred place is asked for only when there is an item, and `services`
// must then hold a callable function.
json desk_scene(const DeskServices& services) {
    json scene{{"display", display_json()}, {"item", nullptr}, {"windows", json::array()}};
    if (const auto item = status_items().find(kMainStatusItem)) {
        const double place = services.preferred_place().value_or(kDefaultPlace);
        scene["item"] = item_json(*item, place);
    }
    for (const char* label : kDeskWindows) {
        const auto window = windows().find(label);
        if (!window) continue;
        scene["windows"].push_back({{"label", label},
                                    {"x", window->x},
                                    {"y", window->y},
                                    {"width", window->spec.width},
                                    {"height", window->spec.height},
                                    {"visible", window->visible},
                                    {"focused", window->focused},
                                    {"onTop", window->spec.always_on_top}});
    }
    return scene;
}

json desk_action(const std::string& action, const json& body, const DeskServices& services) {
    // This applies to every action, even those that read nothing from the body, so "press-outside"
    // still needs an empty object. "scene" falls through the chain below without changing
    // anything.
    if (!body.is_object()) refuse("the body must be a JSON object");
    if (action == "display")
        set_display(body, *services.clock);
    else if (action == "item-rect")
        set_item_rect(body);
    else if (action == "item-click")
        click_item();
    else if (action == "press-outside")
        press_outside();
    else if (action == "focus")
        focus_window(body);
    else if (action == "drag")
        drag_window(body);
    else if (action != "scene")
        refuse("unknown action");
    return desk_scene(services);
}

void publish_desk_scene_on_changes(const DeskServices& services) {
    auto queued = std::make_shared<std::atomic<bool>>(false);
    // The lambda holds the flag and the services by value because the listeners outlive this call.
    // Both listeners share the one flag, so a window change followed by an item change before the
    // posted task runs gives one scene.
    auto send_later = [queued, services] {
        if (queued->exchange(true)) return;
        post_main([queued, services] {
            // The flag is cleared before the scene is built, so a change made from here on queues
            // another send. Clearing it afterwards could lose a change that came too late for this
            // scene.
            queued->store(false);
            emit_event_text("desk-scene", json_text(desk_scene(services)));
        });
    };
    windows().add_change_listener(send_later);
    status_items().add_change_listener([send_later](const std::string&) { send_later(); });
}

}  // namespace gw
