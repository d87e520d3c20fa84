/*
 * Checks how status items keep their title, picture and tooltip. `set_look` replaces the whole
 * look at once or, if the picture's size is wrong, changes nothing.
 */
#include "platform/status_item.hpp"

#include <gtest/gtest.h>

namespace gw {
namespace {

RgbaImage blank(std::uint32_t side) {
    // Four bytes per pixel. Widening `side` first keeps the product from overflowing 32 bits.
    return {side, side, std::vector<std::uint8_t>(std::size_t{side} * side * 4, 0)};
}

TEST(StatusItems, TitleRunsGiveThePlainTitleWithAPlaceholderPerPicture) {
    StatusItems items;
    ASSERT_EQ(items.create({.id = "main", .icon = blank(2), .title = "\u2026"}), std::nullopt);
    // A plain title is also kept as a single text run, so readers of the runs need no special
    // case.
    ASSERT_EQ(items.find("main")->title_runs, std::vector<TitleRun>{std::string("\u2026")});

    const TitleImage ring{blank(4), "S"};
    EXPECT_TRUE(items.set_look(
        "main",
        {.icon = blank(2), .title_runs = {std::string("Left: "), ring, std::string(" 5%")}}));
    const auto state = items.find("main");
    // The picture between the two texts becomes one U+FFFC character in the plain title.
    EXPECT_EQ(state->title, "Left: \uFFFC 5%");
    ASSERT_EQ(state->title_runs.size(), 3u);
    EXPECT_EQ(std::get<TitleImage>(state->title_runs[1]), ring);

    // A look without a title clears the earlier one.
    EXPECT_TRUE(items.set_look("main", {.icon = blank(2)}));
    EXPECT_TRUE(items.find("main")->title.empty());
}

TEST(StatusItems, SettersChangeOnlyAnExistingItemAndRefuseAMisSizedImage) {
    StatusItems items;
    EXPECT_FALSE(items.set_look("main", {.tooltip = "x"}));
    EXPECT_FALSE(items.set_visible("main", false));
    // Two by two pixels need 16 bytes, not 3.
    EXPECT_EQ(items.create({.id = "main", .icon = {2, 2, {1, 2, 3}}}),
              "the status item's image has the wrong size");
    ASSERT_EQ(items.create({.id = "main", .icon = blank(2)}), std::nullopt);

    // The tooltip is valid, but the bad picture keeps it out as well.
    EXPECT_FALSE(items.set_look("main", {.icon = {3, 3, {0}}, .tooltip = "kept out"}));
    EXPECT_EQ(items.find("main")->icon, blank(2));
    EXPECT_TRUE(items.find("main")->tooltip.empty());
    EXPECT_TRUE(items.set_look("main", {.tooltip = "tip"}));
    // Leaving the picture out is allowed and removes the old one.
    EXPECT_TRUE(items.find("main")->icon.pixels.empty());
    EXPECT_TRUE(items.set_visible("main", false));
    const auto state = items.find("main");
    EXPECT_EQ(state->tooltip, "tip");
    EXPECT_FALSE(state->visible);
}

}  // namespace
}  // namespace gw
