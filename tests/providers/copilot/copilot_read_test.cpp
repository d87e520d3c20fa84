/*
 * Runs copilot_read through its CLI road with real child processes, using a fake gh copied into a
 * temporary home. Environment variables choose what the fake prints, and it writes its arguments,
 * settings and process ids to files in that home. The tests then compare the reading or error with
 * those files. The variables belong to the whole process, so they are set before a read and
 * removed after each test.
 */
#include "providers/copilot/copilot_read.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/process.hpp"
#include "fake_tool.hpp"
#include "outcome.hpp"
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

constexpr std::int64_t kMarch15th2026 = 1'773'532'800'000;  // 2026-03-15T00:00Z

// The fake CLI installed as ~/bin/gh under a temporary home.
class CopilotCliRead : public ::testing::Test {
  protected:
    void SetUp() override {
        // As the program does: what the CLI leaves behind stays below this process.
        adopt_descendants();
        fs::create_directories(home_.path() / "bin");
        // copy_file carries over the permissions too, so the copy can be executed like the
        // fixture.
        fs::copy_file(fs::path(GW_FIXTURES_DIR) / "copilot/fake-gh", gh_);
    }
    // A variable left set would change what the fake does in a later test. The list includes the
    // ones set inside single tests.
    void TearDown() override {
        for (const char* name : {"FAKE_GH", "FAKE_GH_CAPTURED", "FAKE_GH_CAPTURED_USER",
                                 "FAKE_GH_COLOUR", "FAKE_GH_WRAPPER"})
            ::unsetenv(name);
    }

    // The child inherits FAKE_GH, so the scenario has to be set before the read starts it. The
    // limit reaches the run through gh_limit.
    ReadOutcome read(const char* scenario, std::chrono::milliseconds limit = 20s) {
        ::setenv("FAKE_GH", scenario, 1);
        CopilotReadServices services{
            .find_gh = [this] { return std::optional(gh_.string()); },
            .clock = &clock_,
            .gh_limit = limit,
        };
        return copilot_read(services);
    }
    // An empty text means that the fake was not started, which some tests rely on to show that no
    // program ran.
    std::string runs() const { return home_.read("gh-runs.log").value_or(""); }

    test::TempHome home_;
    fs::path gh_ = home_.path() / "bin/gh";
    FakeClock clock_{kMarch15th2026};
};

// Start of each logged run. The log joins the arguments with spaces, so the header values appear
// without quotes, and the final space separates them from the API path.
constexpr const char* kHeaders =
    "api --method GET --include -H Accept: application/vnd.github+json -H X-GitHub-Api-Version: "
    "2026-03-10 ";

// The real gh's outputs (captured in the fixture folder) read through the whole CLI road, also
// with its standard error coloured and from a gh that leaves a child holding its output open.
TEST_F(CopilotCliRead, ReadsTheRealCliOutputs) {
    // Gives the path without an ending; the captures are stored as separate files for output,
    // error output and exit code.
    const auto captured = [](const char* name) {
        return (fs::path(GW_FIXTURES_DIR) / "copilot/gh" / name).string();
    };
    // The first request and the usage requests can replay different captures. In the last row the
    // login succeeds and the usage answers 404, so the error is about a scope and not about
    // signing in.
    const struct {
        const char* user;
        const char* usage;
        const char* colour;
        const char* wrapper;
        const char* error;
    } cases[] = {
        {"signed-out", "signed-out", "", "", "copilot: gh is not logged in"},
        {"offline", "offline", "1", "",
         "copilot: gh failed (1): error connecting to api.github.com"},
        {"user-ok", "not-found", "1", "leave", "copilot: needs scope user"},
    };
    for (const auto& c : cases) {
        ::setenv("FAKE_GH_CAPTURED_USER", captured(c.user).c_str(), 1);
        ::setenv("FAKE_GH_CAPTURED", captured(c.usage).c_str(), 1);
        ::setenv("FAKE_GH_COLOUR", c.colour, 1);
        ::setenv("FAKE_GH_WRAPPER", c.wrapper, 1);
        EXPECT_EQ(error_of(read("captured")), c.error) << c.usage;
        // The child left behind must not keep the read waiting, and it has to be gone in the end.
        // Its end may come after the read returns, so the test waits for it.
        if (std::string_view(c.wrapper) == "leave") {
            EXPECT_TRUE(
                test::process_gone_within(test::read_pid_file(home_, "gh-helper.pid"), 60s));
        }
    }
}

// Three runs in a fixed order: the login first, because the usage paths contain it, then credits,
// then premium requests. The month has no leading zero in the query but has one in the reading.
TEST_F(CopilotCliRead, ReadsBothUsagesOfTheMonthQuietly) {
    EXPECT_EQ(test::value_of<json>(read("ok")),
              json::parse(R"({"ai_credits":{"billed":2.5,"included":10.0,"used":12.5},
                  "month":"2026-03","premium_requests":{"billed":0.0,"included":40.0,"used":40.0}})"));
    EXPECT_EQ(runs(),
              std::string(kHeaders) + "user\n" + kHeaders +
                  "users/octo-cat/settings/billing/ai_credit/usage?year=2026&month=3\n" + kHeaders +
                  "users/octo-cat/settings/billing/premium_request/usage?year=2026&month=3\n");
    // With these settings gh does not ask questions, announce updates, colour its text or show a
    // spinner, any of which could block the read or mix with the answer.
    EXPECT_EQ(home_.read("gh-env.log"),
              "GH_PROMPT_DISABLED=1 GH_NO_UPDATE_NOTIFIER=1 NO_COLOR=1 GH_PAGER=[] "
              "GH_SPINNER_DISABLED=1\n");
}

// An unexpected answer is described by its field names and not by their values, so no account data
// gets into the message. For usageItems,user / user: login the part after the slash names the
// fields inside the user object. A body that is not a JSON object has none.
TEST_F(CopilotCliRead, AnswersThatAreNotReadings) {
    const struct {
        const char* scenario;
        const char* error;
    } cases[] = {
        {"signed-out", "copilot: gh is not logged in"},
        {"no-copilot", "copilot: no personal Copilot billing"},
        {"truncated", "copilot: unexpected answer, fields none"},
        {"not-json", "copilot: unexpected answer, fields none"},
        {"wrong-typed", "copilot: unexpected answer, fields id,login"},
        {"usage-scope", "copilot: needs scope read:user"},
        {"usage-wrong-typed", "copilot: unexpected answer, fields usageItems,user / user: login"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(read(c.scenario)), c.error) << c.scenario;
}

// A missing side becomes null and does not turn the reading into an error.
TEST_F(CopilotCliRead, OnePlanSideIsEnough) {
    const json usage = test::value_of<json>(read("credits-only"));
    EXPECT_EQ(usage["ai_credits"]["used"], 12.5);
    EXPECT_EQ(usage["premium_requests"], nullptr);
}

// The second usage request would meet the same sign-in problem, so the log must show the credits
// request and no premium one.
TEST_F(CopilotCliRead, ASignInErrorOfTheFirstUsageRequestEndsTheRead) {
    EXPECT_EQ(error_of(read("usage-signed-out")), "copilot: gh is not logged in");
    EXPECT_EQ(runs().find("premium_request"), std::string::npos) << runs();
    EXPECT_NE(runs().find("ai_credit"), std::string::npos) << runs();
}

TEST_F(CopilotCliRead, ACliThatHangsIsStoppedAtTheLimit) {
    EXPECT_EQ(error_of(read("usage-hang", 2s)), "copilot: gh timed out");
    const int pid = test::read_pid_file(home_, "gh.pid");
    // Without a real process id the next check would prove nothing, so the test stops here. Unlike
    // a child left behind, the CLI itself must already be gone when the read returns.
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(test::process_alive(pid));
}

// No client id is given either, so the stored-token road cannot step in.
TEST_F(CopilotCliRead, WithoutTheCliTheSourceIsNotInstalled) {
    CopilotReadServices services{.find_gh = [] { return std::optional<std::string>(); },
                                 .clock = &clock_};
    EXPECT_EQ(error_of(copilot_read(services)), "GitHub CLI is not installed");
    EXPECT_EQ(runs(), "");
}

// The CLI is looked up once to choose the road and once more to run it. If it disappears in
// between, the result is the same as if it had been missing from the start.
TEST_F(CopilotCliRead, ACliGoneOnTheSecondLookupIsNotInstalled) {
    int lookups = 0;
    CopilotReadServices services{.find_gh =
                                     [&] {
                                         return ++lookups == 1 ? std::optional(gh_.string())
                                                               : std::optional<std::string>();
                                     },
                                 .clock = &clock_};
    EXPECT_EQ(error_of(copilot_read(services)), "GitHub CLI is not installed");
    EXPECT_EQ(lookups, 2);
    EXPECT_EQ(runs(), "");
}

// Uses the real search for the CLI and the real dispatch instead of injected services. The
// fixture's clock is not passed, so a sum is checked and not the month.
TEST_F(CopilotCliRead, ReadThroughTheDispatchOnceBound) {
    const char* saved = std::getenv("PATH");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string path = saved ? saved : "";
    ::setenv("PATH", (home_.path() / "bin").c_str(), 1);
    const auto found = find_gh_cli();
    ::setenv("FAKE_GH", "ok", 1);
    bind_tool_readers();
    const ReadOutcome outcome = provider_read(SourceId::copilot, std::nullopt, {});
    ::setenv("PATH", path.c_str(), 1);
    // The skip leaves the test at once, so it comes after PATH is restored. If another gh was
    // found, the outcome is that program's and says nothing about the fake.
    if (found != gh_.string()) GTEST_SKIP() << "this machine has a GitHub CLI at a fixed place";
    EXPECT_EQ(test::value_of<json>(outcome)["ai_credits"]["used"], 12.5);
}

}  // namespace
}  // namespace gw
