#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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
    // The image for the trays that load an icon only by its name: a square, which they draw at
    // their own size whatever its shape. None for no image.
    TrayPixmap square_icon{};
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
// its handler with the point the host gives. It also serves a menu of one entry, `menu_label`,
// for the trays that open an item's menu on a click instead (and take no item without one).
// For the trays that load an icon only by name (the indicator trays), the square image is
// written as a PNG file in a folder of its own within the first usable of `icon_folders`, that
// folder served as IconThemePath and the file's name as IconName.
//
// A watcher that answers the registration may still refuse the item (a tray whose host finds it
// lacking), or have no host to show it (a watcher started on its own, with no panel): whether a
// host shows the item is followed as `TrayWatcher` says.
class StatusNotifierItem {
  public:
    // Each is called on the item's own thread.
    struct Handlers {
        // A click on the item, at the point on screen the tray gives (physical pixels).
        std::function<void(int x, int y)> activate;
        // The menu's entry was chosen.
        std::function<void()> menu_entry_chosen;
        // Whether a tray host shows the item, whenever that changes; why not when it does not.
        std::function<void(bool shown, const std::string& why)> shown_changed;
        // The watcher's list could not be read, why; whether the item is shown stays as it was.
        std::function<void(const std::string& why)> listing_unread;
        // The icon could not be written as a file, why; once until a write succeeds again.
        std::function<void(const std::string& why)> icon_not_written;
    };
    static constexpr std::chrono::milliseconds kListingWait{5000};

    StatusNotifierItem(std::string menu_label, std::vector<std::filesystem::path> icon_folders,
                       Handlers handlers, std::chrono::milliseconds listing_wait = kListingWait);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Connects to the session bus and starts serving; returns once the item is on the bus (or
    // has found no bus).
    void start();
    // Takes the item off the bus and removes its icon files; the program's end calls it.
    void stop();
    // Safe from any thread; a content equal to the last one signals nothing.
    void update(TrayContent content);
    // The bus name the item is served under; empty without a bus.
    std::string bus_name() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gw
