/*
 * Keeps the pages that joined in one list and lets at most one seat hold a given role. The public
 * methods take the mutex; holder, grant and the one-role pass_on_from_gone expect it held already,
 * since it is not recursive. Whoever removes a holder calls grant afterwards, which picks the next
 * seat.
 */
#include "platform/page_host/page_host_roles.hpp"

#include <algorithm>
#include <utility>

namespace gw {

void PageRoles::join(std::string id, Role role, bool own_view, Tell tell, Present present) {
    std::lock_guard lock(mutex_);
    pass_on_from_gone(role);
    Seat* current = holder(role);
    // A browser tab steps down for the program's own view; another view waits like any page.
    if (current && own_view && !current->own_view) {
        current->holds = false;
        current->tell(false);
        current = nullptr;
    }
    // May move the seats in memory, so `current` must not be followed after this.
    seats_.push_back(
        {std::move(id), role, own_view, std::move(tell), std::move(present), !current});
    seats_.back().tell(seats_.back().holds);
}

void PageRoles::leave(std::string_view id) {
    std::lock_guard lock(mutex_);
    const auto seat =
        std::find_if(seats_.begin(), seats_.end(), [&](const Seat& seat) { return seat.id == id; });
    if (seat == seats_.end()) return;
    const Role role = seat->role;
    // Read before the erase, which ends the seat.
    const bool held = seat->holds;
    seats_.erase(seat);
    if (held) grant(role);
}

void PageRoles::pass_on_from_gone() {
    std::lock_guard lock(mutex_);
    pass_on_from_gone(Role::panel);
    pass_on_from_gone(Role::desk);
}

bool PageRoles::holds(std::string_view id, Role role) const {
    std::lock_guard lock(mutex_);
    return !id.empty() && std::any_of(seats_.begin(), seats_.end(), [&](const Seat& seat) {
        return seat.holds && seat.role == role && seat.id == id;
    });
}

PageRoles::Seat* PageRoles::holder(Role role) {
    const auto seat = std::find_if(seats_.begin(), seats_.end(), [&](const Seat& seat) {
        return seat.role == role && seat.holds;
    });
    return seat == seats_.end() ? nullptr : &*seat;
}

void PageRoles::pass_on_from_gone(Role role) {
    const auto gone = std::find_if(seats_.begin(), seats_.end(), [&](const Seat& seat) {
        // A seat without a `present` callback counts as there until leave is called.
        return seat.role == role && seat.holds && seat.present && !seat.present();
    });
    if (gone == seats_.end()) return;
    seats_.erase(gone);
    grant(role);
}

// The role goes to the program's own view first, else to the page that has waited longest.
void PageRoles::grant(Role role) {
    Seat* next = nullptr;
    for (Seat& seat : seats_) {
        if (seat.role != role) continue;
        // The first own view wins: with tab A, view B and view C waiting, B gets the role.
        if (!next || (seat.own_view && !next->own_view)) next = &seat;
    }
    if (!next) return;
    next->holds = true;
    next->tell(true);
}

}  // namespace gw
