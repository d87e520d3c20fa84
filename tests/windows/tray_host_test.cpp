#include "windows/tray_host.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "read_items.hpp"
#include "windows/gauge_raster.hpp"
#include "windows/status_item_drawing.hpp"

namespace gw {
namespace {

// The pixel at (x, y) of a tray raster, as ARGB.
std::array<std::uint8_t, 4> argb_at(const TrayContent& content, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * content.width + x) * 4;
    return {content.argb[at], content.argb[at + 1], content.argb[at + 2], content.argb[at + 3]};
}

// The same pixel of a straight RGBA image, reordered as ARGB.
std::array<std::uint8_t, 4> rgba_as_argb(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * image.width + x) * 4;
    return {image.pixels[at + 3], image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

TEST(TrayContent, TheTrayShowsTheRingsAsDrawnSideBySideWithTheWordsAndTips) {
    StatusItems status;
    ASSERT_EQ(
        status.create({.id = kMainStatusItem,
                       .icon = draw_gauge(std::nullopt, std::nullopt, false, false, std::nullopt)}),
        std::nullopt);
    render_tray_items(status, kMainStatusItem, test::read_ok(nlohmann::json::parse(R"([
        {"title":"Claude 60%","level":60,"pace":0.1,"tip":"Claude: 60% left",
         "gauges":[{"letter":"S","level":60,"pace":0.1}]},
        {"title":"Codex 70%","level":70}])")));
    const TrayContent content = tray_content(*status.find(kMainStatusItem));

    const RgbaImage first = draw_gauge(60, 0.1f, false, false, std::nullopt);
    const RgbaImage second = draw_gauge(70, std::nullopt, false, false, std::nullopt);
    ASSERT_EQ(content.width, first.width + second.width);
    ASSERT_EQ(content.height, first.height);
    for (std::uint32_t y = 0; y < content.height; ++y) {
        for (std::uint32_t x = 0; x < first.width; ++x) {
            ASSERT_EQ(argb_at(content, x, y), rgba_as_argb(first, x, y)) << x << "," << y;
            ASSERT_EQ(argb_at(content, first.width + x, y), rgba_as_argb(second, x, y))
                << x << "," << y;
        }
    }
    EXPECT_EQ(content.title, "Claude 60% \u2502 Codex 70%");
    EXPECT_EQ(content.tooltip, "Claude: 60% left\nCodex 70%");
    EXPECT_TRUE(content.visible);

    status.set_visible(kMainStatusItem, false);
    EXPECT_FALSE(tray_content(*status.find(kMainStatusItem)).visible);
}

TEST(TrayContent, AnItemWithoutPicturesGivesAnEmptyRaster) {
    const TrayContent content = tray_content({.id = "main", .title = "  42%  "});
    EXPECT_EQ(content.width, 0u);
    EXPECT_TRUE(content.argb.empty());
    EXPECT_EQ(content.title, "42%");
}

}  // namespace
}  // namespace gw
