/*
 * Keeps the last accepted list of each kind and compares every new one with it, so a repeat ends
 * before anything is drawn or sent.
 */
#include "windows/tray_item_lists.hpp"

namespace gw {

void TrayItemList::update(TrayItems items, const Consumer& on_change) {
    {
        std::lock_guard lock(mutex_);
        if (items == items_) return;
    }
    // Storing comes after this call: if it throws, the old list stays, and the same list sent
    // again still counts as changed.
    on_change(items);
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
}

TrayItems TrayItemList::copy() const {
    std::lock_guard lock(mutex_);
    return items_;
}

void TrayItemList::with_locked(const Consumer& use) const {
    std::lock_guard lock(mutex_);
    use(items_);
}

TrayItemList& status_bar_items() {
    static TrayItemList list;
    return list;
}

TrayItemList& strip_items_list() {
    static TrayItemList list;
    return list;
}

}  // namespace gw
