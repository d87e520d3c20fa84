/*
 * Pins down how a rounded rectangle is cut into one horizontal run of pixels per row, each with a
 * left inset and a width, using a small pill worked out by hand, a larger box and degenerate
 * sizes.
 */
#include "platform/desktop_windows_shape.hpp"

#include <gtest/gtest.h>

namespace gw {
namespace {

TEST(RoundedRectangleRows, CutsEachCornerToItsCircleAndLeavesTheMiddleWhole) {
    // A pill 40 x 8 pixels: its ends are half circles of radius 4.
    const std::vector<PixelRun> pill = rounded_rectangle_rows(40, 8, 4);
    ASSERT_EQ(pill.size(), 8u);
    // Row 0 has its middle 3.5 above the circle's centre, where the half chord is about 1.94, so 4
    // - 1.94 rounds to an inset of 2 and the run is 36 wide.
    const std::vector<int> insets{2, 1, 0, 0, 0, 0, 1, 2};
    for (std::size_t y = 0; y < pill.size(); ++y) {
        EXPECT_EQ(pill[y], (PixelRun{insets[y], 40 - 2 * insets[y]})) << "row " << y;
    }
}

TEST(RoundedRectangleRows, TopAndBottomCornersAreMirrorsAndRowsStayInTheWidth) {
    const std::vector<PixelRun> box = rounded_rectangle_rows(300, 120, 14);
    ASSERT_EQ(box.size(), 120u);
    for (std::size_t y = 0; y < box.size(); ++y) {
        EXPECT_EQ(box[y], box[box.size() - 1 - y]) << "row " << y;
        // Equal insets on both sides: whatever is cut at the left is cut at the right too.
        EXPECT_EQ(box[y].left * 2 + box[y].width, 300) << "row " << y;
    }
    EXPECT_GT(box.front().left, 0) << "the first row is cut";
    EXPECT_EQ(box[14], (PixelRun{0, 300})) << "below the corners the rows are whole";
}

TEST(RoundedRectangleRows, EdgeCases) {
    EXPECT_EQ(rounded_rectangle_rows(10, 3, 0), (std::vector<PixelRun>(3, {0, 10})))
        << "no radius: a plain rectangle";
    EXPECT_TRUE(rounded_rectangle_rows(10, 0, 4).empty());
    for (const PixelRun& row : rounded_rectangle_rows(4, 20, 10))
        EXPECT_GE(row.width, 0) << "a radius wider than the box never gives a negative row";
}

}  // namespace
}  // namespace gw
