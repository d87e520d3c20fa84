/*
 * Runs the Claude Code step inside a real engine on the harness's fake clock, with fake tools in
 * place of the CLI except in the last test. A usage read is a task beside the run that starts it,
 * so its result shows only in a later snapshot, from a run that the read requests or the test
 * starts. Tests therefore let the tasks end before they count calls or look at files and state.
 * Where the order of read and snapshot matters, a Gate holds the read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "engine_harness.hpp"
#include "fake_tools.hpp"
#include "refresh/claude_schedule.hpp"
#include "sources/default_identity.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::EngineHarness;
using test::Gate;

// The fake clock's first reading, in milliseconds. The `resets_at` below is in seconds and lies
// 10'000 s after it.
constexpr std::int64_t kStart = 1'700'000'000'000;
const json kReading = {{"fiveHour", {{"resets_at", 1'700'010'000}, {"used_percentage", 12.0}}}};

// The fake tools with counters for the default account's calls.
struct FakeClaude : test::FakeTools {
    // The constructor points the base's `usage` and `auth` at these two members, which are looked
    // up at each call. A test can thus swap an answer without dealing with the folder argument.
    std::function<ClaudeUsage()> answer_usage = [] { return ClaudeUsage(kReading); };
    std::function<std::optional<ClaudeAuth>()> answer_auth = [] {
        return std::optional(ClaudeAuth{ClaudeAuth::subscription, "dev@example.com", "max"});
    };

    FakeClaude() {
        // Both functions capture `this`, so the object must outlive the engine's tasks. Tests
        // declare it before the harness, whose destructor then runs first and waits for those
        // tasks.
        usage = [this](const std::string&) { return answer_usage(); };
        auth = [this](const std::string&) { return answer_auth(); };
    }
    int usage_count() const { return int(usage_calls().size()); }
    int auth_count() const { return int(auth_calls().size()); }
};

// The other sources that take the read permit.
const std::set<SourceId> kPermitSources = {SourceId::grok, SourceId::copilot, SourceId::kiro};

const std::optional<ClaudeAuth> kSignedOut = ClaudeAuth{ClaudeAuth::signed_out, {}, {}};

// One run whose requested follow-ups have all ended; answers the last snapshot.
json run_and_settle(EngineHarness& h) {
    // The wait covers the runs that tasks request as well, so the snapshot returned may come from
    // such a run and not from the one started here.
    h.engine->refresh_all();
    h.wait_for_tasks_to_end();
    return h.snapshots().back();
}

TEST(ClaudeStep, AGoodReadIsCachedAndShownByTheRunItRequests) {
    FakeClaude claude;
    Gate gate;
    claude.answer_usage = [&] {
        // Holds the read until the first snapshot is in hand, which shows that the run emitted it
        // without the read's result.
        gate.wait();
        return ClaudeUsage(kReading);
    };
    EngineHarness h;
    h.missing_tools = kPermitSources;  // a held Claude Code read would hold them up
    h.tools = claude.readers();
    h.engine->refresh_all();
    const json first = h.wait_for_snapshot(1);
    gate.open();
    const json second = h.wait_for_snapshot(2);  // requested by the read
    // The second snapshot can arrive while tasks are still ending, so the call count and the cache
    // file are looked at only after this wait.
    h.wait_for_tasks_to_end();

    EXPECT_EQ(claude.usage_count(), 1);
    EXPECT_TRUE(first["claude"].is_null()) << "the run never waits for the read";
    // The snapshot shows the reading with its age added, while the cache file keeps the bare
    // reading beside the time it was made. The age is 0 because the fake clock has not moved.
    json shown = kReading;
    shown["ageSeconds"] = 0;
    EXPECT_EQ(second["claude"], shown);
    EXPECT_TRUE(second["claudeError"].is_null());
    EXPECT_EQ(EngineHarness::card(second, SourceId::claude)["state"], "ok");
    const json cache = json::parse(h.read_data_file("last-claude.json").value_or("null"));
    EXPECT_EQ(cache, (json{{"at", kStart}, {"data", kReading}}));

    h.clock.advance(61'000ms);
    EXPECT_EQ(run_and_settle(h)["claude"]["ageSeconds"], 61);
    EXPECT_EQ(claude.usage_count(), 1) << "12 % used: good for 15 minutes";
}

TEST(ClaudeStep, AFailedReadIsLoggedReportedAndShownWhileNoReadingExists) {
    FakeClaude claude;
    claude.answer_usage = [] { return ClaudeUsage(std::string("Claude Code timed out")); };
    EngineHarness h;
    h.tools = claude.readers();
    run_and_settle(h);
    // The clock stands still between the two runs, so the 60 s backoff of the first failure cannot
    // have passed.
    const json shown = run_and_settle(h);

    EXPECT_EQ(claude.usage_count(), 1) << "the backoff holds the second read back";
    EXPECT_TRUE(shown["claude"].is_null());
    EXPECT_EQ(shown["claudeError"], "Claude Code timed out");
    EXPECT_EQ(EngineHarness::card(shown, SourceId::claude)["state"], "error");
    EXPECT_EQ(h.reports(), (std::vector<std::pair<std::string, std::string>>{
                               {"claude-read", "Claude Code timed out"}}));
    // The angle brackets come from the harness's clean_output, so they show that the text went
    // through it before it was logged. The report above carries the text without them.
    const auto lines = h.poll_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "claude=err fails=1 <Claude Code timed out>"),
              lines.end());
    EXPECT_EQ(h.engine->claude_state().failures, 1u);
}

TEST(ClaudeStep, AFailureWithANewTextIsShownByTheRunItRequests) {
    FakeClaude claude;
    // The read task uses this string without a lock, so it may be changed only after
    // run_and_settle has let every task end.
    std::string answer = "Claude Code timed out";
    Gate gate;
    claude.answer_usage = [&] {
        gate.wait();
        return ClaudeUsage(answer);
    };
    EngineHarness h;
    h.missing_tools = kPermitSources;
    h.tools = claude.readers();
    h.engine->refresh_all();
    const json first = h.wait_for_snapshot(1);
    // The gate stays open from here on, and the later reads pass straight through it.
    gate.open();
    const json second = h.wait_for_snapshot(2);  // requested by the failed read
    h.wait_for_tasks_to_end();
    EXPECT_TRUE(first["claudeError"].is_null());
    EXPECT_EQ(second["claudeError"], "Claude Code timed out");
    EXPECT_EQ(EngineHarness::card(second, SourceId::claude)["state"], "error");

    // The same failure again is left to the next run; a new text is shown at once.
    h.clock.advance(1'000'000ms);
    run_and_settle(h);
    EXPECT_EQ(claude.usage_count(), 2);
    // Two snapshots came before. The repeated failure adds only its own run's, which makes 3; the
    // new text below adds its run's and the requested one, which makes 5.
    EXPECT_EQ(h.snapshots().size(), 3u);
    answer = "unreadable answer (empty, exit 0, 0 bytes)";
    h.clock.advance(1'000'000ms);
    run_and_settle(h);
    EXPECT_EQ(claude.usage_count(), 3);
    ASSERT_EQ(h.snapshots().size(), 5u);
    EXPECT_EQ(h.snapshots().back()["claudeError"], answer);
}

TEST(ClaudeStep, SeedsTheReadingFromItsCacheFileAndShowsTheErrorOnlyOnTheCard) {
    FakeClaude claude;
    claude.answer_usage = [] { return ClaudeUsage(std::string("not signed in")); };
    // Neither a subscription nor signed out. A signed-out answer at the first check would keep the
    // reads waiting, and the failed read this test needs would not happen.
    claude.answer_auth = [] { return std::optional(ClaudeAuth{ClaudeAuth::other, {}, {}}); };
    EngineHarness h;
    h.tools = claude.readers();
    // Dated 999 ms before the clock's start, so an age of 0 shows that seconds are cut off and not
    // rounded up.
    h.write_data_file("last-claude.json", json{{"at", kStart - 999}, {"data", kReading}}.dump());
    json shown = run_and_settle(h);
    EXPECT_EQ(shown["claude"]["ageSeconds"], 0);
    EXPECT_EQ(shown["claude"]["fiveHour"], kReading["fiveHour"]);

    // The cached reading is old enough to be read again; the read fails.
    EXPECT_EQ(claude.usage_count(), 0) << "999 ms old: not due";
    // The reading is now 999 + 900'000 = 900'999 ms old, just past the 15 minutes that 12 % used
    // allows, and still 900 whole seconds.
    h.clock.advance(900'000ms);
    run_and_settle(h);
    shown = run_and_settle(h);
    EXPECT_EQ(claude.usage_count(), 1);
    EXPECT_EQ(shown["claude"]["ageSeconds"], 900);
    EXPECT_TRUE(shown["claudeError"].is_null());
    EXPECT_EQ(EngineHarness::card(shown, SourceId::claude)["error"], "not signed in");
    EXPECT_EQ(EngineHarness::card(shown, SourceId::claude)["state"], "auth_needed");
}

TEST(ClaudeStep, UnusableCacheFilesSeedNothing) {
    // In order: no JSON at all, an array, a fractional time, a missing `data`, a missing `at`, and
    // a time given as text.
    for (const char* cache : {"", "[1]", R"({"at":1.5,"data":{}})", R"({"at":1})",
                              R"({"data":{"fiveHour":{}}})", R"({"at":"1","data":{}})"}) {
        FakeClaude claude;
        // The read has to fail, since a good one would fill `claude` by itself and hide a cache
        // file that was wrongly accepted.
        claude.answer_usage = [] { return ClaudeUsage(std::string("no limits")); };
        EngineHarness h;
        h.tools = claude.readers();
        h.write_data_file("last-claude.json", cache);
        EXPECT_TRUE(run_and_settle(h)["claude"].is_null()) << cache;
    }
}

TEST(ClaudeStep, ChecksTheSignInAtStartAndAfterAPauseOnly) {
    FakeClaude claude;
    claude.answer_auth = [] { return kSignedOut; };
    claude.answer_usage = [] { return ClaudeUsage(std::string("not signed in")); };
    EngineHarness h;
    h.tools = claude.readers();

    const json first = run_and_settle(h);
    EXPECT_EQ(claude.auth_count(), 2) << "the check at start, then the watch for the sign-in";
    EXPECT_EQ(first["claudeError"], "not signed in");
    // The usage reader is not called in this test, as its last line checks, so the count comes
    // from the sign-out itself and not from failed reads.
    EXPECT_GE(h.engine->claude_state().failures, 4u) << "a sign-out spaces the retries";
    EXPECT_EQ(h.engine->claude_state().signed_in, ClaudeSignIn::not_subscription);
    // Counts log lines and not auth calls, because the watch for the sign-in calls auth too and
    // would blur the number of start or wake checks.
    const auto signed_out_lines = [&] {
        const auto lines = h.poll_lines();
        return std::count(lines.begin(), lines.end(), "claude auth: signed out (start or wake)");
    };
    EXPECT_EQ(signed_out_lines(), 1);

    // One minute between runs is no pause and brings no new check; the 301 s further down are long
    // enough for one.
    h.clock.advance(60'000ms);
    run_and_settle(h);
    EXPECT_EQ(signed_out_lines(), 1);
    h.clock.advance(301'000ms);
    run_and_settle(h);
    EXPECT_EQ(signed_out_lines(), 2);
    EXPECT_EQ(claude.usage_count(), 0) << "signed out at the first check: the reads wait";
}

TEST(ClaudeStep, AHiddenClaudeIsNeitherCheckedNorReadAndIsCheckedOnceShownAgain) {
    FakeClaude claude;
    EngineHarness h;
    h.tools = claude.readers();
    h.write_settings(R"({"providers":{"claude":"hide"}})");
    // A usable reading is on disk, so the null below is due to the hiding and not to a lack of
    // data.
    h.write_data_file("last-claude.json", json{{"at", kStart}, {"data", kReading}}.dump());
    const json hidden = run_and_settle(h);
    EXPECT_TRUE(hidden["claude"].is_null());
    EXPECT_TRUE(hidden["claudeError"].is_null());
    EXPECT_EQ(claude.auth_count() + claude.usage_count(), 0);
    // Still 0, as no check was made. The check after Claude is shown again therefore cannot be
    // owed to a pause: only 10 s pass before it.
    EXPECT_EQ(h.engine->claude_state().auth_checked_ms, 0);

    h.write_settings("{}");
    h.clock.advance(10'000ms);
    const json shown = run_and_settle(h);
    EXPECT_EQ(claude.auth_count(), 1);
    EXPECT_EQ(shown["claude"]["ageSeconds"], 10);
}

TEST(ClaudeStep, ARequestedReadRunsWhenNotDueAndWaitsForOneInFlight) {
    FakeClaude claude;
    Gate gate;
    // Atomic because the read task looks at it while the test thread changes it.
    std::atomic<bool> hold = false;
    claude.answer_usage = [&] {
        if (hold) gate.wait();
        return ClaudeUsage(kReading);
    };
    EngineHarness h;
    h.missing_tools = kPermitSources;  // a held Claude Code read would hold them up
    h.tools = claude.readers();
    run_and_settle(h);
    EXPECT_EQ(claude.usage_count(), 1);

    hold = true;
    h.engine->force_manual_refresh();
    h.engine->refresh_all();  // starts the requested read, which is held
    h.engine->force_manual_refresh();
    h.engine->refresh_all();  // finds it in flight: the request waits
    EXPECT_TRUE(h.engine->claude_read_request());
    hold = false;
    gate.open();
    h.wait_for_tasks_to_end();  // the first read's run takes the kept request
    // One read at the first run, the held one, and one for the kept request. The clock never
    // moves, so the last two ran only because they were requested.
    EXPECT_EQ(claude.usage_count(), 3);
    EXPECT_FALSE(h.engine->claude_read_request());
}

TEST(ClaudeStep, WhileSignedOutWatchesForTheSignInAndThenReads) {
    FakeClaude claude;
    std::atomic<bool> signed_in = false;
    claude.answer_auth = [&] {
        return signed_in ? std::optional(ClaudeAuth{ClaudeAuth::subscription, {}, {}}) : kSignedOut;
    };
    EngineHarness h;
    h.tools = claude.readers();
    // With no sign-in the first run makes two auth calls and no usage call, the state from which
    // the watch below has to recover.
    run_and_settle(h);  // signed out at the start: no read, one watch
    EXPECT_EQ(claude.usage_count(), 0);
    EXPECT_EQ(claude.auth_count(), 2);

    signed_in = true;
    h.engine->claude_state().signed_in = ClaudeSignIn::not_subscription;  // as `claude_login` does
    h.clock.advance(60'000ms);
    const json shown = run_and_settle(h);
    EXPECT_EQ(claude.usage_count(), 1) << "the sign-in requested a read";
    const auto lines = h.poll_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "claude auth: signed in, reading now"), 1);
    EXPECT_EQ(shown["claude"]["fiveHour"], kReading["fiveHour"]);
    EXPECT_TRUE(shown["claudeError"].is_null());
    // The sign-out had raised the failure count without a read, and the good read brings it back
    // to 0.
    EXPECT_EQ(h.engine->claude_state().failures, 0u);
}

// The real reader over the fake CLI: the usage report of the default account becomes the
// snapshot's reading.
TEST(ClaudeStep, ReadsTheDefaultAccountThroughTheCli) {
    EngineHarness h;
    const auto bin = h.home.path() / ".local/bin";
    std::filesystem::create_directories(bin);
    // The script must be in place under the name `claude` before the first run, because the real
    // readers start it from the harness's temporary home.
    std::filesystem::copy_file(std::filesystem::path(GW_FIXTURES_DIR) / "claude/fake-claude",
                               bin / "claude");
    h.tools = real_claude_codex_readers();
    h.engine->refresh_all();
    // As with the fake tools, the reading appears in the run that the read requests, hence the
    // second snapshot.
    const json shown = h.wait_for_snapshot(2);
    h.wait_for_tasks_to_end();
    EXPECT_EQ(shown["claude"]["fiveHour"]["used_percentage"], 12.0);
    EXPECT_EQ(shown["claude"]["sevenDay"]["used_percentage"], 40.0);
    // A missing log becomes an empty text, so the searches below fail as ordinary expectations.
    const auto calls = h.home.read("claude-calls.log").value_or("");
    EXPECT_NE(calls.find("auth status | default"), std::string::npos);
    EXPECT_NE(calls.find("-p /usage --output-format json --no-session-persistence | default"),
              std::string::npos);
}

}  // namespace
}  // namespace gw
