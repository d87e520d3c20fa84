/*
 * Runs app_setup against a temporary home with services that write their calls into one list, then
 * checks that order together with the marker file, the panel state and the status item. The shell
 * state is shared by the whole process, so the fixture resets it before and after each test.
 * Further tests check which saved positions pin the panel and how use_core_app wraps steps that
 * are already set.
 */
#include "app/setup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/setup_program.hpp"
#include "core_app_fakes.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;

class Setup : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_shell_state(); }
    void TearDown() override { test::reset_shell_state(); }

    // Services that note each call, in order.
    SetupServices services() {
        // The callbacks keep a pointer to this fixture, so they must not be called once the test
        // is over.
        return {
            .fill_report_context = [this](const fs::path& dir) { note("context " + dir.string()); },
            .start_report_thread = [this](const fs::path&) { note("report thread"); },
            .install_notification_delegate = [this] { note("notification delegate"); },
            .probe_status_item_place = [this](const fs::path&) { note("place probe"); },
            .ensure_panel_window =
                [this] {
                    // The flag is read at the moment of the call, so the entry shows whether the
                    // settings had been applied by then.
                    note(std::string("panel window, on top ") +
                         (panel_state().on_top ? "yes" : "no"));
                },
            .empty_ring =
                [] {
                    // Four bytes for each of 44 x 44 pixels make 7744 zero bytes, and the width of
                    // 44 is found again on the status item.
                    return RgbaImage{44, 44, std::vector<std::uint8_t>(44 * 44 * 4)};
                },
            .on_status_item_event = [this](const StatusItemEvent&) { note("click"); },
            .launch_at_login = &login,
            .report =
                [this](std::string_view tag, std::string_view text) {
                    note("report " + std::string(tag) + ": " + std::string(text));
                },
            .start_autostart_loop = [this] { note("autostart loop"); },
            .start_refresh_loop = [this] { note("refresh loop"); },
        };
    }
    void note(const std::string& entry) { calls.push_back(entry); }
    fs::path marker() const { return home.data_dir() / kAutostartMarker; }

    test::TempHome home;
    test::FakeLaunchAtLogin login;
    std::vector<std::string> calls;
};

TEST_F(Setup, FirstStartRunsEveryStepInOrderAndTurnsOnLaunchAtLogin) {
    EXPECT_EQ(app_setup(services()), std::nullopt);
    // The login service adds no entry of its own: its effect shows in login.enabled and in the
    // marker.
    EXPECT_EQ(calls,
              (std::vector<std::string>{
                  "context " + home.data_dir().string(), "report thread", "notification delegate",
                  "place probe", "panel window, on top yes", "autostart loop", "refresh loop"}));
    EXPECT_TRUE(login.enabled);
    EXPECT_EQ(home.read(marker()), "1");
    EXPECT_FALSE(panel_state().pinned);

    const auto item = status_items().find("main");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->title, "\u2026");
    EXPECT_EQ(item->tooltip, "Gaugewatch");
    EXPECT_EQ(item->icon.width, 44u);
    // The click has to travel through the handler that setup gave to the status item. It adds an
    // entry to the list, so it comes after the comparison of the start-up order.
    EXPECT_TRUE(status_items().click("main"));
    EXPECT_EQ(calls.back(), "click");
}

TEST_F(Setup, LaterStartsLeaveLaunchAtLoginAsTheUserSetIt) {
    home.write(marker(), "1");
    login.enabled = false;  // the user turned it off since
    EXPECT_EQ(app_setup(services()), std::nullopt);
    // Counting changes shows that the login service was not called at all, which the flag alone
    // could not tell from a call that set it to false.
    EXPECT_EQ(login.changes, 0);
    EXPECT_FALSE(login.enabled);
}

TEST_F(Setup, LaunchAtLoginFailureIsReportedAndRetriedAtTheNextStart) {
    login.failure = "entry not writable";
    EXPECT_EQ(app_setup(services()), std::nullopt);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "report autostart: entry not writable"), 1);
    // The missing marker is what makes the next start try again, so it may be written only after
    // the login entry was made.
    EXPECT_FALSE(fs::exists(marker()));
    // The tasks start all the same.
    EXPECT_EQ(calls.back(), "refresh loop");

    // The second start needs fresh shell state, because a status item "main" left by the first
    // would make setup fail.
    test::reset_shell_state();
    login.failure.reset();
    EXPECT_EQ(app_setup(services()), std::nullopt);
    // The fake counts the failed attempt too: one failure and one success make 2.
    EXPECT_EQ(login.changes, 2);
    EXPECT_EQ(home.read(marker()), "1");
}

TEST_F(Setup, OnTopSettingIsReadBeforeThePanelWindowIsMade) {
    home.write(home.data_dir() / "settings.json", "{\"onTop\": false}");
    EXPECT_EQ(app_setup(services()), std::nullopt);
    // The saved false must already be in panel_state when the window is made; checking the state
    // after setup would not show that order.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "panel window, on top no"), calls.end());
    EXPECT_FALSE(panel_state().on_top);
}

TEST_F(Setup, StatusItemFailureStopsSetupBeforeLaunchAtLoginAndTheTasks) {
    // Taking the id "main" beforehand makes setup's own attempt to create that item fail.
    ASSERT_EQ(status_items().create({.id = "main", .icon = {}}), std::nullopt);
    const auto failure = app_setup(services());
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->find("main"), std::string::npos);
    EXPECT_EQ(login.changes, 0);
    // The panel window comes before the status item, so its entry is the last one and neither loop
    // has started.
    EXPECT_EQ(calls.back(), "panel window, on top yes");
}

TEST(SavedPanelPosition, PinsOnlyForANumericPair) {
    test::TempHome home;
    // Either pair is enough, but both of its values must be numbers. In the third case "lx" is a
    // text, so lx/ly does not count, yet x = 1 and y = 2 still pin the panel. Without that second
    // pair the same text gives false.
    const struct {
        const char* content;
        bool pinned;
    } cases[] = {
        {R"({"lx": 10, "ly": 20})", true},
        {R"({"x": 10.5, "y": -20})", true},
        {R"({"lx": "10", "ly": 20, "x": 1, "y": 2})", true},
        {R"({"lx": 10})", false},
        {R"({"lx": "10", "ly": 20})", false},
        {R"({"x": null, "y": 2})", false},
        {R"([10, 20])", false},
        {"{oops", false},
        {"", false},
    };
    for (const auto& c : cases) {
        home.write(home.data_dir() / "panel-position.json", c.content);
        EXPECT_EQ(saved_panel_position_exists(home.data_dir()), c.pinned) << c.content;
    }
    // A missing file gives the same answer as an unreadable one.
    fs::remove(home.data_dir() / "panel-position.json");
    EXPECT_FALSE(saved_panel_position_exists(home.data_dir()));
}

TEST_F(Setup, TemporaryFilesOfAKilledWriteAreRemovedAtStart) {
    // Pid 0x7ffffffe is above every Linux pid limit, so no process has it.
    home.write(home.data_dir() / "settings.json.tmp-2147483646-0", "{");
    home.write(home.data_dir() / "accounts.json.tmp-2147483646-7", "{");
    // The two files differ in base name and in last number, so the cleanup cannot depend on one
    // fixed name.
    EXPECT_EQ(app_setup(services()), std::nullopt);
    EXPECT_FALSE(fs::exists(home.data_dir() / "settings.json.tmp-2147483646-0"));
    EXPECT_FALSE(fs::exists(home.data_dir() / "accounts.json.tmp-2147483646-7"));
}

TEST_F(Setup, ASavedPanelPositionPinsThePanel) {
    home.write(home.data_dir() / "panel-position.json", R"({"lx": 10, "ly": 20})");
    EXPECT_EQ(app_setup(services()), std::nullopt);
    EXPECT_TRUE(panel_state().pinned);
}

}  // namespace
}  // namespace gw

namespace gw {
namespace {

TEST(UseCoreApp, KeepsTheStepsItWasGivenAndRunsThemFirst) {
    // This test has no fixture, so it clears the shared state itself; a leftover "main" item would
    // spoil the check below.
    test::reset_shell_state();
    std::vector<std::string> calls;
    StartupSteps steps;
    steps.bind_commands = [&] { calls.push_back("earlier commands"); };
    steps.setup = [&]() -> std::optional<std::string> {
        calls.push_back("earlier setup");
        return "no pages";
    };
    steps.on_run_event = [&](RunEvent event) {
        calls.push_back("earlier " + std::string(run_event_name(event)));
    };
    // The steps are changed in place: each function is replaced by one that calls the earlier
    // function first.
    use_core_app(steps);
    steps.bind_commands();
    // A failing earlier setup step is the answer; the core's setup does not run after it.
    EXPECT_EQ(steps.setup(), "no pages");
    // No status item means that the core's setup was not reached after "no pages".
    EXPECT_FALSE(status_items().find("main"));
    steps.on_run_event(RunEvent::ready);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"earlier commands", "earlier setup", "earlier ready"}));
}

}  // namespace
}  // namespace gw
