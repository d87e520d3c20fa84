#include "platform/windows_model.hpp"

namespace gw {

namespace {

std::string number_text(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.ends_with('.')) text.pop_back();
    return text;
}

}  // namespace

bool WindowsModel::create(const WindowSpec& spec) {
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        if (windows_.contains(spec.label)) return false;
        windows_.emplace(spec.label, WindowState{.spec = spec});
        observer = observer_;
    }
    if (observer) observer(spec.label + " created");
    return true;
}

std::optional<WindowState> WindowsModel::find(const std::string& label) const {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second;
}

bool WindowsModel::change(const std::string& label, const std::string& action,
                          const std::function<void(WindowState&)>& apply) {
    Observer observer;
    {
        std::lock_guard lock(mutex_);
        const auto it = windows_.find(label);
        if (it == windows_.end()) return false;
        apply(it->second);
        observer = observer_;
    }
    if (observer) observer(label + " " + action);
    return true;
}

bool WindowsModel::set_visible(const std::string& label, bool visible) {
    return change(label, visible ? "shown" : "hidden", [visible](WindowState& w) {
        w.visible = visible;
        if (!visible) w.focused = false;
    });
}

bool WindowsModel::focus(const std::string& label) {
    return change(label, "focused", [](WindowState& w) { w.focused = true; });
}

bool WindowsModel::set_always_on_top(const std::string& label, bool on) {
    return change(label, on ? "always-on-top on" : "always-on-top off",
                  [on](WindowState& w) { w.spec.always_on_top = on; });
}

bool WindowsModel::set_size(const std::string& label, double width, double height) {
    return change(label, "size " + number_text(width) + "x" + number_text(height),
                  [=](WindowState& w) {
                      w.spec.width = width;
                      w.spec.height = height;
                  });
}

bool WindowsModel::set_position(const std::string& label, double x, double y) {
    return change(label, "position " + number_text(x) + "," + number_text(y), [=](WindowState& w) {
        w.x = x;
        w.y = y;
    });
}

void WindowsModel::set_observer(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void WindowsModel::clear() {
    std::lock_guard lock(mutex_);
    windows_.clear();
}

std::optional<StripAnchor> PanelState::placement() const {
    std::lock_guard lock(placement_mutex_);
    return placement_;
}

void PanelState::set_placement(std::optional<StripAnchor> anchor) {
    std::lock_guard lock(placement_mutex_);
    placement_ = std::move(anchor);
}

PanelState& panel_state() {
    static PanelState state;
    return state;
}

WindowsModel& windows() {
    static WindowsModel model;
    return model;
}

}  // namespace gw
