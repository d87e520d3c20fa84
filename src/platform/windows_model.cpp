/*
 * Holds the windows and displays behind one mutex and turns edits of them into notifications. An
 * edit locks, changes the entry, compares it with what it was and gathers events with copies of
 * the handlers; after unlocking, `deliver` calls the observer, then the change listeners, then
 * those handlers. The mutex is not recursive, so callbacks run unlocked and may call back into the
 * model. Positions are stored in logical points and multiplied by the display's scale on the way
 * out. The panel state has a mutex of its own.
 */
#include "platform/windows_model.hpp"

namespace gw {

namespace {

// `std::to_string` writes six decimals, so 12.5 arrives as "12.500000" and leaves as "12.5". The
// decimal point stops the stripping of zeros: 300 becomes "300." and then "300", not "3".
std::string number_text(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) text.pop_back();
    return text;
}

// Divides the origin as well as the size: at scale 2 a frame at (2880, 0) of 2880x1800 becomes
// (1440, 0) of 1440x900. The scale must not be zero.
Rect divided(const Rect& rect, double scale) {
    return {rect.x / scale, rect.y / scale, rect.width / scale, rect.height / scale};
}

}  // namespace

Rect Monitor::logical_frame() const {
    return divided(frame, scale);
}

Rect Monitor::logical_work_area() const {
    return divided(work_area, scale);
}

std::optional<std::string> WindowsModel::create(const WindowSpec& spec) {
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        // An injected failure comes before the label check, so it is used up even when the label
        // is taken. Neither the observer nor the listeners hear of a failed creation.
        if (failing_creations_ > 0) {
            --failing_creations_;
            return creation_error_;
        }
        if (windows_.contains(spec.label))
            return "a window with the label \"" + spec.label + "\" already exists";
        windows_.emplace(spec.label, Entry{.state = WindowState{.spec = spec}});
        // Copied under the lock and called after it, so the observer can look up the new window
        // without deadlocking.
        observer = observer_;
    }
    if (observer) observer(spec.label + " created");
    tell_listeners();
    return std::nullopt;
}

std::optional<WindowState> WindowsModel::find(const std::string& label) const {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.state;
}

std::vector<std::string> WindowsModel::labels() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> labels;
    for (const auto& [label, entry] : windows_)
        labels.push_back(label);
    return labels;
}

// The caller must hold `mutex_`. The points form the outer loop, so a centre on any display beats
// a corner on an earlier one: with displays meeting at x = 1440, a window at x = 1300 and 400 wide
// has its centre at 1500 and belongs to the second. Where logical frames overlap, the earlier
// display in the list wins.
std::optional<Monitor> WindowsModel::monitor_of(const WindowState& window) const {
    const Point centre{window.x + window.spec.width / 2, window.y + window.spec.height / 2};
    for (const Point point : {centre, Point{window.x, window.y}})
        for (const Monitor& monitor : monitors_)
            if (monitor.logical_frame().contains(point)) return monitor;
    return std::nullopt;
}

double WindowsModel::scale_of(const WindowState& window) const {
    const auto monitor = monitor_of(window);
    return monitor ? monitor->scale : 1.0;
}

// Must be called without `mutex_`, which it takes itself. Each handler in `delivery` is the copy
// made when the event was collected, so replacing a window's handler meanwhile does not redirect
// the event. A window without a handler has an empty one, which is skipped.
void WindowsModel::deliver(const Delivery& delivery, const std::string& action) const {
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        observer = observer_;
    }
    if (observer) observer(action);
    tell_listeners();
    for (const auto& [handler, event] : delivery)
        if (handler) handler(event);
}

// Iterates over a copy, so a listener may add another during the round without disturbing the
// loop; the new one is first called in a later round.
void WindowsModel::tell_listeners() const {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners = listeners_;
    }
    for (const auto& listener : listeners)
        listener();
}

bool WindowsModel::change(const std::string& label, const std::string& action,
                          const std::function<void(WindowState&)>& apply, bool by_user) {
    Delivery delivery;
    {
        std::lock_guard lock(mutex_);
        const auto it = windows_.find(label);
        if (it == windows_.end()) return false;
        WindowState& window = it->second.state;
        // Taken before `apply`, since the scale depends on the window's position and size as well
        // as on the displays.
        const double scale_before = scale_of(window);
        const Point before{window.x, window.y};
        apply(window);
        const double scale_after = scale_of(window);
        // The event carries the position at the scale of the display the window is on now: logical
        // (1500, 100) on a display of scale 2 is reported as (3000, 200). Setting the same
        // position again raises no event.
        if (before != Point{window.x, window.y})
            delivery.emplace_back(
                it->second.handler,
                WindowEvent{.kind = WindowEvent::Kind::moved,
                            .position = {window.x * scale_after, window.y * scale_after},
                            .by_user = by_user});
        if (scale_before != scale_after)
            delivery.emplace_back(it->second.handler,
                                  WindowEvent{.kind = WindowEvent::Kind::scale_changed});
    }
    // Reached even when `apply` altered nothing, so the observer and the listeners hear of every
    // call that finds its window, while handlers get only real moves and scale changes.
    deliver(delivery, label + " " + action);
    return true;
}

bool WindowsModel::set_focus(const std::string& label, bool focused, bool by_user) {
    Delivery delivery;
    {
        std::lock_guard lock(mutex_);
        const auto it = windows_.find(label);
        if (it == windows_.end()) return false;
        // Queues an event only when the flag flips, so focusing a window that already has the
        // focus sends its handler nothing.
        const auto tell = [&delivery](Entry& entry, bool now, bool user) {
            if (entry.state.focused == now) return;
            entry.state.focused = now;
            delivery.emplace_back(
                entry.handler,
                WindowEvent{.kind = WindowEvent::Kind::focused, .focused = now, .by_user = user});
        };
        // The others lose the focus first, so their loss events are delivered before the gain, and
        // at most one window is focused once the lock is released.
        if (focused)
            for (auto& [other, entry] : windows_)
                if (other != label) tell(entry, false, by_user);
        tell(it->second, focused, by_user);
    }
    deliver(delivery, label + (focused ? " focused" : " lost focus"));
    return true;
}

bool WindowsModel::set_visible(const std::string& label, bool visible) {
    // Read before the change, because a handler or listener run by `change` may move the focus.
    // `find`, `change` and `set_focus` each take the lock, so it cannot be held across them. An
    // unknown label counts as unfocused here and is then refused by `change`.
    const bool was_focused = find(label).value_or(WindowState{}).focused;
    if (!change(label, visible ? "shown" : "hidden",
                [visible](WindowState& w) { w.visible = visible; }))
        return false;
    // A window loses the focus once it is hidden, as the window server tells it.
    if (!visible && was_focused) set_focus(label, false);
    return true;
}

bool WindowsModel::focus(const std::string& label) {
    return set_focus(label, true);
}

bool WindowsModel::take_focus_away(const std::string& label, bool by_user) {
    return set_focus(label, false, by_user);
}

bool WindowsModel::order_front(const std::string& label) {
    return change(label, "ordered front", [](WindowState& w) { w.visible = true; });
}

bool WindowsModel::set_always_on_top(const std::string& label, bool on) {
    return change(label, on ? "always-on-top on" : "always-on-top off",
                  [on](WindowState& w) { w.spec.always_on_top = on; });
}

// The top-left corner stays, but the centre shifts, which can put the window on another display:
// at x = 1300, growing from 200 to 400 wide moves the centre from 1400 to 1500, past an edge at
// 1440. `change` then raises scale_changed without moved if the scales differ.
bool WindowsModel::set_size(const std::string& label, double width, double height) {
    return change(label, "size " + number_text(width) + "x" + number_text(height),
                  [=](WindowState& w) {
                      w.spec.width = width;
                      w.spec.height = height;
                  });
}

bool WindowsModel::set_drawn_box(const std::string& label, RoundedBox box) {
    return change(label,
                  "drawn box " + number_text(box.width) + "x" + number_text(box.height) + " r" +
                      number_text(box.radius),
                  [box](WindowState& w) { w.spec.drawn_box = box; });
}

bool WindowsModel::set_position(const std::string& label, double x, double y) {
    return change(label, "position " + number_text(x) + "," + number_text(y), [=](WindowState& w) {
        w.x = x;
        w.y = y;
    });
}

// Differs from `set_position` in the last argument, which marks the moved event as the user's.
bool WindowsModel::drag_to(const std::string& label, double x, double y) {
    return change(
        label, "dragged to " + number_text(x) + "," + number_text(y),
        [=](WindowState& w) {
            w.x = x;
            w.y = y;
        },
        true);
}

bool WindowsModel::set_physical_position(const std::string& label, double x, double y) {
    return change(label, "physical position " + number_text(x) + "," + number_text(y),
                  [=, this](WindowState& w) {
                      // Read once, before `w.x` is written, since a half-made move could already
                      // lie on another display and give `y` a different scale. `change` holds the
                      // lock here, as `scale_of` needs.
                      const double scale = scale_of(w);
                      w.x = x / scale;
                      w.y = y / scale;
                  });
}

bool WindowsModel::make_panel(const std::string& label, PanelAttributes attributes) {
    // The action text is built before `change` runs the lambda, so the class name is read before
    // `attributes` is moved from. Capturing by reference works because the lambda is called before
    // `change` returns.
    return change(label, "made a panel of class " + attributes.window_class,
                  [&](WindowState& w) { w.panel = std::move(attributes); });
}

// An unknown label is ignored without a sign to the caller, so the window must be created first.
void WindowsModel::set_event_handler(const std::string& label, WindowEventHandler handler) {
    std::lock_guard lock(mutex_);
    if (const auto it = windows_.find(label); it != windows_.end())
        it->second.handler = std::move(handler);
}

// Undoes the division in `set_physical_position`: at scale 1.5, logical (100, 40) gives (150, 60).
std::optional<Point> WindowsModel::physical_position(const std::string& label) const {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    const WindowState& w = it->second.state;
    const double scale = scale_of(w);
    return Point{w.x * scale, w.y * scale};
}

std::optional<Point> WindowsModel::physical_size(const std::string& label) const {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    const WindowState& w = it->second.state;
    const double scale = scale_of(w);
    return Point{w.spec.width * scale, w.spec.height * scale};
}

std::optional<double> WindowsModel::scale_factor(const std::string& label) const {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return scale_of(it->second.state);
}

std::optional<Monitor> WindowsModel::current_monitor(const std::string& label) const {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return monitor_of(it->second.state);
}

void WindowsModel::set_monitors(std::vector<Monitor> monitors) {
    Delivery delivery;
    {
        std::lock_guard lock(mutex_);
        // The old scales must be noted before `monitors_` is replaced, because `scale_of` looks
        // the display up there. A window whose display of scale 2 goes away falls back to 1 and
        // gets scale_changed; its logical position stays, so no moved event is raised.
        std::map<std::string, double> scales;
        for (const auto& [label, entry] : windows_)
            scales[label] = scale_of(entry.state);
        monitors_ = std::move(monitors);
        for (const auto& [label, entry] : windows_)
            if (scales[label] != scale_of(entry.state))
                delivery.emplace_back(entry.handler,
                                      WindowEvent{.kind = WindowEvent::Kind::scale_changed});
    }
    deliver(delivery, "displays changed");
}

std::vector<Monitor> WindowsModel::monitors() const {
    std::lock_guard lock(mutex_);
    return monitors_;
}

void WindowsModel::set_left_button_held(bool held) {
    std::lock_guard lock(mutex_);
    left_button_held_ = held;
}

void WindowsModel::set_left_button_probe(std::function<bool()> probe) {
    std::lock_guard lock(mutex_);
    left_button_probe_ = std::move(probe);
}

// A probe, once set, overrides the stored value. It is called on a copy after unlocking, so it may
// use the model itself.
bool WindowsModel::left_button_held() const {
    std::function<bool()> probe;
    {
        std::lock_guard lock(mutex_);
        if (!left_button_probe_) return left_button_held_;
        probe = left_button_probe_;
    }
    return probe();
}

void WindowsModel::set_pointer_probe(std::function<std::optional<Point>()> probe) {
    std::lock_guard lock(mutex_);
    pointer_probe_ = std::move(probe);
}

std::optional<Point> WindowsModel::pointer_position() const {
    std::function<std::optional<Point>()> probe;
    {
        std::lock_guard lock(mutex_);
        probe = pointer_probe_;
    }
    return probe ? probe() : std::nullopt;
}

// Replaces any count still pending instead of adding to it; zero cancels the injection.
void WindowsModel::fail_next_creations(int count, std::string error) {
    std::lock_guard lock(mutex_);
    failing_creations_ = count;
    creation_error_ = std::move(error);
}

void WindowsModel::set_observer(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void WindowsModel::add_change_listener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

// Tells nobody, and leaves `observer_` in place, so an observer set earlier goes on hearing of
// later changes.
void WindowsModel::clear() {
    std::lock_guard lock(mutex_);
    windows_.clear();
    listeners_.clear();
    monitors_.clear();
    left_button_held_ = false;
    left_button_probe_ = nullptr;
    pointer_probe_ = nullptr;
    failing_creations_ = 0;
}

// Returns a copy made under the lock, so a reader cannot see the coordinates of one anchor mixed
// with those of another.
std::optional<StripAnchor> PanelState::placement() const {
    std::lock_guard lock(mutex_);
    return placement_;
}

void PanelState::set_placement(std::optional<StripAnchor> anchor) {
    std::lock_guard lock(mutex_);
    placement_ = std::move(anchor);
}

std::optional<double> PanelState::bottom_edge() const {
    std::lock_guard lock(mutex_);
    return bottom_edge_;
}

void PanelState::set_bottom_edge(std::optional<double> edge) {
    std::lock_guard lock(mutex_);
    bottom_edge_ = edge;
}

// Built on the first call, which the language makes safe from several threads, and shared by all
// callers after that.
PanelState& panel_state() {
    static PanelState state;
    return state;
}

WindowsModel& windows() {
    static WindowsModel model;
    return model;
}

}  // namespace gw
