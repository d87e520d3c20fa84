#include "platform/status_item.hpp"

namespace gw {

std::optional<std::string> StatusItems::create(StatusItemSpec spec) {
    std::lock_guard lock(mutex_);
    if (items_.contains(spec.id)) return "a status item \"" + spec.id + "\" exists already";
    const std::size_t expected = std::size_t{spec.icon.width} * spec.icon.height * 4;
    if (spec.icon.pixels.size() != expected) return "the status item's image has the wrong size";
    Item item{.state = {.id = spec.id,
                        .icon = std::move(spec.icon),
                        .title = std::move(spec.title),
                        .tooltip = std::move(spec.tooltip)},
              .on_click = std::move(spec.on_click)};
    items_.emplace(spec.id, std::move(item));
    return std::nullopt;
}

std::optional<StatusItemState> StatusItems::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    return it->second.state;
}

bool StatusItems::click(const std::string& id) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(id);
        if (it == items_.end()) return false;
        handler = it->second.on_click;
    }
    if (handler) handler();
    return true;
}

void StatusItems::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
}

StatusItems& status_items() {
    static StatusItems items;
    return items;
}

}  // namespace gw
