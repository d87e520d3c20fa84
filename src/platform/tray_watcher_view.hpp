#pragma once

#include <optional>
#include <string>

typedef struct _GVariant GVariant;

namespace gw {

// The object path the status item is served at.
inline constexpr const char* kTrayItemPath = "/StatusNotifierItem";

// What the tray's watcher says of the status item in one read of its properties.
struct TrayWatcherView {
    // It lists the item among its registered items.
    bool listed = false;
    // It says a tray host is registered with it; a watcher that does not say is taken at its
    // list.
    bool hosted = true;

    bool operator==(const TrayWatcherView&) const = default;
};

// What the watcher's properties (the a{sv} its GetAll answers) say of the item served under the
// bus name `name` (listed as the name alone or followed by the item's path); none when they hold
// no list of items.
std::optional<TrayWatcherView> tray_watcher_view(GVariant* properties, const std::string& name);

// What the item counts as after a read of the watcher (`view`, none for a read that failed or
// timed out), given what it counted as before (`known`, none at first): shown while it is listed
// with a host registered. An item shown before stays shown through a read that failed. One not
// shown yet may still be taken by the host until its time is out (`host_time_out`), and is not
// shown once that time is out and no read has shown it. None where the read leaves it as it was.
std::optional<bool> shown_after_read(const std::optional<TrayWatcherView>& view, bool host_time_out,
                                     std::optional<bool> known);

}  // namespace gw
