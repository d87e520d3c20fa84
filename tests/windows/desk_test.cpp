/*
 * Drives the desk through its JSON actions and checks the effect on windows, status items,
 * monitors and sent events. Each action goes through act, which hands desk_action a fresh set of
 * services built on the fixture's clock and preferred place. Tests of geometry set the display
 * first, because the expected positions follow from its size. Tests that click need the item and
 * the popover made beforehand, and run drain_main before they look at the result.
 */
#include "windows/desk.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "window_fixture.hpp"
#include "windows/popover_window.hpp"
#include "windows/status_item_drawing.hpp"
#include "windows/tray_host.hpp"

namespace gw {
namespace {

using nlohmann::json;

class Desk : public test::WindowFixture {
  protected:
    // The callback reads the member when it is called, so a test can change the place after
    // handing the services over.
    DeskServices desk() {
        return {.clock = &clock, .preferred_place = [this] { return place; }};
    }
    json act(const std::string& action, const json& body = json::object()) {
        return desk_action(action, body, desk());
    }
    // Width and height are in points, with a menu bar 24 points high; the scale turns them into
    // the pixels of the monitor's frame.
    void show_display(double width = 1200, double height = 800, double scale = 2) {
        act("display", {{"width", width}, {"height", height}, {"scale", scale}, {"menuBar", 24}});
    }
    // The status item "main" wired to the popover as setup wires it.
    void make_item_and_popover() {
        // One pixel is enough for an icon here: four bytes, one for each RGBA channel.
        ASSERT_EQ(status_items().create({.id = kMainStatusItem,
                                         .icon = {.width = 1, .height = 1, .pixels = {1, 2, 3, 4}},
                                         .on_event =
                                             [this](const StatusItemEvent& event) {
                                                 on_status_item_event(event, services());
                                             }}),
                  std::nullopt);
        // Making the panel needs the clock to move on, so it runs while the fixture advances it. A
        // failed assertion leaves only this helper, not the test that called it.
        ASSERT_TRUE(run_while_advancing([this] { return ensure_panel_window(services()); }));
    }
    // The label must be that of an existing window. The result is a copy, so it has to be fetched
    // again after each action.
    WindowState window(const char* label) const { return *windows().find(label); }

    // Without a value the scene falls back to a default place.
    std::optional<double> place = 300;
};

TEST_F(Desk, TheBrowserWindowBecomesTheDisplayBelowItsMenuBar) {
    show_display(1200, 800, 2);
    const auto monitors = windows().monitors();
    ASSERT_EQ(monitors.size(), 1u);
    // Monitors are measured in pixels: at scale 2 the bar's 24 points become 48, which leaves 1600
    // - 48 = 1552 for the work area.
    EXPECT_EQ(monitors[0].frame, (Rect{0, 0, 2400, 1600}));
    EXPECT_EQ(monitors[0].work_area, (Rect{0, 48, 2400, 1552}));
    EXPECT_EQ(monitors[0].scale, 2);
    const json scene = act("scene");
    EXPECT_EQ(scene["display"],
              (json{{"width", 1200.0}, {"height", 800.0}, {"scale", 2.0}, {"menuBar", 24.0}}));
}

TEST_F(Desk, AbsurdDisplaysAndUnknownActionsAreRefusedAndChangeNothing) {
    show_display(1200, 800, 1);
    const json good{{"width", 1000}, {"height", 700}, {"scale", 1}, {"menuBar", 24}};
    const std::vector<std::pair<const char*, json>> bad{
        {"width", 0},   {"width", 1e9},  {"height", "tall"}, {"scale", 0},
        {"scale", 100}, {"menuBar", -1}, {"width", nullptr},
    };
    // Each case spoils one field of a valid body, so the refusal must come from that field.
    for (const auto& [key, value] : bad) {
        json body = good;
        body[key] = value;
        EXPECT_THROW(act("display", body), std::invalid_argument) << key << " " << value;
    }
    EXPECT_THROW(act("display", json::array()), std::invalid_argument);
    EXPECT_THROW(act("teleport"), std::invalid_argument);
    // The valid body describes 1000 by 700, so a refused body applied even in part could show up
    // as a changed frame.
    EXPECT_EQ(windows().monitors()[0].frame, (Rect{0, 0, 1200, 800}));
}

TEST_F(Desk, AClickOnTheDrawnItemOpensThePopoverUnderItAndAPressOutsideHidesIt) {
    show_display(1200, 800, 2);
    make_item_and_popover();
    act("item-rect", {{"x", 900}, {"y", 0}, {"width", 60}, {"height", 24}});
    act("item-click");
    drain_main();
    EXPECT_TRUE(window(kPopoverLabel).visible);
    EXPECT_TRUE(window(kPopoverLabel).focused);
    // The item spans 900 to 960 with its middle at 930; taking off 190, half the popover's width,
    // gives 740. These are points, so the scale of 2 plays no part.
    EXPECT_EQ(window(kPopoverLabel).x, 900 + 30 - 190);
    EXPECT_EQ(window(kPopoverLabel).y, 24);

    clock.advance(std::chrono::seconds(5));
    act("press-outside");
    EXPECT_FALSE(window(kPopoverLabel).visible);
    // The click that follows the press on the item itself is the same gesture: it stays hidden.
    act("item-click");
    drain_main();
    EXPECT_FALSE(window(kPopoverLabel).visible);
}

TEST_F(Desk, ATrayClickOpensThePopoverUnderItsPointOrInPixelsOffEveryDisplay) {
    show_display(1200, 800, 1);
    make_item_and_popover();
    click_main_item_at(600, 0);
    drain_main();
    EXPECT_TRUE(window(kPopoverLabel).visible);
    // A click in the menu bar opens the panel below the bar, inside the work area.
    EXPECT_EQ((Point{window(kPopoverLabel).x, window(kPopoverLabel).y}), (Point{600 - 190, 24}));
    EXPECT_EQ(status_items().find(kMainStatusItem)->rect, (Rect{600, 0, 0, 0}))
        << "the item stands where it was last clicked";

    // Hidden first, so that a visible popover afterwards can only come from the second click.
    windows().set_visible(kPopoverLabel, false);
    click_main_item_at(-40000, 90000);
    drain_main();
    // On no display the popover is centred on the point in pixels, as the shell reports them.
    EXPECT_TRUE(window(kPopoverLabel).visible);
    EXPECT_EQ((Point{window(kPopoverLabel).x, window(kPopoverLabel).y}),
              (Point{-40000 - 190, 90000}));
}

TEST_F(Desk, AClickWithoutAShownItemIsRefused) {
    EXPECT_THROW(act("item-click"), std::invalid_argument);
    make_item_and_popover();
    // An item that exists but is hidden must be refused just like one that was never made.
    status_items().set_visible(kMainStatusItem, false);
    EXPECT_THROW(act("item-click"), std::invalid_argument);
}

TEST_F(Desk, DragsMoveTheWindowKeepItInSightAndHoldTheButtonUntilTheEnd) {
    show_display(1200, 800, 1);
    ASSERT_EQ(windows().create({.label = kStripLabel, .width = 300, .height = 36}), std::nullopt);
    windows().set_visible(kStripLabel, true);

    // A drag that has not ended leaves the left button reported as held, which the last drag of
    // this test releases.
    act("drag", {{"label", kStripLabel}, {"x", 500}, {"y", 600}, {"end", false}});
    EXPECT_EQ(window(kStripLabel).x, 500);
    EXPECT_EQ(window(kStripLabel).y, 600);
    EXPECT_TRUE(windows().left_button_held());

    // The strip is 300 wide and 36 high. At x = -260 its last 40 points are in sight and at x =
    // 1160 its first 40, while at y = 760 it ends at 796 and is still wholly above the bottom
    // edge.
    struct Case {
        double x, y;
        Point kept;
    } cases[] = {
        {-5000, 300, {40 - 300, 300}},   // far left: 40 points stay on the display
        {90000, 300, {1200 - 40, 300}},  // far right
        {100, -400, {100, 24}},          // not above the menu bar
        {100, 5000, {100, 800 - 40}},    // nor below the bottom
    };
    for (const Case& c : cases) {
        // The body may leave out "end".
        act("drag", {{"label", kStripLabel}, {"x", c.x}, {"y", c.y}});
        EXPECT_EQ((Point{window(kStripLabel).x, window(kStripLabel).y}), c.kept)
            << c.x << "," << c.y;
    }
    act("drag", {{"label", kStripLabel}, {"x", 400}, {"y", 500}, {"end", true}});
    EXPECT_FALSE(windows().left_button_held());
    EXPECT_EQ(window(kStripLabel).x, 400);

    // Refusals cover windows that do not exist, a coordinate that is text and a number far beyond
    // any display.
    for (const json& body : {json{{"label", "popover"}, {"x", 1}, {"y", 1}},  // not made yet
                             json{{"label", "other"}, {"x", 1}, {"y", 1}},
                             json{{"label", kStripLabel}, {"x", "far"}, {"y", 1}},
                             json{{"label", kStripLabel}, {"x", 1e300}, {"y", 1}}}) {
        EXPECT_THROW(act("drag", body), std::invalid_argument) << body;
    }
}

TEST_F(Desk, AShrunkenDisplayPullsTheWindowsBackInside) {
    show_display(1600, 1000, 1);
    ASSERT_EQ(windows().create({.label = kStripLabel, .width = 300, .height = 36}), std::nullopt);
    // Both windows fit the first display: the strip ends at 1550 of 1600 across and 936 of 1000
    // down.
    windows().set_position(kStripLabel, 1250, 900);
    make_item_and_popover();
    windows().set_position(kPopoverLabel, 1100, 300);
    panel_state().pinned = true;

    show_display(1000, 700, 1);
    // The strip is moved just far enough: 1000 - 300 = 700 and 700 - 36 = 664. The popover, 380
    // wide, goes to 1000 - 380 = 620 and keeps its y, which still fits.
    EXPECT_EQ((Point{window(kStripLabel).x, window(kStripLabel).y}), (Point{700, 664}));
    EXPECT_EQ((Point{window(kPopoverLabel).x, window(kPopoverLabel).y}), (Point{620, 300}));
    // The program's own move of the popover is not saved as the user's place.
    EXPECT_GT(panel_state().move_ignore_until_ms, clock.now_ms());
}

TEST_F(Desk, TheSceneCarriesTheItemAsDrawnAndIsSentOnceForChangesThatComeTogether) {
    make_item_and_popover();
    // Two pixels, an opaque red and a half-transparent blue, so that a mix-up of channels or a
    // lost alpha would change the encoded text.
    const RgbaImage ring{.width = 2, .height = 1, .pixels = {255, 0, 0, 255, 0, 0, 255, 128}};
    // Publishing starts after the item and popover are made, and both changes below happen before
    // the main queue runs, so they must share one event.
    publish_desk_scene_on_changes(desk());
    status_items().set_look(kMainStatusItem,
                            {.title_runs = {TitleRun{TitleImage{ring, "C"}}, TitleRun{" 42%"}},
                             .tooltip = "Claude 42% left"});
    status_items().set_visible(kMainStatusItem, true);
    drain_main();
    const auto sent = events_named("desk-scene");
    ASSERT_EQ(sent.size(), 1u);
    const json item = json::parse(sent[0])["item"];
    EXPECT_EQ(item["tooltip"], "Claude 42% left");
    EXPECT_EQ(item["place"], 300.0);
    // The order of the runs is kept, image before text. The image's eight bytes travel as base64,
    // which makes twelve characters with the padding.
    EXPECT_EQ(
        item["runs"],
        (json{{{"image", {{"width", 2}, {"height", 1}, {"rgba", "/wAA/wAA/4A="}, {"letter", "C"}}}},
              {{"text", " 42%"}}}));
    EXPECT_EQ(json::parse(sent[0])["windows"][0]["label"], kPopoverLabel);

    place.reset();
    EXPECT_EQ(act("scene")["item"]["place"], 420.0) << "the menu bar's default place";
}

}  // namespace
}  // namespace gw
