/*
 * Drives the scheduler through whole checks: a test writes settings, installs small shell scripts
 * as the tools, moves a fake clock and calls check_once(). What happened is then read from the
 * outside: the calls the scripts noted, the state and slot files, the poll log, the events and the
 * reports. State on disk carries over from check to check, so the order of the clock steps within
 * a test matters. Most of the cases concern starting a slot no more than once: across clock
 * changes, failures, a second scheduler on the same folder, and damaged or unwritable files.
 */
#include "providers/wake/autostart_scheduler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/bridge.hpp"
#include "providers/wake/autostart_store.hpp"
#include "providers/wake/autostart_view.hpp"
#include "scoped_env.hpp"
#include "start_fixture.hpp"

namespace gw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Goes through the UTC calendar alone, so expected instants do not depend on the time zone a test
// pins.
std::int64_t utc_ms(int year, unsigned month, unsigned day, int hour, int minute, int second = 0) {
    using namespace std::chrono;
    const sys_days date =
        year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    return duration_cast<milliseconds>(
               (date + hours{hour} + minutes{minute} + seconds{second}).time_since_epoch())
        .count();
}

// New York keeps summer time (UTC-4) in June; 2026-03-08 02:00 jumps to 03:00 and 2026-11-01
// 02:00 goes back to 01:00.
std::int64_t june_local_ms(unsigned day, int hour, int minute, int second = 0) {
    // The hour may pass 23, because it is added as a duration: 22:03 on the 10th becomes 26:03,
    // which is 02:03 UTC on the 11th.
    return utc_ms(2026, 6, day, hour + 4, minute, second);
}

// Waits until `done` holds, for a long while at most, without counting on any timing.
bool eventually(const std::function<bool()>& done) {
    // At most 2000 waits of 10 ms, about 20 seconds. The condition is asked once more after the
    // loop, so it has to stay true once it has become true.
    for (int i = 0; i < 2000 && !done(); ++i)
        std::this_thread::sleep_for(10ms);
    return done();
}

// Holds one scheduler and all that it works on. The order of the members matters: the scheduler is
// declared last, so the sources, the clock and the fields its callbacks read exist before it is
// built and are still there while it is destroyed.
class AutoStartSchedulerTest : public ::testing::Test {
  protected:
    AutoStartSchedulerTest() : sources_(home.sources()), scheduler(services()) {
        // Some tests run checks on a second thread, so events are added under the lock that
        // events() takes to copy them.
        set_event_sink([this](const std::string& name, const std::string& payload) {
            std::lock_guard lock(events_mutex_);
            events_.emplace_back(name, payload);
        });
    }
    // The sink captures this fixture, so it has to be taken away before the members it writes to
    // are gone.
    ~AutoStartSchedulerTest() override { set_event_sink(nullptr); }

    AutoStartServices services() {
        // The callbacks read the fixture's fields when they are called, so a test can change demo
        // or antigravity_installed between two checks. A second scheduler built from this shares
        // the clock, the sources and the data folder.
        return {.sources = &sources_,
                .clock = &clock,
                .data_dir = [this] { return home.data_dir(); },
                .demo_mode = [this] { return demo; },
                .detect_antigravity = [this] { return antigravity_installed; },
                .kick_refresh = [this] { ++refreshes; },
                .report =
                    [this](std::string_view tag, std::string_view text) {
                        reports.push_back(std::string(tag) + ": " + std::string(text));
                    },
                .period = 20s};
    }

    void auto_start(json settings) {
        settings["on"] = true;
        home.write_settings({{"autoStart", settings}});
    }

    void claude_ready(const std::string& body = "exit 0\n") {
        home.claude_cli = home.install_tool("claude", body);
        home.claude_reading = true;
    }

    void codex_ready(const std::string& body) {
        home.codex_cli = home.install_tool("codex", body);
        home.write_cache("codex", test::five_hour_codex_reading());
    }

    // Sets the wall clock and makes one check.
    void check_at(std::int64_t wall_ms) {
        clock.set_wall_ms(wall_ms);
        // A failed ASSERT here leaves only this helper, not the test. check_once() gives false in
        // demo mode, so a test of that mode has to call it directly.
        ASSERT_TRUE(scheduler.check_once());
    }

    // Read from disk each time, so a test sees what was really saved rather than what the
    // scheduler has in memory.
    AutoStartState state() const { return autostart_state_load(home.data_dir()); }
    // When the auto-start block of the panel says the next start will be, asked at `now`.
    json view_next(std::int64_t now) {
        return autostart_view(sources_, home.data_dir(), now)["next"];
    }
    std::string slot_file() const {
        return home
            .read(std::filesystem::relative(home.data_dir() / kAutoStartSlotFile, home.path()))
            .value_or("");
    }
    std::size_t log_count(const std::string& text) const {
        const std::string log = home.poll_log_text();
        std::size_t count = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++count;
        return count;
    }

    using Events = std::vector<std::pair<std::string, std::string>>;
    Events events() {
        std::lock_guard lock(events_mutex_);
        return events_;
    }

    test::ScopedTimeZone zone{"America/New_York"};
    test::StartHome home;
    FakeClock clock{june_local_ms(10, 6, 0)};
    bool demo = false;
    bool antigravity_installed = false;
    int refreshes = 0;
    std::vector<std::string> reports;

  private:
    StartSources sources_;
    std::mutex events_mutex_;
    Events events_;

  protected:
    AutoStartScheduler scheduler;
};

TEST_F(AutoStartSchedulerTest, StartsOnceAtTheSetTimeOnAnOrdinaryDay) {
    claude_ready();
    auto_start({{"time", "7:00"}, {"targets", {"claudeCode"}}});

    check_at(june_local_ms(10, 6, 59, 40));
    EXPECT_TRUE(home.calls("claude").empty());
    check_at(june_local_ms(10, 7, 0, 5));
    EXPECT_EQ(home.calls("claude").size(), 1U);
    check_at(june_local_ms(10, 7, 0, 25));
    check_at(june_local_ms(10, 9, 59));
    EXPECT_EQ(home.calls("claude").size(), 1U);

    const AutoStartState after = state();
    EXPECT_EQ(after.last_run_date, "2026-06-10");
    EXPECT_EQ(after.last_start_ms, june_local_ms(10, 7, 0, 5));
    ASSERT_TRUE(after.last);
    EXPECT_TRUE(after.last->counted);
    EXPECT_FALSE(after.daily);
    // The slot text ends in the number of attempts made before this one, 0 for a first try.
    EXPECT_EQ(slot_file(), R"({"at":)" + std::to_string(june_local_ms(10, 7, 0, 5)) +
                               R"(,"slot":"daily:2026-06-10:0"})");
    EXPECT_EQ(log_count(R"(autostart slot=daily:2026-06-10:0 results=)"
                        R"([{"target":"claudeCode","outcome":"ok"}])"),
              1U);
    EXPECT_EQ(events(), (Events{{"autostart", "null"}}));
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(reports.empty());

    check_at(june_local_ms(11, 7, 0, 5));
    EXPECT_EQ(home.calls("claude").size(), 2U);
}

// The database's zone and the rule TZ writes for it skip the same hour.
class AutoStartSpringForwardTest : public AutoStartSchedulerTest,
                                   public ::testing::WithParamInterface<const char*> {
  protected:
    // Built after the zone of the base fixture, so this is the one in force while the test runs.
    test::ScopedTimeZone zone_of_day{GetParam()};
};

TEST_P(AutoStartSpringForwardTest, ASetTimeInTheSkippedHourStartsOnceWhenTheClocksPassIt) {
    claude_ready();
    auto_start({{"time", "02:30"}, {"targets", {"claudeCode"}}});
    // 01:30 EST to 05:00 EDT every five minutes; local 02:00 to 02:59 never shows.
    for (std::int64_t ms = utc_ms(2026, 3, 8, 6, 30); ms <= utc_ms(2026, 3, 8, 9, 0);
         ms += 5 * 60'000)
        check_at(ms);
    // 02:30 plus three hours reaches past the last check at 05:00, so the checks from 03:00 on all
    // fall in the open window, and only the first may start anything.
    EXPECT_EQ(home.calls("claude").size(), 1U);
    EXPECT_EQ(state().last_run_date, "2026-03-08");
    // The first check once the clocks have passed 02:30, as in the view.
    EXPECT_EQ(state().last_start_ms, utc_ms(2026, 3, 8, 7, 0));  // 03:00 EDT
}

// The second value spells the rule out: M3.2.0 is the second Sunday of March and M11.1.0 the first
// of November, which in 2026 are the 8th and the 1st.
INSTANTIATE_TEST_SUITE_P(ZoneAndRule, AutoStartSpringForwardTest,
                         ::testing::Values("America/New_York", "EST5EDT,M3.2.0,M11.1.0"));

TEST_F(AutoStartSchedulerTest, ASetTimeInTheFallBackOverlapStartsOnce) {
    claude_ready();
    auto_start({{"time", "01:30"}, {"targets", {"claudeCode"}}});
    // 00:00 EDT to 05:00 EST every five minutes; local 01:00 to 01:59 shows twice.
    for (std::int64_t ms = utc_ms(2026, 11, 1, 4, 0); ms <= utc_ms(2026, 11, 1, 10, 0);
         ms += 5 * 60'000)
        check_at(ms);
    // The second 01:30 comes at 06:30 UTC, an hour after the first and inside the same window; it
    // must not count as a new slot.
    EXPECT_EQ(home.calls("claude").size(), 1U);
    EXPECT_EQ(state().last_start_ms, utc_ms(2026, 11, 1, 5, 30));  // the first 01:30
}

// The days the clocks change, north and south, with a set time that the change skips or
// repeats, and the instant that set time stands for that day: a skipped time when the clocks
// pass it, a repeated one at its first occurrence.
struct ClockChangeDay {
    const char* zone;
    const char* time;
    std::int64_t day_before_start;  // the set time on the day before
    std::int64_t start;             // the set time on the day of the change
};
// Sydney is ten or eleven hours ahead of UTC, so its instants carry the UTC date before the local
// one: the clocks jump there on 4 October at 02:00 local time, which is 16:00 UTC on the 3rd. A
// skipped 02:30 stands for that jump, so the start comes half an hour less than a day after the
// one before.
const ClockChangeDay kClockChangeDays[] = {
    {"America/New_York", "02:30", utc_ms(2026, 3, 7, 7, 30), utc_ms(2026, 3, 8, 7, 0)},
    {"America/New_York", "01:30", utc_ms(2026, 10, 31, 5, 30), utc_ms(2026, 11, 1, 5, 30)},
    {"Europe/Berlin", "02:30", utc_ms(2026, 3, 28, 1, 30), utc_ms(2026, 3, 29, 1, 0)},
    {"Europe/Berlin", "02:30", utc_ms(2026, 10, 24, 0, 30), utc_ms(2026, 10, 25, 0, 30)},
    {"Australia/Sydney", "02:30", utc_ms(2026, 10, 2, 16, 30), utc_ms(2026, 10, 3, 16, 0)},
    {"Australia/Sydney", "02:30", utc_ms(2026, 4, 3, 15, 30), utc_ms(2026, 4, 4, 15, 30)},
};

TEST_F(AutoStartSchedulerTest, OnTheDaysClocksChangeThePlanIsWhatRunsAndRepeatsKeepTheirInterval) {
    constexpr std::int64_t kInterval = 301 * 60'000;
    // The set times of both days lie whole quarters of an hour apart, so the steps land exactly on
    // each of them. A repeat start, due after 5:01, is met at the next step, 5:15.
    constexpr std::int64_t kStep = 15 * 60'000;
    claude_ready();
    for (const ClockChangeDay& day : kClockChangeDays) {
        SCOPED_TRACE(std::string(day.zone) + " " + std::to_string(day.start));
        const test::ScopedTimeZone zone_of_day{day.zone};
        // Each row begins without a past. The rows are not in order of time, so a state left by an
        // autumn row would be dated ahead of the spring row after it.
        std::filesystem::remove(home.data_dir() / kAutoStartStateFile);
        std::filesystem::remove(home.data_dir() / kAutoStartSlotFile);
        auto_start({{"time", day.time},
                    {"repeat", true},
                    {"interval", "5:01"},
                    {"targets", {"claudeCode"}}});
        std::vector<std::int64_t> starts;
        for (std::int64_t now = day.day_before_start - 60 * 60'000;
             now <= day.start + 26 * 3'600'000LL; now += kStep) {
            // Has to be asked before the check, since a start changes the state the plan is made
            // from.
            const json next = view_next(now);
            check_at(now);
            const bool started = state().last_start_ms == now;
            if (started) starts.push_back(now);
            // The plan says "now" exactly when the scheduler starts, and a later time otherwise.
            ASSERT_EQ(next.get<std::int64_t>() <= now, started) << now << " next " << next;
            // Two hours before the set time no repeat start may be planned any more: it would come
            // closer to the daily start than the interval allows.
            if (now == day.start - 2 * 3'600'000LL) {
                EXPECT_EQ(next, day.start);
            }
        }
        EXPECT_NE(std::ranges::find(starts, day.day_before_start), starts.end());
        EXPECT_NE(std::ranges::find(starts, day.start), starts.end());
        for (std::size_t i = 1; i < starts.size(); ++i)
            EXPECT_GE(starts[i] - starts[i - 1], kInterval) << starts[i];
        // Keeps the comparison of gaps above from passing merely because hardly anything started.
        EXPECT_GE(starts.size(), 6U);
    }
}

TEST_F(AutoStartSchedulerTest, StartsOnWakingInsideTheWindowAndNotAgainWhenTheClockJumps) {
    claude_ready();
    auto_start({{"time", "07:00"}, {"targets", {"claudeCode"}}});
    check_at(june_local_ms(10, 6, 0));
    check_at(june_local_ms(10, 9, 30));  // slept through 07:00
    EXPECT_EQ(home.calls("claude").size(), 1U);
    // The window of the 10th is over by now, and the next two checks go back into it. The date
    // already served prevents both a second start and a line about a missed day.
    check_at(june_local_ms(10, 15, 0));  // forward by hours
    check_at(june_local_ms(10, 8, 0));   // back by hours
    check_at(june_local_ms(10, 7, 0));
    EXPECT_EQ(home.calls("claude").size(), 1U);
    EXPECT_EQ(log_count("daily slot 2026-06-10 passed without a start"), 0U);
}

TEST_F(AutoStartSchedulerTest, ADaySleptThroughIsLoggedOnce) {
    claude_ready();
    auto_start({{"time", "07:00"}, {"targets", {"claudeCode"}}});
    // The first minute after the window, which runs from 07:00 to 10:00 inclusive; no check came
    // while it was open.
    check_at(june_local_ms(10, 10, 1));
    check_at(june_local_ms(10, 12, 0));
    EXPECT_TRUE(home.calls("claude").empty());
    EXPECT_EQ(log_count("autostart daily slot 2026-06-10 passed without a start attempts=0"), 1U);
}

TEST_F(AutoStartSchedulerTest, AFailedStartIsTriedAgainAfterHalfAnHourAtMostThreeTimes) {
    claude_ready("echo boom >&2\nexit 1\n");
    auto_start({{"time", "07:00"}, {"targets", {"claudeCode"}}});
    // Each retry waits 30 minutes from the attempt before it: 07:00, 07:30, 08:00. At 08:30 the
    // pause is over and the window still open, but three attempts have been made.
    const struct {
        int hour, minute;
        std::size_t calls;
    } steps[] = {{7, 0, 1}, {7, 29, 1}, {7, 30, 2}, {7, 59, 2}, {8, 0, 3}, {8, 30, 3}, {10, 0, 3}};
    for (const auto& step : steps) {
        check_at(june_local_ms(10, step.hour, step.minute));
        EXPECT_EQ(home.calls("claude").size(), step.calls) << step.hour << ":" << step.minute;
    }
    const AutoStartState after = state();
    ASSERT_TRUE(after.daily);
    EXPECT_EQ(after.daily->attempts.count, 3U);
    EXPECT_FALSE(after.last->retry);
    EXPECT_EQ(after.last_run_date, "");
    for (const char* slot : {"daily:2026-06-10:0", "daily:2026-06-10:1", "daily:2026-06-10:2"})
        EXPECT_EQ(log_count(std::string("autostart slot=") + slot + " results="), 1U) << slot;
    EXPECT_TRUE(reports.empty());  // a tool's failure is not the scheduler's
    check_at(june_local_ms(10, 10, 1));
    EXPECT_EQ(log_count("autostart daily slot 2026-06-10 passed without a start attempts=3"), 1U);
}

TEST_F(AutoStartSchedulerTest, AToolThatHangsIsStoppedAndTriedAgainOnlyAfterThePause) {
    claude_ready("sleep 600\n");
    auto_start({{"time", "07:00"}, {"targets", {"claudeCode"}}});
    // Long enough for a loaded machine to start the fake and let it note its call.
    home.limits.run = 2s;
    // Taken after the limit was lowered and given to a scheduler of its own; the fixture's
    // scheduler keeps the sources it was built with.
    const StartSources short_limits = home.sources();
    AutoStartServices with_short_limits = services();
    with_short_limits.sources = &short_limits;
    AutoStartScheduler impatient(with_short_limits);
    // Only minutes 0 and 30 start the tool. The checks between them fall into the half-hour pause,
    // which a timeout brings just as a failed exit does.
    for (const int minute : {0, 1, 2, 29, 30}) {
        clock.set_wall_ms(june_local_ms(10, 7, minute));
        ASSERT_TRUE(impatient.check_once());
    }
    EXPECT_EQ(home.calls("claude").size(), 2U);
    const AutoStartState after = state();
    ASSERT_TRUE(after.last);
    EXPECT_EQ(after.last->results,
              std::vector{test::make_result(WakeTarget::claude_code, WakeOutcome::timeout)});
    EXPECT_EQ(after.daily->attempts.count, 2U);
}

TEST_F(AutoStartSchedulerTest, OnlyWhatFailedIsTriedAgain) {
    claude_ready();
    // Fails on its first call and leaves a marker file, which makes later calls succeed.
    codex_ready("[ -f \"$HOME/codex-failed\" ] && exit 0\ntouch \"$HOME/codex-failed\"\nexit 1\n");
    auto_start({{"time", "07:00"}, {"targets", {"codex", "claudeCode"}}});
    check_at(june_local_ms(10, 7, 0));
    ASSERT_TRUE(state().daily);
    EXPECT_EQ(state().daily->attempts.retry, std::vector{WakeTarget::codex});
    check_at(june_local_ms(10, 7, 30));
    EXPECT_EQ(home.calls("claude").size(), 1U);
    EXPECT_EQ(home.calls("codex").size(), 2U);
    // The second run held codex alone, and its success is enough to mark the whole day as served.
    EXPECT_EQ(state().last_run_date, "2026-06-10");
    EXPECT_FALSE(state().daily);
}

TEST_F(AutoStartSchedulerTest, RepeatStartsFollowTheIntervalUntilTheNextDailyStart) {
    claude_ready();
    auto_start(
        {{"time", "07:00"}, {"repeat", true}, {"interval", "5:01"}, {"targets", {"claudeCode"}}});
    // Each repeat counts from the start before it: 07:00 + 5:01 = 12:01, then 17:02 and 22:03. The
    // next would be 03:04, but nothing starts then: only 3:56 would be left before the daily start
    // at 07:00, less than the interval.
    const struct {
        unsigned day;
        int hour, minute;
        std::size_t calls;
    } steps[] = {
        {10, 7, 0, 1},  {10, 12, 0, 1}, {10, 12, 1, 2}, {10, 17, 1, 2}, {10, 17, 2, 3},
        {10, 22, 3, 4}, {11, 3, 4, 4},  {11, 6, 59, 4}, {11, 7, 0, 5},
    };
    for (const auto& step : steps) {
        check_at(june_local_ms(step.day, step.hour, step.minute));
        EXPECT_EQ(home.calls("claude").size(), step.calls)
            << step.day << " " << step.hour << ":" << step.minute;
    }
    EXPECT_EQ(log_count("autostart slot=repeat:" + std::to_string(june_local_ms(10, 7, 0)) + ":0"),
              1U);
    EXPECT_EQ(log_count("autostart slot=daily:2026-06-11:0"), 1U);
}

TEST_F(AutoStartSchedulerTest, AFailedRepeatStartIsTriedAgain) {
    claude_ready("exit 3\n");
    auto_start(
        {{"time", "07:00"}, {"repeat", true}, {"interval", "5:00"}, {"targets", {"claudeCode"}}});
    // Written by hand as if the daily start had succeeded at 07:00, which makes the first repeat
    // due at 12:00.
    AutoStartState started;
    started.last_run_date = "2026-06-10";
    started.last_start_ms = june_local_ms(10, 7, 0);
    // Saving gives back an error, so false means that it worked.
    ASSERT_FALSE(autostart_state_save(home.data_dir(), started));

    check_at(june_local_ms(10, 12, 0));
    check_at(june_local_ms(10, 12, 29));
    check_at(june_local_ms(10, 12, 30));
    EXPECT_EQ(home.calls("claude").size(), 2U);
    const auto after = state();
    ASSERT_TRUE(after.repeat);
    EXPECT_EQ(after.repeat->base, june_local_ms(10, 7, 0));
    EXPECT_EQ(after.repeat->attempts.count, 2U);
    // A failed repeat does not move the last start; the retry still belongs to the slot counted
    // from 07:00.
    EXPECT_EQ(after.last_start_ms, june_local_ms(10, 7, 0));
}

TEST_F(AutoStartSchedulerTest, TwoProgramsSharingADataFolderRunASlotOnce) {
    // The tool waits until the test lets it end, so the other program checks mid-run.
    claude_ready("while [ ! -f \"$HOME/go\" ]; do sleep 0.02; done\n");
    auto_start({{"time", "07:00"}, {"targets", {"claudeCode"}}});
    AutoStartScheduler other(services());
    clock.set_wall_ms(june_local_ms(10, 7, 0, 5));

    // The async policy puts the check on a thread of its own at once; a deferred one would not
    // begin before get().
    auto first = std::async(std::launch::async, [this] { return scheduler.check_once(); });
    ASSERT_TRUE(eventually([this] { return home.calls("claude").size() == 1; }));
    // Finding the slot taken by another program is an ordinary check, so the result is still true.
    EXPECT_TRUE(other.check_once());
    home.write("go", "");
    EXPECT_TRUE(first.get());
    EXPECT_EQ(home.calls("claude").size(), 1U);
    EXPECT_EQ(state().last_run_date, "2026-06-10");
}

TEST_F(AutoStartSchedulerTest, AFailingDiskCannotMakeItStartAgainAndAgain) {
    claude_ready();
    auto_start({{"time", "07:00"}, {"targets", {"claudeCode"}}});
    // Folders stand where the two files belong, so neither can be written and the start cannot be
    // remembered in them. The later checks must still start nothing, and the failure is reported
    // once rather than at each check.
    std::filesystem::create_directories(home.data_dir() / kAutoStartStateFile);
    std::filesystem::create_directories(home.data_dir() / kAutoStartSlotFile);
    for (int second : {0, 20, 40})
        check_at(june_local_ms(10, 7, 0, second));
    EXPECT_EQ(home.calls("claude").size(), 1U);
    ASSERT_EQ(reports.size(), 1U);
    EXPECT_TRUE(reports[0].starts_with("autostart-state: ")) << reports[0];
}

TEST_F(AutoStartSchedulerTest, AStateFromTheFutureStartsNothingTwiceAndTheMissedDayIsLogged) {
    claude_ready();
    auto_start({{"time", "07:00"}, {"targets", {"claudeCode"}}});
    AutoStartState future;
    future.last_start_ms = june_local_ms(20, 7, 0);
    // One attempt is on record for the 10th, dated ten days ahead. The pause before a retry counts
    // from that moment, so it does not end while the window is open.
    future.daily = DailyAttempts{"2026-06-10", {1, june_local_ms(20, 7, 0), {}, {}}};
    ASSERT_FALSE(autostart_state_save(home.data_dir(), future));
    for (int hour : {7, 8, 9, 10})
        check_at(june_local_ms(10, hour, 0));
    EXPECT_TRUE(home.calls("claude").empty());
    check_at(june_local_ms(10, 10, 1));
    EXPECT_EQ(log_count("autostart daily slot 2026-06-10 passed without a start attempts=1"), 1U);
    check_at(june_local_ms(11, 7, 0));  // the next day starts as usual
    EXPECT_EQ(home.calls("claude").size(), 1U);
}

TEST_F(AutoStartSchedulerTest, ADamagedStateIsSetAsideAndLoggedBeforeAnythingStarts) {
    claude_ready();
    auto_start({{"time", "07:00"}, {"targets", {"claudeCode"}}});
    // The date alone would say that the day is served, but lastStartMs is not a number. The state
    // is dropped as a whole, so the start at 07:00 does take place.
    const std::string damaged = R"({"lastRunDate":"2026-06-10","lastStartMs":"soon"})";
    home.write(std::filesystem::relative(home.data_dir() / kAutoStartStateFile, home.path()),
               damaged);
    check_at(june_local_ms(10, 7, 0));
    EXPECT_EQ(home.read(std::filesystem::relative(home.data_dir() / "autostart-state.json.bad",
                                                  home.path())),
              damaged);
    const std::string log = home.poll_log_text();
    const auto set_aside =
        log.find("autostart-state.json was not readable; kept as autostart-state.json.bad");
    ASSERT_NE(set_aside, std::string::npos) << log;
    EXPECT_LT(set_aside, log.find("autostart slot=daily:2026-06-10:0")) << log;
    EXPECT_EQ(log_count("was not readable"), 1U);
    EXPECT_EQ(state().last_run_date, "2026-06-10");
}

TEST_F(AutoStartSchedulerTest, AntigravityIsRemindedOfOnceADayWhereItMayNotBeStarted) {
    claude_ready();
    // The tool is installed although the mode is only to remind, so the lack of calls below comes
    // from the mode and not from a missing tool.
    home.agy_cli = home.install_tool("agy", "exit 0\n");
    auto_start({{"time", "07:00"},
                {"agyMode", "remind"},
                {"targets", {"antigravityGemini", "claudeCode"}}});

    check_at(june_local_ms(10, 7, 0));  // Antigravity not on the computer: nothing recorded
    EXPECT_EQ(home.calls("claude").size(), 1U);
    EXPECT_EQ(state().last_remind_date, "");
    antigravity_installed = true;
    check_at(june_local_ms(10, 7, 0, 20));
    check_at(june_local_ms(10, 7, 0, 40));
    EXPECT_EQ(events(),
              (Events{{"autostart", "null"}, {"autostart-remind", R"({"time":"07:00"})"}}));
    EXPECT_EQ(state().last_remind_date, "2026-06-10");
    EXPECT_EQ(log_count("autostart remind antigravity"), 1U);
    EXPECT_TRUE(home.calls("agy").empty());

    // Once the user lets the program start it, it is started instead of reminded of.
    auto_start({{"time", "07:00"},
                {"agyMode", "auto"},
                {"agyConsent", true},
                {"targets", {"antigravityGemini"}}});
    check_at(june_local_ms(11, 7, 0));
    EXPECT_EQ(home.calls("agy").size(), 2U);  // the model listing, then the start
    EXPECT_EQ(state().last_remind_date, "2026-06-10");
    EXPECT_EQ(events().back().first, "autostart");
}

TEST_F(AutoStartSchedulerTest, NothingRunsWhileOffOrWhileTheSampleDataIsShown) {
    claude_ready();
    // With Antigravity present, a reminder could come; its absence shows that the switch holds
    // back reminders as well as starts.
    antigravity_installed = true;
    home.write_settings({{"autoStart",
                          {{"on", false},
                           {"repeat", true},
                           {"time", "07:00"},
                           {"targets", {"claudeCode", "antigravityClaude"}}}}});
    check_at(june_local_ms(10, 7, 0));
    auto_start({{"time", "07:00"}, {"targets", {"claudeCode"}}});
    demo = true;
    // Not check_at(), which expects true: in demo mode a check gives false.
    clock.set_wall_ms(june_local_ms(10, 7, 1));
    EXPECT_FALSE(scheduler.check_once());
    EXPECT_TRUE(home.calls("claude").empty());
    EXPECT_TRUE(events().empty());
    EXPECT_FALSE(std::filesystem::exists(home.data_dir() / kAutoStartStateFile));
}

TEST_F(AutoStartSchedulerTest, TheLoopChecksOncePerPeriod) {
    claude_ready();
    auto_start({{"time", "07:00"}, {"targets", {"claudeCode"}}});
    // Ten seconds before the set time, so the loop's first check is too early and a later one has
    // to make the start.
    clock.set_wall_ms(june_local_ms(10, 6, 59, 50));
    // Leaving the test asks the thread to stop and joins it, before the fixture and its scheduler
    // are destroyed.
    std::jthread loop([this](std::stop_token stop) { scheduler.run_loop(stop); });
    // Each step passes the deadline of a wait that has begun, whenever the loop began it.
    EXPECT_TRUE(eventually([this] {
        clock.advance(20s);
        return !events().empty();
    }));
    EXPECT_EQ(home.calls("claude").size(), 1U);
}

}  // namespace
}  // namespace gw
