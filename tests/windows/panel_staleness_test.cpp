/*
 * Checks when opening the panel should force a fresh read of a source. The fixture's sources()
 * hands the two staleness checks a fake clock, the source states, the Claude state and a counter
 * in place of the refresh. A check marks what is stale, through force or read_request, and then
 * kicks the refresh. The tests set ages with read(), run a check and look at the marks and at
 * kicks.
 */
#include "windows/panel_staleness.hpp"

#include <gtest/gtest.h>

#include <array>

#include "base/clock.hpp"
#include "refresh/claude_read_state.hpp"
#include "refresh/source_state.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;

class PanelStaleness : public ::testing::Test {
  protected:
    // The result points into the fixture and its lambdas capture this, so it must not outlive the
    // test.
    StalenessSources sources() {
        return {.clock = &clock,
                .source_state = [this](SourceId id) -> GuardedSourceState& {
                    // The explicit reference return type matters: without it the lambda would
                    // return a copy, and force would be set on that copy.
                    return states[static_cast<std::size_t>(id)];
                },
                .claude = &claude,
                .kick_refresh = [this] { ++kicks; }};
    }
    SourceState& state(SourceId id) { return states[static_cast<std::size_t>(id)].state; }
    // A last good reading `age_s` seconds old, last tried `tried_s` seconds ago (none: never).
    void read(SourceId id, int age_s, std::optional<int> tried_s) {
        SourceState& s = state(id);
        s.last_good = nlohmann::json::object();
        // Age is measured on the wall clock, but the last attempt on the monotonic one.
        s.last_good_at = clock.now_ms() - age_s * 1000;
        if (tried_s) s.last_attempt = clock.monotonic_now() - std::chrono::seconds(*tried_s);
    }

    FakeClock clock;
    // Indexed by the value of SourceId, so each id used must be below 14.
    std::array<GuardedSourceState, 14> states;
    ClaudeReadState claude;
    int kicks = 0;
};

TEST_F(PanelStaleness, GrokIsForcedOnlyWhenItsReadingIsOlderThanTwoMinutes) {
    clock.advance(1000s);  // leaves room for attempts in the past
    read(SourceId::grok, 119, 200);
    other_staleness_check(sources());
    EXPECT_FALSE(state(SourceId::grok).force);
    EXPECT_EQ(kicks, 0);

    read(SourceId::grok, 121, 200);
    other_staleness_check(sources());
    EXPECT_TRUE(state(SourceId::grok).force);
    EXPECT_EQ(kicks, 1);

    // Tried a minute ago: not again.
    state(SourceId::grok).force = false;
    read(SourceId::grok, 121, 60);
    other_staleness_check(sources());
    EXPECT_FALSE(state(SourceId::grok).force);
}

TEST_F(PanelStaleness, GrokWithoutAReadingCountsAsStale) {
    clock.advance(1000s);
    other_staleness_check(sources());
    EXPECT_TRUE(state(SourceId::grok).force);
    EXPECT_EQ(kicks, 1);
}

TEST_F(PanelStaleness, KeySourcesWithAStaleReadingShareOneRefresh) {
    clock.advance(1000s);
    // No attempt at all counts as not tried lately, so age alone decides here.
    read(SourceId::grok, 10, std::nullopt);  // fresh: only the key sources are forced
    read(SourceId::openrouter, 300, std::nullopt);
    read(SourceId::kimi, 300, 500);
    read(SourceId::deepseek, 60, std::nullopt);  // fresh
    read(SourceId::minimax, 300, std::nullopt);
    state(SourceId::minimax).skip = true;      // waits for a sign-in
    read(SourceId::manus, 300, std::nullopt);  // not looked at here
    other_staleness_check(sources());
    EXPECT_TRUE(state(SourceId::openrouter).force);
    EXPECT_TRUE(state(SourceId::kimi).force);
    EXPECT_FALSE(state(SourceId::deepseek).force);
    EXPECT_FALSE(state(SourceId::minimax).force);
    EXPECT_FALSE(state(SourceId::manus).force);
    // Unlike grok, a key source without a reading is left alone.
    EXPECT_FALSE(state(SourceId::openai).force) << "never read, however old";
    EXPECT_EQ(kicks, 1);
}

TEST_F(PanelStaleness, ClaudeIsAskedForUnlessItsReadsAreFailing) {
    {
        std::lock_guard lock(claude.reading_mutex);
        claude.reading = nlohmann::json::object();
        // Exactly two minutes old is still fresh; one millisecond more makes it stale.
        claude.at = clock.now_ms() - 120'000;
    }
    claude_staleness_check(sources());
    EXPECT_FALSE(claude.read_request);
    clock.advance(1ms);
    // The reading is now stale, so only the failure holds the request back; clearing it lets the
    // same age through.
    claude.failures = 1;
    claude_staleness_check(sources());
    EXPECT_FALSE(claude.read_request);
    claude.failures = 0;
    claude_staleness_check(sources());
    EXPECT_TRUE(claude.read_request);
    EXPECT_EQ(kicks, 1);
}

}  // namespace
}  // namespace gw
