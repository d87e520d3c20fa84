#include "windows/panel_geometry.hpp"

#include <gtest/gtest.h>

#include "window_fixture.hpp"
#include "windows/panel_sizing.hpp"
#include "windows/popover_window.hpp"
#include "windows/saved_position.hpp"

namespace gw {
namespace {

using test::display;

class PanelGeometryTest : public test::WindowFixture {
  protected:
    void make_popover(double x, double y, double height = 400) {
        ASSERT_EQ(windows().create({.label = kPopoverLabel, .width = 380, .height = height}),
                  std::nullopt);
        windows().set_position(kPopoverLabel, x, y);
    }
    WindowState popover() const { return *windows().find(kPopoverLabel); }
    void save_position(Point at) { write_saved_position(panel_position_file(), at); }
};

TEST_F(PanelGeometryTest, TheDisplayUnderTheTopEdgeGivesItsWorkAreaInPoints) {
    windows().set_monitors({display(0, 0, 1440, 900, 2), display(1440, 0, 1920, 1080, 1)});
    make_popover(1300, 100);  // the top edge's middle (1490) lies on the second display
    auto geometry = panel_display_geometry();
    ASSERT_TRUE(geometry);
    EXPECT_TRUE(geometry->known);
    EXPECT_EQ(geometry->work_area, (Rect{1440, 25, 1920, 1055}));
    EXPECT_EQ(geometry->x, 1300);
    EXPECT_EQ(geometry->y, 100);

    windows().set_position(kPopoverLabel, 200, 100);
    geometry = panel_display_geometry();
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->work_area, (Rect{0, 25, 1440, 875}));  // scale 2 turned into points
    EXPECT_EQ(geometry->x, 200);
}

TEST_F(PanelGeometryTest, WithoutADisplayThereIsNoGeometry) {
    make_popover(10, 10);
    EXPECT_FALSE(panel_display_geometry());
    windows().set_monitors({display(0, 0, 1440, 900)});
    windows().set_position(kPopoverLabel, 5000, 5000);  // far off every display
    EXPECT_FALSE(panel_display_geometry());
}

TEST(PanelClamp, KeepsThePanelInTheWorkAreaWithAMarginRightAndBelow) {
    const PanelGeometry base{.known = true, .work_area = {0, 25, 1440, 850}};
    const auto at = [&](double x, double y) {
        PanelGeometry g = base;
        g.x = x;
        g.y = y;
        return g;
    };
    const struct {
        PanelGeometry geometry;
        double height;
        std::optional<Point> expected;
    } cases[] = {
        {at(100, 100), 400, std::nullopt},                 // inside: no move
        {at(1300, 100), 400, Point{1440 - 6 - 380, 100}},  // over the right edge
        {at(100, 700), 400, Point{100, 875 - 6 - 400}},    // over the work area's bottom
        {at(100, 100), 844, Point{100, 25}},               // as tall as the room less the margin
        {at(100, 5), 400, Point{100, 25}},                 // under the menu bar
        {at(-50, 100), 400, Point{0, 100}},
        {at(100, 100), 1000, Point{100, 25}},  // taller than the room: top wins
        {at(1054.4, 100), 400, std::nullopt},  // less than half a point
        {PanelGeometry{.known = false}, 400, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(panel_clamp_position(c.geometry, 380, c.height), c.expected)
            << c.geometry.x << "," << c.geometry.y << " " << c.height;

    PanelGeometry decorated = at(1300, 100);
    decorated.dx = -2;
    decorated.dy = -30;
    EXPECT_EQ(panel_clamp_position(decorated, 380, 400), (Point{1052, 70}));
}

TEST_F(PanelGeometryTest, ResizeKeepsTheHeightBetweenTheSmallestAndTheRoom) {
    windows().set_monitors({display(0, 0, 1440, 900)});  // work area 875 high
    make_popover(100, 25);
    const struct {
        double asked, expected;
    } cases[] = {{50, 120}, {-3, 120}, {450.4, 450.4}, {5000, 863}};
    for (const auto& c : cases) {
        resize_popover(c.asked, services());
        EXPECT_EQ(popover().spec.height, c.expected) << c.asked;
        EXPECT_EQ(popover().spec.width, 380);
    }
    // A tiny display still leaves the smallest height.
    windows().set_monitors({display(0, 0, 1440, 80)});
    windows().set_position(kPopoverLabel, 100, 0);
    resize_popover(500, services());
    EXPECT_EQ(popover().spec.height, 120);
}

TEST_F(PanelGeometryTest, ResizeWithoutADisplayCapsAt900AndLeavesThePlace) {
    make_popover(3000, 3000);
    resize_popover(5000, services());
    EXPECT_EQ(popover().spec.height, 900);
    EXPECT_EQ(popover().x, 3000);
}

TEST_F(PanelGeometryTest, ResizeKeepsAPinnedPanelInTheWorkAreaAboveABottomTaskBar) {
    // A 1280 x 800 screen whose task bar takes the bottom 32 points.
    windows().set_monitors({{.frame = {0, 0, 1280, 800}, .work_area = {0, 0, 1280, 768}}});
    make_popover(100, 300);
    save_position({100, 300});
    // Settings, taller than the room below the saved place but less than the work area.
    resize_popover(755, services());
    EXPECT_EQ(popover().spec.height, 755);
    EXPECT_EQ(popover().y, 768 - 6 - 755) << "its footer above the task bar";
    EXPECT_EQ(panel_state().move_ignore_until_ms, clock.now_ms() + 800);

    resize_popover(900, services());  // more than the room: the work area less 12, 756 high
    EXPECT_EQ(popover().spec.height, 756);
    EXPECT_EQ(popover().y, 6);

    // A shorter view again (Back): at the user's place, which the program's moves left as it was.
    resize_popover(200, services());
    EXPECT_EQ(popover().y, 300);
    EXPECT_EQ(home.read(panel_position_file()), R"({"lx":100.0,"ly":300.0})");

    // Nothing to move: the own-move deadline is left alone.
    panel_state().move_ignore_until_ms = 0;
    resize_popover(200, services());
    EXPECT_EQ(panel_state().move_ignore_until_ms, 0);
}

TEST_F(PanelGeometryTest, APanelOnABottomTrayKeepsItsBottomEdgeThroughEveryHeight) {
    // A 1280 x 800 screen with a 32-point task bar at the bottom, at scale 1 and 2 (where the
    // panel's first height, 400 points, is the whole display).
    for (const double scale : {1.0, 2.0}) {
        const Rect frame{0, 0, 1280, 800};
        const double bar = 32 * scale;
        const double bottom = (800 - bar) / scale;
        windows().clear();
        windows().set_monitors(
            {{.frame = frame, .work_area = {0, 0, 1280, 800 - bar}, .scale = scale}});
        make_popover(0, 0);
        // The bottom edge stays on its line, unless the panel is taller than the room above it
        // (then its top is the work area's).
        const auto bottom_edge_on = [this](double edge) {
            return popover().y + popover().spec.height == std::max(edge, popover().spec.height);
        };
        // A click on the task bar, and one on a tray inside the work area.
        for (const double click : {784 / scale, bottom - 50}) {
            const double edge = std::min(click, bottom);
            show_panel(Rect{1200 / scale, click, 0, 0}, services());
            EXPECT_TRUE(bottom_edge_on(edge)) << "placed at the height it had";
            // The first fit, a taller view (settings), more than the room, and back.
            for (const double height : {183.0, 500.0, 2000.0, 183.0}) {
                resize_popover(height, services());
                EXPECT_TRUE(bottom_edge_on(edge)) << scale << " " << click << " " << height;
            }
            EXPECT_EQ(popover().y, edge - 183);
        }
    }
    // A tray at the top still keeps the top edge, even where the panel's first height does not
    // fit below it.
    windows().set_monitors({display(0, 0, 640, 400)});
    show_panel(Rect{600, 0, 20, 25}, services());
    for (const double height : {183.0, 300.0}) {
        resize_popover(height, services());
        EXPECT_EQ(popover().y, 25);
    }
}

TEST_F(PanelGeometryTest, ResizeKeepsAPanelOpenedBesideTheStripThere) {
    windows().set_monitors({display(0, 0, 1440, 900)});
    make_popover(300, 100);
    panel_state().set_placement(
        StripAnchor{.x = 300, .y = 700, .height = 36, .work_area = Rect{0, 25, 1440, 500}});
    resize_popover(650.5, services());
    // Cut to the room of the strip's display (500 - 12), whole, and placed above the strip.
    EXPECT_EQ(popover().spec.height, 488);
    EXPECT_EQ(popover().y, 700 - 488 - 8);
    EXPECT_EQ(popover().x, 300);
    EXPECT_EQ(panel_state().move_ignore_until_ms, clock.now_ms() + 800);

    // Pinned at a saved place, the strip anchor is not used.
    save_position({40, 60});
    windows().set_position(kPopoverLabel, 40, 60);
    resize_popover(300, services());
    EXPECT_EQ(popover().x, 40);
    EXPECT_EQ(popover().y, 60);
}

TEST_F(PanelGeometryTest, ResizeWithoutAPopoverChangesNothing) {
    resize_popover(300, services());
    EXPECT_TRUE(actions.empty());
}

}  // namespace
}  // namespace gw
