/*
 * Drives the start command from a target word to its JSON answer, running fake tools as real
 * processes inside a StartHome. The fixture replaces the command's callbacks with counters and
 * lists, so a test can see whether a Claude read, a stale mark, a refresh or a report was asked
 * for. A refused start answers with an outcome alone, while a run answers with code, model,
 * outcome and reason, null where there is none. The tests then compare that answer with the poll
 * log and with the calls the tools recorded.
 */
#include "providers/wake/start_now.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "start_fixture.hpp"

namespace gw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class StartNowCommand : public ::testing::Test {
  protected:
    // The callbacks look at the fixture when they are called, so a test can set `demo` or fill the
    // home after the command has been built.
    StartNowCommand()
        : sources_(home.sources()),
          start_now({
              .sources = &sources_,
              .data_dir = [this] { return home.data_dir(); },
              .demo_mode = [this] { return demo; },
              .request_claude_read = [this] { ++claude_reads; },
              .mark_account_stale = [this](std::string_view id) { stale.emplace_back(id); },
              .kick_refresh = [this] { ++refreshes; },
              .report =
                  [this](std::string_view tag, std::string_view text) {
                      // The views are copied into a string, since they need not outlive the call.
                      reports.push_back(std::string(tag) + ": " + std::string(text));
                  },
          }) {}

    // Makes Codex startable with the fake program `body`.
    void codex_ready(const std::string& body) {
        // Codex is offered only with both a program and a cached 5-hour window, so the two are set
        // together. A second call swaps the body.
        home.codex_cli = home.install_tool("codex", body);
        home.write_cache("codex", test::five_hour_codex_reading());
    }

    test::StartHome home;
    bool demo = false;
    int claude_reads = 0;
    int refreshes = 0;
    std::vector<std::string> stale;
    std::vector<std::string> reports;

  private:
    // Stands after `home` and before `start_now` on purpose. Members are built in declaration
    // order and destroyed in reverse, so the sources exist for as long as the command that points
    // to them.
    StartSources sources_;

  protected:
    StartNow start_now;
};

// The whole answer of a start that was refused; a run's answer has three more keys.
json outcome(const char* word) {
    return {{"outcome", word}};
}

// Takes one refusal of each kind: a sign-out error, no program, no consent, an unknown target word
// and an account that is not stored.
TEST_F(StartNowCommand, RefusesTargetsThatCannotStartAndLogsOnlyThoseRefusals) {
    home.claude_cli = home.install_tool("claude", "exit 0\n");
    home.claude_error = "not signed in";
    EXPECT_EQ(start_now.start("claudeCode"), outcome("signedOut"));
    EXPECT_EQ(start_now.start("codex"), outcome("notReady"));
    home.agy_cli = home.install_tool("agy", "exit 0\n");
    EXPECT_EQ(start_now.start("antigravityClaude"), outcome("needsConsent"));
    EXPECT_EQ(start_now.start("gemini"), outcome("notReady"));
    EXPECT_EQ(start_now.start("claudeCode@claude-2"), outcome("notReady"));  // no such account

    const std::string log = home.poll_log_text();
    EXPECT_NE(log.find(" start-now claudeCode refused=signedOut\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" start-now codex refused=notReady\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" start-now antigravityClaude refused=needsConsent\n"), std::string::npos);
    // An unknown word is answered but not written to the log.
    EXPECT_EQ(log.find("gemini"), std::string::npos);
    // The refusal comes before a program is run, and with nothing changed no refresh is asked for.
    EXPECT_TRUE(home.calls("claude").empty());
    EXPECT_TRUE(home.calls("agy").empty());
    EXPECT_EQ(refreshes, 0);
}

TEST_F(StartNowCommand, RunsAntigravityOnceTheUserAgreed) {
    home.agy_cli = home.install_tool("agy", "exit 0\n");
    // Written after the command was built, so the consent has to be read at the start itself.
    home.write_settings({{"autoStart", {{"agyConsent", true}}}});
    // The model is null although agy is given one on its command line; in these tests it is filled
    // when Codex was retried with another model.
    EXPECT_EQ(
        start_now.start("antigravityGemini"),
        (json{{"code", nullptr}, {"model", nullptr}, {"outcome", "ok"}, {"reason", nullptr}}));
    EXPECT_EQ(home.calls("agy").size(), 2U);  // the model listing, then the start
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(claude_reads, 0);
}

// The tool's error output gives the reason: "connection refused" becomes "network", beside the
// exit code 7.
TEST_F(StartNowCommand, AnswersTheRunsResultLogsItAndAsksForAClaudeRead) {
    home.claude_cli = home.install_tool("claude", "echo 'connection refused' >&2\nexit 7\n");
    home.claude_reading = true;
    EXPECT_EQ(start_now.start("claudeCode"),
              (json{{"code", 7}, {"model", nullptr}, {"outcome", "exit"}, {"reason", "network"}}));
    // The log leaves out fields without a value, here the model, while the answer shows them as
    // null.
    EXPECT_NE(home.poll_log_text().find(
                  R"( start-now claudeCode results=[{"target":"claudeCode","outcome":"exit",)"
                  R"("code":7,"reason":"network"}])"),
              std::string::npos);
    EXPECT_TRUE(reports.empty());  // the user's network is not a fault to report
    // The read and the refresh are asked for even though the run failed.
    EXPECT_EQ(claude_reads, 1);
    EXPECT_EQ(refreshes, 1);
}

// The fake codex refuses a plain start, fails to list its models and accepts a start with -m. The
// retry therefore uses the first built-in name, and the answer is "ok" while its reason still
// tells why the first run failed.
TEST_F(StartNowCommand, ReportsFailuresWithoutAUserSideReason) {
    codex_ready(
        "case \"$*\" in\n"
        "  'debug models') exit 1 ;;\n"
        "  *' -m '*) exit 0 ;;\n"
        "  *) echo 'model_not_found' >&2; exit 1 ;;\n"
        "esac\n");
    // A retry that worked is not a failure.
    EXPECT_EQ(start_now.start("codex"), (json{{"code", nullptr},
                                              {"model", "gpt-5.6-luna"},
                                              {"outcome", "ok"},
                                              {"reason", "modelUnsupported"}}));
    EXPECT_TRUE(reports.empty());

    // Exit 9 without output matches no known cause, so it is reported with "-" as its reason. Only
    // a refused model leads to a retry, hence retried=false.
    codex_ready("exit 9\n");
    start_now.start("codex");
    EXPECT_EQ(reports,
              std::vector<std::string>{"start-now: codex exit code=9 reason=- retried=false"});
}

// A Codex whose program names an interpreter that is not there cannot start: the answer says so,
// and no run is logged as failed.
TEST_F(StartNowCommand, AToolThatCannotStartAnswersNoStart) {
    codex_ready("exit 0\n");
    // Overwrites the working tool just installed. The file exists, so Codex still counts as ready,
    // and the failure comes only when the system looks for the interpreter.
    home.write(".local/bin/codex", "#!/nonexistent/node\nconsole.log('OK');\n");
    EXPECT_EQ(
        start_now.start("codex"),
        (json{{"code", nullptr}, {"model", nullptr}, {"outcome", "noStart"}, {"reason", nullptr}}));
    const std::string log = home.poll_log_text();
    EXPECT_EQ(log.find("run failed"), std::string::npos) << log;
    EXPECT_NE(log.find(R"( start-now codex results=[{"target":"codex","outcome":"noStart"}])"),
              std::string::npos)
        << log;
}

// Two files act as a handshake: "started" tells that the tool is running, and "release" lets it
// end.
TEST_F(StartNowCommand, ASecondStartOfTheSameTargetIsBusyWhileTheFirstRuns) {
    codex_ready(
        "touch \"$HOME/started\"\n"
        "while [ ! -e \"$HOME/release\" ]; do sleep 0.02; done\n");
    // start() returns only when the tool has ended, so the first start needs a thread of its own.
    auto first = std::async(std::launch::async, [this] { return start_now.start("codex"); });
    // Without this wait the second start could come first, and would then block on a release that
    // is written only after it returns.
    while (!std::filesystem::exists(home.path() / "started"))
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(start_now.start("codex"), outcome("busy"));
    home.write("release", "");
    // get() waits for the first start to finish; a third start made earlier could still be busy.
    // "release" stays in place, so the third run ends at once.
    EXPECT_EQ(first.get()["outcome"], "ok");
    EXPECT_EQ(start_now.start("codex")["outcome"], "ok");
    // Two calls for three starts: the busy one did not reach the tool.
    EXPECT_EQ(home.calls("codex").size(), 2U);
}

// An account is judged by its own entry: claude-2 has a reading and may start, while codex-2 has a
// sign-out error and is refused although its program is there.
TEST_F(StartNowCommand, StartsAReadyAccountInItsFolderAndMarksItStale) {
    home.write_accounts({"claude-2", "codex-2"});
    home.account_states.entries["claude-2"].reading = json::object();
    home.account_states.entries["codex-2"].error = "Not logged in";
    home.claude_cli = home.install_tool("claude", "exit 0\n");
    home.codex_cli = home.install_tool("codex", "exit 0\n");

    EXPECT_EQ(
        start_now.start("claudeCode@claude-2"),
        (json{{"code", nullptr}, {"model", nullptr}, {"outcome", "ok"}, {"reason", nullptr}}));
    const auto calls = home.calls("claude");
    ASSERT_EQ(calls.size(), 1U);
    // The last two fields are CLAUDE_CONFIG_DIR, here the account's folder, and an empty
    // CODEX_HOME.
    EXPECT_TRUE(calls[0].ends_with("|" + (home.data_dir() / "accounts/claude-2").string() + "|"));
    // An account's run marks that account stale and does not ask for the main Claude read.
    EXPECT_EQ(stale, std::vector<std::string>{"claude-2"});
    EXPECT_EQ(claude_reads, 0);
    EXPECT_NE(home.poll_log_text().find(R"( start-now claudeCode@claude-2 results=[{"target":)"
                                        R"("claudeCode","outcome":"ok","account":"claude-2"}])"),
              std::string::npos);

    EXPECT_EQ(start_now.start("codex@codex-2"), outcome("signedOut"));
    EXPECT_TRUE(home.calls("codex").empty());
}

TEST_F(StartNowCommand, DemoModeStartsNothing) {
    home.claude_cli = home.install_tool("claude", "exit 0\n");
    home.claude_reading = true;
    // Claude would be ready without this flag. Demo mode turns both the start and the states to
    // "not ready".
    demo = true;
    EXPECT_EQ(start_now.start("claudeCode"), outcome("notReady"));
    EXPECT_EQ(
        start_now.states(),
        (json{
            {"agyConsent", false}, {"antigravity", "no"}, {"claudeCode", "no"}, {"codex", "no"}}));
    EXPECT_TRUE(home.calls("claude").empty());
}

// The words are "no", "ready" and "signedOut". The first check has nothing set up, the second
// mixes them.
TEST_F(StartNowCommand, StatesGiveAWordPerToolAndAccount) {
    EXPECT_EQ(start_now.states(), (json{{"agyConsent", false},
                                        {"antigravity", "no"},
                                        {"claudeCode", "no"},
                                        {"codex", "no"}}));  // no accounts key without accounts

    home.claude_cli = "/bin/true";
    home.claude_reading = true;
    home.codex_cli = "/bin/true";
    // The sign-out error is enough for "signedOut"; Codex has no cached reading here.
    home.codex_error = "authentication required";
    home.agy_cli = "/bin/true";
    home.write_settings({{"autoStart", {{"agyConsent", true}, {"agyMode", "remind"}}}});
    home.write_accounts({"codex-3", "claude-2"});
    home.account_states.entries["claude-2"].error = "not signed in";
    // codex-3 has neither a reading nor an error, which gives "no". claude-2 is signed out while
    // the main Claude is ready, so accounts and main tools do not affect each other.
    EXPECT_EQ(start_now.states(),
              (json{{"accounts", {{"codex-3", "no"}, {"claude-2", "signedOut"}}},
                    {"agyConsent", true},
                    {"antigravity", "ready"},
                    {"claudeCode", "ready"},
                    {"codex", "signedOut"}}));
}

}  // namespace
}  // namespace gw
