#include "windows/tray_host.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/main_loop.hpp"
#include "platform/windows_model.hpp"
#include "read_items.hpp"
#include "windows/gauge_raster.hpp"
#include "windows/status_item_drawing.hpp"
#include "windows/window_services.hpp"

namespace gw {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

// The pixel at (x, y) of a tray raster, as ARGB.
Pixel argb_at(const TrayPixmap& pixmap, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * pixmap.width + x) * 4;
    return {pixmap.argb[at], pixmap.argb[at + 1], pixmap.argb[at + 2], pixmap.argb[at + 3]};
}

// The same pixel of a straight RGBA image, reordered as ARGB.
Pixel rgba_as_argb(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return {image.pixels[at + 3], image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

// The tray content of the status item after drawing `items`.
TrayContent drawn(const char* items) {
    StatusItems status;
    EXPECT_EQ(status.create({.id = kMainStatusItem}), std::nullopt);
    render_tray_items(status, kMainStatusItem, test::read_ok(nlohmann::json::parse(items)));
    return tray_content(*status.find(kMainStatusItem));
}

// One item with one ring of level 60 that carries `letter`, then one ring without a letter.
std::string ring_with_letter(const std::string& letter) {
    return R"([{"title":"Claude","gauges":[{"letter":)" + nlohmann::json(letter).dump() +
           R"(,"level":60}]},{"title":"Codex","level":70}])";
}

// The pixels of ring `ring` (of a pixmap of rings side by side) that a letter whitened, near
// white and opaque where the dark disc is otherwise, and how far their middle lies from the
// ring's centre.
struct Ink {
    int pixels = 0;
    float off_centre = 0;
};

Ink letter_ink(const TrayPixmap& pixmap, std::uint32_t ring) {
    const std::uint32_t side = pixmap.height;
    Ink ink;
    float x_sum = 0;
    float y_sum = 0;
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const Pixel pixel = argb_at(pixmap, ring * side + x, y);
            if (pixel[0] < 200 || pixel[1] < 200 || pixel[2] < 200 || pixel[3] < 200) continue;
            ++ink.pixels;
            x_sum += float(x) + 0.5f;
            y_sum += float(y) + 0.5f;
        }
    if (ink.pixels > 0)
        ink.off_centre = std::hypot(x_sum / float(ink.pixels) - float(side) / 2,
                                    y_sum / float(ink.pixels) - float(side) / 2);
    return ink;
}

// Whether pixel (x, y) of a ring of side `side` lies outside its disc (15.5 of 44 pixels in
// radius) and its soft edge, where no letter reaches.
bool outside_disc(std::uint32_t x, std::uint32_t y, std::uint32_t side) {
    const float dx = float(x) + 0.5f - float(side) / 2;
    const float dy = float(y) + 0.5f - float(side) / 2;
    return std::sqrt(dx * dx + dy * dy) > float(side) * 15.5f / 44 + 1;
}

TEST(TrayContent, TheTrayShowsTheRingsAsDrawnAtTwoSizesItemsAGapApartWithTheWordsAndTips) {
    const TrayContent content = drawn(R"([
        {"name":"Claude","title":"Claude 60%","tail":"2h","tip":"Claude: 60% left",
         "gauges":[{"letter":"S","level":60,"pace":0.1,"text":"60%"},
                   {"letter":"W","level":80,"text":"80%"}]},
        {"title":"Codex 70%","level":70}])");

    const RgbaImage five_hour = draw_gauge(60, 0.1f, false, false, std::nullopt);
    const RgbaImage week = draw_gauge(80, std::nullopt, false, false, std::nullopt);
    const RgbaImage codex = draw_gauge(70, std::nullopt, false, false, std::nullopt);
    constexpr std::uint32_t side = kRingPixels;
    constexpr std::uint32_t gap = side / 4;
    ASSERT_EQ(content.pixmaps.size(), 2u);
    const TrayPixmap& small = content.pixmaps[0];
    const TrayPixmap& large = content.pixmaps[1];
    ASSERT_EQ(large.width, 3 * side + gap);
    ASSERT_EQ(large.height, side);
    ASSERT_EQ(small.width, 3 * (side / 2) + side / 2 / 4);
    ASSERT_EQ(small.height, side / 2);
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            if (outside_disc(x, y, side)) {  // the letters are drawn inside the discs
                ASSERT_EQ(argb_at(large, x, y), rgba_as_argb(five_hour, x, y)) << x << "," << y;
                ASSERT_EQ(argb_at(large, side + x, y), rgba_as_argb(week, x, y)) << x << "," << y;
            }
            ASSERT_EQ(argb_at(large, 2 * side + gap + x, y), rgba_as_argb(codex, x, y))
                << x << "," << y;
        }
        for (std::uint32_t x = 2 * side; x < 2 * side + gap; ++x)
            ASSERT_EQ(argb_at(large, x, y), (Pixel{0, 0, 0, 0})) << "the gap at " << x << "," << y;
    }
    // At half size each pixel is the mean of four: the top of the full band keeps its colour.
    const Pixel band = rgba_as_argb(five_hour, 22, 2);
    const Pixel halved = argb_at(small, 11, 1);
    for (std::size_t channel = 1; channel < 4; ++channel)
        EXPECT_NEAR(halved[channel], band[channel], 2) << channel;
    // The words as the title has them, the thin spaces beside the rings closed up.
    EXPECT_EQ(content.title, "Claude 60% 80% 2h \u2502 Codex 70%");
    EXPECT_EQ(content.tooltip, "Claude: 60% left\nCodex 70%");
    EXPECT_TRUE(content.visible);
}

// Indicator trays draw the icon they load by name as a square of their own size: the rings
// stand whole in a square grid there, each scaled down to its cell, the rows and a short last row
// centred.
TEST(TrayContent, TheIconTraysLoadByNameIsASquareHoldingEveryRingWhole) {
    struct Case {
        std::uint32_t columns;
        std::uint32_t side;
        // The top-left corner of each ring's cell.
        std::vector<std::array<std::uint32_t, 2>> corners;
    };
    for (const Case& c : {
             Case{1, 44, {{0, 0}}},
             Case{2, 44, {{0, 11}, {22, 11}}},
             Case{2, 44, {{0, 0}, {22, 0}, {11, 22}}},
             Case{2, 44, {{0, 0}, {22, 0}, {0, 22}, {22, 22}}},
             Case{3, 45, {{0, 7}, {15, 7}, {30, 7}, {7, 22}, {22, 22}}},
         }) {
        const std::size_t count = c.corners.size();
        nlohmann::json items = nlohmann::json::array();
        std::vector<RgbaImage> cells;
        for (std::size_t at = 0; at < count; ++at) {
            const auto level = static_cast<std::uint8_t>(10 + 20 * at);
            items.push_back({{"title", "T" + std::to_string(at)}, {"level", level}});
            cells.push_back(scaled_down(draw_gauge(level, std::nullopt, false, false, std::nullopt),
                                        c.columns));
        }
        const TrayPixmap square = drawn(items.dump().c_str()).square_icon;
        ASSERT_EQ(square.width, c.side) << count << " rings";
        ASSERT_EQ(square.height, c.side) << count << " rings";
        for (std::uint32_t y = 0; y < c.side; ++y) {
            for (std::uint32_t x = 0; x < c.side; ++x) {
                Pixel expected{0, 0, 0, 0};
                for (std::size_t at = 0; at < count; ++at) {
                    const auto [left, top] = c.corners[at];
                    if (x >= left && x < left + cells[at].width && y >= top &&
                        y < top + cells[at].height)
                        expected = rgba_as_argb(cells[at], x - left, y - top);
                }
                ASSERT_EQ(argb_at(square, x, y), expected) << count << " rings, " << x << "," << y;
            }
        }
    }
    EXPECT_TRUE(tray_content({.id = "main", .title = "42%"}).square_icon.argb.empty());
}

TEST(TrayContent, AHiddenItemIsPassiveAndAnItemWithoutPicturesHasNoImage) {
    StatusItems status;
    ASSERT_EQ(
        status.create({.id = kMainStatusItem,
                       .icon = draw_gauge(std::nullopt, std::nullopt, false, false, std::nullopt)}),
        std::nullopt);
    EXPECT_EQ(tray_content(*status.find(kMainStatusItem)).pixmaps.size(), 2u);
    status.set_visible(kMainStatusItem, false);
    EXPECT_FALSE(tray_content(*status.find(kMainStatusItem)).visible);

    const TrayContent words = tray_content({.id = "main", .title = "  42%  "});
    EXPECT_TRUE(words.pixmaps.empty());
    EXPECT_EQ(words.title, "42%");
}

TEST(TrayContent, TheLetterIsDrawnInTheRingsCentreAtEachSize) {
    const TrayContent content = drawn(ring_with_letter("W").c_str());
    ASSERT_EQ(content.pixmaps.size(), 2u);
    for (const TrayPixmap& pixmap : content.pixmaps) {
        const Ink ink = letter_ink(pixmap, 0);
        EXPECT_GT(ink.pixels, 0) << "ring with a letter at " << pixmap.height;
        EXPECT_LT(ink.off_centre, float(pixmap.height) / 16) << "at " << pixmap.height;
        EXPECT_EQ(letter_ink(pixmap, 1).pixels, 0) << "ring without a letter at " << pixmap.height;
    }
}

TEST(TrayContent, ALetterThatNeedsAnotherFontOrIsEmptyOrTooLongDoesNoHarm) {
    const TrayContent plain = drawn(ring_with_letter("").c_str());
    struct Case {
        const char* name;
        std::string letter;
        bool drawn;
    };
    for (const Case& c : {
             Case{"from a fallback font", "\xe5\xad\x97", true},  // a CJK ideograph
             Case{"in no font", "\xf4\x8f\xbf\xbd", true},        // a private-use code point
             Case{"too wide", std::string(40, 'W'), true}, Case{"empty", "", false},
             Case{"invisible", "\xe2\x80\x8b", false},  // zero-width space
         }) {
        const TrayContent content = drawn(ring_with_letter(c.letter).c_str());
        ASSERT_EQ(content.pixmaps.size(), plain.pixmaps.size()) << c.name;
        for (std::size_t size = 0; size < content.pixmaps.size(); ++size) {
            const TrayPixmap& with = content.pixmaps[size];
            const TrayPixmap& without = plain.pixmaps[size];
            ASSERT_EQ(with.width, without.width) << c.name;
            ASSERT_EQ(with.height, without.height) << c.name;
            EXPECT_EQ(letter_ink(with, 0).pixels > 0, c.drawn) << c.name << " at " << with.height;
            for (std::uint32_t y = 0; y < with.height; ++y) {
                for (std::uint32_t x = 0; x < with.width; ++x) {
                    if (x >= with.height || outside_disc(x, y, with.height)) {
                        ASSERT_EQ(argb_at(with, x, y), argb_at(without, x, y))
                            << c.name << " at " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(TrayHost, TheTraysPointIsTakenInPointsOfItsDisplayAndGuessedTopRightBeforeAnyClick) {
    windows().clear();
    status_items().clear();
    windows().set_monitors(
        {{.frame = {0, 0, 2880, 1800}, .work_area = {0, 56, 2880, 1744}, .scale = 2}});
    std::vector<Rect> clicks;
    ASSERT_EQ(status_items().create({.id = kMainStatusItem,
                                     .on_event =
                                         [&](const StatusItemEvent& event) {
                                             clicks.push_back(event.rect.value_or(Rect{}));
                                         }}),
              std::nullopt);
    guess_main_item_place();
    EXPECT_EQ(status_items().find(kMainStatusItem)->rect, (Rect{1439, 28, 0, 0}));

    click_main_item_at(2000, 1780);
    post_main([] { MainLoop::instance().exit(0); });
    MainLoop::instance().run();
    EXPECT_EQ(clicks, std::vector<Rect>{(Rect{1000, 890, 0, 0})});
    EXPECT_EQ(status_items().find(kMainStatusItem)->rect, (Rect{1000, 890, 0, 0}));
    guess_main_item_place();
    EXPECT_EQ(status_items().find(kMainStatusItem)->rect, (Rect{1000, 890, 0, 0}))
        << "a place the tray gave is kept";

    // The menu's entry puts the item where the pointer is, at the open menu; without a pointer
    // to ask, the item stays where it was.
    const WindowServices services{};
    const auto chosen = [&services] {
        open_panel_from_tray_menu(services);
        post_main([] { MainLoop::instance().exit(0); });
        MainLoop::instance().run();
        return status_items().find(kMainStatusItem)->rect;
    };
    EXPECT_EQ(chosen(), (Rect{1000, 890, 0, 0}));
    windows().set_pointer_probe([] { return Point{400, 1700}; });
    EXPECT_EQ(chosen(), (Rect{200, 850, 0, 0}));
    EXPECT_EQ(clicks.size(), 1u) << "the entry is not a click on the item";
    windows().clear();
    status_items().clear();
}

}  // namespace
}  // namespace gw
