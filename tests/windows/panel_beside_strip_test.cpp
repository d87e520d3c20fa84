/*
 * Checks where the panel goes when it is opened from the strip, first as plain arithmetic in
 * place_panel and then through panel_from_strip on test windows. place_panel gets the strip's
 * anchor, the panel's width and height and an optional work area, and gives a position and a
 * possibly smaller height. panel_from_strip reads the strip window, moves and sizes the popover,
 * and queues the showing, so a test must call drain_main before it can see the panel open. The
 * windows, the clock and the panel state come from the shared fixture.
 */
#include "windows/panel_beside_strip.hpp"

#include <gtest/gtest.h>

#include "window_fixture.hpp"
#include "windows/saved_position.hpp"

namespace gw {
namespace {

using test::display;

TEST(PlacePanel, AboveWhenThereIsRoomElseBelowElseCutToTheLargerSide) {
    const Rect screen{0, 25, 1440, 875};  // work area from y 25 to 900
    // The gap to the strip is 8 points: above, y is 850 - 400 - 8 = 442; below, it is 30 + 36 + 8
    // = 74. A cut panel also keeps 8 from the work area's far edge. The minimum of 120 can exceed
    // the room, and then staying in the work area wins over the gap: 225 - 120 = 105. Without a
    // work area, the panel goes above only if its top would lie beyond 40.
    const struct {
        const char* what;
        StripAnchor anchor;
        int height;
        std::optional<Rect> work_area;
        PanelPlacement expected;
    } cases[] = {
        {"strip at the top", {.x = 300, .y = 30, .height = 36}, 400, screen, {300, 74, 400}},
        {"strip at the bottom", {.x = 300, .y = 850, .height = 36}, 400, screen, {300, 442, 400}},
        {"strip near the right edge",
         {.x = 1300, .y = 850, .height = 36},
         400,
         screen,
         {1440 - 380, 442, 400}},
        {"strip left of the work area",
         {.x = -50, .y = 850, .height = 36},
         400,
         screen,
         {0, 442, 400}},
        // Room above: 400 - 25 - 16 = 359; below: 625 - 444 - 8 = 173.
        {"neither side fits, above is larger",
         {.x = 0, .y = 400, .height = 36},
         500,
         Rect{0, 25, 1440, 600},
         {0, 33, 359}},
        {"neither side fits, below is larger",
         {.x = 0, .y = 100, .height = 36},
         700,
         Rect{0, 25, 1440, 600},
         {0, 144, 473}},
        {"a small display: never cut below 120",
         {.x = 0, .y = 100, .height = 36},
         400,
         Rect{0, 25, 800, 200},
         {0, 105, 120}},
        {"a panel already shorter than 120 keeps its height",
         {.x = 0, .y = 100, .height = 36},
         100,
         Rect{0, 25, 800, 150},
         {0, 25, 100}},
        {"no work area, room above",
         {.x = 10, .y = 500, .height = 36},
         400,
         std::nullopt,
         {10, 92, 400}},
        {"no work area, above is 40",
         {.x = 10, .y = 448, .height = 36},
         400,
         std::nullopt,
         {10, 492, 400}},
        {"no work area, above is 41",
         {.x = 10, .y = 449, .height = 36},
         400,
         std::nullopt,
         {10, 41, 400}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(place_panel(c.anchor, 380, c.height, c.work_area), c.expected) << c.what;
}

// Starts each test with a hidden popover and a strip on one scale 2 display.
class PanelFromStrip : public test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // The display's work area is 1440 by 875 points from y 25, as the anchor check below
        // shows.
        windows().set_monitors({display(0, 0, 1440, 900, 2)});
        ASSERT_EQ(windows().create({.label = kPopoverLabel, .width = 380, .height = 400}),
                  std::nullopt);
        ASSERT_EQ(windows().create({.label = kStripLabel, .width = 220, .height = 36}),
                  std::nullopt);
        // The fraction shows that the anchor is rounded: 600.4 becomes 600.
        windows().set_position(kStripLabel, 600.4, 800);
    }
    // Returns a copy, so call it again after a change. The popover must exist, as the result of
    // find is dereferenced unchecked.
    WindowState popover() const { return *windows().find(kPopoverLabel); }
};

TEST_F(PanelFromStrip, OpensAboveTheStripAndRemembersTheAnchor) {
    panel_from_strip(false, services());
    EXPECT_FALSE(popover().visible) << "shown from the main queue";
    drain_main();
    EXPECT_TRUE(popover().visible);
    EXPECT_TRUE(popover().focused);
    EXPECT_EQ(popover().x, 600);
    EXPECT_EQ(popover().y, 800 - 400 - 8);
    const auto anchor = panel_state().placement();
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->x, 600);
    EXPECT_EQ(anchor->height, 36);
    EXPECT_EQ(anchor->work_area, (Rect{0, 25, 1440, 875}));
    // Moves before this deadline count as the program's own and are not saved as the user's place.
    EXPECT_EQ(panel_state().move_ignore_until_ms, clock.now_ms() + 800);
    EXPECT_EQ(claude_checks, 1);
    EXPECT_EQ(other_checks, 0);
    EXPECT_TRUE(events_named("refit").empty());
}

TEST_F(PanelFromStrip, CutsThePanelWhenNeitherSideHasRoom) {
    windows().set_monitors({display(0, 0, 1440, 400, 2)});
    windows().set_position(kStripLabel, 100, 150);
    panel_from_strip(false, services());
    // Above: 150 - 25 - 16 = 109; below: 400 - 194 - 8 = 198, cut to 198.
    EXPECT_EQ(popover().spec.height, 198);
    EXPECT_EQ(popover().y, 194);
}

TEST_F(PanelFromStrip, TogglingHidesAVisiblePanelAndRespectsAFreshFocusHide) {
    windows().set_visible(kPopoverLabel, true);
    panel_from_strip(true, services());
    EXPECT_FALSE(popover().visible);
    // A hide by toggling is not recorded, so it starts no grace period.
    EXPECT_EQ(panel_state().last_hide_ms, 0);

    // One millisecond short of the 400 ms grace, so the toggle must not reopen the panel.
    panel_state().last_hide_ms = clock.now_ms() - 399;
    panel_from_strip(true, services());
    drain_main();
    EXPECT_FALSE(popover().visible);
    // Without toggling the grace does not hold.
    panel_from_strip(false, services());
    drain_main();
    EXPECT_TRUE(popover().visible);
}

TEST_F(PanelFromStrip, APinnedPanelOpensAtItsSavedPlaceAndDropsTheAnchor) {
    panel_state().set_placement(StripAnchor{.x = 1, .y = 2, .height = 36});
    // The saved place wins over the strip, which would have given (600, 392).
    write_saved_position(panel_position_file(), {50, 60});
    panel_from_strip(false, services());
    EXPECT_EQ(popover().x, 50);
    EXPECT_EQ(popover().y, 60);
    EXPECT_FALSE(panel_state().placement());
}

TEST_F(PanelFromStrip, NothingWithoutTheStrip) {
    windows().clear();
    // The popover is made again so that only the strip is absent and popover() still has a window
    // to read.
    ASSERT_EQ(windows().create({.label = kPopoverLabel}), std::nullopt);
    panel_from_strip(false, services());
    drain_main();
    EXPECT_FALSE(popover().visible);
    EXPECT_EQ(claude_checks, 0);
}

}  // namespace
}  // namespace gw
