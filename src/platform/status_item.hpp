#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/windows_model.hpp"

namespace gw {

// An RGBA image, row by row, four bytes a pixel, alpha straight (colours not multiplied by it).
// An image without pixels stands for no image.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels{};

    bool operator==(const RgbaImage&) const = default;
};

// A picture that flows inside the title like a character: drawn 19 x 19 points with its bottom 4
// points below the text's baseline, with `letter` drawn in white in its centre (none when empty).
struct TitleImage {
    RgbaImage image{};
    std::string letter{};

    bool operator==(const TitleImage&) const = default;
};

// One run of a status item's title: a text in the menu-bar font, or an inline picture.
using TitleRun = std::variant<std::string, TitleImage>;

// A mouse button going down or up on a status item, with the item's rectangle on screen in
// logical points (none while the item has no place).
struct StatusItemEvent {
    enum class Button { left, right };
    Button button = Button::left;
    bool released = true;
    std::optional<Rect> rect{};
};

// A status-bar item: its image, its title next to it, its tooltip, and what its mouse events do.
struct StatusItemSpec {
    std::string id{};
    RgbaImage icon{};
    std::string title{};
    std::string tooltip{};
    std::function<void(const StatusItemEvent&)> on_event{};
};

// What one drawing of a status item shows: its image, its title run by run and its tooltip,
// replaced whole.
struct StatusItemLook {
    RgbaImage icon{};
    std::vector<TitleRun> title_runs{};
    std::string tooltip{};
};

struct StatusItemState {
    std::string id{};
    RgbaImage icon{};
    // The title as plain text: each inline picture stands as U+FFFC, the object replacement
    // character.
    std::string title{};
    // The title run by run; a title set as plain text is one text run (none when empty).
    std::vector<TitleRun> title_runs{};
    std::string tooltip{};
    bool visible = true;
    // Where the item sits in the menu bar, in logical points; none until it is placed.
    std::optional<Rect> rect{};
};

// Our in-process model of the menu bar's status items, kept by id. Safe from any thread.
class StatusItems {
  public:
    // Told the item's id after every change of an item, outside the lock, on the changing thread.
    using ChangeListener = std::function<void(const std::string& id)>;

    // Answers the failure's text, or none when the item now exists.
    std::optional<std::string> create(StatusItemSpec spec);
    std::optional<StatusItemState> find(const std::string& id) const;
    // Hands a left click (the button released) with the item's rectangle to its handler;
    // false when there is no such item.
    bool click(const std::string& id);
    // Hands `event` to the item's handler; false when there is no such item.
    bool send(const std::string& id, const StatusItemEvent& event);
    // Forgets every item and listener (a fresh start, for tests).
    void clear();
    void add_change_listener(ChangeListener listener);

    // Each setter answers false when there is no such item.
    // Image, title and tooltip at once, as one change: the listeners never see a drawing half
    // made. An image without pixels clears it; one with the wrong number of pixels answers false
    // and changes nothing.
    bool set_look(const std::string& id, StatusItemLook look);
    bool set_visible(const std::string& id, bool visible);
    bool set_rect(const std::string& id, Rect rect);

  private:
    struct Item {
        StatusItemState state;
        std::function<void(const StatusItemEvent&)> on_event{};
    };
    // Runs `change` on the item's state under the lock; false when there is no such item.
    bool change(const std::string& id, const std::function<void(StatusItemState&)>& change);
    void tell_listeners(const std::string& id) const;

    mutable std::mutex mutex_;
    std::map<std::string, Item> items_;
    std::vector<ChangeListener> listeners_;
};

// The status items of this process.
StatusItems& status_items();

}  // namespace gw
