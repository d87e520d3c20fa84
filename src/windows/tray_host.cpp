#include "windows/tray_host.hpp"

#include <algorithm>
#include <array>

#include "base/main_loop.hpp"
#include "windows/gauge_raster.hpp"
#include "windows/popover_window.hpp"
#include "windows/ring_letter.hpp"
#include "windows/saved_position.hpp"
#include "windows/status_item_drawing.hpp"
#include "windows/window_services.hpp"

namespace gw {

namespace {

constexpr std::string_view kObjectReplacement = "\uFFFC";

// The letter's size on a picture: 9 points on the 19 points the menu bar gives a ring.
constexpr double kLetterShare = 9.0 / 19.0;

// The sizes the tray is given, as divisors of the drawing's own pixels: half of them for a panel
// of single density, all of them for one of double density (the host scales the one it picks).
constexpr std::array<std::uint32_t, 2> kDivisors{2, 1};

// The room left between the rings of two items, as a share of a ring's side.
constexpr std::uint32_t kItemGapShare = 4;

struct Picture {
    const RgbaImage* image;
    std::string_view letter;
    // The picture begins another item of the title than the picture before it.
    bool new_item = false;
};

std::vector<Picture> pictures_of(const StatusItemState& item) {
    std::vector<Picture> pictures;
    if (!item.icon.pixels.empty()) pictures.push_back({&item.icon, {}});
    bool separated = false;
    for (const TitleRun& run : item.title_runs) {
        if (const auto* text = std::get_if<std::string>(&run)) {
            separated = separated || text->find(kTitleSeparator) != std::string::npos;
        } else if (const auto& picture = std::get<TitleImage>(run); picture.image.width) {
            pictures.push_back({&picture.image, picture.letter, separated && !pictures.empty()});
            separated = false;
        }
    }
    return pictures;
}

// The picture at 1/`divisor` of its size (each pixel the mean of the pixels it covers, weighted
// by their alpha), with its letter drawn at that size.
RgbaImage at_size(const Picture& picture, std::uint32_t divisor) {
    RgbaImage sized = scaled_down(*picture.image, divisor);
    draw_ring_letter(sized, picture.letter, sized.height * kLetterShare);
    return sized;
}

// Copies `picture` into `pixmap` with its top-left corner at (left, top): straight RGBA becomes
// ARGB in network byte order.
void put(TrayPixmap& pixmap, const RgbaImage& picture, std::uint32_t left, std::uint32_t top) {
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* rgba = &picture.pixels[(std::size_t{y} * picture.width + x) * 4];
            std::uint8_t* argb = &pixmap.argb[(std::size_t{top + y} * pixmap.width + left + x) * 4];
            argb[0] = rgba[3];
            argb[1] = rgba[0];
            argb[2] = rgba[1];
            argb[3] = rgba[2];
        }
    }
}

// A transparent pixmap of `width` x `height`.
TrayPixmap blank(std::uint32_t width, std::uint32_t height) {
    return {width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
}

// The pictures left to right, their tops aligned, those of one item side by side and the items a
// gap apart, over a transparent background.
TrayPixmap side_by_side(const std::vector<Picture>& pictures, std::uint32_t divisor) {
    std::vector<RgbaImage> sized;
    std::vector<std::uint32_t> lefts;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    for (const Picture& picture : pictures) {
        sized.push_back(at_size(picture, divisor));
        const RgbaImage& image = sized.back();
        if (picture.new_item) width += image.height / kItemGapShare;
        lefts.push_back(width);
        width += image.width;
        height = std::max(height, image.height);
    }
    TrayPixmap pixmap = blank(width, height);
    for (std::size_t at = 0; at < sized.size(); ++at)
        put(pixmap, sized[at], lefts[at], 0);
    return pixmap;
}

// The pictures in a square of a picture's side, for the trays that load the icon by name and
// draw it as a square of their own size (a row of pictures would be cut to its middle there):
// a grid of as many columns as rows, or one more, each picture scaled down to its cell with its
// letter, its rows and the pictures of its last row centred.
TrayPixmap in_square(const std::vector<Picture>& pictures) {
    const auto count = static_cast<std::uint32_t>(pictures.size());
    std::uint32_t columns = 1;
    while (columns * columns < count)
        ++columns;
    const std::uint32_t rows = (count + columns - 1) / columns;
    std::vector<RgbaImage> sized;
    for (const Picture& picture : pictures)
        sized.push_back(at_size(picture, columns));
    const std::uint32_t cell = sized.front().width;
    const std::uint32_t side = cell * columns;
    TrayPixmap pixmap = blank(side, side);
    for (std::uint32_t at = 0; at < count; ++at) {
        const std::uint32_t row = at / columns;
        const std::uint32_t in_row = std::min(columns, count - row * columns);
        put(pixmap, sized[at], (side - in_row * cell) / 2 + at % columns * cell,
            (side - rows * cell) / 2 + row * cell);
    }
    return pixmap;
}

std::vector<TrayPixmap> pixmaps_of(const std::vector<Picture>& pictures) {
    if (pictures.empty()) return {};
    std::vector<TrayPixmap> pixmaps;
    for (const std::uint32_t divisor : kDivisors)
        pixmaps.push_back(side_by_side(pictures, divisor));
    return pixmaps;
}

// The title's words without its pictures: the blanks that stood around a picture, thin ones
// included, close up into one.
std::string words_of(const std::string& title) {
    std::string words;
    bool blank = false;
    for (std::size_t at = 0; at < title.size();) {
        if (title.compare(at, kObjectReplacement.size(), kObjectReplacement) == 0) {
            at += kObjectReplacement.size();
            continue;
        }
        if (title.compare(at, kThinSpace.size(), kThinSpace) == 0 || title[at] == ' ') {
            at += title[at] == ' ' ? 1 : kThinSpace.size();
            blank = true;
            continue;
        }
        if (blank && !words.empty()) words += ' ';
        blank = false;
        words += title[at++];
    }
    return words;
}

// A physical point as a rectangle of no size in logical points of the display that holds it; a
// point on no known display is taken as it stands.
Rect logical_point_rect(Point physical) {
    if (const auto held = monitor_at_point(windows().monitors(), physical))
        return {held->logical.x, held->logical.y, 0, 0};
    return {physical.x, physical.y, 0, 0};
}

}  // namespace

TrayContent tray_content(const StatusItemState& item) {
    const std::vector<Picture> pictures = pictures_of(item);
    return {.pixmaps = pixmaps_of(pictures),
            .square_icon = pictures.empty() ? TrayPixmap{} : in_square(pictures),
            .title = words_of(item.title),
            .tooltip = item.tooltip,
            .visible = item.visible};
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
        const Rect at = logical_point_rect({double(x), double(y)});
        status_items().set_rect(kMainStatusItem, at);
        status_items().send(
            kMainStatusItem,
            StatusItemEvent{.button = StatusItemEvent::Button::left, .released = true, .rect = at});
    });
}

void open_panel_from_tray_menu(const WindowServices& services) {
    post_main([services] {
        if (const auto pointer = windows().pointer_position())
            status_items().set_rect(kMainStatusItem, logical_point_rect(*pointer));
        show_panel(std::nullopt, services);
    });
}

void guess_main_item_place() {
    const auto item = status_items().find(kMainStatusItem);
    const auto monitors = windows().monitors();
    if (!item || item->rect || monitors.empty()) return;
    const Rect work = monitors.front().logical_work_area();
    // A point just inside the right edge, so that the display still holds it.
    status_items().set_rect(kMainStatusItem, {work.x + work.width - 1, work.y, 0, 0});
}

}  // namespace gw
