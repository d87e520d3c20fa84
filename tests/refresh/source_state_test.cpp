/*
 * Checks when a source is due for a refresh and how each outcome changes its stored state. A due
 * check weighs force, skip, backoff and interval; a success or failure then rewrites the fields
 * that the next check reads, so the tests seed those fields by hand and look at them afterwards.
 * Two clocks are in play: readings are stamped in wall-clock milliseconds, attempts on an Instant.
 * Both are passed in as constants, so no test sleeps or depends on the real time. The one-result
 * slot and the elapsed-time arithmetic are tested on their own at the end.
 */
#include "refresh/source_state.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace gw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::int64_t kNow = 1'700'000'000'000;
// Ten hours leaves room to subtract the longest attempt age in the table, 900'000 ms, without
// going below zero.
const Instant kMono = Instant(10h);

constexpr std::array<std::uint64_t, 2> kManusBackoff{60'000, 120'000};
constexpr std::array<std::uint64_t, 1> kKiroBackoff{300'000};
constexpr std::array<std::uint64_t, 2> kGrokBackoff{120'000, 300'000};
// Fields are the interval in ms, the backoff steps and a flag set for grok alone. Only with that
// flag does a periodEnd in the reading make a source due early.
const Schedule kManus{270'000, kManusBackoff, false};
const Schedule kKiro{900'000, kKiroBackoff, false};
const Schedule kGrok{900'000, kGrokBackoff, true};

// Times are given as ages and turned into stamps in the loop. A negative reading age puts the
// stamp ahead of kNow, as if the clock had been set back: -120'000 means a reading stamped two
// minutes from now.
struct DueCase {
    const char* name;
    Schedule schedule;
    std::optional<std::int64_t> reading_age_ms;  // none: no reading
    json reading;
    std::uint32_t failures;
    std::optional<std::int64_t> attempt_ago_ms;  // none: never attempted
    bool force;
    bool skip;
    bool due;
};

// Takes json rather than an integer so that rows can pass a float or a value beyond int64. The
// period end is in seconds, hence kNow / 1000 in the rows.
json grok_reading(json period_end) {
    return {{"periodEnd", period_end}, {"usedPercent", 10}};
}

TEST(SourceDue, FollowsIntervalBackoffForceSkipAndClockJumps) {
    // The wait after a failure counts from the attempt and its end is inclusive: with one failure
    // kManus waits 60'000 ms, so 30'000 is too soon and 60'000 is due. kKiro has one step, so its
    // second failure falls back to the 900'000 ms interval. Those rows use readings older than the
    // interval, so that backoff alone decides.
    const DueCase cases[] = {
        {"fresh reading", kManus, 200'000, json::object(), 0, 200'000, false, false, false},
        {"interval passed", kManus, 271'000, json::object(), 0, 271'000, false, false, true},
        {"interval passed, in backoff", kManus, 271'000, json::object(), 1, 30'000, false, false,
         false},
        {"interval passed, backoff over", kManus, 271'000, json::object(), 1, 60'000, false, false,
         true},
        {"second backoff step", kManus, 271'000, json::object(), 2, 119'999, false, false, false},
        {"past the last step backoff is the interval", kKiro, 1'000'000, json::object(), 2, 899'999,
         false, false, false},
        {"past the last step, interval waited", kKiro, 1'000'000, json::object(), 2, 900'000, false,
         false, true},
        {"no reading, never attempted", kManus, std::nullopt, json(), 0, std::nullopt, false, false,
         true},
        {"no reading is due every run", kManus, std::nullopt, json(), 0, 1, false, false, true},
        {"no reading still backs off", kManus, std::nullopt, json(), 1, 30'000, false, false,
         false},
        {"sign-in error skips", kManus, std::nullopt, json(), 3, std::nullopt, false, true, false},
        {"force beats skip", kManus, std::nullopt, json(), 3, 1, true, true, true},
        {"force beats interval and backoff", kManus, 1'000, json::object(), 1, 1, true, false,
         true},
        {"clock moved back 2 min", kManus, -120'000, json::object(), 0, 10'000, false, false, true},
        {"clock moved back 30 s", kManus, -30'000, json::object(), 0, 10'000, false, false, false},
        {"grok period ended", kGrok, 60'000, grok_reading(kNow / 1000 - 10), 0, 60'000, false,
         false, true},
        {"grok period end as a float", kGrok, 60'000, grok_reading(1.7e9), 0, 60'000, false, false,
         false},
        {"grok period end too large to scale", kGrok, 60'000,
         grok_reading(std::numeric_limits<std::int64_t>::max()), 0, 60'000, false, false, false},
        {"grok period end beyond int64", kGrok, 60'000,
         grok_reading(std::numeric_limits<std::uint64_t>::max()), 0, 60'000, false, false, false},
        {"period end counts only for grok", kManus, 60'000, grok_reading(kNow / 1000 - 10), 0,
         60'000, false, false, false},
    };
    for (const auto& c : cases) {
        SourceState state;
        // Without an age last_good stays empty, and the row's reading column is not used.
        if (c.reading_age_ms) {
            state.last_good = c.reading;
            state.last_good_at = kNow - *c.reading_age_ms;
        }
        state.failures = c.failures;
        if (c.attempt_ago_ms)
            state.last_attempt = kMono - std::chrono::milliseconds(*c.attempt_ago_ms);
        state.force = c.force;
        state.skip = c.skip;
        EXPECT_EQ(source_due(state, c.schedule, kNow, kMono), c.due) << c.name;
        // Force is good for one evaluation, whatever the answer. Left set, it would make the
        // source due on each later run.
        EXPECT_FALSE(state.force) << c.name << ": the evaluation consumes force";
    }
}

TEST(SourceDue, AReadingFromTheFarPastDoesNotOverflowTheAge) {
    SourceState state;
    state.last_good = json::object();
    // kNow minus the smallest int64 does not fit in an int64, and signed overflow is undefined, so
    // the age has to saturate.
    state.last_good_at = std::numeric_limits<std::int64_t>::min();
    EXPECT_TRUE(source_due(state, kManus, kNow, kMono));
    state.last_good_at = std::numeric_limits<std::int64_t>::max();
    EXPECT_TRUE(source_due(state, kManus, kNow, kMono)) << "a reading from far ahead: clock moved";
}

TEST(SourceOutcome, SuccessClearsFailureHistoryButNotForceOrAttempt) {
    SourceState state;
    state.error = "grok: boom";
    state.failures = 3;
    state.skip = true;
    // Force and last_attempt are seeded so that a success which wiped them would show; a pending
    // force must still reach the next source_due.
    state.force = true;
    state.last_attempt = kMono;
    record_success(state, json{{"usedPercent", 5}}, kNow);
    // The inner parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(state.last_good, (json{{"usedPercent", 5}}));
    EXPECT_EQ(state.last_good_at, kNow);
    EXPECT_FALSE(state.error);
    EXPECT_EQ(state.failures, 0u);
    EXPECT_FALSE(state.skip);
    EXPECT_TRUE(state.force);
    EXPECT_EQ(state.last_attempt, kMono);
}

TEST(SourceOutcome, FailureKeepsTheReadingUnlessASignInErrorDropsIt) {
    SourceState kept;
    kept.last_good = json::object();
    // The third argument marks a sign-in error and sets skip; the fourth asks to drop the reading.
    // The reading goes only when both are true, so the fourth alone changes nothing here.
    record_failure(kept, "kiro: timed out", false, true);
    EXPECT_TRUE(kept.last_good);
    EXPECT_FALSE(kept.skip);
    EXPECT_EQ(kept.failures, 1u);
    EXPECT_EQ(kept.error, "kiro: timed out");

    SourceState other;
    other.last_good = json::object();
    record_failure(other, "copilot: sign in", true, false);
    EXPECT_TRUE(other.skip);
    EXPECT_TRUE(other.last_good) << "only the source that asks for it drops its reading";

    SourceState grok;
    grok.last_good = json::object();
    record_failure(grok, "grok: sign in", true, true);
    EXPECT_TRUE(grok.skip);
    EXPECT_FALSE(grok.last_good);
}

TEST(SourceOutcome, ResetForgetsAllButTheTimeOfTheLastReading) {
    // Each field starts with a value that differs from its reset one, so a field that reset
    // forgets is caught. The values go by position and must follow the member order.
    SourceState state{"e", kMono, 42, json::object(), 2, true, true};
    reset_source_state(state);
    EXPECT_FALSE(state.error);
    EXPECT_FALSE(state.last_attempt);
    EXPECT_FALSE(state.last_good);
    EXPECT_EQ(state.failures, 0u);
    EXPECT_FALSE(state.force);
    EXPECT_FALSE(state.skip);
    EXPECT_EQ(state.last_good_at, 42);
}

TEST(PendingSlot, TakeEmptiesTheSlotAndPutReplacesAWaitingResult) {
    PendingSlot slot;
    EXPECT_FALSE(pending_take(slot));
    pending_put(slot, {json(1), std::nullopt});
    // The second put replaces the whole result: the waiting reading must not be merged with the
    // new error.
    pending_put(slot, {std::nullopt, "codex closed"});
    const auto taken = pending_take(slot);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->error, "codex closed");
    EXPECT_FALSE(taken->reading);
    EXPECT_FALSE(pending_take(slot));
}

TEST(ElapsedMs, CountsWholeMillisecondsAndSaturatingSubDoesNotWrap) {
    // 1'999'999 µs is 1999.999 ms, cut to 1999 rather than rounded to 2000.
    EXPECT_EQ(elapsed_ms(kMono, kMono + 1'999'999us), 1999);
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(saturating_sub(kNow, kMin), kMax);
    EXPECT_EQ(saturating_sub(-kNow, kMax), kMin);
    EXPECT_EQ(saturating_sub(5, 7), -2);
}

}  // namespace
}  // namespace gw
