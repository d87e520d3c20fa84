/*
 * Runs the refresh engine against a harness that fakes detection, source reads, keys and time, and
 * checks the snapshots, read counts, log lines and failure reports that come out. A test sets the
 * hooks and files first, calls refresh_all, then waits for a snapshot by number, because a read
 * that ends late requests a run of its own. A Gate holds a fake read or detection inside its hook,
 * so the engine can be looked at in mid-run. Where a run waits for a held read, it needs a thread
 * of its own while the test's thread moves the clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "accounts/accounts_file.hpp"
#include "engine_harness.hpp"
#include "fake_tools.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::EngineHarness;
using test::Gate;

// The harness clock is taken to start here, in milliseconds: a cache stamped 1699999990000 is then
// 10 s old, and an acknowledgement that never came gives an age of 1700000000 s.
constexpr std::int64_t kStart = 1'700'000'000'000;

// Five requests arrive while one run is held. They must lead to one repeat between them, so two
// snapshots come out, not six.
TEST(RefreshAll, RequestsDuringARunCollapseIntoExactlyOneRepeat) {
    EngineHarness h;
    Gate gate;
    // Detection is part of the first run, so blocking here keeps the engine busy for as long as
    // the test needs.
    h.on_detect = [&] {
        gate.wait();
        return DetectionFlags{};
    };
    std::thread first([&] { h.engine->refresh_all(); });
    // Without this wait one of the five could become the running one, block at the gate, and the
    // joins below would never return.
    gate.wait_until_reached();
    std::vector<std::thread> others;
    for (int i = 0; i < 5; ++i)
        others.emplace_back([&] { h.engine->refresh_all(); });
    // The gate is still closed here, so a request that waited for the run to finish would hang the
    // test.
    for (auto& other : others)
        other.join();  // each answered while the first run was held
    EXPECT_TRUE(h.snapshots().empty());
    gate.open();
    first.join();
    // No waiting is needed for the second snapshot: the first caller also carries out the repeat
    // before its refresh_all returns.
    EXPECT_EQ(h.snapshots().size(), 2u);
    h.engine->refresh_all();
    EXPECT_EQ(h.snapshots().size(), 3u) << "the engine is free again";
}

// Counting from run 0, the 61 runs detect at 0, 10, 20, 30, 40, 50 and 60, which makes 7, and scan
// logs at 0 and 60, which makes 2.
TEST(RefreshAll, DetectsOnTheFirstAndEveryTenthRunAndScansLogsEverySixtieth) {
    EngineHarness h;
    for (int run = 0; run < 61; ++run)
        h.engine->refresh_all();
    EXPECT_EQ(h.detect_calls(), 7);
    EXPECT_EQ(h.token_scans(), 2);
    h.wait_for_reads_to_end();
}

// Three reasons for not reading a source leave different traces: hidden kiro loses its old error,
// grok without its tool gets an error text, and manus without a key shows neither reading nor
// error.
TEST(RefreshAll, ScheduledSourcesAreSkippedWhenHiddenOrWithoutToolOrKey) {
    EngineHarness h;
    h.write_settings(R"({"providers":{"kiro":"hide"}})");
    h.missing_tools = {SourceId::grok};
    h.keys = {{SourceId::openrouter, "sk-or"}};
    std::optional<std::string> key_seen;
    // Only the openrouter read writes key_seen, so reads of other sources running beside it cannot
    // race on it.
    h.read_source = [&](SourceId id, const std::optional<std::string>& key) -> ReadOutcome {
        if (id == SourceId::openrouter) key_seen = key;
        return json{{"ok", true}};
    };
    {
        // An old failure is planted because a new state would pass the reset checks anyway. The
        // lock is needed as the engine's reads share this state.
        auto& kiro = h.engine->source_state(SourceId::kiro);
        std::lock_guard lock(kiro.mutex);
        kiro.state.error = "kiro: old";
        kiro.state.failures = 2;
    }
    h.engine->refresh_all();
    const json snapshot = h.wait_for_snapshot(1);

    EXPECT_EQ(h.reads_of(SourceId::grok), 0);
    EXPECT_EQ(snapshot["grokError"], "grok is not installed");
    EXPECT_EQ(h.reads_of(SourceId::kiro), 0);
    EXPECT_EQ(h.engine->source_state(SourceId::kiro).state.failures, 0u) << "hidden: reset";
    const json& kiro = EngineHarness::card(snapshot, SourceId::kiro);
    EXPECT_EQ(kiro["visibility"], "hide");
    EXPECT_TRUE(kiro["error"].is_null());
    EXPECT_EQ(h.reads_of(SourceId::manus), 0) << "no key, no read";
    EXPECT_TRUE(snapshot["manus"].is_null());
    EXPECT_TRUE(snapshot["manusError"].is_null());
    EXPECT_EQ(h.reads_of(SourceId::openrouter), 1);
    EXPECT_EQ(key_seen, "sk-or");
    EXPECT_EQ(h.reads_of(SourceId::copilot), 1);
    EXPECT_EQ(h.reads_of(SourceId::jetbrains), 1);
    EXPECT_EQ(h.reads_of(SourceId::deepseek), 0);
}

TEST(RefreshAll, ShowsScheduledReadingsWithAgesAndReadsThemAgainOnlyWhenDue) {
    EngineHarness h;
    h.keys = {{SourceId::manus, "m-key"}};
    h.read_source = [&](SourceId id, const std::optional<std::string>&) -> ReadOutcome {
        // The quota file is 30.5 s old at the start. After 61 s more that makes 91.5 s, shown as
        // 91; the second read returns the same file time, so reading again does not make the card
        // younger.
        if (id == SourceId::jetbrains) return json{{"file_at", kStart - 30'500}};
        return json{{"periodEnd", 4'000'000'000}, {"n", 1}};
    };
    h.engine->refresh_all();
    // Just over jetbrains' one-minute interval, but still inside those of manus and grok, so only
    // jetbrains is due again.
    h.clock.advance(61'000ms);
    h.engine->refresh_all();
    const json snapshot = h.wait_for_snapshot(2);
    EXPECT_EQ(h.reads_of(SourceId::manus), 1) << "within its interval";
    EXPECT_EQ(h.reads_of(SourceId::grok), 1);
    EXPECT_EQ(h.reads_of(SourceId::jetbrains), 2) << "its interval is one minute";
    // The grok reading carries its age inside itself as well as on its card; the manus reading has
    // it on the card alone.
    EXPECT_EQ(snapshot["grok"]["ageSeconds"], 61);
    EXPECT_FALSE(snapshot["manus"].contains("ageSeconds"));
    EXPECT_EQ(EngineHarness::card(snapshot, SourceId::manus)["ageS"], 61);
    EXPECT_EQ(EngineHarness::card(snapshot, SourceId::grok)["ageS"], 61);
    EXPECT_EQ(EngineHarness::card(snapshot, SourceId::jetbrains)["ageS"], 91)
        << "JetBrains AI is as old as its quota file";
}

TEST(RefreshAll, ReadErrorsAreLoggedReportedAndSignInErrorsStopTheReads) {
    EngineHarness h;
    h.keys = {{SourceId::manus, "m"}};
    // Copilot and manus fail with the same kind of text, yet only copilot's failure is expected
    // among the reports. Grok's is the sign-in error that stops further reads.
    h.read_source = [&](SourceId id, const std::optional<std::string>&) -> ReadOutcome {
        switch (id) {
            case SourceId::grok:
                return std::string("grok: not signed in");
            case SourceId::copilot:
                return std::string("copilot: unexpected answer, fields a");
            case SourceId::manus:
                return std::string("manus: unexpected answer, fields b");
            default:
                return json::object();
        }
    };
    h.engine->refresh_all();
    const json snapshot = h.wait_for_snapshot(1);
    EXPECT_EQ(snapshot["grokError"], "grok: not signed in");
    EXPECT_EQ(EngineHarness::card(snapshot, SourceId::grok)["state"], "auth_needed");
    const auto reports = h.reports();
    EXPECT_NE(std::ranges::find(
                  reports, std::pair<std::string, std::string>("grok-read", "grok: not signed in")),
              reports.end());
    EXPECT_NE(
        std::ranges::find(reports, std::pair<std::string, std::string>(
                                       "copilot-read", "copilot: unexpected answer, fields a")),
        reports.end());
    for (const auto& [tag, text] : reports)
        EXPECT_NE(tag, "manus-read");
    const auto lines = h.poll_lines();
    EXPECT_NE(std::ranges::find(lines, "grok=err fails=1 <grok: not signed in>"), lines.end());

    // Even an hour later grok stays at one read, so the passing of time does not lift a sign-in
    // error.
    h.clock.advance(3'600'000ms);
    h.engine->refresh_all();
    EXPECT_EQ(h.reads_of(SourceId::grok), 1) << "a sign-in error waits for a forced read";
    // Forcing comes first, as the read itself is made by the refresh_all that follows and finds
    // the source marked.
    h.engine->force_manual_refresh();
    h.engine->refresh_all();
    EXPECT_EQ(h.reads_of(SourceId::grok), 2);
}

TEST(RefreshAll, APollLineSummarisesTheLocalSources) {
    EngineHarness h;
    h.read_local = [](SourceId id) -> ReadOutcome {
        if (id == SourceId::antigravity) return std::string("Antigravity is not running");
        return json{{"rateLimits", json::object()}};
    };
    h.engine->refresh_all();
    // Ages are cut to whole seconds: 12'999 ms gives 12, not 13. The first run came before any
    // acknowledgement, so its line counts from time zero.
    h.engine->set_last_ack_ms(kStart - 12'999);
    h.engine->refresh_all();
    const auto lines = h.poll_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "poll antigravity=false codex=true last_ack_age_s=1700000000 "
              "ae=<Antigravity is not running> ce=None");
    // The 52 characters end with the space after 12, so an age such as 120 would not match.
    EXPECT_EQ(lines[1].substr(0, 52), "poll antigravity=false codex=true last_ack_age_s=12 ");
}

TEST(RefreshAll, ALocalReadFailureShowsTheCacheAndIsReportedOnlyWhenFresh) {
    EngineHarness h;
    // The cached reading is 10 s older than the start, which is the codexAge expected from the
    // first run.
    h.write_data_file("last-codex.json", R"({"at":1699999990000,"data":{"rateLimits":{}}})");
    Gate gate;
    int reads = 0;
    h.read_local = [&](SourceId id) -> ReadOutcome {
        if (id == SourceId::codex) {
            // Only the second codex read hangs; the first fails at once and leaves the error that
            // the second run has to keep showing.
            if (++reads == 2) gate.wait();
            return std::string("codex closed");
        }
        return std::string("Antigravity is not running");
    };
    h.engine->refresh_all();
    json snapshot = h.wait_for_snapshot(1);
    EXPECT_EQ(snapshot["codexError"], "codex closed");
    EXPECT_EQ(snapshot["codex"], (json{{"rateLimits", json::object()}}));
    EXPECT_EQ(snapshot["codexAge"], 10);
    EXPECT_EQ(EngineHarness::card(snapshot, SourceId::codex)["state"], "error");

    // The second read hangs: the run stops waiting after 20 s and shows the same error.
    h.clock.advance(20'000ms);
    // This run blocks until the clock has passed its limit, and only the test's thread moves the
    // clock, so the run needs another thread.
    std::thread second([&] { h.engine->refresh_all(); });
    snapshot = h.advance_until_snapshot(2, 1'000ms);
    second.join();
    EXPECT_EQ(snapshot["codexError"], "codex closed");
    // At least 10 + 20 = 30 s. The exact age depends on how many one-second steps it took to get
    // the run to end.
    EXPECT_GE(snapshot["codexAge"].get<int>(), 30) << "the cached reading grows older";
    // Counted before the gate opens, because the held read then delivers a new failure that may be
    // reported in its own right.
    int codex_reports = 0;
    for (const auto& [tag, text] : h.reports())
        codex_reports += tag == "codex-read";
    EXPECT_EQ(codex_reports, 1) << "a kept error is not reported again";
    // The gate and the counter are declared after the harness and so destroyed before it. The read
    // must be let out of the hook and finish before the test returns.
    gate.open();
    h.wait_for_snapshot(3);  // the late read asked for a run of its own
}

// A read that outlasts its run leaves its result in the pending slot. The run it requests takes
// that result instead of reading again, shows it without an age and writes it to the cache file.
TEST(RefreshAll, ALateResultIsTakenFromItsSlotByTheRunItRequests) {
    EngineHarness h;
    h.write_data_file("last-codex.json", R"({"at":1699999990000,"data":{"old":1}})");
    Gate gate;
    h.read_local = [&](SourceId id) -> ReadOutcome {
        if (id == SourceId::codex) {
            gate.wait();
            return json{{"new", 2}};
        }
        return std::string("Antigravity is not running");
    };
    std::thread run([&] { h.engine->refresh_all(); });
    json snapshot = h.advance_until_snapshot(1, 1'000ms);
    run.join();
    EXPECT_EQ(snapshot["codex"], (json{{"old", 1}}));
    EXPECT_TRUE(snapshot["codexAge"].is_number());
    // The run has given up waiting but the slot stays marked, which is what keeps the next run
    // from starting a second read.
    EXPECT_TRUE(h.engine->pending_slot(SourceId::codex).in_flight);
    // Makes sure the one read is really inside the hook before reads are counted.
    gate.wait_until_reached();

    // Called on the thread that also moves the clock: a run that waited for the held read would
    // never return here.
    h.engine->refresh_all();  // the read is still in flight: neither started again nor awaited
    EXPECT_EQ(h.reads_of(SourceId::codex), 1);
    EXPECT_EQ(h.wait_for_snapshot(2)["codex"], (json{{"old", 1}}));

    gate.open();
    h.wait_for_snapshot(3);  // requested by the late read
    // Once the tasks have ended the last snapshot is final, whichever run took the late result.
    h.wait_for_tasks_to_end();
    snapshot = h.snapshots().back();
    EXPECT_EQ(snapshot["codex"], (json{{"new", 2}}));
    EXPECT_TRUE(snapshot["codexAge"].is_null());
    EXPECT_EQ(h.reads_of(SourceId::codex), 1) << "the late result stood in for a new read";
    EXPECT_NE(h.home.read(h.home.data_dir().lexically_relative(h.home.path()) / "last-codex.json")
                  ->find(R"("data":{"new":2})"),
              std::string::npos);
}

// Unlike the local sources, a scheduled one has no cache file here to fall back on, so its reading
// is null until the late outcome is stored in its state.
TEST(RefreshAll, AScheduledReadThatOverrunsStoresItsOutcomeAndRequestsARun) {
    EngineHarness h;
    Gate gate;
    h.read_source = [&](SourceId id, const std::optional<std::string>&) -> ReadOutcome {
        if (id == SourceId::kiro) gate.wait();
        return json{{"used", 1}};
    };
    std::thread run([&] { h.engine->refresh_all(); });
    json snapshot = h.advance_until_snapshot(1, 1'000ms);
    run.join();
    EXPECT_TRUE(snapshot["providers"][index_of(SourceId::kiro)]["reading"].is_null());

    {
        // Forcing makes kiro due at once, so the read still in flight is the only thing that can
        // hold back a second one.
        auto& kiro = h.engine->source_state(SourceId::kiro);
        std::lock_guard lock(kiro.mutex);
        kiro.state.force = true;
    }
    gate.wait_until_reached();
    h.engine->refresh_all();
    EXPECT_EQ(h.reads_of(SourceId::kiro), 1) << "never two reads of one source";
    // Set while the gate is still closed, so the attempt is recorded before the read ends.
    EXPECT_TRUE(h.engine->source_state(SourceId::kiro).state.last_attempt);

    gate.open();
    h.wait_for_snapshot(3);  // requested by the late read
    h.wait_for_tasks_to_end();
    EXPECT_EQ(EngineHarness::card(h.snapshots().back(), SourceId::kiro)["state"], "ok");
    // Still one read: the force set in the meantime did not outlive the late outcome.
    EXPECT_EQ(h.reads_of(SourceId::kiro), 1);
}

// The error comes from the first run and is kept, since the hidden source is not read again. Its
// cached reading exists but must not be shown.
TEST(RefreshAll, AHiddenLocalSourceShowsNoReadingButKeepsItsLastError) {
    EngineHarness h;
    h.write_data_file("last-antigravity.json", R"({"at":1699999990000,"data":{"a":1}})");
    h.read_local = [](SourceId) -> ReadOutcome {
        return std::string("Antigravity is not running");
    };
    h.engine->refresh_all();
    h.write_settings(R"({"providers":{"antigravity":"hide"}})");
    h.engine->refresh_all();
    const json snapshot = h.wait_for_snapshot(2);
    EXPECT_TRUE(snapshot["antigravity"].is_null());
    EXPECT_TRUE(snapshot["antigravityAge"].is_null());
    EXPECT_EQ(snapshot["antigravityError"], "Antigravity is not running");
    EXPECT_EQ(h.reads_of(SourceId::antigravity), 1);
}

// The program's end kills the tools being read and refuses to start new ones: the reads it cuts
// short are no failures of their sources, and nothing of them is logged, reported or shown. The
// same failures before the end are.
TEST(RefreshAll, ReadsThatTheProgramsEndCutsShortLeaveNoFailureBehind) {
    const std::string cut = "Operation canceled (os error 125)";
    // The pass with false proves that these failures do leave lines, reports and a snapshot, so
    // their absence in the other pass means something.
    for (const bool ending : {false, true}) {
        SCOPED_TRACE(ending ? "cut short by the end" : "failed before it");
        // Declared before the harness so that it outlives it: the engine's readers call into these
        // tools.
        test::FakeTools tools;
        tools.usage = [&](const std::string&) { return ClaudeUsage(cut); };
        tools.codex = [&](const std::string&) { return CodexExchange(cut); };
        EngineHarness h;
        h.tools = tools.readers();
        // A result here means that saving failed. The stored account adds an account read to the
        // run, which has its own log line below.
        ASSERT_FALSE(accounts_save(
            h.home.data_dir(), {{"codex-2", AccountTool::codex, 0, std::nullopt, std::nullopt}}));
        h.read_source = [&](SourceId, const std::optional<std::string>&) -> ReadOutcome {
            return cut;
        };
        h.read_local = [&](SourceId) -> ReadOutcome { return cut; };
        h.program_ending = ending;
        h.engine->refresh_all();
        h.wait_for_tasks_to_end();

        const auto lines = h.poll_lines();
        const auto logged = [&](const std::string& line) {
            return std::ranges::find(lines, line) != lines.end();
        };
        for (const std::string& line :
             {"claude=err fails=1 <" + cut + ">", "account codex-2=err fails=1 <" + cut + ">",
              "grok=err fails=1 <" + cut + ">",
              "poll antigravity=false codex=false last_ack_age_s=1700000000 ae=<" + cut + "> ce=<" +
                  cut + ">"})
            EXPECT_EQ(logged(line), !ending) << line;
        EXPECT_EQ(h.reports().empty(), ending);
        EXPECT_EQ(h.snapshots().empty(), ending);
        // Checked in both passes, so that silence at the end cannot come from a run that read
        // nothing.
        EXPECT_GT(tools.usage_calls().size(), 0u) << "the reads were made";
    }
}

// Claude has a request flag of its own, the CLI sources are always forced, and manus, read with a
// key, is not. Kiro depends on an error in its state.
TEST(ForceManualRefresh, ForcesTheCliSourcesAndKiroOnlyAfterAFailure) {
    EngineHarness h;
    h.engine->force_manual_refresh();
    EXPECT_TRUE(h.engine->claude_read_request());
    for (SourceId id : {SourceId::grok, SourceId::copilot, SourceId::jetbrains}) {
        EXPECT_TRUE(h.engine->source_state(id).state.force) << source_def(id).id;
    }
    EXPECT_FALSE(h.engine->source_state(SourceId::kiro).state.force);
    EXPECT_FALSE(h.engine->source_state(SourceId::manus).state.force);
    // Written without the lock, which is fine only because no run has been started in this test.
    h.engine->source_state(SourceId::kiro).state.error = "kiro: timed out";
    h.engine->force_manual_refresh();
    EXPECT_TRUE(h.engine->source_state(SourceId::kiro).state.force);
}

TEST(RefreshLoop, RefreshesSixtySecondsAfterEachRunEnded) {
    EngineHarness h;
    std::jthread loop([&](std::stop_token stop) { h.engine->run_loop(stop); });
    // The limit is in real time, since the loop's thread starts on its own schedule. The clock may
    // move only after "started" is logged, or the loop's first minute would begin at a later time.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (h.poll_lines().empty() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(h.poll_lines().front(), "started");
    h.clock.advance(59'999ms);
    // A real pause gives a loop that woke too early the chance to show itself; 59'999 ms must not
    // be enough, and 1 ms more must be.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(h.snapshots().empty()) << "refreshed before its minute was over";
    h.clock.advance(1ms);
    const json first = h.wait_for_snapshot(1);
    const json second = h.advance_until_snapshot(2, 1'000ms);
    EXPECT_GE(second["at"].get<std::int64_t>() - first["at"].get<std::int64_t>(), 60'000);
    // The loop is stopped and joined first, otherwise it could start new reads while the test
    // waits for the old ones to end.
    loop.request_stop();
    loop.join();
    h.wait_for_reads_to_end();
}

TEST(RefreshLoop, ARunThatThrowsIsLoggedAndReportedAndTheNextRunComes) {
    EngineHarness h;
    // Atomic because the loop's thread counts while the test's thread reads.
    std::atomic<int> detections = 0;
    h.on_detect = [&] {
        if (detections++ == 0) throw std::runtime_error("detection broke");
        return DetectionFlags{};
    };
    std::jthread loop([&](std::stop_token stop) { h.engine->run_loop(stop); });
    const json snapshot = h.advance_until_snapshot(1, 1'000ms);
    EXPECT_TRUE(snapshot.is_object());
    // The run after the failed one detects again; the failure does not put detection off until the
    // tenth run.
    EXPECT_GE(detections.load(), 2);
    const auto reports = h.reports();
    EXPECT_NE(std::find(reports.begin(), reports.end(),
                        std::pair<std::string, std::string>("refresh-run", "detection broke")),
              reports.end());
    const auto lines = h.poll_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "refresh failed: detection broke"),
              lines.end());
    loop.request_stop();
    loop.join();
    h.wait_for_reads_to_end();
}

}  // namespace
}  // namespace gw
