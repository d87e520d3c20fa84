/*
 * Follows the popover from its creation to its hiding. ensure_panel_window makes the hidden window
 * and tries again when that fails; on_status_item_event turns clicks into showing, hiding or a
 * creation thread; show_panel picks the place. Showing is queued, so tests call drain_main before
 * they expect a visible panel, while placing and hiding take effect at once. The panel state ties
 * the steps together: pinned, creating, the strip's anchor, and last_hide_ms, which keeps the
 * click that took the focus away from reopening the panel.
 */
#include "windows/popover_window.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "window_fixture.hpp"
#include "windows/saved_position.hpp"

namespace gw {
namespace {

using test::display;

// Starts with one display and no popover, so a test calls ensure() first unless it is about the
// missing window.
class PopoverWindow : public test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        windows().set_monitors({display(0, 0, 1440, 900)});
    }
    // Dereferences the result of find unchecked, so the popover must exist.
    WindowState popover() const { return *windows().find(kPopoverLabel); }
    std::string log() const { return home.read(home.poll_log()).value_or(""); }
    // The log lines without their times.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }
    bool ensure() {
        // Creation waits between tries on the fake clock, so the clock has to be moved on while it
        // runs.
        return run_while_advancing([this] { return ensure_panel_window(services()); });
    }
    // By default a released left click on an item 30 points wide at the top of the screen.
    void click(std::optional<Rect> rect = Rect{1000, 0, 30, 24},
               StatusItemEvent::Button button = StatusItemEvent::Button::left,
               bool released = true) {
        on_status_item_event({.button = button, .released = released, .rect = rect}, services());
    }
};

TEST_F(PopoverWindow, IsMadeHiddenOnTheFirstTryWithoutALogLine) {
    EXPECT_TRUE(ensure());
    const WindowState made = popover();
    EXPECT_EQ(made.spec.page, "index.html");
    EXPECT_EQ(made.spec.title, "Limits");
    EXPECT_EQ(made.spec.width, 380);
    EXPECT_EQ(made.spec.height, 400);
    EXPECT_TRUE(made.spec.always_on_top);
    EXPECT_FALSE(made.visible);
    EXPECT_EQ(log(), "");
    EXPECT_TRUE(ensure()) << "an existing window is kept";
}

TEST_F(PopoverWindow, CreationIsTriedAgainAndEachFailureLogged) {
    // Two failures stay below the limit of four tries, so they are logged but not reported.
    windows().fail_next_creations(2, "web view failed in /home/someone/x");
    const auto started = clock.monotonic_now();
    EXPECT_TRUE(ensure());
    // The two waits between the three tries add up to at least 1.5 seconds of fake time.
    EXPECT_GE(clock.monotonic_now() - started, std::chrono::milliseconds(1500));
    const auto lines = log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("panel try 1 failed: web view failed in ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("someone"), std::string::npos) << "cleaned of the user's path";
    EXPECT_EQ(lines[1].rfind("panel try 2 failed: ", 0), 0u);
    EXPECT_EQ(lines[2], "panel made on try 3");
    EXPECT_TRUE(reports.empty());
}

TEST_F(PopoverWindow, FourFailuresAreReportedOnceAndGiveNoWindow) {
    // Uses up all four tries. The log then has only the failures, with no line for a made panel.
    windows().fail_next_creations(4, "no web view");
    EXPECT_FALSE(ensure());
    EXPECT_EQ(log_lines().size(), 4u);
    EXPECT_EQ(
        reports,
        (std::vector<std::pair<std::string, std::string>>{{"webview-create", "no web view"}}));
    EXPECT_FALSE(windows().find(kPopoverLabel));
}

TEST_F(PopoverWindow, AClickShowsItCentredUnderTheItemAndAsksForARefit) {
    ensure();
    click(Rect{600, 0, 40, 25});
    // The item's middle is 600 + 20 = 620, and half of the panel's 380 is 190, which gives x 430.
    EXPECT_EQ(popover().x, 600 + 20 - 190);
    EXPECT_EQ(popover().y, 25);
    EXPECT_FALSE(popover().visible) << "shown once the click has been handled";
    drain_main();
    EXPECT_TRUE(popover().visible);
    EXPECT_TRUE(popover().focused);
    EXPECT_EQ(events_named("refit"), std::vector<std::string>{"null"});
    EXPECT_EQ(claude_checks, 1);
    EXPECT_EQ(other_checks, 1);
    // A panel opened from the status item has no strip to stay beside when it is resized later.
    EXPECT_FALSE(panel_state().placement());
}

TEST_F(PopoverWindow, PlacementUnderTheItemStaysOnItsDisplay) {
    windows().set_monitors({display(0, 0, 1440, 900), display(1440, 0, 1280, 800, 2)});
    ensure();
    // The panel keeps 4 points from the display's sides, so its largest x is the right edge less
    // 384. For the first item, 1420 + 15 - 190 = 1245 is cut to 1056; for the second, 2 + 15 - 190
    // = -173 is raised to 4.
    const struct {
        Rect item;
        Point expected;
    } cases[] = {
        {{1420, 0, 30, 25}, {1440 - 384, 25}},         // far right: clamped
        {{2, 0, 30, 25}, {4, 25}},                     // far left
        {{2700, 0, 20, 25}, {1440 + 1280 - 384, 25}},  // on the second display, in points
    };
    for (const auto& c : cases) {
        show_panel(c.item, services());
        EXPECT_EQ((Point{popover().x, popover().y}), c.expected) << c.item.x;
    }
}

TEST_F(PopoverWindow, ATrayPointOpensThePanelInsideTheWorkAreaAboveItWhenBelowHasNoRoom) {
    ensure();  // 400 points high
    // A panel opened at y 500 would end at 900, past the work area's 860, so its bottom edge goes
    // to the click: 500 - 400 = 100. At y 300 it ends at 700 and opens downwards. A click at 880
    // lies outside the work area, so 860 serves as the bottom edge instead.
    const struct {
        Rect work_area;  // of a 1440 x 900 display
        Point tray;
        Point expected;
    } cases[] = {
        // A panel at the bottom: a click in it opens the panel on top of it.
        {{0, 0, 1440, 860}, {1400, 880}, {1440 - 384, 860 - 400}},
        {{0, 0, 1440, 860}, {700, 500}, {700 - 190, 500 - 400}},
        {{0, 0, 1440, 860}, {700, 300}, {700 - 190, 300}},
        // A panel at the top: the panel opens below it, not over it.
        {{0, 28, 1440, 872}, {1400, 10}, {1440 - 384, 28}},
        // A panel on the left: the panel stays beside it.
        {{48, 0, 1392, 900}, {20, 300}, {48 + 4, 300}},
    };
    for (const auto& c : cases) {
        windows().set_monitors({{.frame = {0, 0, 1440, 900}, .work_area = c.work_area}});
        // The rectangle has no size, so its middle and its bottom edge are the click itself.
        show_panel(Rect{c.tray.x, c.tray.y, 0, 0}, services());
        EXPECT_EQ((Point{popover().x, popover().y}), c.expected) << c.tray.x << "," << c.tray.y;
    }
}

TEST_F(PopoverWindow, AnItemOnNoDisplayIsPlacedInThePopoversPixels) {
    windows().set_monitors({display(0, 0, 1440, 900, 2)});
    ensure();
    show_panel(Rect{5000, 0, 30, 24}, services());
    // (5000 + 15) x 2 - 380 (half of the 760-pixel width), then back to points.
    EXPECT_EQ(popover().x, (10030.0 - 380) / 2);
    EXPECT_EQ(popover().y, 24);
}

TEST_F(PopoverWindow, WithoutAnAnchorTheStatusItemIsAskedAndWithoutOneThePanelStays) {
    ensure();
    // A place that no calculation here would give, so an unchanged x shows that the panel was not
    // moved.
    windows().set_position(kPopoverLabel, 77, 88);
    show_panel(std::nullopt, services());
    EXPECT_EQ(popover().x, 77);
    ASSERT_EQ(status_items().create({.id = "main"}), std::nullopt);
    status_items().set_rect("main", {700, 0, 20, 24});
    show_panel(std::nullopt, services());
    EXPECT_EQ(popover().x, 700 + 10 - 190);
}

TEST_F(PopoverWindow, APinnedPanelOpensAtItsSavedPlace) {
    ensure();
    panel_state().pinned = true;
    // An anchor left from an earlier opening beside the strip, which the saved place must clear.
    panel_state().set_placement(StripAnchor{.x = 1, .y = 2});
    write_saved_position(panel_position_file(), {300, 200});
    click();
    EXPECT_EQ(popover().x, 300);
    EXPECT_EQ(popover().y, 200);
    EXPECT_FALSE(panel_state().placement());
    EXPECT_TRUE(take_threads().empty()) << "the program's own move is not saved as the user's";
}

TEST_F(PopoverWindow, OnlyAReleasedLeftButtonCounts) {
    ensure();
    click(Rect{600, 0, 40, 24}, StatusItemEvent::Button::right);
    // If the press counted as well, a click that reports both press and release would toggle the
    // panel twice.
    click(Rect{600, 0, 40, 24}, StatusItemEvent::Button::left, false);
    drain_main();
    EXPECT_FALSE(popover().visible);
    EXPECT_EQ(claude_checks, 0);
}

TEST_F(PopoverWindow, LosingTheFocusHidesItAndTheClickThatCausedItDoesNotReopen) {
    ensure();
    click();
    drain_main();
    ASSERT_TRUE(popover().focused);
    // The click on the status item first takes the focus away...
    windows().take_focus_away(kPopoverLabel);
    EXPECT_FALSE(popover().visible);
    EXPECT_EQ(panel_state().last_hide_ms, clock.now_ms());
    // ...and then arrives within 400 ms.
    clock.advance(std::chrono::milliseconds(399));
    click();
    drain_main();
    EXPECT_FALSE(popover().visible);
    clock.advance(std::chrono::milliseconds(1));
    click();
    drain_main();
    EXPECT_TRUE(popover().visible);
}

TEST_F(PopoverWindow, AFocusLossTheUserDidNotCauseLeavesTheirNextClickToOpenThePanel) {
    ensure();
    click();
    drain_main();
    ASSERT_TRUE(popover().focused);
    // Another program takes the focus: the panel hides all the same.
    windows().take_focus_away(kPopoverLabel, false);
    EXPECT_FALSE(popover().visible);
    EXPECT_EQ(panel_state().last_hide_ms, 0);
    clock.advance(std::chrono::milliseconds(10));
    click();
    drain_main();
    EXPECT_TRUE(popover().visible);
}

TEST_F(PopoverWindow, HidingAFocusedPanelIsNoFocusLossHide) {
    ensure();
    click();
    drain_main();
    ASSERT_TRUE(popover().focused);
    // Hiding the window by program must not pass for a focus loss, or the click that follows at
    // once would be swallowed.
    windows().set_visible(kPopoverLabel, false);  // as close_panel does
    EXPECT_EQ(panel_state().last_hide_ms, 0);
    click();
    drain_main();
    EXPECT_TRUE(popover().visible) << "no grace after a hide the user did not cause by focus";
}

TEST_F(PopoverWindow, APinnedPanelStaysWhenItLosesTheFocusAndAClickHidesIt) {
    ensure();
    panel_state().pinned = true;
    click();
    drain_main();
    windows().take_focus_away(kPopoverLabel);
    EXPECT_TRUE(popover().visible);
    // This click finds the panel visible and hides it directly, with no drain_main needed.
    click();
    EXPECT_FALSE(popover().visible);
    EXPECT_EQ(panel_state().last_hide_ms, 0);
}

TEST_F(PopoverWindow, AClickWithoutAPopoverStartsOneCreationThreadAndOpensUnderTheItem) {
    windows().fail_next_creations(1, "not yet");
    click(Rect{600, 0, 40, 24});
    // The creating flag is already set, so this click starts no second thread.
    click(Rect{600, 0, 40, 24});  // while the first is still running
    auto started = take_threads();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_TRUE(panel_state().creating);
    // The first try fails and the second succeeds within the same thread. The item's place from
    // the click is kept until then and still decides where the panel opens.
    run_while_advancing(started.front().second);
    EXPECT_FALSE(panel_state().creating);
    drain_main();
    EXPECT_TRUE(popover().visible);
    EXPECT_EQ(popover().x, 600 + 20 - 190);

    // After a creation that failed for good the next click tries again.
    windows().clear();
    windows().fail_next_creations(4, "no web view");
    click();
    started = take_threads();
    ASSERT_EQ(started.size(), 1u);
    run_while_advancing(started.front().second);
    // The flag must be cleared after a final failure too; if it stayed set, later clicks would
    // start nothing.
    EXPECT_FALSE(panel_state().creating);
    click();
    EXPECT_EQ(take_threads().size(), 1u);
}

}  // namespace
}  // namespace gw
