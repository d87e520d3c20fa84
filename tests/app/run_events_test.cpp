/*
 * Drives on_run_event with a strip window in different states and compares the order of window
 * actions and the panel callback. Both write into one list, so a strip raised after the panel
 * would fail the comparison. The shared shell state is reset around each ReopenEvent test.
 */
#include "app/run_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_app_fakes.hpp"

namespace gw {
namespace {

class ReopenEvent : public ::testing::Test {
  protected:
    void SetUp() override {
        test::reset_shell_state();
        windows().set_observer([this](const std::string& action) { actions.push_back(action); });
    }
    void TearDown() override { test::reset_shell_state(); }

    void reopen() {
        on_run_event(RunEvent::reopen, {.show_panel = [this] { actions.push_back("panel"); }});
    }
    void make_strip(bool visible) {
        windows().create({.label = kStripLabel});
        windows().set_visible(kStripLabel, visible);
        // Creating the strip and setting its visibility may be observed as well, so the list is
        // emptied to leave only what reopen adds.
        actions.clear();
    }

    std::vector<std::string> actions;
};

TEST_F(ReopenEvent, WithOnTopTheStripIsNotTouched) {
    make_strip(true);
    reopen();
    EXPECT_EQ(actions, std::vector<std::string>{"panel"});
}

TEST_F(ReopenEvent, WithoutOnTopAVisibleStripIsBroughtForwardFirst) {
    panel_state().on_top = false;
    make_strip(true);
    reopen();
    // Switching the flag on and off again raises the strip without leaving it on top.
    EXPECT_EQ(actions, (std::vector<std::string>{"strip always-on-top on",
                                                 "strip always-on-top off", "panel"}));
    EXPECT_FALSE(windows().find(kStripLabel)->spec.always_on_top);
}

TEST_F(ReopenEvent, WithoutOnTopAHiddenOrMissingStripOnlyShowsThePanel) {
    panel_state().on_top = false;
    reopen();
    EXPECT_EQ(actions, std::vector<std::string>{"panel"});
    // This also drops the "panel" entry of the first reopen.
    make_strip(false);
    reopen();
    EXPECT_EQ(actions, std::vector<std::string>{"panel"});
}

TEST(OtherRunEvents, DoNothing) {
    int shown = 0;
    for (RunEvent event : {RunEvent::ready, RunEvent::exit_requested, RunEvent::exit})
        on_run_event(event, {.show_panel = [&] { ++shown; }});
    EXPECT_EQ(shown, 0);
}

}  // namespace
}  // namespace gw
