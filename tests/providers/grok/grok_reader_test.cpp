/*
 * Runs the reader against a fake CLI, a real child process whose behaviour the FAKE_GROK variable
 * selects. The reader sends initialize, then the billing request, and turns the answer into a
 * reading or an error text. Besides that result the tests check what the CLI was sent, what went
 * to the poll log and that no process of the CLI's group is left running. The first_read_done_
 * flag lasts across the reads of one test and decides which of the two initialize limits applies.
 */
#include "providers/grok/grok_reader.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "fake_tool.hpp"
#include "outcome.hpp"
#include "own_process.hpp"
#include "providers/detect/finders.hpp"
#include "providers/mod/provider_read.hpp"
#include "providers/tool_readers.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::error_of;
using test::process_gone_within;
using test::read_pid_file;

// Short enough that tests of a silent CLI end quickly; a CLI that answers never meets them.
GrokLimits quick_limits() {
    GrokLimits limits;
    limits.initialize_first = 20s;
    limits.initialize_later = 20s;
    limits.billing = 20s;
    limits.term_grace = 200ms;
    return limits;
}

// What every successful scenario must give, however the fake CLI formats or splits its output.
const json kReading = json::parse(R"({"onDemandCap":50.0,"onDemandUsed":12.25,"period":"monthly",
    "periodEnd":1751328000,"periodStart":1748736000,"prepaidBalance":3.0,
    "tier":"SuperGrok Heavy","unified":true,"usedPercent":42.5})");

// The fake CLI installed as ~/.grok/bin/grok under a temporary home.
class GrokReader : public ::testing::Test {
  protected:
    // Each test gets its own copy, so one of them can take away the execute permission without
    // touching the fixture.
    void SetUp() override {
        const fs::path bin = home_.path() / ".grok/bin";
        fs::create_directories(bin);
        fs::copy_file(fs::path(GW_FIXTURES_DIR) / "grok/fake-grok", bin / "grok");
    }
    // The environment belongs to the process, so the scenario must not remain for the next test.
    void TearDown() override { ::unsetenv("FAKE_GROK"); }

    // Repeated calls within a test share first_read_done_, so only the first of them counts as the
    // first exchange.
    ReadOutcome read(const char* scenario, GrokLimits limits = quick_limits()) {
        ::setenv("FAKE_GROK", scenario, 1);
        return grok_billing_read(limits, first_read_done_);
    }
    std::string runs() const { return home_.read("grok-runs.log").value_or(""); }
    // A log that was never written reads as empty, so comparing with "" also covers a missing
    // file.
    std::string log() const { return home_.read(home_.poll_log()).value_or(""); }
    // The messages of poll.log's lines, without their times.
    std::vector<std::string> log_messages() const {
        std::vector<std::string> messages;
        std::istringstream lines(log());
        for (std::string line; std::getline(lines, line);)
            messages.push_back(line.substr(line.find(' ') + 1));
        return messages;
    }
    int pid(const char* file) const { return read_pid_file(home_, file); }

    test::TempHome home_;
    std::atomic<bool> first_read_done_{false};
};

TEST_F(GrokReader, InitializesAsksForBillingAndReadsTheAnswerPastEverythingElse) {
    EXPECT_EQ(test::value_of<json>(read("ok")), kReading);

    // The path is made canonical because the temporary directory may be reached through a symbolic
    // link, and the text compared here has the resolved path.
    const auto tmp = fs::canonical(fs::temp_directory_path()).string();
    // The first line holds the arguments and the directory, and the next two are the requests as
    // sent: one JSON object per line, with ids 1 and 2.
    EXPECT_EQ(
        runs(),
        "--no-auto-update agent --no-leader stdio | " + tmp + "\n" +
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":)"
            R"({"clientCapabilities":{},"clientInfo":{"name":"gaugewatch","version":"1.0.37"},)"
            R"("protocolVersion":1}})"
            "\n"
            R"({"id":2,"jsonrpc":"2.0","method":"_x.ai/billing","params":{}})"
            "\n");
    // The CLI and what it started in its group are stopped; a success leaves no log line.
    EXPECT_TRUE(process_gone_within(pid("grok.pid"), 5s));
    EXPECT_TRUE(process_gone_within(pid("grok-background.pid"), 5s));
    EXPECT_EQ(log(), "");
}

TEST_F(GrokReader, OutputOfOtherShapesStillReads) {
    EXPECT_EQ(test::value_of<json>(read("crlf")), kReading) << "CRLF lines, coloured banner";
    EXPECT_EQ(test::value_of<json>(read("oversized")), kReading)
        << "a 5 MiB line before the answers, a megabyte on standard error";
    EXPECT_EQ(test::value_of<json>(read("split")), kReading) << "answers split across reads";
    // The CLI's own exit cannot be taken as the end of the exchange, because a child may still
    // hold its output and answer on it.
    EXPECT_EQ(test::value_of<json>(read("leave")), kReading)
        << "answered by a child of a CLI that has exited";
    EXPECT_TRUE(process_gone_within(pid("grok-child.pid"), 5s));
    EXPECT_EQ(log(), "");
}

// Two different refusals share the text about not being signed in. An answer of the wrong shape
// gets the parser's message with the field names.
TEST_F(GrokReader, ErrorAnswersHaveTheirTexts) {
    const struct {
        const char* scenario;
        const char* error;
    } cases[] = {
        {"signed-out", "grok: not signed in"},
        {"unauthorized", "grok: not signed in"},
        {"no-method", "grok: format changed, method not found"},
        {"init-error", "grok: error"},
        {"wrong-typed", "grok: format changed, fields config,tier"},
        {"no-result", "grok: format changed, fields none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(read(c.scenario)), c.error) << c.scenario;
}

// Colour codes are tolerated in a banner, as the crlf scenario shows, but not in the answer
// itself. A cut-off line or invalid UTF-8 is no answer either, so each of these reads runs on to
// the end of the output.
TEST_F(GrokReader, OutputThatEndsBeforeTheAnswerSaysTheCliClosed) {
    for (const char* scenario : {"exit", "truncated", "coloured-answer", "invalid-utf8"})
        EXPECT_EQ(error_of(read(scenario)), "grok closed before answering") << scenario;
}

// A refusal has a text of its own, because "closed before answering" would not tell the user that
// a different program was found.
TEST_F(GrokReader, AnotherProgramCalledGrokThatRefusesTheOptionsIsNamedAsSuch) {
    // Its refusal on standard output with a usage text, or on standard error alone.
    for (const char* scenario : {"non-json", "other-cli"})
        EXPECT_EQ(error_of(read(scenario)),
                  "grok: the installed grok does not support the usage exchange")
            << scenario;
}

TEST_F(GrokReader, AFailureIsLoggedWithTheEndOfStandardError) {
    EXPECT_EQ(error_of(read("exit")), "grok closed before answering");
    EXPECT_EQ(error_of(read("signed-out")), "grok: not signed in");
    EXPECT_EQ(error_of(read("flood-stderr")), "grok closed before answering");

    // Three failed reads add three lines in call order. Standard error that stayed empty is logged
    // as "(nothing)".
    const auto lines = log_messages();
    ASSERT_EQ(lines.size(), 3u) << log();
    EXPECT_EQ(lines[0],
              "grok-read failed: grok closed before answering; "
              "stderr=\"fatal: the configuration file is broken\"");
    EXPECT_EQ(lines[1], "grok-read failed: grok: not signed in; stderr=\"(nothing)\"");
    // A megabyte of standard error leaves its end, as one short line.
    EXPECT_TRUE(lines[2].starts_with("grok-read failed: grok closed before answering; stderr=\""));
    // Line breaks in the logged text show up as " | ", which keeps the entry on a single line.
    EXPECT_TRUE(lines[2].ends_with("warning: retrying | last words\"")) << lines[2];
    EXPECT_LT(lines[2].size(), 1000u);
}

TEST_F(GrokReader, ACliThatNeverAnswersTimesOutAndIsStopped) {
    GrokLimits limits = quick_limits();
    limits.initialize_first = 300ms;
    EXPECT_EQ(error_of(read("hang", limits)), "grok timed out (initialize)");
    // Checked before the next read, since that CLI writes its pid to the same file.
    EXPECT_TRUE(process_gone_within(pid("grok.pid"), 5s));

    // Initialize gets plenty of time here, so the step that runs out must be billing, and the text
    // has to say so.
    limits.initialize_later = 20s;
    limits.billing = 300ms;
    EXPECT_EQ(error_of(read("hang-billing", limits)), "grok timed out (billing)");
    EXPECT_TRUE(process_gone_within(pid("grok.pid"), 5s));
    EXPECT_NE(log().find("grok-read failed: grok timed out (billing)"), std::string::npos);
}

// The program's end kills a CLI in the middle of its read: that is no failure of the CLI, and
// nothing of it is logged. The end comes in a process of its own, which starts no child after it.
TEST_F(GrokReader, AReadThatTheProgramsEndCutsShortLogsNoFailure) {
    test::run_in_own_process([this] {
        // Empty until the read returns, which the test tells apart from a read that returned an
        // error.
        std::optional<ReadOutcome> outcome;
        std::thread reading([&] { outcome = read("hang"); });
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        // Waits for the pid file so that the end comes while the CLI is running. If it came
        // earlier, the test would not cut a read short at all.
        while (pid("grok.pid") <= 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(5ms);
        // Taken before the end and checked only after the join: a failed ASSERT returns from the
        // lambda, and destroying a thread that was not joined would terminate the process.
        const bool started = pid("grok.pid") > 0;
        end_child_processes();
        reading.join();
        ASSERT_TRUE(started) << "the CLI never started, so the end cut nothing short";
        ASSERT_TRUE(outcome);
        // Any error text will do; what matters is that the read returned and logged nothing.
        EXPECT_TRUE(std::holds_alternative<std::string>(*outcome));
        EXPECT_EQ(log(), "");
    });
}

TEST_F(GrokReader, ACliThatIgnoresTermIsKilledWithItsGroup) {
    GrokLimits limits = quick_limits();
    // Long enough for the fake to start its background child on a busy machine: the pid files
    // must exist before the limit stops the group.
    limits.initialize_first = 2s;
    EXPECT_EQ(error_of(read("ignore-term", limits)), "grok timed out (initialize)");
    // Both processes have to go, the background child as well as the CLI, although TERM alone does
    // not stop the CLI.
    EXPECT_TRUE(process_gone_within(pid("grok.pid"), 5s));
    EXPECT_TRUE(process_gone_within(pid("grok-background.pid"), 5s));
}

// The first read may wait 20 s and succeeds after half a second. The second has only 100 ms for
// the same start and times out.
TEST_F(GrokReader, OnlyTheFirstExchangeWaitsLongForInitialize) {
    GrokLimits limits = quick_limits();
    limits.initialize_later = 100ms;  // the slow CLI answers after half a second
    EXPECT_EQ(test::value_of<json>(read("slow-start", limits)), kReading);
    EXPECT_TRUE(first_read_done_);
    EXPECT_EQ(error_of(read("slow-start", limits)), "grok timed out (initialize)");
}

// The file is found but cannot be executed, so the text is the system's error and not that the CLI
// is missing. The attempt still counts as the first exchange.
TEST_F(GrokReader, ACliThatCannotStartUsesUpTheFirstExchange) {
    fs::permissions(home_.path() / ".grok/bin/grok",
                    fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(error_of(read("ok")), "grok: Permission denied (os error 13)");
    EXPECT_TRUE(first_read_done_);
    EXPECT_EQ(log(), "");  // nothing ran, so nothing is logged
}

// Goes in by the general dispatch, which takes none of these short limits. The scenario is set by
// hand because the fixture's read is not used.
TEST_F(GrokReader, ReadThroughTheDispatchOnceBound) {
    ::setenv("FAKE_GROK", "ok", 1);
    bind_tool_readers();
    EXPECT_EQ(test::value_of<json>(provider_read(SourceId::grok, std::nullopt, {})), kReading);
}

// A missing CLI must not use up the long first wait, so that a CLI installed later still gets it.
TEST(GrokReaderWithoutCli, SaysTheCliIsNotInstalledAndKeepsTheFirstExchange) {
    test::TempHome home;
    const char* saved = std::getenv("PATH");
    // Copied because a later setenv may invalidate the pointer that getenv returned.
    const std::string path = saved ? saved : "";
    ::setenv("PATH", home.path().c_str(), 1);
    // Looked up while PATH points to the empty home, so a hit means a CLI at a place outside PATH.
    // The skip waits until PATH is restored, because it leaves the test at once.
    const bool found = find_grok_cli().has_value();
    std::atomic<bool> first_read_done{false};
    const ReadOutcome outcome = grok_billing_read({}, first_read_done);
    ::setenv("PATH", path.c_str(), 1);
    if (found) GTEST_SKIP() << "this machine has a Grok CLI at a fixed place";
    EXPECT_EQ(error_of(outcome), "Grok CLI is not installed");
    EXPECT_FALSE(first_read_done);
}

}  // namespace
}  // namespace gw
