/*
 * Calls the window commands by name with JSON arguments, as a page would, and compares the
 * recorded answer with the effects on the window model, the panel state and the events sent.
 * Commands that show or hide windows can leave work posted to the main thread, so those tests call
 * drain_main between the answer and the visibility check.
 */
#include "windows/window_commands.hpp"

#include <gtest/gtest.h>

#include "app/dispatcher.hpp"
#include "recording_reply.hpp"
#include "window_fixture.hpp"
#include "windows/tray_presence.hpp"

namespace gw {
namespace {

using nlohmann::json;
using test::display;

class WindowCommands : public test::WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        windows().set_monitors({display(0, 0, 1440, 900)});
        // The services point into this fixture, so each test registers the commands again with its
        // own.
        register_window_commands(services());
    }
    test::Answer call(const std::string& name, const json& args = json::object()) {
        auto reply = test::RecordingReply::make();
        EXPECT_TRUE(dispatch_command(name, args, reply));
        return reply->wait();
    }
    void make(const char* label) {
        ASSERT_EQ(windows().create({.label = label, .width = 380, .height = 400}), std::nullopt);
    }
    // The label must name an existing window, since the result of find is dereferenced directly.
    // The state is a copy: fetch it again after each command.
    WindowState window(const char* label) const { return *windows().find(label); }
};

TEST_F(WindowCommands, StripLayoutIsFalseUntilSetAndTellsThePages) {
    EXPECT_EQ(call("strip_layout_get").value, json(false));
    // A command with nothing to return answers JSON null, which differs from an error.
    EXPECT_EQ(call("strip_layout", {{"vertical", true}}).value, json(nullptr));
    EXPECT_EQ(call("strip_layout_get").value, json(true));
    EXPECT_EQ(events_named("strip-layout"), std::vector<std::string>{"true"});
    call("strip_layout", {{"vertical", false}});
    EXPECT_EQ(call("strip_layout_get").value, json(false));
}

TEST_F(WindowCommands, SetOnTopChangesTheFlagAndTheWindowsThatExist) {
    // Only the strip exists for the first call, so the command has to cope with a missing popover;
    // the second call finds both windows and must change both.
    make(kStripLabel);
    EXPECT_EQ(call("set_on_top", {{"on", false}}).value, json(nullptr));
    EXPECT_FALSE(panel_state().on_top);
    EXPECT_FALSE(window(kStripLabel).spec.always_on_top);
    EXPECT_EQ(actions.back(), "strip always-on-top off");
    make(kPopoverLabel);
    call("set_on_top", {{"on", true}});
    EXPECT_TRUE(window(kPopoverLabel).spec.always_on_top);
    EXPECT_TRUE(window(kStripLabel).spec.always_on_top);
}

TEST_F(WindowCommands, ReorderSendsTheIdsInTheirOrder) {
    EXPECT_EQ(call("strip_reorder", {{"ids", {"codex", "claude"}}}).value, json(nullptr));
    // Payloads are compared as dumped JSON text, so a changed order of ids would fail here.
    EXPECT_EQ(events_named("strip-order"), std::vector<std::string>{R"(["codex","claude"])"});
}

TEST_F(WindowCommands, ShowPanelOnlyFocusesAVisiblePanelWhileOpenPanelHidesIt) {
    make(kStripLabel);
    make(kPopoverLabel);
    // A position set by hand shows whether the panel gets placed again: x is still 10 after
    // strip_show_panel, and no placement is recorded.
    windows().set_position(kPopoverLabel, 10, 20);
    windows().set_visible(kPopoverLabel, true);
    EXPECT_EQ(call("strip_show_panel").value, json(nullptr));
    EXPECT_TRUE(window(kPopoverLabel).focused);
    EXPECT_EQ(window(kPopoverLabel).x, 10);
    EXPECT_FALSE(panel_state().placement());

    // The same visible panel is hidden by this command, where strip_show_panel only gave it focus.
    EXPECT_EQ(call("strip_open_panel").value, json(nullptr));
    EXPECT_FALSE(window(kPopoverLabel).visible);

    // Hidden, it opens beside the strip.
    call("strip_show_panel");
    drain_main();
    EXPECT_TRUE(window(kPopoverLabel).visible);
    EXPECT_TRUE(panel_state().placement());
}

TEST_F(WindowCommands, StripSetAndResizeAnswerNull) {
    EXPECT_EQ(call("strip_set", {{"on", true}}).value, json(nullptr));
    drain_main();
    EXPECT_TRUE(window(kStripLabel).visible);
    // Null is accepted for height and shift, and the width still takes effect.
    EXPECT_EQ(call("strip_resize", {{"width", 300}, {"height", nullptr}, {"shift", nullptr}}).value,
              json(nullptr));
    EXPECT_EQ(window(kStripLabel).spec.width, 300);
    EXPECT_EQ(call("resize_popover", {{"height", 300}}).value, json(nullptr));
}

TEST_F(WindowCommands, TheMeterStandingInForAMissingTrayStaysWhenSwitchedOff) {
    call("strip_set", {{"on", true}});
    drain_main();
    // Sets the flag directly rather than through tray_host_changed, so no meter thread is involved
    // and strip_set alone decides.
    set_main_item_shown(false);
    EXPECT_EQ(call("strip_set", {{"on", false}}).value, json(nullptr));
    drain_main();
    EXPECT_TRUE(window(kStripLabel).visible) << "all there is on screen";
    set_main_item_shown(true);
    // Same call and argument as before; with the flag back to true it now hides the strip.
    EXPECT_EQ(call("strip_set", {{"on", false}}).value, json(nullptr));
    drain_main();
    EXPECT_FALSE(window(kStripLabel).visible);
}

TEST_F(WindowCommands, AWrongArgumentChangesNothing) {
    // A string stands where a boolean is expected. The fixture starts with on_top true, so reading
    // "no" as false would show up below.
    const auto answer = call("set_on_top", {{"on", "no"}});
    EXPECT_TRUE(answer.error);
    EXPECT_TRUE(panel_state().on_top);
}

}  // namespace
}  // namespace gw
