#include "windows/tray_host.hpp"

#include <algorithm>

#include "base/main_loop.hpp"
#include "windows/status_item_drawing.hpp"

namespace gw {

namespace {

constexpr std::string_view kObjectReplacement = "\uFFFC";

std::vector<const RgbaImage*> pictures_of(const StatusItemState& item) {
    std::vector<const RgbaImage*> pictures;
    if (!item.icon.pixels.empty()) pictures.push_back(&item.icon);
    for (const TitleRun& run : item.title_runs)
        if (const auto* picture = std::get_if<TitleImage>(&run); picture && picture->image.width)
            pictures.push_back(&picture->image);
    return pictures;
}

// The pictures left to right, their tops aligned, over a transparent background; straight RGBA
// becomes ARGB in network byte order.
void draw_side_by_side(const std::vector<const RgbaImage*>& pictures, TrayContent& content) {
    for (const RgbaImage* picture : pictures) {
        content.width += picture->width;
        content.height = std::max(content.height, picture->height);
    }
    content.argb.assign(std::size_t{content.width} * content.height * 4, 0);
    std::uint32_t left = 0;
    for (const RgbaImage* picture : pictures) {
        for (std::uint32_t y = 0; y < picture->height; ++y) {
            for (std::uint32_t x = 0; x < picture->width; ++x) {
                const std::uint8_t* rgba =
                    &picture->pixels[(std::size_t{y} * picture->width + x) * 4];
                std::uint8_t* argb = &content.argb[(std::size_t{y} * content.width + left + x) * 4];
                argb[0] = rgba[3];
                argb[1] = rgba[0];
                argb[2] = rgba[1];
                argb[3] = rgba[2];
            }
        }
        left += picture->width;
    }
}

// The title's words without its pictures; the blanks that stood around a picture close up into one.
std::string words_of(const std::string& title) {
    std::string words;
    for (std::size_t at = 0; at < title.size();) {
        if (title.compare(at, kObjectReplacement.size(), kObjectReplacement) == 0) {
            at += kObjectReplacement.size();
            continue;
        }
        const char c = title[at++];
        if (c == ' ' && (words.empty() || words.back() == ' ')) continue;
        words += c;
    }
    if (!words.empty() && words.back() == ' ') words.pop_back();
    return words;
}

}  // namespace

TrayContent tray_content(const StatusItemState& item) {
    TrayContent content{
        .title = words_of(item.title), .tooltip = item.tooltip, .visible = item.visible};
    draw_side_by_side(pictures_of(item), content);
    return content;
}

void show_main_item_in_tray(StatusNotifierItem& tray) {
    const auto tell = [&tray] {
        if (const auto item = status_items().find(kMainStatusItem))
            tray.update(tray_content(*item));
    };
    status_items().add_change_listener([tell](const std::string& id) {
        if (id == kMainStatusItem) tell();
    });
    tell();
}

void click_main_item_at(int x, int y) {
    post_main([x, y] {
        status_items().send(kMainStatusItem,
                            StatusItemEvent{.button = StatusItemEvent::Button::left,
                                            .released = true,
                                            .rect = Rect{double(x), double(y), 0, 0}});
    });
}

}  // namespace gw
