/*
 * Keeps status items by id, each with its visible state and its event handler, behind one mutex. A
 * successful change is made under the lock and then announced by id to the listeners, which can
 * read the new state with `find`. Events go the other way: `click` and `send` pass them to the
 * item's handler. Handlers and listeners are copied out and called unlocked, so they may call back
 * in.
 */
#include "platform/status_item.hpp"

namespace gw {

namespace {

constexpr std::string_view kObjectReplacement = "\uFFFC";

// Four bytes per pixel: a 22 by 22 image needs 1936. The width is widened first, so the product is
// not computed in a narrower type.
bool has_pixels_for_its_size(const RgbaImage& image) {
    return image.pixels.size() == std::size_t{image.width} * image.height * 4;
}

// An empty title gives no runs, not one empty run.
std::vector<TitleRun> runs_of_text(std::string title) {
    std::vector<TitleRun> runs;
    if (!title.empty()) runs.emplace_back(std::move(title));
    return runs;
}

std::string plain_text(const std::vector<TitleRun>& runs) {
    std::string text;
    for (const TitleRun& run : runs) {
        if (const auto* part = std::get_if<std::string>(&run))
            text += *part;
        else
            text += kObjectReplacement;
    }
    return text;
}

}  // namespace

std::optional<std::string> StatusItems::create(StatusItemSpec spec) {
    {
        std::lock_guard lock(mutex_);
        if (items_.contains(spec.id)) return "a status item \"" + spec.id + "\" exists already";
        if (!has_pixels_for_its_size(spec.icon))
            return "the status item's image has the wrong size";
        // The id and title are copied, not moved, because both are read again below.
        Item item{.state = {.id = spec.id,
                            .icon = std::move(spec.icon),
                            .title = spec.title,
                            .title_runs = runs_of_text(spec.title),
                            .tooltip = std::move(spec.tooltip)},
                  .on_event = std::move(spec.on_event)};
        items_.emplace(spec.id, std::move(item));
    }
    tell_listeners(spec.id);
    return std::nullopt;
}

std::optional<StatusItemState> StatusItems::find(const std::string& id) const {
    std::lock_guard lock(mutex_);
    const auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    return it->second.state;
}

// The lock is released between the two calls; if the item goes in between, `send` answers false.
bool StatusItems::click(const std::string& id) {
    const auto item = find(id);
    return item && send(id, {.rect = item->rect});
}

bool StatusItems::send(const std::string& id, const StatusItemEvent& event) {
    std::function<void(const StatusItemEvent&)> handler;
    {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(id);
        if (it == items_.end()) return false;
        handler = it->second.on_event;
    }
    if (handler) handler(event);
    // True means that the item exists, even when it has no handler.
    return true;
}

// Listeners are dropped without being told that the items are gone.
void StatusItems::clear() {
    std::lock_guard lock(mutex_);
    items_.clear();
    listeners_.clear();
}

void StatusItems::add_change_listener(ChangeListener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

void StatusItems::tell_listeners(const std::string& id) const {
    std::vector<ChangeListener> listeners;
    {
        std::lock_guard lock(mutex_);
        // A listener added during this round hears only later changes.
        listeners = listeners_;
    }
    for (const ChangeListener& listener : listeners)
        listener(id);
}

bool StatusItems::change(const std::string& id,
                         const std::function<void(StatusItemState&)>& change) {
    {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(id);
        if (it == items_.end()) return false;
        // Runs with the mutex held, so the callback must touch only the state it is given and not
        // call this object.
        change(it->second.state);
    }
    tell_listeners(id);
    return true;
}

bool StatusItems::set_look(const std::string& id, StatusItemLook look) {
    // False here means a wrong image size; below it means an unknown id. Neither alters an item or
    // tells a listener.
    if (!has_pixels_for_its_size(look.icon)) return false;
    return change(id, [&](StatusItemState& state) {
        state.icon = std::move(look.icon);
        // The plain title must be built before the runs are moved away.
        state.title = plain_text(look.title_runs);
        state.title_runs = std::move(look.title_runs);
        state.tooltip = std::move(look.tooltip);
    });
}

bool StatusItems::set_visible(const std::string& id, bool visible) {
    return change(id, [&](StatusItemState& state) { state.visible = visible; });
}

bool StatusItems::set_rect(const std::string& id, Rect rect) {
    return change(id, [&](StatusItemState& state) { state.rect = rect; });
}

StatusItems& status_items() {
    // Built on the first call, which the language makes safe between threads.
    static StatusItems items;
    return items;
}

}  // namespace gw
