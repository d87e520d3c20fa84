#pragma once

#include <functional>
#include <mutex>

#include "windows/tray_items.hpp"

namespace gw {

// The last accepted list of one kind of items, behind a lock of its own. The lock is held only
// while comparing and while replacing, never while the new list is drawn or sent on.
class TrayItemList {
  public:
    using Consumer = std::function<void(const TrayItems&)>;

    // An unchanged list costs one comparison and nothing else. A changed one is first handed to
    // `on_change` (outside the lock), then stored.
    void update(TrayItems items, const Consumer& on_change);

    TrayItems copy() const;

    // Runs `use` on the stored list while holding its lock.
    void with_locked(const Consumer& use) const;

  private:
    mutable std::mutex mutex_;
    TrayItems items_;
};

// The two process-wide lists, both empty at start.
TrayItemList& status_bar_items();
TrayItemList& strip_items_list();

}  // namespace gw
