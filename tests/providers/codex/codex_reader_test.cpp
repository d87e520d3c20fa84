#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/descendants.hpp"
#include "base/process.hpp"
#include "fake_tool.hpp"
#include "fixture_text.hpp"
#include "outcome.hpp"
#include "providers/codex/codex_appserver.hpp"
#include "providers/codex/codex_refresh_read.hpp"
#include "providers/mod/error_class.hpp"
#include "refresh/normalise.hpp"
#include "scoped_env.hpp"
#include "sources/default_identity.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::error_of;

// The fake's rate-limit report in the real shape, with a member no reader knows.
const json kRateLimits = json::parse(
    R"({"ordinaryUsageAllowed":null,"rateLimits":{"limitId":"codex","limitName":null,"normalModelSlug":null,"primary":{"usedPercent":25,"windowDurationMins":300,"resetsAt":1765000000},"secondary":{"usedPercent":60,"windowDurationMins":10080,"resetsAt":1765500000},"credits":{"hasCredits":false,"unlimited":false,"balance":"0"},"individualLimit":null,"spendControlReached":null,"planType":"plus","rateLimitReachedType":null},"rateLimitsByLimitId":{"codex":{"limitId":"codex","limitName":null,"normalModelSlug":null,"primary":{"usedPercent":25,"windowDurationMins":300,"resetsAt":1765000000},"secondary":{"usedPercent":60,"windowDurationMins":10080,"resetsAt":1765500000},"credits":{"hasCredits":false,"unlimited":false,"balance":"0"},"individualLimit":null,"spendControlReached":null,"planType":"plus","rateLimitReachedType":null}},"rateLimitResetCredits":null,"accountId":null,"rateLimitUpsell":null,"unknownField":{"deep":[1,2.5,"x"]}})");

// A temporary home with the fake app-server installed as ~/.local/bin/codex.
class CodexReader : public ::testing::Test {
  protected:
    void SetUp() override {
        // As the program does: what a wrapper leaves behind stays below this process.
        adopt_descendants();
        const fs::path bin = home_.path() / ".local/bin";
        fs::create_directories(bin);
        fs::copy_file(fs::path(GW_FIXTURES_DIR) / "cli/fake-codex-app-server", bin / "codex");
    }
    void TearDown() override {
        ::unsetenv("FAKE_CODEX");
        for (const char* name : {"FAKE_CODEX_DELAY", "FAKE_CODEX_TRANSCRIPT", "FAKE_CODEX_ORDER",
                                 "FAKE_CODEX_SPLIT", "FAKE_CODEX_WRAPPER", "FAKE_CODEX_LINGER",
                                 "FAKE_CODEX_HELPERS", "FAKE_CODEX_STARTUP_WORK"})
            ::unsetenv(name);
    }
    // Puts `fixture` at ~/.local/bin/`name`, replacing what is there.
    void install(const char* fixture, const char* name) {
        const fs::path target = home_.path() / ".local/bin" / name;
        fs::remove(target);
        fs::copy_file(fs::path(GW_FIXTURES_DIR) / fixture, target);
    }

    CodexExchange exchange(const char* scenario, bool with_account,
                           CodexExchangeLimits limits = {}) {
        ::setenv("FAKE_CODEX", scenario, 1);
        return codex_appserver_read(std::nullopt, with_account, limits);
    }
    std::string sent() const { return home_.read("codex-input.log").value_or(""); }

    test::TempHome home_;
};

CodexRead read_of(const CodexExchange& exchange) {
    return test::value_of<CodexRead>(exchange);
}

TEST_F(CodexReader, ExchangesTheRequestLinesAndPassesTheReportOnUnchanged) {
    const CodexRead read = read_of(exchange("ok", true));
    EXPECT_EQ(read.rate_limits, kRateLimits);
    EXPECT_EQ(read.email, "dev@example.com");  // trimmed; the answer's error is not looked at
    EXPECT_EQ(read.plan, "pro");
    const std::string initialized_and_limits =
        "{\"method\":\"initialized\",\"params\":{}}\n"
        "{\"id\":1,\"method\":\"account/rateLimits/read\"}\n";
    EXPECT_EQ(initialized_and_limits.size(), 81u);
    EXPECT_EQ(sent(),
              "{\"id\":0,\"method\":\"initialize\",\"params\":{\"clientInfo\":{\"name\":"
              "\"meterlacing\",\"title\":\"Meterlacing\",\"version\":\"0.1.0\"}}}\n" +
                  initialized_and_limits +
                  "{\"id\":2,\"method\":\"account/read\",\"params\":{}}\n");
    EXPECT_TRUE(test::process_gone_within(test::read_pid_file(home_, "codex.pid"), 60s));
}

TEST_F(CodexReader, TheReportIsTheRawReadingTheNormaliserMaps) {
    ::setenv("FAKE_CODEX", "ok", 1);
    const json raw = test::value_of<json>(codex_refresh_read(false));
    const auto reading = reading_from_raw("x", 1'764'000'000'000.0, raw);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->plan, "plus");
    ASSERT_EQ(reading->windows.size(), 2u);
    EXPECT_EQ(reading->windows[0].id, "x:codex:300");
    EXPECT_EQ(reading->windows[0].left_pct, 75u);
    EXPECT_EQ(reading->windows[0].resets_at, 1'765'000'000'000.0);
    EXPECT_EQ(reading->windows[1].left_pct, 40u);
    EXPECT_EQ(reading->windows[1].kind, PeriodKind::week);
}

TEST_F(CodexReader, WithoutTheAccountOnlyTheReportIsAskedFor) {
    const CodexRead read = read_of(exchange("ok", false));
    EXPECT_EQ(read.rate_limits, kRateLimits);
    EXPECT_EQ(read.email, std::nullopt);
    EXPECT_EQ(sent().find("account/read\""), std::string::npos);
}

TEST_F(CodexReader, SkipsEverythingButWholeIntegerIdsAndWaitsForItsOwnAnswer) {
    // Early account answer, log lines, notifications, arrays, ids "1", 1.0, -1 and 7, a CRLF.
    const CodexRead read = read_of(exchange("out-of-order", true));
    EXPECT_EQ(read.rate_limits, kRateLimits);
    EXPECT_EQ(read.email, "dev@example.com");
}

TEST_F(CodexReader, AnErrorAnswerToInitializeStillLeadsToTheReport) {
    EXPECT_EQ(read_of(exchange("init-error", false)).rate_limits, kRateLimits);
}

TEST_F(CodexReader, RateLimitAnswersGiveTheirErrorsOrNull) {
    EXPECT_EQ(error_of(exchange("error-message", false)),
              "codex: codex account authentication required to read rate limits");
    EXPECT_EQ(error_of(exchange("error-string", false)), "codex: error");
    EXPECT_EQ(error_of(exchange("error-null", false)), "codex: error");
    EXPECT_EQ(read_of(exchange("no-result", false)).rate_limits, json(nullptr));
}

TEST_F(CodexReader, ABadlyFormedAccountGivesNoEmailOrPlan) {
    for (const char* scenario : {"bad-account", "typed-account"}) {
        const CodexRead read = read_of(exchange(scenario, true));
        EXPECT_EQ(read.rate_limits, kRateLimits) << scenario;
        EXPECT_EQ(read.email, std::nullopt) << scenario;
        EXPECT_EQ(read.plan, std::nullopt) << scenario;
    }
}

TEST_F(CodexReader, AFloodedOrTooDeepLineIsDroppedAndTheAnswerAfterItCounts) {
    for (const char* scenario : {"flood", "deep"})
        EXPECT_EQ(read_of(exchange(scenario, false)).rate_limits, kRateLimits) << scenario;
}

TEST_F(CodexReader, EndsAndTimeLimits) {
    EXPECT_EQ(error_of(exchange("exit-early", false)), "codex closed");
    EXPECT_EQ(error_of(exchange("truncated", false)), "codex closed");
    EXPECT_EQ(error_of(exchange("hang", false, {3s, 3s})), "codex timed out");
    EXPECT_TRUE(test::process_gone_within(test::read_pid_file(home_, "codex.pid"), 60s));
    // No account answer within its own limit: the report still counts.
    const CodexRead read = read_of(exchange("no-account", true, {10s, 300ms}));
    EXPECT_EQ(read.rate_limits, kRateLimits);
    EXPECT_EQ(read.email, std::nullopt);
    // The report came so late that the whole exchange's limit ends the wait for the account.
    ::setenv("FAKE_CODEX_DELAY", "1", 1);
    EXPECT_EQ(error_of(exchange("late", true, {2500ms, 2000ms})), "codex timed out");
}

TEST_F(CodexReader, StartFailuresAndAMissingProgram) {
    fs::permissions(home_.path() / ".local/bin/codex", fs::perms::owner_read);
    EXPECT_EQ(error_of(exchange("ok", false)), "codex: Permission denied (os error 13)");
    fs::remove(home_.path() / ".local/bin/codex");
    // The machine's own Codex, if it has one on PATH, is not this test's.
    const test::ScopedEnv no_tools_on_path("PATH", home_.path().c_str());
    if (!fs::exists("/opt/homebrew/bin/codex") && !fs::exists("/usr/local/bin/codex")) {
        EXPECT_EQ(error_of(exchange("ok", false)), "Codex is not installed");
    }
}

TEST_F(CodexReader, TheAccountSetsTheDefaultIdentityOnlyWhenAsked) {
    FakeClock clock;
    ::setenv("FAKE_CODEX", "ok", 1);
    set_codex_identity({std::nullopt, std::nullopt, clock.monotonic_now()});
    // No extra Codex account: the account is never asked for.
    EXPECT_EQ(std::get<json>(codex_refresh_read(false, clock)), kRateLimits);
    EXPECT_EQ(default_identity().codex->email, std::nullopt);

    clock.advance(301s);
    EXPECT_EQ(std::get<json>(codex_refresh_read(true, clock)), kRateLimits);
    const auto identity = default_identity().codex;
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->email, "dev@example.com");
    EXPECT_EQ(identity->plan, "pro");
    EXPECT_EQ(identity->checked, clock.monotonic_now());

    // A failed exchange leaves the identity as it was.
    clock.advance(1801s);
    ::setenv("FAKE_CODEX", "error-message", 1);
    EXPECT_EQ(std::get<std::string>(codex_refresh_read(true, clock)),
              "codex: codex account authentication required to read rate limits");
    EXPECT_EQ(default_identity().codex->checked, identity->checked);
}

// The answer with `id` in a captured transcript of the real app-server.
json captured_answer(const std::string& transcript, int id) {
    std::istringstream lines(test::fixture_text(fs::path("codex") / transcript));
    for (std::string line; std::getline(lines, line);) {
        const json message = json::parse(line, nullptr, false);
        if (message.is_object() && message.value("id", -1) == id) return message;
    }
    return nullptr;
}

// The real app-server's answers played back, as captured, with every notification first, and
// with each line split across reads; its coloured log lines go to standard error meanwhile.
TEST_F(CodexReader, ReadsTheRealAppServersAnswers) {
    install("codex/replay-app-server", "codex");
    install("codex/stderr.txt", "stderr.txt");
    const struct {
        const char* transcript;
        const char* error;
        ErrorClass error_class;
    } cases[] = {
        {"signed-out.out", "codex: codex account authentication required to read rate limits",
         ErrorClass::signin_needed},
        {"api-key.out", "codex: chatgpt authentication required to read rate limits",
         ErrorClass::signin_needed},
        {"offline.out",
         "codex: failed to fetch codex rate limits: error sending request for url "
         "(https://chatgpt.com/backend-api/wham/usage)",
         ErrorClass::other},
        {"rate-limits.out", nullptr, ErrorClass::other},
    };
    const std::pair<const char*, const char*> deliveries[] = {
        {"FAKE_CODEX_ORDER", ""},
        {"FAKE_CODEX_ORDER", "notifications-first"},
        {"FAKE_CODEX_SPLIT", "1"},
    };
    for (const auto& [variable, value] : deliveries) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.transcript) + " " + variable + "=" + value);
            ::setenv(variable, value, 1);
            ::setenv("FAKE_CODEX_TRANSCRIPT",
                     (fs::path(GW_FIXTURES_DIR) / "codex" / c.transcript).c_str(), 1);
            const CodexExchange outcome = codex_appserver_read(std::nullopt, true);
            ::unsetenv(variable);
            if (c.error) {
                EXPECT_EQ(error_of(outcome), c.error);
                EXPECT_EQ(error_status_class(c.error), c.error_class);
                continue;
            }
            const CodexRead read = read_of(outcome);
            EXPECT_EQ(read.rate_limits, captured_answer(c.transcript, 1)["result"]);
            EXPECT_EQ(read.email, std::nullopt) << "the account answer was an error";
        }
    }
}

TEST_F(CodexReader, TheRealReportIsReadAsTwoWindowsAndAPlan) {
    const json raw = captured_answer("rate-limits.out", 1)["result"];
    const auto reading = reading_from_raw("x", 1'797'446'000'000.0, raw);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->plan, "plus");
    ASSERT_EQ(reading->windows.size(), 2u);
    EXPECT_EQ(reading->windows[0].left_pct, 75u);
    EXPECT_EQ(reading->windows[0].resets_at, 1'797'450'004'000.0);  // seconds become ms
    EXPECT_EQ(reading->windows[1].kind, PeriodKind::week);
}

// npm's `codex` is a wrapper with the app-server as its child: stopping the exchange stops both,
// whether the wrapper waits for its child or has left it running, and whether the exchange
// ended with the report or ran out of time.
TEST_F(CodexReader, StoppingTheExchangeLeavesNoProcessOfItsTree) {
    install("codex/fake-codex-wrapper", "codex");
    install("cli/fake-codex-app-server", "codex-native");
    ::setenv("FAKE_CODEX_LINGER", "1", 1);
    for (const char* wrapper : {"wait", "leave"}) {
        for (const char* scenario : {"ok", "hang"}) {
            SCOPED_TRACE(std::string(wrapper) + " " + scenario);
            ::setenv("FAKE_CODEX_WRAPPER", wrapper, 1);
            fs::remove(home_.path() / "codex-native.pid");
            const CodexExchange outcome = exchange(scenario, false, {4s, 1s});
            if (std::string(scenario) == "ok") {
                EXPECT_EQ(read_of(outcome).rate_limits, kRateLimits);
            } else {
                EXPECT_EQ(error_of(outcome), "codex timed out");
            }
            const int native = test::read_pid_file(home_, "codex-native.pid");
            ASSERT_GT(native, 0);
            EXPECT_TRUE(test::process_gone_within(native, 60s));
        }
    }
}

// The reading is handed on as soon as it has come; what the exchange started is ended after it.
// Here the app-server behind the wrapper holds out past SIGTERM until the test releases it, and
// SIGKILL comes only an hour later: the reading arrives while it runs, and then it is gone.
TEST_F(CodexReader, TheReadingDoesNotWaitForTheEndOfWhatTheExchangeStarted) {
    install("codex/fake-codex-wrapper", "codex");
    install("cli/fake-codex-app-server", "codex-native");
    ::setenv("FAKE_CODEX_WRAPPER", "wait", 1);
    ::setenv("FAKE_CODEX_LINGER", "until-released", 1);
    const TerminateGraceOverride no_kill_in_sight(1h);
    const CodexExchange outcome = exchange("ok", false);
    EXPECT_EQ(read_of(outcome).rate_limits, kRateLimits);
    const int native = test::read_pid_file(home_, "codex-native.pid");
    EXPECT_TRUE(test::process_alive(native));

    home_.write("release", "");
    EXPECT_TRUE(test::process_reaped_within(native, 60s));
    EXPECT_TRUE(test::process_reaped_within(test::read_pid_file(home_, "codex-wrapper.pid"), 60s));
}

// The app-server does work of its own at its start that outlasts the exchange, in a folder it
// removes once done (the real one brings its plugins up to date in the Codex home): it is let
// finish that work before its end, so read after read no folder is left.
TEST_F(CodexReader, TheAppServerFinishesItsWorkBeforeItsEndAndLeavesNoFolder) {
    ::setenv("FAKE_CODEX_STARTUP_WORK", "1", 1);
    for (int read = 1; read <= 3; ++read) {
        EXPECT_EQ(read_of(exchange("ok", false)).rate_limits, kRateLimits) << read;
        EXPECT_TRUE(test::process_reaped_within(test::read_pid_file(home_, "codex.pid"), 60s));
        for (const auto& entry : fs::directory_iterator(home_.path()))
            EXPECT_FALSE(entry.path().filename().string().starts_with("work-"))
                << entry.path() << " after read " << read;
    }
}

// An app-server that exits at once leaves its answer to a helper on its output in a session of its
// own, and one more helper there: neither outlives the read, though both cleared their
// environment.
TEST_F(CodexReader, HelpersOnTheOutputEndWithTheReadWhateverTheirEnvironmentAndSession) {
    EXPECT_EQ(read_of(exchange("answered-by-helper", false)).rate_limits, kRateLimits);
    for (const int helper : test::helpers_on_the_output(home_))
        EXPECT_TRUE(test::process_reaped_within(helper, 60s)) << helper;
}

// The app-server starts helpers of its own, one with a cleared environment. With two extra
// accounts, three reads run at once, refresh after refresh: every helper ends with its read. The
// helpers never finish, so each read's end waits for them until the exchange's bound, which is
// short here.
TEST_F(CodexReader, HelpersOfOverlappingReadsEndWithTheirReads) {
    ::setenv("FAKE_CODEX", "ok", 1);
    ::setenv("FAKE_CODEX_HELPERS", "1", 1);
    for (int refresh = 1; refresh <= 4; ++refresh) {
        SCOPED_TRACE("refresh " + std::to_string(refresh));
        std::vector<std::future<CodexExchange>> reads;
        for (const char* account : {"", "codex-2", "codex-3"}) {
            std::optional<std::pair<std::string, std::string>> env;
            if (*account) env.emplace("CODEX_HOME", (home_.path() / account).string());
            reads.push_back(std::async(std::launch::async, [env] {
                return codex_appserver_read(env, true, {4s, 3s});
            }));
        }
        for (auto& read : reads)
            EXPECT_EQ(read_of(read.get()).rate_limits, kRateLimits);
        std::istringstream helpers(home_.read("codex-helpers.log").value_or(""));
        int started = 0;
        for (int pid = 0; helpers >> pid; ++started)
            EXPECT_TRUE(test::process_reaped_within(pid, 60s)) << pid;
        EXPECT_EQ(started, refresh * 6);
    }
}

TEST(CodexAccountWanted, AsksWhenNeverCheckedOrTheCheckIsOld) {
    const Instant now = FakeClock().monotonic_now() + 10'000s;
    const auto record = [&](std::optional<std::string> email, std::chrono::seconds ago) {
        return std::optional<IdentityRecord>(IdentityRecord{email, std::nullopt, now - ago});
    };
    const struct {
        bool accounts;
        std::optional<IdentityRecord> identity;
        bool want;
    } cases[] = {
        {false, std::nullopt, false},
        {true, std::nullopt, true},
        {true, record(std::nullopt, 300s), false},
        {true, record(std::nullopt, 301s), true},
        {true, record("a@b.c", 1800s), false},
        {true, record("a@b.c", 1801s), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(codex_account_wanted(c.accounts, c.identity, now), c.want)
            << c.accounts << " " << (c.identity ? "set" : "none");
    }
}

}  // namespace
}  // namespace gw
