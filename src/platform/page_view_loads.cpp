/*
 * Runs the first view's load into a web process at once and holds the others in a list until that
 * load has started.
 */
#include "platform/page_view_loads.hpp"

#include <algorithm>

namespace gw {

void SharedProcessLoads::start(const void* view, Load load) {
    if (let_in_ || !first_ || first_ == view) {
        if (!let_in_) first_ = view;
        load();
        return;
    }
    const auto same_view = [view](const auto& waiting) { return waiting.first == view; };
    const auto found = std::find_if(waiting_.begin(), waiting_.end(), same_view);
    if (found != waiting_.end()) {
        found->second = std::move(load);
    } else {
        waiting_.emplace_back(view, std::move(load));
    }
}

void SharedProcessLoads::load_started() {
    let_in_ = true;
    first_ = nullptr;
    // The list is emptied before the loads run, so one that calls back here cannot disturb the
    // loop.
    for (auto& waiting : std::exchange(waiting_, {}))
        waiting.second();
}

void SharedProcessLoads::process_ended() {
    let_in_ = false;
}

}  // namespace gw
