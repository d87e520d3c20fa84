#include "app/run_events.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "core_app_fakes.hpp"

namespace gw {
namespace {

ChildProcess start_sleeper() {
    ChildCommand command;
    command.program = "/bin/sleep";
    command.args = {"30"};
    int error = 0;
    auto child = ChildProcess::start(command, error);
    EXPECT_TRUE(child) << error;
    return std::move(*child);
}

ExitStatus wait_for(ChildProcess& child) {
    ChildProcess::Drained drained;
    const auto end =
        child.drain(0, system_clock().monotonic_now() + std::chrono::seconds(10), drained);
    EXPECT_EQ(end, ChildProcess::DrainEnd::finished);
    return drained.status;
}

TEST(ExitEvent, TerminatesTheRecordedClaudeChild) {
    RecordedChild recorded;
    ChildProcess child = start_sleeper();
    const auto registration = recorded.record(child.pid());
    on_run_event(RunEvent::exit, {.claude_child = &recorded, .show_panel = [] {}});
    const ExitStatus status = wait_for(child);
    EXPECT_FALSE(status.code);
    EXPECT_EQ(status.signal, SIGTERM);
}

TEST(ExitEvent, LeavesAChildAloneOnceItsReadHasEnded) {
    RecordedChild recorded;
    ChildProcess child = start_sleeper();
    { const auto registration = recorded.record(child.pid()); }
    EXPECT_FALSE(recorded.stop());
    on_run_event(RunEvent::exit, {.claude_child = &recorded, .show_panel = [] {}});
    // Still running: it ends only by our own kill.
    child.kill_and_reap();
    EXPECT_FALSE(recorded.stop());
}

class ReopenEvent : public ::testing::Test {
  protected:
    void SetUp() override {
        test::reset_shell_state();
        windows().set_observer([this](const std::string& action) { actions.push_back(action); });
    }
    void TearDown() override { test::reset_shell_state(); }

    void reopen() {
        on_run_event(RunEvent::reopen, {.claude_child = &recorded,
                                        .show_panel = [this] { actions.push_back("panel"); }});
    }
    void make_strip(bool visible) {
        windows().create({.label = kStripLabel});
        windows().set_visible(kStripLabel, visible);
        actions.clear();
    }

    RecordedChild recorded;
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
    EXPECT_EQ(actions, (std::vector<std::string>{"strip always-on-top on",
                                                 "strip always-on-top off", "panel"}));
    EXPECT_FALSE(windows().find(kStripLabel)->spec.always_on_top);
}

TEST_F(ReopenEvent, WithoutOnTopAHiddenOrMissingStripOnlyShowsThePanel) {
    panel_state().on_top = false;
    reopen();
    EXPECT_EQ(actions, std::vector<std::string>{"panel"});
    make_strip(false);
    reopen();
    EXPECT_EQ(actions, std::vector<std::string>{"panel"});
}

TEST(OtherRunEvents, DoNothing) {
    RecordedChild recorded;
    ChildProcess child = start_sleeper();
    const auto registration = recorded.record(child.pid());
    int shown = 0;
    for (RunEvent event : {RunEvent::ready, RunEvent::exit_requested})
        on_run_event(event, {.claude_child = &recorded, .show_panel = [&] { ++shown; }});
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(recorded.stop());  // still recorded, so still running until now
    EXPECT_EQ(wait_for(child).signal, SIGTERM);
}

}  // namespace
}  // namespace gw
