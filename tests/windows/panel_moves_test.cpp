#include "windows/panel_moves.hpp"

#include <gtest/gtest.h>

#include "window_fixture.hpp"
#include "windows/saved_position.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using test::display;

class PanelMoves : public test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        windows().set_monitors({display(0, 0, 1440, 900, 2)});
        ASSERT_EQ(windows().create({.label = kPopoverLabel, .width = 380, .height = 400}),
                  std::nullopt);
        windows().set_event_handler(kPopoverLabel, [this](const WindowEvent& event) {
            if (event.kind == WindowEvent::Kind::moved) on_popover_moved(event, services());
        });
        panel_state().pinned = true;
    }
    // The user drags the panel to (x, y) in points.
    void drag_to(double x, double y) { windows().drag_to(kPopoverLabel, x, y); }
    WindowState popover() const { return *windows().find(kPopoverLabel); }
    std::optional<std::string> saved() const { return home.read(panel_position_file()); }
    std::string log() const { return home.read(home.poll_log()).value_or(""); }
    // Runs the settle task of the last move to its end; the user's next move comes later.
    void settle() {
        auto started = take_threads();
        ASSERT_FALSE(started.empty());
        run_while_advancing(started.back().second);
        clock.advance(1s);
    }
};

TEST_F(PanelMoves, OnlyTheUsersMovesOfAPinnedPanelAreSaved) {
    drag_to(100, 50);
    EXPECT_EQ(saved(), R"({"lx":100.0,"ly":50.0})");
    EXPECT_EQ(panel_state().last_move_ms, clock.now_ms());
    EXPECT_EQ(take_threads().size(), 1u);

    panel_state().move_ignore_until_ms = clock.now_ms() + 1;  // the program's own move
    drag_to(300, 300);
    panel_state().move_ignore_until_ms = 0;
    // Where the program or a window manager puts it, later on, is not the user's place either.
    windows().set_position(kPopoverLabel, 200, 200);
    panel_state().pinned = false;
    drag_to(400, 400);
    EXPECT_EQ(saved(), R"({"lx":100.0,"ly":50.0})");
    EXPECT_TRUE(take_threads().empty());
}

TEST_F(PanelMoves, ADragOverTheRightEdgeSettlesSixPointsInside) {
    drag_to(1200, 100);
    drag_to(1300, 120);
    const auto first = take_threads();
    ASSERT_EQ(first.size(), 2u);
    // The older task sees a newer move and ends without acting.
    run_while_advancing(first.front().second);
    EXPECT_EQ(popover().x, 1300);
    run_while_advancing(first.back().second);
    EXPECT_EQ(popover().x, 1440 - 6 - 380);
    EXPECT_EQ(popover().y, 120);
    EXPECT_EQ(saved(), R"({"lx":1054.0,"ly":120.0})");
    EXPECT_NE(log().find("panel drag settled: moved onto its display at 1054,120"),
              std::string::npos);
    EXPECT_TRUE(take_threads().empty()) << "the settling move is not taken as the user's";
}

TEST_F(PanelMoves, ADragThatEndsInsideLeavesTheLastPlaceAndNoLogLine) {
    drag_to(500, 300);
    settle();
    EXPECT_EQ(popover().x, 500);
    EXPECT_EQ(saved(), R"({"lx":500.0,"ly":300.0})");
    EXPECT_EQ(log(), "");
}

TEST_F(PanelMoves, AHeldButtonDelaysTheSettlingUntilReleasedOrTwoMinutesPass) {
    windows().set_left_button_held(true);
    drag_to(1300, 100);
    auto started = take_threads();
    auto task = std::async(std::launch::async, started.back().second);
    while (clock.now_ms() - panel_state().last_move_ms < 10'000) {
        clock.advance(100ms);
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(popover().x, 1300) << "no settling while the button is held";
    windows().set_left_button_held(false);
    while (task.wait_for(1ms) != std::future_status::ready)
        clock.advance(100ms);
    EXPECT_EQ(popover().x, 1054);
    clock.advance(1s);

    // Held for good: it settles after 120 seconds all the same.
    windows().set_left_button_held(true);
    drag_to(1300, 100);
    const auto held_since = clock.now_ms();
    settle();
    EXPECT_GE(clock.now_ms() - held_since, 120'000);
    EXPECT_EQ(popover().x, 1054);
}

TEST_F(PanelMoves, APanelOfAnyHeightSettlesIntoTheWorkArea) {
    // A task bar 32 points high along the bottom, below a 25-point bar at the top.
    windows().set_monitors({{.frame = {0, 0, 1440, 900}, .work_area = {0, 25, 1440, 843}}});
    windows().set_size(kPopoverLabel, 380, 860);  // taller than the work area
    drag_to(100, 10);
    settle();
    EXPECT_EQ(popover().y, 25) << "not above the work area";

    windows().set_size(kPopoverLabel, 380, 400);
    drag_to(100, 850);
    settle();
    EXPECT_EQ(popover().y, 868 - 6 - 400) << "not over the task bar";
}

}  // namespace
}  // namespace gw
