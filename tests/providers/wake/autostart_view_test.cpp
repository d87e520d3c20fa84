/*
 * Checks the JSON that autostart_view builds from the settings, the stored state and a given time:
 * the next start, the next reminder, the offers, the last run and the starts per day. A test
 * writes settings and state into a temporary home, then calls view_at with a chosen moment, so
 * nothing depends on the real clock. The zone is fixed to New York, and local_ms gives the
 * expected instants.
 */
#include "providers/wake/autostart_view.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "providers/wake/autostart_store.hpp"
#include "scoped_env.hpp"
#include "start_fixture.hpp"

namespace gw {
namespace {

using nlohmann::json;

// Local times of 2026-06-10 and the day after in New York (UTC-4 in June).
std::int64_t local_ms(int hour, int minute, int second = 0, int day = 10) {
    using namespace std::chrono;
    const sys_days date = year_month_day{year{2026}, month{6}, std::chrono::day(day)};
    // Adding 4 turns New York summer time into UTC. Hours past 24 simply run on: 22:00 becomes
    // hour 26, which is 02:00 UTC the next day.
    return duration_cast<milliseconds>(
               (date + hours{hour + 4} + minutes{minute} + seconds{second}).time_since_epoch())
        .count();
}

// Members are built in the order they are declared, so home must stay above sources_, whose
// initial value comes from home.sources().
class AutoStartView : public ::testing::Test {
  protected:
    AutoStartView() : sources_(home.sources()) {}

    json view_at(std::int64_t now) { return autostart_view(sources_, home.data_dir(), now); }

    void auto_start(json settings) {
        // Turns the feature on for whatever settings are given; a test of the off state has to
        // write its settings directly.
        settings["on"] = true;
        home.write_settings({{"autoStart", settings}});
    }

    void store(const AutoStartState& state) {
        // In a helper, ASSERT leaves only the helper and not the test that called it, though the
        // test is still marked as failed.
        ASSERT_FALSE(autostart_state_save(home.data_dir(), state));
    }

    test::ScopedTimeZone zone{"America/New_York"};
    test::StartHome home;

  private:
    StartSources sources_;
};

TEST_F(AutoStartView, WhileOffNothingIsPlannedButTheRestIsGiven) {
    // The time and a target are set, so it is the missing "on" alone that makes both plans null.
    home.write_settings({{"autoStart", {{"time", "07:00"}, {"targets", {"claudeCode"}}}}});
    EXPECT_EQ(view_at(local_ms(6, 0)),
              (json{{"last", nullptr},
                    {"next", nullptr},
                    {"nextRemind", nullptr},
                    {"now", local_ms(6, 0)},
                    {"offers", {{"antigravity", false}, {"claudeCode", false}, {"codex", false}}},
                    {"perDay", 4}}));
}

TEST_F(AutoStartView, TheNextDailyStartFollowsTheDateAndTheAttempts) {
    auto_start({{"time", "07:00"}, {"targets", {"claudeCode"}}});
    EXPECT_EQ(view_at(local_ms(6, 0))["next"], local_ms(7, 0));
    EXPECT_EQ(view_at(local_ms(9, 0))["next"], local_ms(9, 0));  // woke inside the window

    AutoStartState state;
    state.daily = DailyAttempts{"2026-06-10", {1, local_ms(7, 5), {}, {}}};
    store(state);
    // A further attempt waits 30 minutes after the last one: 07:05 gives 07:35. By 08:00 that wait
    // is over, so the start is due now.
    EXPECT_EQ(view_at(local_ms(7, 20))["next"], local_ms(7, 35));
    EXPECT_EQ(view_at(local_ms(8, 0))["next"], local_ms(8, 0));
    // With three attempts counted the day is used up, and the next start is tomorrow at 07:00.
    state.daily->attempts.count = 3;
    store(state);
    EXPECT_EQ(view_at(local_ms(8, 0))["next"], local_ms(7, 0, 0, 11));

    state.daily.reset();
    // A run recorded for today has the same effect even with no attempts stored.
    state.last_run_date = "2026-06-10";
    store(state);
    EXPECT_EQ(view_at(local_ms(8, 0))["next"], local_ms(7, 0, 0, 11));
}

TEST_F(AutoStartView, ARepeatStartComesFirstWhenItsWindowEndsBeforeTheNextDailyStart) {
    auto_start({{"time", "07:00"}, {"repeat", true}, {"interval", "5:01"}, {"targets", {"codex"}}});
    AutoStartState state;
    state.last_run_date = "2026-06-10";
    state.last_start_ms = local_ms(7, 0, 10);
    store(state);
    // 07:00:10 plus 301 minutes is 12:01:10. The window opened then would end at 17:02:10, well
    // before tomorrow's 07:00.
    EXPECT_EQ(view_at(local_ms(9, 0))["next"], local_ms(12, 1, 10));

    // The base equals the last start, so this attempt belongs to the current repeat. The 30-minute
    // wait applies here as well: 12:05 gives 12:35.
    state.repeat = RepeatAttempts{local_ms(7, 0, 10), {1, local_ms(12, 5), {}, {}}};
    store(state);
    EXPECT_EQ(view_at(local_ms(12, 10))["next"], local_ms(12, 35));

    state.repeat.reset();
    // A repeat would be due at 03:01 and its window would last until 08:02, past the daily start
    // at 07:00, so the daily start is planned instead.
    state.last_start_ms = local_ms(22, 0);
    store(state);
    EXPECT_EQ(view_at(local_ms(23, 0))["next"], local_ms(7, 0, 0, 11));
}

TEST_F(AutoStartView, PerDayIsHowOftenTheIntervalFitsADay) {
    // The division drops the remainder: 1440 / 301 gives 4, and 1440 / 480 gives exactly 3.
    for (const auto& [interval, per_day] :
         {std::pair{"5:01", 4}, {"8:00", 3}, {"24:00", 1}, {"1:00", 24}}) {
        auto_start({{"interval", interval}});
        EXPECT_EQ(view_at(local_ms(6, 0))["perDay"], per_day) << interval;
    }
}

TEST_F(AutoStartView, AntigravityOnlyToRemindOfPlansAReminderButNoStart) {
    // Consent is given, so it is the "remind" mode alone that keeps this target from being
    // started.
    auto_start({{"time", "07:00"},
                {"agyMode", "remind"},
                {"agyConsent", true},
                {"targets", {"antigravityClaude"}}});
    json view = view_at(local_ms(6, 0));
    EXPECT_EQ(view["next"], nullptr);
    EXPECT_EQ(view["nextRemind"], local_ms(7, 0));
    // After the set time a reminder not yet given is due at once; the date stored below moves it
    // to tomorrow.
    EXPECT_EQ(view_at(local_ms(7, 30))["nextRemind"], local_ms(7, 30));
    AutoStartState state;
    state.last_remind_date = "2026-06-10";
    store(state);
    EXPECT_EQ(view_at(local_ms(7, 30))["nextRemind"], local_ms(7, 0, 0, 11));
}

TEST_F(AutoStartView, OffersAndTheLastRunAreGivenAsTheyStand) {
    home.claude_cli = home.install_tool("claude", "exit 0\n");
    home.claude_reading = true;
    home.write_accounts({"codex-2", "claude-3"});
    AutoStartState state;
    state.last = LastRun{local_ms(7, 0),
                         {test::make_result(WakeTarget::codex, WakeOutcome::exit, 1,
                                            WakeReason::limit, std::nullopt, "codex-2")},
                         false,
                         true};
    store(state);
    const json view = view_at(local_ms(8, 0));
    EXPECT_EQ(view["offers"], (json{{"accounts", {{"claude-3", false}, {"codex-2", false}}},
                                    {"antigravity", false},
                                    {"claudeCode", true},
                                    {"codex", false}}));
    // nlohmann's default object sorts its keys, so "account" comes first here, unlike the fixed
    // field order of the state file. The result has no model, and the key is left out instead of
    // being null.
    EXPECT_EQ(view["last"].dump(),
              R"({"at":)" + std::to_string(local_ms(7, 0)) +
                  R"(,"counted":false,"results":[{"account":"codex-2","code":1,"outcome":"exit",)"
                  R"("reason":"limit","target":"codex"}],"retry":true})");
}

}  // namespace
}  // namespace gw
