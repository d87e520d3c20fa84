/*
 * Checks the timing rules for reading Claude usage with plain values and a fake clock, without an
 * engine. A reading is reduced to the smallest percentage left, that percentage picks an interval,
 * and the interval is weighed together with the backoff after failures. The last test puts the
 * same limits to claude_read_due, which takes a reading, its time, the last attempt and the
 * failure count. Ages come from wall-clock milliseconds, attempts from the monotonic clock.
 */
#include "refresh/claude_schedule.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace gw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(ClaudePercentLeft, TakesTheSmallestLeftOfAllLines) {
    // The model line decides here: 100 - 95 leaves 5, against 20 and 70 for the other two. The
    // bare string among the models has to be skipped without spoiling the rest.
    const json reading = {{"fiveHour", {{"used_percentage", 80.0}}},
                          {"sevenDay", {{"used_percentage", 30}}},
                          {"models", {{{"name", "Opus"}, {"used_percentage", 95.0}}, "odd"}}};
    EXPECT_EQ(claude_percent_left(reading), 5.0);
    EXPECT_EQ(claude_percent_left(json{{"sevenDay", {{"used_percentage", 104.5}}}}), -4.5)
        << "not clamped";
    // No entry holds a numeric percentage where one is looked for, so the answer must be empty and
    // not 0, which would read as an exhausted account.
    for (const json& none : {json{{"fiveHour", {{"used_percentage", "80"}}}},
                             json{{"fiveHour", {{"resets_at", 1}}}, {"models", json::array()}},
                             json{{"fiveHour", 80}}, json::array({1}), json()})
        EXPECT_FALSE(claude_percent_left(none)) << none;
}

TEST(ClaudeReadInterval, ShortensAsLessIsLeft) {
    // Each limit belongs to the longer interval: exactly 5.0 left gives 5 minutes, not 3, and
    // exactly 20.0 gives 15, not 5. An unknown percentage gets the longest one.
    EXPECT_EQ(claude_read_interval_ms(4.99), 180'000u);
    EXPECT_EQ(claude_read_interval_ms(5.0), 300'000u);
    EXPECT_EQ(claude_read_interval_ms(19.9), 300'000u);
    EXPECT_EQ(claude_read_interval_ms(20.0), 900'000u);
    EXPECT_EQ(claude_read_interval_ms(std::nullopt), 900'000u);
}

TEST(RetryDue, WaitsForTheIntervalThenForTheBackoffOfTheFailures) {
    struct Case {
        std::int64_t since_good;
        std::optional<std::int64_t> since_attempt;
        std::uint32_t failures;
        bool due;
    };
    // The cases aged 400 s are past this interval, so the backoff alone decides them: 60 s after
    // one failure, 120 s after two. Three failures still wait at 299'999 ms, so the steps are not
    // a plain doubling, which would give 240 s.
    constexpr std::uint64_t kInterval = 300'000;
    const Case cases[] = {
        {300'000, std::nullopt, 0, false},  // exactly the interval: not yet
        {300'001, std::nullopt, 0, true},   // never attempted: as soon as the interval passed
        {400'000, 0, 0, true},
        {400'000, 59'999, 1, false},
        {400'000, 60'000, 1, true},
        {400'000, 119'999, 2, false},
        {400'000, 120'000, 2, true},
        {400'000, 299'999, 3, false},
        {400'000, 899'999, 7, false},
        {400'000, 900'000, 7, true},
        {-61'000, std::nullopt, 0, true},  // the clock moved back more than a minute
        {-61'000, 10'000, 1, false},       // ... still subject to the backoff
        {-60'000, std::nullopt, 0, false},
        {10'000, std::nullopt, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(retry_due(c.since_good, c.since_attempt, c.failures, kInterval), c.due)
            << c.since_good << " " << c.since_attempt.value_or(-1) << " " << c.failures;
}

TEST(ClaudeReadDue, AccountsAreReadSoonerTheLessTheyHaveLeft) {
    const FakeClock clock;
    const std::int64_t now = clock.now_ms();
    // Builds a reading with a single line: 30 left becomes a used_percentage of 70.
    const auto reading_left = [](double left) {
        return std::optional(json{{"fiveHour", {{"used_percentage", 100 - left}}}});
    };
    struct Case {
        double left;
        std::int64_t age_ms;
        bool due;
    };
    // No attempt and no failures are passed below, so only the age counts: 15 minutes at 30 %
    // left, 5 at 15 % and 3 at 3 %.
    const Case cases[] = {
        {30, 600'000, false}, {30, 900'001, true}, {15, 299'000, false},
        {15, 300'001, true},  {3, 179'000, false}, {3, 180'001, true},
    };
    for (const Case& c : cases) {
        const auto reading = reading_left(c.left);
        EXPECT_EQ(
            claude_read_due({reading, now - c.age_ms, std::nullopt, 0}, now, clock.monotonic_now()),
            c.due)
            << c.left << "% left, " << c.age_ms << " ms old";
    }
    // Without a known percentage the age does not hold a read back; the backoff still does.
    const std::optional<json> no_percent = json{{"fiveHour", {{"resets_at", 1}}}};
    EXPECT_TRUE(claude_read_due({no_percent, now, std::nullopt, 0}, now, clock.monotonic_now()));
    EXPECT_FALSE(claude_read_due({no_percent, now, clock.monotonic_now() - 30s, 1}, now,
                                 clock.monotonic_now()));
    EXPECT_TRUE(claude_read_due({std::nullopt, 0, clock.monotonic_now() - 60s, 1}, now,
                                clock.monotonic_now()));
}

}  // namespace
}  // namespace gw
