/*
 * Checks the rules that decide when an automatic start is due, what a retry covers and how a run
 * changes the stored state. The date tests pin UTC and turn minutes of the day into moments with
 * at_minute() and set_time(), so a table row reads as two plain numbers. The later tests build
 * target results and follow them through counting, retry lists and record_run(), whose calls share
 * one state and depend on their order.
 */
#include "providers/wake/autostart_plan.hpp"

#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "start_fixture.hpp"

namespace gw {
namespace {

using enum WakeTarget;
using enum WakeOutcome;
using test::make_result;

// 2026-03-02 at a minute of the day, in the zone a test pins (UTC unless it says otherwise).
LocalNow at_minute(int minute_of_day) {
    // Midnight UTC of that day, so minute 420 is 07:00 only while UTC is pinned; another zone
    // shifts the local time by its offset.
    constexpr std::int64_t kMarch2 = 1'772'409'600'000;
    return local_now(kMarch2 + minute_of_day * 60'000LL);
}

HourMinute set_time(int minute_of_day) {
    return {minute_of_day / 60, minute_of_day % 60};
}

TEST(DailySlotDate, TheWindowRunsFromTheSetTimeForThreeHoursIncludingTheLastMinute) {
    const test::ScopedTimeZone utc{"UTC"};
    struct Case {
        int start, now;
        std::optional<LocalDate> date;
    };
    const LocalDate today{2026, 3, 2};
    const LocalDate yesterday{2026, 3, 1};
    // The window holds 181 minutes: set at 420 (07:00) it is open from 420 to 600 and closed at
    // 601. One that crosses midnight keeps the date it opened on: 1350 + 180 = 1530, minute 90 of
    // the next day, so 90 still gives yesterday and 91 nothing. 1260 and 1259 sit on the edge,
    // since 1260 + 180 is exactly the next midnight.
    const Case cases[] = {
        {420, 419, {}},        {420, 420, today}, {420, 570, today},      {420, 600, today},
        {420, 601, {}},        {1350, 1349, {}},  {1350, 1439, today},    {1350, 0, yesterday},
        {1350, 90, yesterday}, {1350, 91, {}},    {1260, 0, yesterday},   {1259, 0, {}},
        {0, 0, today},         {0, 180, today},   {1439, 119, yesterday},
    };
    for (const Case& c : cases)
        EXPECT_EQ(daily_slot_date(set_time(c.start), at_minute(c.now)), c.date)
            << c.start << " " << c.now;
}

TEST(SlotDue, NotForADateAlreadyServedNorOutsideTheWindow) {
    const test::ScopedTimeZone utc{"UTC"};
    const LocalDate today{2026, 3, 2};
    // The arguments are the set time, the date last served, the date of the slot and the present
    // moment; an empty served date means no start yet.
    EXPECT_TRUE(slot_due(set_time(420), "", today, at_minute(430)));
    EXPECT_TRUE(slot_due(set_time(420), "2026-03-01", today, at_minute(430)));
    EXPECT_FALSE(slot_due(set_time(420), "2026-03-02", today, at_minute(430)));
    EXPECT_FALSE(slot_due(set_time(420), "", today, at_minute(700)));
    // A date recorded in the future is not today's: today's slot is still due.
    EXPECT_TRUE(slot_due(set_time(420), "2027-01-01", today, at_minute(430)));
    // 22:30: at 01:00 the window of yesterday is open and yesterday was served.
    EXPECT_FALSE(slot_due(set_time(1350), "2026-03-01", {2026, 3, 1}, at_minute(60)));
}

TEST(ClosedWindowDate, IsTheDateOfTheWindowThatClosedLast) {
    const test::ScopedTimeZone utc{"UTC"};
    EXPECT_EQ(closed_window_date(set_time(420), at_minute(601)), (LocalDate{2026, 3, 2}));
    EXPECT_EQ(closed_window_date(set_time(420), at_minute(300)), (LocalDate{2026, 3, 1}));
    // 22:30 plus three hours is 01:30; at 01:31 the window just closed still carries the date it
    // opened on.
    EXPECT_EQ(closed_window_date(set_time(1350), at_minute(91)), (LocalDate{2026, 3, 1}));
    // While a window is open there is no answer, even though the window of the day before has
    // closed.
    EXPECT_FALSE(closed_window_date(set_time(420), at_minute(500)));
}

TEST(RepeatSlotTime, ComesAnIntervalAfterTheLastStartAndNotWhileTheDailyWindowIsOpen) {
    constexpr std::int64_t kHour = 3'600'000;
    constexpr std::int64_t kWindow = 181 * 60'000;
    constexpr std::int64_t kInterval = 301 * 60'000;
    // Set time 07:00; hours count from this cycle's start.
    const RepeatCycle cycle{
        .day = {2026, 3, 2}, .start = 100 * kHour, .next = 124 * kHour, .previous = 76 * kHour};
    struct Case {
        const char* what;
        std::int64_t last, now;
        std::optional<std::int64_t> base, earliest;
    };
    const std::int64_t v = cycle.start;
    // The earliest moment is the later of two: the last start plus the interval, and the end of
    // the daily window. After a start at 99 h these are 104:01 and 103:01, so the interval
    // decides; after one at 80 h they are 85:01 and 103:01, so the window does. A start before the
    // previous cycle (75 h against 76 h) gives no slot, and one dated ahead of now does not push
    // the slot back.
    const Case cases[] = {
        {"a start in this cycle", v + kHour, v + 2 * kHour, v + kHour, v + kHour + kInterval},
        {"a start yesterday", v - 20 * kHour, v + kHour, v, v + kWindow},
        {"a start an hour before (the set time moved) runs its interval", v - kHour, v + kHour, v,
         v - kHour + kInterval},
        {"no start yesterday", v - 25 * kHour, v + 5 * kHour, std::nullopt, std::nullopt},
        {"a start dated ahead", v + 30 * kHour, v + 5 * kHour, v, v + kWindow},
    };
    for (const Case& c : cases) {
        const auto slot = repeat_slot_time(cycle, c.last, kInterval, c.now);
        ASSERT_EQ(slot.has_value(), c.base.has_value()) << c.what;
        if (!slot) continue;
        EXPECT_EQ(slot->base, *c.base) << c.what;
        EXPECT_EQ(slot->earliest, *c.earliest) << c.what;
    }
}

TEST(RetrySelection, TakesTheListedTargetsTheSettingsStillHold) {
    AutoStartSettings settings;
    settings.targets = {claude_code, codex, antigravity_gemini};
    settings.account_targets = {{"codex-2", codex}, {"claude-3", claude_code}};
    const auto all = retry_selection(settings, {}, {});
    EXPECT_EQ(all.targets, settings.targets);
    EXPECT_EQ(all.accounts, settings.account_targets);

    const auto some = retry_selection(settings, {antigravity_gemini, antigravity_claude, codex},
                                      {"claude-3", "claude-4"});
    // The result follows the order of the settings, not of the list asked for, and drops what the
    // settings do not hold.
    EXPECT_EQ(some.targets, (std::vector{codex, antigravity_gemini}));
    EXPECT_EQ(some.accounts, (std::vector<AccountTarget>{{"claude-3", claude_code}}));
    // A list that matches nothing in the settings selects nothing; only empty lists stand for
    // everything.
    EXPECT_TRUE(retry_selection(settings, {antigravity_claude}, {}).empty());
}

TEST(RunClassification, CountsAndRetriesFollowWhatFailedAndWhy) {
    struct Case {
        std::vector<TargetResult> results;
        bool start;
        std::uint32_t attempts_after_one;
        std::vector<WakeTarget> retry;
        std::vector<std::string> retry_accounts;
    };
    const auto account = [](WakeTarget target, WakeOutcome outcome, const char* id) {
        return make_result(target, outcome, std::nullopt, std::nullopt, std::nullopt, id);
    };
    // not_ready neither spoils a start nor asks for a retry: ok with not_ready counts, ok with
    // exit does not. Where both targets are not_ready the count goes from 1 straight to 3. In the
    // last row claude_code comes before antigravity_claude in the retry list, though the results
    // name them the other way round.
    const Case cases[] = {
        {{make_result(claude_code, ok), make_result(codex, not_ready)}, true, 3, {}, {}},
        {{make_result(claude_code, ok), make_result(codex, exit, 1)}, false, 2, {codex}, {}},
        {{make_result(claude_code, not_ready), make_result(codex, not_ready)}, false, 3, {}, {}},
        // Everything failed: the previous lists stay (here: retry everything).
        {{make_result(claude_code, timeout), make_result(codex, no_start)}, false, 2, {}, {}},
        {{}, false, 2, {}, {}},
        {{make_result(codex, ok), make_result(antigravity_claude, timeout),
          make_result(claude_code, exit), account(codex, exit, "codex-3"),
          account(claude_code, not_ready, "claude-4"), account(claude_code, exit, "claude-2")},
         false,
         2,
         {claude_code, antigravity_claude},
         {"claude-2", "codex-3"}},
    };
    for (const Case& c : cases) {
        const std::string label = target_results_json(c.results);
        EXPECT_EQ(run_counts_as_start(c.results), c.start) << label;
        if (c.start) continue;
        EXPECT_EQ(attempts_after_run(c.results, 1), c.attempts_after_one) << label;
        const auto [retry, accounts] = retry_lists_after_run(c.results, {}, {});
        EXPECT_EQ(retry, c.retry) << label;
        EXPECT_EQ(accounts, c.retry_accounts) << label;
    }
    const std::vector failed_all = {make_result(codex, exit, 1)};
    EXPECT_EQ(retry_lists_after_run(failed_all, {codex}, {"codex-2"}).second,
              std::vector<std::string>{"codex-2"});
    // The count stays at its largest value; wrapping to 0 would make the slot look untried.
    EXPECT_EQ(attempts_after_run(failed_all, UINT32_MAX), UINT32_MAX);
}

TEST(RecordRun, AStartClearsTheSlotsAttemptsAndAFailureCountsThem) {
    AutoStartState state;
    StartSlot daily;
    daily.date = "2026-03-02";
    record_run(state, daily, {make_result(codex, exit, 1)}, 1000);
    ASSERT_TRUE(state.daily);
    EXPECT_EQ(*state.daily, (DailyAttempts{"2026-03-02", {1, 1000, {}, {}}}));
    EXPECT_EQ(state.last, (LastRun{1000, {make_result(codex, exit, 1)}, false, true}));
    EXPECT_EQ(state.last_start_ms, 0);

    daily.attempts_before = 1;
    record_run(state, daily, {make_result(claude_code, ok), make_result(codex, exit, 1)}, 2000);
    EXPECT_EQ(*state.daily, (DailyAttempts{"2026-03-02", {2, 2000, {codex}, {}}}));
    // The slot still says one attempt came before it, yet the count goes on from the 2 in the
    // state. Everything in this run failed, so the earlier retry list stays.
    record_run(state, daily, {make_result(codex, timeout)}, 3000);
    EXPECT_EQ(*state.daily, (DailyAttempts{"2026-03-02", {3, 3000, {codex}, {}}}));
    EXPECT_FALSE(state.last->retry);

    StartSlot repeat;
    repeat.kind = StartSlot::Kind::repeat;
    repeat.base = 500;
    record_run(state, repeat, {make_result(codex, ok)}, 4000);
    EXPECT_EQ(state.last_start_ms, 4000);
    EXPECT_EQ(state.last_run_date, "");  // a repeat start sets no date
    EXPECT_FALSE(state.repeat);
    EXPECT_TRUE(state.daily);
    EXPECT_TRUE(state.last->counted);

    record_run(state, daily, {make_result(codex, ok)}, 5000);
    EXPECT_EQ(state.last_run_date, "2026-03-02");
    EXPECT_FALSE(state.daily);
    EXPECT_EQ(repeat.text(), "repeat:500:0");
    EXPECT_EQ(daily.text(), "daily:2026-03-02:1");
}

}  // namespace
}  // namespace gw
