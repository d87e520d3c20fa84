#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gw {

// One size of the tray's image, its pixels as the tray protocol takes them: ARGB32, four bytes a
// pixel in network byte order.
struct TrayPixmap {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> argb{};

    bool operator==(const TrayPixmap&) const = default;
};

// What the tray shows of the status item.
struct TrayContent {
    // The image at each size it is drawn at, the smallest first; the host picks the one that
    // fits its panel. None for no image.
    std::vector<TrayPixmap> pixmaps{};
    // Also the label that trays which draw text beside an icon show there.
    std::string title{};
    std::string tooltip{};
    bool visible = true;

    bool operator==(const TrayContent&) const = default;
};

// The status item in a real tray: a StatusNotifierItem on the session bus, the tray protocol that
// desktop panels host. It registers with the org.kde.StatusNotifierWatcher whenever one is on the
// bus (again when a watcher comes back), serves the content as its IconPixmap, Title, ToolTip,
// Status and XAyatanaLabel (the title again, as the label the AppIndicator trays draw beside the
// icon, its guide being the label itself), signals every change, and hands a click (Activate) to
// `activate` with the point the host gives, on a thread of its own. Whether a tray host shows it
// goes to `host_changed` whenever that changes: found once a watcher took the item, lost (with why)
// while there is no session bus, no watcher, or a watcher that refused it.
class StatusNotifierItem {
  public:
    using Activate = std::function<void(int x, int y)>;
    using HostChanged = std::function<void(bool found, const std::string& why)>;

    StatusNotifierItem(Activate activate, HostChanged host_changed);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Connects to the session bus and starts serving; returns once the item is on the bus (or
    // has found no bus).
    void start();
    // Safe from any thread; a content equal to the last one signals nothing.
    void update(TrayContent content);
    // The bus name the item is served under; empty without a bus.
    std::string bus_name() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gw
