/*
 * Drives a WindowsModel through moves, focus changes and display changes, and checks both the
 * events it sends and the geometry it answers. The fixture sets up two displays of different scale
 * and two windows, whose handlers append to one shared log in the order the events arrive. A test
 * acts on the model and then reads that log, emptying it first where earlier steps would upset the
 * count. Failed creations and labels without a window are checked on a bare model.
 */
#include "platform/windows_model.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace gw {
namespace {

// Takes x and width in logical units and multiplies by the display's own scale. With the fixture's
// values the physical frames overlap (0 to 2880 and 1440 to 3360); only divided by their scales do
// they lie side by side.
Monitor display(double x, double width, double scale) {
    return {.frame = {x * scale, 0, width * scale, 900 * scale},
            .work_area = {x * scale, 25 * scale, width * scale, 875 * scale},
            .scale = scale};
}

class WindowsModelEvents : public ::testing::Test {
  protected:
    void SetUp() override {
        // The displays come before the windows, so both windows already have scale 2 and a first
        // move within that display reports no scale change.
        model.set_monitors({display(0, 1440, 2), display(1440, 1920, 1)});
        for (const char* label : {"popover", "strip"}) {
            ASSERT_EQ(model.create({.label = label, .width = 200, .height = 100}), std::nullopt);
            model.set_event_handler(label, [this, label](const WindowEvent& event) {
                seen.push_back({label, event});
            });
        }
    }
    WindowsModel model;
    std::vector<std::pair<std::string, WindowEvent>> seen;
};

TEST_F(WindowsModelEvents, MovesReportThePhysicalPlaceAndScaleChangesAcrossDisplays) {
    model.set_position("strip", 100, 50);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second.kind, WindowEvent::Kind::moved);
    EXPECT_EQ(seen[0].second.position, (Point{200, 100}));
    EXPECT_FALSE(seen[0].second.by_user) << "the program put it there";
    EXPECT_EQ(model.physical_position("strip"), (Point{200, 100}));
    EXPECT_EQ(model.physical_size("strip"), (Point{400, 200}));

    seen.clear();
    model.set_position("strip", 2000, 50);  // onto the second display, scale 1
    // The move is reported before the scale change, yet already in the new scale: 2000 * 1, not
    // 2000 * 2.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].second.position, (Point{2000, 50}));
    EXPECT_EQ(seen[1].second.kind, WindowEvent::Kind::scale_changed);
    EXPECT_EQ(model.scale_factor("strip"), 1);
    EXPECT_EQ(model.current_monitor("strip")->frame.x, 1440);

    // A physical position is taken in the window's current scale.
    model.set_physical_position("popover", 400, 300);
    EXPECT_EQ(model.find("popover")->x, 200);
    // The same place again is no move.
    seen.clear();
    model.set_position("popover", 200, 150);
    EXPECT_TRUE(seen.empty());
    // A drag is the user's move.
    model.drag_to("popover", 300, 150);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second.position, (Point{600, 300}));
    EXPECT_TRUE(seen[0].second.by_user);
}

TEST_F(WindowsModelEvents, FocusMovesFromOneWindowToTheOther) {
    model.focus("popover");
    model.focus("strip");
    model.take_focus_away("strip");
    std::vector<std::string> order;
    for (const auto& [label, event] : seen)
        order.push_back(label + (event.focused ? " in" : " out"));
    // Focusing the strip takes the focus from the popover, which hears of its loss before the
    // strip hears of its gain.
    EXPECT_EQ(order,
              (std::vector<std::string>{"popover in", "popover out", "strip in", "strip out"}));
}

TEST_F(WindowsModelEvents, ChangingTheDisplaysTellsTheWindowsWhoseScaleChanged) {
    model.set_position("strip", 2000, 50);
    seen.clear();
    model.set_monitors({display(0, 1440, 2), display(1440, 1920, 2)});
    // The popover stays on the first display, still at scale 2, so it gets no event.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "strip");
    EXPECT_EQ(seen[0].second.kind, WindowEvent::Kind::scale_changed);
    // Off every display a window has scale 1 and no current display.
    model.set_monitors({});
    EXPECT_EQ(model.scale_factor("popover"), 1);
    EXPECT_FALSE(model.current_monitor("popover"));
}

TEST(WindowsModelFaults, CreationFailsAsOftenAsAsked) {
    WindowsModel model;
    model.fail_next_creations(2, "no web view");
    EXPECT_EQ(model.create({.label = "popover"}), "no web view");
    EXPECT_EQ(model.create({.label = "popover"}), "no web view");
    // A failed creation leaves the label free to be used again.
    EXPECT_EQ(model.create({.label = "popover"}), std::nullopt);
    EXPECT_FALSE(model.make_panel("strip", {}));
    EXPECT_FALSE(model.physical_position("strip"));
}

}  // namespace
}  // namespace gw
