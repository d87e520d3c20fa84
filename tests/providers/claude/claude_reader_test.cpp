#include <date/tz.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/process.hpp"
#include "base/time_zone.hpp"
#include "fake_tool.hpp"
#include "fixture_text.hpp"
#include "outcome.hpp"
#include "own_process.hpp"
#include "providers/claude/claude_auth.hpp"
#include "providers/claude/claude_reset_time.hpp"
#include "providers/claude/claude_usage.hpp"
#include "providers/mod/error_class.hpp"
#include "scoped_env.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::error_of;
using SysTime = std::chrono::system_clock::time_point;

const date::time_zone& new_york() {
    return *date::locate_zone("America/New_York");
}

SysTime at(std::int64_t unix_seconds) {
    return SysTime{std::chrono::seconds(unix_seconds)};
}

// Moments in New York time, as Unix seconds.
constexpr std::int64_t k2026Jun10_1500 = 1781118000;
constexpr std::int64_t k2026Jun10_1559 = 1781121540;

TEST(ClaudeResetMoment, ReadsLocalTimesAgainstThePresent) {
    struct Case {
        const char* text;
        std::int64_t present;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {"3:59pm (America/New_York)", k2026Jun10_1500, k2026Jun10_1559},
        {"  3:59 pm  ", k2026Jun10_1500, k2026Jun10_1559},
        {"3:59pm", 1781123400 /* 16:30 */, 1781207940 /* tomorrow 15:59 */},
        {"12am", k2026Jun10_1500, 1781150400 /* tomorrow midnight */},
        {"12pm", 1781064000 /* midnight */, 1781107200 /* noon */},
        {"13pm", 1781064000, 1781110800 /* 13:00 */},
        {"23pm", k2026Jun10_1500, 1781146800 /* 23:00 */},
        {"Jan 5 at 9am", 1768064400 /* 2026-01-10 12:00 */, 1799157600 /* 2027-01-05 09:00 */},
        {"Jan 5, 2028 at 3pm", 1783191600 /* 2026-07-04 */, 1830715200},
        {"Jan 5, 3pm", 1783191600, 1799179200 /* 2027-01-05 15:00 */},
        {"soon", k2026Jun10_1500, std::nullopt},
        {"3:60pm", k2026Jun10_1500, std::nullopt},
        {"15:00", k2026Jun10_1500, std::nullopt},
        {"Feb 30 at 9am", k2026Jun10_1500, std::nullopt},
        {"Foo 5 at 9am", k2026Jun10_1500, std::nullopt},
        {"JAN 5 at 9am", k2026Jun10_1500, std::nullopt},
        // Feb 29 of a leap year already passed; the next year has none.
        {"Feb 29 at 9am", 1709312400 /* 2024-03-01 */, std::nullopt},
        // 02:30 on 8 March 2026 is skipped by the clocks going forward.
        {"Mar 8 at 2:30am", 1772384400 /* 2026-03-01 */, std::nullopt},
        {"Mar 8 at 3:30am", 1772384400, 1772955000},
        // 01:30 on 1 November 2026 happens twice: the earlier (daylight) one counts.
        {"Nov 1 at 1:30am", 1792512000 /* 2026-10-20 */, 1793511000},
        // Years far from the present are no reset time, however the calendar could place them.
        {"Jan 5, 6026 at 3pm", k2026Jun10_1500, std::nullopt},
        {"Dec 31, 9999 at 11:59pm", k2026Jun10_1500, std::nullopt},
        {"Jan 5, 1000 at 3pm", k2026Jun10_1500, std::nullopt},
        {"Jan 5, 2036 at 3pm", k2026Jun10_1500, 2083176000},
        {"Jan 5, 2037 at 3pm", k2026Jun10_1500, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(claude_reset_moment(c.text, at(c.present), new_york()), c.expected) << c.text;
}

TEST(ClaudeResetMoment, TheSameSecondWithAFractionHasAlreadyPassed) {
    const SysTime present = at(k2026Jun10_1559);
    EXPECT_EQ(claude_reset_moment("3:59pm", present, new_york()), k2026Jun10_1559);
    EXPECT_EQ(claude_reset_moment("3:59pm", present + 500ms, new_york()), k2026Jun10_1559 + 86400);
}

TEST(LocalTimeZone, FollowsTz) {
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> previous =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TZ", ":Asia/Tokyo", 1);
    EXPECT_EQ(local_time_zone().name(), "Asia/Tokyo");
    ::setenv("TZ", "Europe/Berlin", 1);
    EXPECT_EQ(local_time_zone().name(), "Europe/Berlin");
    if (previous)
        ::setenv("TZ", previous->c_str(), 1);
    else
        ::unsetenv("TZ");
}

TEST(ClaudeUsageReport, ReadsTheCurrentLines) {
    const std::string report =
        "Usage\n"
        "  Current session: 5% used · resets 1pm\n"
        "Current session: 12% used · resets 3:59pm (America/New_York)\r\n"
        "Current week (all models): 40% used · resets Jan 5 at 9am (America/New_York)\n"
        "Current week (Sonnet): 3% used\n"
        "Current week (Opus 4): 7% used · resets soon\n"
        "Previous session: 99% used\n";
    const json reading = test::value_of<json>(
        claude_usage_from_report(report, at(1768064400 /* 2026-01-10 12:00 */), new_york()));
    const json expected = json::parse(R"({
        "fiveHour": {"resets_at": 1768078740, "used_percentage": 12.0},
        "sevenDay": {"resets_at": 1799157600, "used_percentage": 40.0},
        "models": [
            {"name": "Sonnet", "resets_at": null, "used_percentage": 3.0},
            {"name": "Opus 4", "resets_at": null, "used_percentage": 7.0}]})");
    EXPECT_EQ(reading, expected);
    EXPECT_TRUE(reading["fiveHour"]["used_percentage"].is_number_float());
    EXPECT_EQ(reading.dump().find("{\"fiveHour\""), 0u);  // keys in sorted order
}

TEST(ClaudeUsageReport, WithoutUsageLinesTellsASignedOutReportFromOneWithoutLimits) {
    const std::pair<const char*, const char*> cases[] = {
        {"Please run /login to continue", "not signed in"},
        {"Invalid API Key · Fix external API key", "not signed in"},
        {"INVALID API KEY", "not signed in"},
        {"Total cost: $0.12", "not signed in"},
        {"Estimated cost: $3", "not signed in"},
        {"Please run /LOGIN", "no limits"},
        {"You are currently using your subscription to power your Claude Code usage",
         "Claude Code: this version does not report usage limits (format changed)"},
        {"Current session: many% used", "no limits"},
        {"", "no limits"},
    };
    for (const auto& [report, error] : cases)
        EXPECT_EQ(error_of(claude_usage_from_report(report, at(k2026Jun10_1500), new_york())),
                  error)
            << report;
    // Limits that this CLI version does not report are a changed format on the card, not a
    // sign-in to ask for.
    EXPECT_EQ(error_status_class(kClaudeUsageNotReported), ErrorClass::format_changed);
}

TEST(ClaudeAuthAnswer, ReadsTheSignInState) {
    struct Case {
        std::string answer;
        std::optional<std::uint8_t> method;
        std::optional<std::string> email;
        std::optional<std::string> plan;
    };
    const std::string long_email = std::string(250, 'a') + "@b.cd";
    const std::string long_answer = R"({"loggedIn":true,"email":")" + long_email + "\"}";
    const Case cases[] = {
        {R"( {"loggedIn":true,"authMethod":"claude.ai","email":" a@b.c ","subscriptionType":"pro"} )",
         0, "a@b.c", "pro"},
        {R"({"loggedIn":true})", 1, std::nullopt, std::nullopt},
        {R"({"loggedIn":true,"authMethod":"api_key","email":"a b@c","subscriptionType":""})", 1,
         std::nullopt, std::nullopt},
        {R"({"loggedIn":true,"authMethod":7,"email":"nobody","subscriptionType":")" +
             std::string(41, 'x') + "\"}",
         1, std::nullopt, std::nullopt},
        {long_answer, 1, std::nullopt, std::nullopt},
        {R"({"loggedIn":false,"authMethod":"claude.ai","email":"a@b.c"})", 2, std::nullopt,
         std::nullopt},
        {R"({"loggedIn":"true"})", std::nullopt, std::nullopt, std::nullopt},
        {R"([true])", std::nullopt, std::nullopt, std::nullopt},
        {R"({"loggedIn":tr)", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto auth = claude_auth_from_answer(c.answer);
        ASSERT_EQ(auth.has_value(), c.method.has_value()) << c.answer;
        if (!auth) continue;
        EXPECT_EQ(auth->method, *c.method) << c.answer;
        EXPECT_EQ(auth->email, c.email) << c.answer;
        EXPECT_EQ(auth->plan, c.plan) << c.answer;
    }
}

// A temporary home with the fake CLI installed as ~/.local/bin/claude.
class ClaudeReader : public ::testing::Test {
  protected:
    void SetUp() override {
        // As the program does: what the CLI leaves behind stays below this process.
        adopt_descendants();
        const fs::path bin = home_.path() / ".local/bin";
        fs::create_directories(bin);
        fs::copy_file(fs::path(GW_FIXTURES_DIR) / "claude/fake-claude", bin / "claude");
    }
    // The fake runs with a cleared environment: its scenario lives in files under the home.
    void scenario(const std::string& name, const std::string& content) {
        home_.write(fs::path("fake-claude") / name, content);
    }
    std::string calls() const { return home_.read("claude-calls.log").value_or(""); }

    test::TempHome home_;
};

TEST_F(ClaudeReader, ReadsTheUsageReportOfAnAccountFolder) {
    const fs::path account = home_.path() / "account";
    home_.write("account/fake-usage.json",
                R"({"result":"Current session: 30% used · resets 11:59pm"})");
    const json reading = test::value_of<json>(
        claude_usage_read(std::pair<std::string, std::string>{"CLAUDE_CONFIG_DIR", account}));
    EXPECT_EQ(reading["fiveHour"]["used_percentage"], 30.0);
    EXPECT_TRUE(reading["fiveHour"]["resets_at"].is_number_integer());
    EXPECT_EQ(calls(), "-p /usage --output-format json --no-session-persistence | " +
                           account.string() + "\n");
}

TEST_F(ClaudeReader, AnswersTheErrorsOfItsRun) {
    scenario("usage", "   \n");
    EXPECT_EQ(error_of(claude_usage_read(std::nullopt)),
              "unreadable answer (empty, exit 0, 4 bytes)");
    scenario("usage", "{\"result\":\"Current");
    scenario("mode", "signal");
    EXPECT_EQ(error_of(claude_usage_read(std::nullopt)),
              "unreadable answer (not JSON, exit none, 18 bytes)");
    scenario("mode", "");
    scenario("usage", "[1,2]");
    EXPECT_EQ(error_of(claude_usage_read(std::nullopt)), "no limits");
    scenario("usage", R"({"result":"Please run /login"})");
    EXPECT_EQ(error_of(claude_usage_read(std::nullopt)), "not signed in");
    fs::remove(home_.path() / ".local/bin/claude");
    // The machine's own Claude Code, if it has one on PATH, is not this test's.
    const test::ScopedEnv no_tools_on_path("PATH", home_.path().c_str());
    EXPECT_EQ(error_of(claude_usage_read(std::nullopt)), "Claude Code is not installed");
    EXPECT_FALSE(claude_auth_status(std::nullopt, 20s));
}

TEST_F(ClaudeReader, ARunPastItsLimitIsStopped) {
    scenario("mode", "hang");
    EXPECT_EQ(error_of(claude_usage_read(std::nullopt, 5s)), "Claude Code timed out");
    EXPECT_TRUE(test::process_gone_within(test::read_pid_file(home_, "claude.pid"), 30s));
    EXPECT_FALSE(claude_auth_status(std::nullopt, 300ms));
}

// The CLI has answered and exited, leaving a child that holds its output open: the reading is
// taken at once, and the child ends with the read.
TEST_F(ClaudeReader, TakesTheAnswerOnceTheCliHasExitedAndEndsWhatItLeft) {
    scenario("mode", "leave");
    const json reading = test::value_of<json>(claude_usage_read(std::nullopt, 60s));
    EXPECT_EQ(reading["fiveHour"]["used_percentage"], 12.0);
    EXPECT_TRUE(test::process_reaped_within(test::read_pid_file(home_, "claude-helper.pid"), 60s));
}

// A `claude` on PATH that is a wrapper script with the common `trap 'kill 0' EXIT` signals its
// whole process group as it ends: its run's, never the program's. The program, in a group of its
// own here as when a shell starts it (a signal that strayed would end it and no more), reads three
// times, rightly each time, and is still running.
TEST_F(ClaudeReader, AWrapperThatSignalsItsGroupReachesItsOwnRunAlone) {
    fs::rename(home_.path() / ".local/bin/claude", home_.path() / ".local/bin/claude-cli");
    test::install_fake_tool(home_, ".local/bin/claude",
                            "trap 'kill 0' EXIT\n\"$(dirname \"$0\")/claude-cli\" \"$@\"\n");
    test::run_in_own_process([] {
        ASSERT_EQ(::setpgid(0, 0), 0);
        for (int read = 1; read <= 3; ++read) {
            const json reading = test::value_of<json>(claude_usage_read(std::nullopt));
            EXPECT_EQ(reading["fiveHour"]["used_percentage"], 12.0) << read;
        }
        const auto auth = claude_auth_status(std::nullopt, 20s);
        ASSERT_TRUE(auth);
        EXPECT_EQ(auth->email, "dev@example.com");
    });
}

TEST_F(ClaudeReader, AsksWhoIsSignedIn) {
    const auto auth = claude_auth_status(std::nullopt, 20s);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->method, ClaudeAuth::subscription);
    EXPECT_EQ(auth->email, "dev@example.com");
    EXPECT_EQ(auth->plan, "max");
    scenario("auth", "not json");
    EXPECT_FALSE(claude_auth_status(std::nullopt, 20s));
    EXPECT_EQ(calls(), "auth status | default\nauth status | default\n");
}

// The real CLI's answers (captured in the fixture folder), with its exit codes and coloured
// standard error, also from a CLI that leaves a child holding its output open.
TEST_F(ClaudeReader, ReadsTheRealAnswersOfTheCli) {
    const struct {
        const char* auth;
        const char* exit;
        std::uint8_t method;
    } auth_cases[] = {
        {"auth-status-signed-out.json", "1", ClaudeAuth::signed_out},
        {"auth-status-api-key.json", "0", ClaudeAuth::other},
    };
    const std::pair<const char*, std::string_view> usage_cases[] = {
        {"usage-signed-out.json", "not signed in"},
        {"usage-subscription.json", kClaudeUsageNotReported},
    };
    scenario("stderr", "\x1b[2m2026-12-16T18:38:16Z\x1b[0m \x1b[33mWARN\x1b[0m config\n");
    for (const char* mode : {"", "leave"}) {
        for (const auto& c : auth_cases) {
            SCOPED_TRACE(std::string(mode) + " " + c.auth);
            scenario("auth", test::fixture_text(fs::path("claude") / c.auth));
            scenario("exit", c.exit);
            scenario("mode", mode);
            const auto auth = claude_auth_status(std::nullopt, 20s);
            ASSERT_TRUE(auth);
            EXPECT_EQ(auth->method, c.method);
            EXPECT_EQ(auth->email, std::nullopt);
        }
        for (const auto& [usage, error] : usage_cases) {
            SCOPED_TRACE(std::string(mode) + " " + usage);
            scenario("usage", test::fixture_text(fs::path("claude") / usage));
            scenario("mode", mode);
            EXPECT_EQ(error_of(claude_usage_read(std::nullopt)), error);
        }
    }
}

}  // namespace
}  // namespace gw
