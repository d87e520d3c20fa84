/*
 * Drives the strip window through its life on the fixture's modelled displays: switching on and
 * off, dragging, resizing, and changes of display. strip_set makes or shows the window and
 * strip_resize fits it to what the page asks for, then both bring it back into the work area if it
 * sticks out. Work for the main thread waits until drain_main, and thread bodies are collected for
 * a test to run by hand, so a test must do both before it looks at later effects. A drag by the
 * user is written to the saved file, and the next creation starts from there.
 */
#include "windows/strip_window.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "window_fixture.hpp"
#include "windows/meter_panel.hpp"
#include "windows/saved_position.hpp"

namespace gw {
namespace {

using test::display;

class StripWindow : public test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        windows().set_monitors({display(0, 0, 1440, 900)});
    }
    // The answer is nullopt on success. The main queue is drained before returning, so what the
    // switch put off has been done by the time a test looks.
    std::optional<std::string> switch_strip(bool on) {
        auto failure = strip_set(on, services());
        drain_main();
        return failure;
    }
    // Returns a copy, so it is called anew after each change. The window must exist; tests that
    // expect none ask find instead.
    WindowState strip() const { return *windows().find(kStripLabel); }
    std::filesystem::path saved_file() const { return home.data_dir() / "strip-position.json"; }
    int creations() const {
        return static_cast<int>(std::count(actions.begin(), actions.end(), "strip created"));
    }
};

TEST_F(StripWindow, FirstSwitchOnMakesAFloatingNonActivatingPanelLowInTheMiddle) {
    EXPECT_EQ(switch_strip(true), std::nullopt);
    const WindowState made = strip();
    EXPECT_EQ(made.spec.page, "strip.html");
    EXPECT_EQ(made.spec.title, "Limits meter");
    EXPECT_EQ(made.spec.width, 220);
    EXPECT_EQ(made.spec.height, 36);
    EXPECT_TRUE(made.spec.transparent);
    EXPECT_FALSE(made.spec.shadow);
    EXPECT_TRUE(made.spec.all_workspaces);
    EXPECT_TRUE(made.spec.always_on_top);
    // (1440 - 220) / 2 = 610 centres the strip, and 780 puts its top 120 points above the bottom
    // of the display.
    EXPECT_EQ(made.x, 610);
    EXPECT_EQ(made.y, 780);
    EXPECT_TRUE(made.visible);
    EXPECT_FALSE(made.focused) << "ordered to the front without taking the focus";
    ASSERT_TRUE(made.panel);
    EXPECT_EQ(made.panel->window_class, "MeterPanel");
    EXPECT_EQ(made.panel->style_mask, 128u);
    EXPECT_EQ(made.panel->collection_behaviour, 337u);
    EXPECT_FALSE(made.panel->hides_on_deactivate);
    EXPECT_TRUE(made.panel->floating);
}

TEST_F(StripWindow, TheDefaultPlaceIsInPhysicalPixelsOfThePrimaryDisplay) {
    windows().set_monitors({display(0, 0, 1440, 900, 2), display(1440, 0, 1920, 1080)});
    // Set before the strip is made, because creation takes both the window's always-on-top and the
    // panel's floating from it.
    panel_state().on_top = false;
    switch_strip(true);
    EXPECT_EQ(strip().x, 610);
    EXPECT_EQ(strip().y, 780);
    EXPECT_FALSE(strip().spec.always_on_top);
    EXPECT_FALSE(strip().panel->floating);
}

TEST_F(StripWindow, SwitchingOffHidesAndOnAgainShowsTheSameWindowInPlace) {
    switch_strip(true);
    windows().set_position(kStripLabel, 100, 200);
    // Off hides the window and does not destroy it, so its position outlives the switch. Later, a
    // second on in a row makes no second window.
    EXPECT_EQ(switch_strip(false), std::nullopt);
    EXPECT_FALSE(strip().visible);
    EXPECT_EQ(switch_strip(true), std::nullopt);
    EXPECT_TRUE(strip().visible);
    EXPECT_EQ(strip().x, 100);
    EXPECT_EQ(switch_strip(true), std::nullopt);
    EXPECT_EQ(creations(), 1);
    // Off while there is none creates nothing.
    windows().clear();
    EXPECT_EQ(switch_strip(false), std::nullopt);
    EXPECT_FALSE(windows().find(kStripLabel));
}

TEST_F(StripWindow, AFailedCreationIsTheAnswer) {
    windows().fail_next_creations(1, "no web view");
    // The message of the failed creation comes back unchanged, and no window is left behind.
    EXPECT_EQ(switch_strip(true), "no web view");
    EXPECT_FALSE(windows().find(kStripLabel));
}

TEST_F(StripWindow, TheUsersDragIsSavedAndTheNextCreationGoesBackThere) {
    windows().set_monitors({display(0, 0, 1440, 900, 2)});
    switch_strip(true);
    windows().drag_to(kStripLabel, 200, 150);
    // The file holds points even on a display of scale 2: 200 and not 400.
    EXPECT_EQ(home.read(saved_file()), R"({"lx":200.0,"ly":150.0})");
    // Where the program or a window manager puts it is not the user's place.
    windows().set_position(kStripLabel, 600, 400);
    windows().set_physical_position(kStripLabel, 100, 100);
    EXPECT_EQ(home.read(saved_file()), R"({"lx":200.0,"ly":150.0})");

    windows().clear();
    windows().set_monitors({display(0, 0, 1440, 900, 2)});
    switch_strip(true);
    EXPECT_EQ(strip().x, 200);
    EXPECT_EQ(strip().y, 150);
}

TEST_F(StripWindow, ASavedPlaceTooCloseToTheEdgeGivesTheDefaultPlace) {
    // At 1420 just 20 points of the strip would show on a display 1440 wide, so the place is
    // refused. A file that is no JSON ends the same way.
    home.write(saved_file(), R"({"lx":1420,"ly":100})");
    switch_strip(true);
    EXPECT_EQ(strip().x, 610);
    home.write(saved_file(), "not json");
    windows().clear();
    windows().set_monitors({display(0, 0, 1440, 900)});
    switch_strip(true);
    EXPECT_EQ(strip().x, 610);
}

TEST_F(StripWindow, MeterConversionWithoutAStripIsLogged) {
    meter_to_panel();
    EXPECT_NE(
        home.read(home.poll_log()).value_or("").find("meter: could not make the meter a panel"),
        std::string::npos);
}

TEST_F(StripWindow, ResizeSetsTheHeightToAtLeast36AndChecksAgainLater) {
    switch_strip(true);
    const struct {
        std::optional<double> height;
        double expected;
    } cases[] = {{20, 36}, {std::nullopt, 36}, {50, 50}};
    for (const auto& c : cases) {
        strip_resize(300, c.height, std::nullopt, services());
        EXPECT_EQ(strip().spec.height, c.expected);
        EXPECT_EQ(strip().spec.width, 300);
    }
    const auto started = take_threads();
    ASSERT_EQ(started.size(), 3u) << "each call schedules its own check";
    // The later check measures the frame itself: a strip moved off screen since comes back.
    windows().set_position(kStripLabel, 1400, 100);
    // The first check is enough: 1400 + 300 passes the right edge at 1440, so the strip goes back
    // to 1140.
    run_while_advancing(started.front().second);
    drain_main();
    EXPECT_EQ(strip().x, 1440 - 300);
}

TEST_F(StripWindow, TheShapeFollowsTheBarThePageDrawsLessTheRoomItAsksFor) {
    switch_strip(true);
    EXPECT_EQ(strip().spec.drawn_box, (RoundedBox{220, 36, 18})) << "the whole window until sized";
    // Each width and each given height loses 2, so 302 by 122 is drawn as 300 by 120. The corner
    // radius is 18, half the row's height, when no height is given and 14 when one is.
    const struct {
        double width;
        std::optional<double> height;
        RoundedBox expected;
    } cases[] = {
        {302, std::nullopt, {300, 36, 18}},  // a pill in a row, the row's height
        {302, 122, {300, 120, 14}},          // the stacked box, its smaller corners
        {302, 30, {300, 28, 14}},            // stacked and short: the window stays 36 high
    };
    for (const auto& c : cases) {
        strip_resize(c.width, c.height, std::nullopt, services());
        EXPECT_EQ(strip().spec.drawn_box, c.expected) << c.height.value_or(0);
    }
}

TEST_F(StripWindow, ShiftMovesVerticallyOnlyWithinItsRange) {
    windows().set_monitors({display(0, 0, 1440, 900, 2)});
    switch_strip(true);
    // A shift outside the range is ignored, not cut to the nearest limit: 0.5 is still too small,
    // 5000 and -4000 are too large, and y stays 400.
    for (const double shift : {0.4, 0.5, 5000.0, -4000.0}) {
        windows().set_position(kStripLabel, 100, 400);
        strip_resize(220, 36, shift, services());
        EXPECT_EQ(strip().y, 400) << shift;
    }
    // Cleared so that the front action is the first one of this resize. The strip stands at
    // 200,800 in pixels, and 800 - 48 = 752, which is 376 points.
    actions.clear();
    strip_resize(220, 36, -24, services());
    // 24 points up on a display of scale 2 is 48 pixels.
    EXPECT_EQ(actions.front(), "strip physical position 200,752");
    EXPECT_EQ(strip().y, 376);
    EXPECT_EQ(strip().x, 100);
}

TEST_F(StripWindow, AStripWiderThanItsDisplayIsToldTheRoomAndMeetsTheRightEdge) {
    switch_strip(true);
    windows().set_position(kStripLabel, 600, 500);
    strip_resize(2000, 36, std::nullopt, services());
    // The window gets the width asked for although it does not fit. The event carries the room
    // there is, and an x of -560 puts the right edge at 1440.
    EXPECT_EQ(strip().spec.width, 2000);
    EXPECT_EQ(events_named("strip-room"), std::vector<std::string>{"1440.0"});
    EXPECT_EQ(strip().x, 1440 - 2000);
    EXPECT_EQ(strip().y, 500);
}

TEST_F(StripWindow, AStripHalfOffTheBottomComesBackWhenResized) {
    switch_strip(true);
    windows().set_position(kStripLabel, 300, 880);
    strip_resize(220, 36, std::nullopt, services());
    // 880 + 36 passes 900, so the strip moves up to 864. Its width fits, so no room is told.
    EXPECT_EQ(strip().y, 900 - 36);
    EXPECT_EQ(strip().x, 300);
    EXPECT_TRUE(events_named("strip-room").empty());
}

TEST_F(StripWindow, AGrownStripStaysWholeInTheWorkAreaClearOfTheMenuBar) {
    switch_strip(true);
    const struct {
        double x, y, width, height;
        Point placed;
    } cases[] = {
        // Six stacked rows near the bottom: moved up just enough.
        {300, 780, 220, 300, {300, 600}},
        // Taller than the work area: its top at the work area's top, not under the menu bar.
        {300, 780, 220, 1000, {300, 25}},
        // Dragged up under the menu bar, or half off the left edge.
        {300, 10, 220, 36, {300, 25}},
        {-100, 400, 220, 36, {0, 400}},
        // Already whole inside: not moved.
        {0, 25, 220, 36, {0, 25}},
    };
    for (const auto& c : cases) {
        // A drag and not set_position, since the drag is what gets saved; the last check can then
        // show that the correction after it did not overwrite the file.
        windows().drag_to(kStripLabel, c.x, c.y);
        strip_resize(c.width, c.height, std::nullopt, services());
        EXPECT_EQ((Point{strip().x, strip().y}), c.placed) << c.x << "," << c.y << " " << c.height;
        // The place saved stays where the user put it.
        const auto saved = nlohmann::json::parse(home.read(saved_file()).value_or("{}"));
        EXPECT_EQ(saved, (nlohmann::json{{"lx", c.x}, {"ly", c.y}}));
    }
}

TEST_F(StripWindow, AWorkAreaNarrowerThanTheDisplayIsTheRoomTold) {
    Monitor docked = display(0, 0, 1440, 900);
    docked.work_area = {60, 25, 1380, 875};  // a dock on the left
    windows().set_monitors({docked});
    switch_strip(true);
    windows().set_position(kStripLabel, 10, 400);
    // 1400 would fit the display's 1440 but not the work area's 1380, so the smaller number is
    // told. The 600 asked for next does fit, and the strip then starts at the work area's left
    // edge.
    strip_resize(1400, 36, std::nullopt, services());
    EXPECT_EQ(events_named("strip-room"), std::vector<std::string>{"1380.0"});
    strip_resize(600, 36, std::nullopt, services());
    EXPECT_EQ(strip().x, 60) << "clear of the dock";
}

TEST_F(StripWindow, ShownAgainAfterTheDisplayShrankItComesBackWhole) {
    switch_strip(true);
    windows().set_position(kStripLabel, 1200, 800);
    switch_strip(false);
    windows().set_monitors({display(0, 0, 1000, 700)});
    // Left at 1200,800 the strip would lie wholly outside the 1000 by 700 display, so showing it
    // again moves it to 780,664.
    switch_strip(true);
    EXPECT_EQ(strip().x, 1000 - 220);
    EXPECT_EQ(strip().y, 700 - 36);
    EXPECT_EQ(strip().spec.width, 220) << "at its own size";
}

TEST_F(StripWindow, ResizeWithoutAStripDoesNothingAndStartsNoThread) {
    // Drops what the set-up recorded, so that an entry found below could come from the resize
    // alone.
    actions.clear();
    strip_resize(300, 40, 10, services());
    EXPECT_TRUE(take_threads().empty());
    EXPECT_TRUE(actions.empty());
}

TEST_F(StripWindow, AScaleChangeRechecksTheRoomFiveTimes) {
    switch_strip(true);
    windows().set_monitors({display(0, 0, 1440, 900, 2)});
    auto started = take_threads();
    // Making the strip starts no thread of its own, so the one found here comes from the change of
    // scale.
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started.front().first, "strip-relayout");
    windows().set_position(kStripLabel, 1400, 100);  // off the right edge
    const auto before = clock.monotonic_now();
    run_while_advancing(started.front().second);
    // The body is run to its end, and its rechecks take up at least 13 seconds of the test's
    // clock.
    EXPECT_GE(clock.monotonic_now() - before, std::chrono::milliseconds(13000));
    drain_main();
    EXPECT_EQ(strip().x, 1440 - 220);
}

}  // namespace
}  // namespace gw
