#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace gw {

// An RGBA image, row by row, four bytes a pixel.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels{};
};

// A status-bar item: its image, its title next to it, its tooltip, and what a click does.
struct StatusItemSpec {
    std::string id{};
    RgbaImage icon{};
    std::string title{};
    std::string tooltip{};
    std::function<void()> on_click{};
};

struct StatusItemState {
    std::string id{};
    RgbaImage icon{};
    std::string title{};
    std::string tooltip{};
    bool visible = true;
};

// Our in-process model of the menu bar's status items, kept by id.
class StatusItems {
  public:
    // Answers the failure's text, or none when the item now exists.
    std::optional<std::string> create(StatusItemSpec spec);
    std::optional<StatusItemState> find(const std::string& id) const;
    // Runs the item's click handler; false when there is no such item.
    bool click(const std::string& id);
    // Forgets every item (a fresh start, for tests).
    void clear();

  private:
    struct Item {
        StatusItemState state;
        std::function<void()> on_click{};
    };
    mutable std::mutex mutex_;
    std::map<std::string, Item> items_;
};

// The status items of this process.
StatusItems& status_items();

}  // namespace gw
