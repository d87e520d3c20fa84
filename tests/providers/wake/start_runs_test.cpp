/*
 * Checks which tools and accounts may be started, and then the runs themselves. The readiness
 * tests change one field or cache file at a time and ask again, since the answer is worked out
 * anew from the sources, the data folder and the settings. The run tests install fake tools and
 * compare both the results and the recorded command lines. Both rest on StartHome, whose fields
 * stand in for what the refresh engine would know.
 */
#include "providers/wake/start_runs.hpp"

#include <gtest/gtest.h>

#include "providers/wake/start_readiness.hpp"
#include "start_fixture.hpp"

namespace gw {
namespace {

using nlohmann::json;
using Results = std::vector<TargetResult>;

class StartReadinessTest : public ::testing::Test {
  protected:
    // The default is a JSON null, meaning no settings at all, so no provider is hidden.
    StartReadiness readiness(const json& settings = nullptr) {
        return start_readiness(home.sources(), home.data_dir(), settings);
    }

    test::StartHome home;
};

TEST_F(StartReadinessTest, ClaudeCodeNeedsItsProgramAReadingAndNoSignOut) {
    home.claude_cli = "/bin/true";
    EXPECT_FALSE(readiness().offers.claude_code);  // no reading in memory, no cache file
    // An empty object will do: for Claude it counts that a reading is cached, not what it holds.
    home.write_cache("claude", json::object());
    EXPECT_TRUE(readiness().offers.claude_code);

    home.claude_error = "not signed in";
    EXPECT_FALSE(readiness().offers.claude_code);
    EXPECT_TRUE(readiness().claude_signed_out);
    home.claude_cli.reset();
    EXPECT_FALSE(readiness().claude_signed_out);  // signed out only counts with the program there
    // Only a sign-out error blocks the offer; a timeout leaves it standing, because the cached
    // reading is still there.
    home.claude_error = "Claude Code timed out";
    home.claude_cli = "/bin/true";
    EXPECT_TRUE(readiness().offers.claude_code);
    // Hiding the provider withdraws the offer although program and reading are both present.
    EXPECT_FALSE(readiness({{"providers", {{"claude", "hide"}}}}).offers.claude_code);
}

TEST_F(StartReadinessTest, CodexNeedsAFiveHourWindowInItsCache) {
    home.codex_cli = "/bin/true";
    // The program alone is not enough without a cached reading.
    EXPECT_FALSE(readiness().offers.codex);
    json reading = test::five_hour_codex_reading();
    home.write_cache("codex", reading);
    EXPECT_TRUE(readiness().offers.codex);

    // Both windows are now 10080 minutes long, so no 5-hour window is left. That takes the offer
    // away without counting as signed out.
    reading["rateLimits"]["primary"]["windowDurationMins"] = 10080;
    home.write_cache("codex", reading);
    EXPECT_FALSE(readiness().offers.codex);  // weekly only
    EXPECT_FALSE(readiness().codex_signed_out);
    reading["rateLimits"]["secondary"]["windowDurationMins"] = 300.0;
    home.write_cache("codex", reading);
    EXPECT_FALSE(readiness().offers.codex);  // a float is not the integer 300
    // The 5-hour window may stand in either place: here it is the secondary one.
    reading["rateLimits"]["secondary"]["windowDurationMins"] = 300;
    home.write_cache("codex", reading);
    EXPECT_TRUE(readiness().offers.codex);

    // The sign-out phrase is found behind the "Codex: " prefix, and it outweighs the good window
    // in the cache.
    home.codex_error = "Codex: Not logged in";
    EXPECT_FALSE(readiness().offers.codex);
    EXPECT_TRUE(readiness().codex_signed_out);
}

// No reading is needed here, and consent plays no part in the offer: it holds with null settings.
// The start command asks for consent separately.
TEST_F(StartReadinessTest, AntigravityNeedsItsProgramAndToBeShown) {
    EXPECT_FALSE(readiness().offers.antigravity);
    home.agy_cli = "/bin/true";
    EXPECT_TRUE(readiness().offers.antigravity);
    EXPECT_FALSE(readiness({{"providers", {{"antigravity", "hide"}}}}).offers.antigravity);
}

// No file, broken JSON, an array and an object without "data" all give no value. A "data" that is
// null does give one, holding null, so absent and null stay apart.
TEST(CacheFileData, GivesTheDataMemberOfAnObjectOnly) {
    test::StartHome home;
    EXPECT_FALSE(cache_file_data(home.data_dir(), "last-codex.json"));
    for (const char* text : {"not json", "[1]", R"({"at":1})"}) {
        home.write(std::filesystem::relative(home.data_dir() / "last-codex.json", home.path()),
                   text);
        EXPECT_FALSE(cache_file_data(home.data_dir(), "last-codex.json")) << text;
    }
    home.write(std::filesystem::relative(home.data_dir() / "last-codex.json", home.path()),
               R"({"at":1,"data":null})");
    EXPECT_EQ(cache_file_data(home.data_dir(), "last-codex.json"), json(nullptr));
}

// The string "true" and the number 1 do not count as consent, and an "autoStart" that is not an
// object reads as no consent instead of failing.
TEST(AgyConsent, IsOnlyTheBooleanTrue) {
    EXPECT_TRUE(agy_consent({{"autoStart", {{"agyConsent", true}}}}));
    for (const json& settings :
         {json(nullptr), json::object(), json{{"autoStart", "x"}},
          json{{"autoStart", {{"agyConsent", "true"}}}}, json{{"autoStart", {{"agyConsent", 1}}}}})
        EXPECT_FALSE(agy_consent(settings)) << settings;
}

TEST(AccountStartStates, FollowEachAccountsErrorReadingAndTool) {
    test::StartHome home;
    home.write_accounts({"claude-2", "codex-2", "claude-3", "codex-3", "codex-4"});
    home.claude_cli = "/bin/true";
    home.codex_cli = "/bin/true";
    {
        auto& entries = home.account_states.entries;
        entries["claude-2"].reading = json::object();
        entries["claude-3"].error = "not signed in";
        entries["codex-2"].reading = test::five_hour_codex_reading();
        entries["codex-3"].error = "authentication required";
        // A Codex reading without windows: neither ready nor signed out.
        entries["codex-4"].reading = json{{"rateLimits", json::object()}};
    }
    const auto states = account_start_states(home.sources(), home.data_dir(), nullptr);
    ASSERT_EQ(states.size(), 5U);
    // Each row is id, ready, signed out, in the order the accounts were stored. The index checks
    // further down rely on that order.
    const std::vector<std::tuple<std::string, bool, bool>> expected = {
        {"claude-2", true, false}, {"codex-2", true, false},  {"claude-3", false, true},
        {"codex-3", false, true},  {"codex-4", false, false},
    };
    for (std::size_t i = 0; i < states.size(); ++i) {
        EXPECT_EQ(states[i].id, std::get<0>(expected[i]));
        EXPECT_EQ(states[i].ready, std::get<1>(expected[i])) << states[i].id;
        EXPECT_EQ(states[i].signed_out, std::get<2>(expected[i])) << states[i].id;
    }

    const auto codex_hidden =
        account_start_states(home.sources(), home.data_dir(), {{"providers", {{"codex", "hide"}}}});
    // Accounts of a hidden tool are left out altogether, so just the two Claude ones remain.
    EXPECT_EQ(codex_hidden.size(), 2U);
    home.claude_cli.reset();
    const auto no_claude = account_start_states(home.sources(), home.data_dir(), nullptr);
    // Index 0 is claude-2, which was ready before its program went away; index 2 is claude-3,
    // which still has its sign-out error.
    EXPECT_FALSE(no_claude[0].ready);
    EXPECT_FALSE(no_claude[2].signed_out);  // without the program it is not known to be signed out
}

class StartNowRun : public ::testing::Test {
  protected:
    // Passes null settings, so there is no consent on record, and Antigravity targets run all the
    // same: the consent check belongs to the start command, not to the run. The program paths are
    // the fixture's own fields.
    Results run(const std::vector<WakeTarget>& targets,
                const std::vector<AccountTarget>& accounts = {}) {
        const auto sources = home.sources();
        return start_now_run(sources, targets, accounts, home.data_dir(), nullptr,
                             {home.claude_cli, home.codex_cli, home.agy_cli});
    }

    test::StartHome home;
};

TEST_F(StartNowRun, StartsEachTargetWithItsCommandLine) {
    home.claude_cli = home.install_tool("claude", "exit 0\n");
    // Prints two tab-separated models for `agy models` and merely succeeds for a start.
    home.agy_cli = home.install_tool("agy",
                                     "[ \"$1\" = models ] && printf 'gemini-3-pro-low\\tx\\n"
                                     "claude-opus-low\\ty\\n'\nexit 0\n");
    const Results results = run({WakeTarget::antigravity_claude, WakeTarget::claude_code,
                                 WakeTarget::antigravity_gemini, WakeTarget::codex});
    // The results come in a fixed order, not the one asked for. Codex has no program here but
    // keeps its place as not ready.
    EXPECT_EQ(results,
              (Results{test::make_result(WakeTarget::claude_code, WakeOutcome::ok),
                       test::make_result(WakeTarget::codex, WakeOutcome::not_ready),
                       test::make_result(WakeTarget::antigravity_gemini, WakeOutcome::ok),
                       test::make_result(WakeTarget::antigravity_claude, WakeOutcome::ok)}));

    // The tools log what pwd prints, so links in the temporary path are resolved first. This has
    // to follow the run, because canonical() fails on a folder that does not exist.
    const std::string folder = std::filesystem::canonical(home.working_folder()).string();
    // The "[]" after --tools is an empty argument, and the closing "||" shows that neither config
    // variable was set.
    EXPECT_EQ(
        home.calls("claude"),
        std::vector<std::string>{folder + "|[-p][OK][--tools][][--strict-mcp-config]"
                                          "[--disable-slash-commands][--no-session-persistence]"
                                          "[--model][haiku]||"});
    auto agy_calls = home.calls("agy");
    ASSERT_EQ(agy_calls.size(), 3U);
    EXPECT_EQ(agy_calls[0], folder + "|[models]||");  // listed once, before the starts
    // The order of the two starts is left open, so they are sorted; "claude-opus-low" then
    // precedes "gemini-3-pro-low".
    std::sort(agy_calls.begin() + 1, agy_calls.end());
    const std::string rest =
        "[--effort][low][--disable-slash-commands][--print-timeout][25s][-p][OK]||";
    EXPECT_EQ(agy_calls[1], folder + "|[--model][claude-opus-low]" + rest);
    EXPECT_EQ(agy_calls[2], folder + "|[--model][gemini-3-pro-low]" + rest);
}

// The fake codex refuses its default model and accepts a start with -m. Of the listed names "-c"
// is dropped as a possible option, and "gpt-b-mini" beats "gpt-big" by its tier.
TEST_F(StartNowRun, RetriesCodexOnceWithAListedModelWhenItsDefaultIsRefused) {
    home.codex_cli = home.install_tool(
        "codex",
        "case \"$*\" in\n"
        "  'debug models') echo '{\"models\":[{\"slug\":\"gpt-big\"},{\"slug\":\"gpt-b-mini\"},"
        "{\"slug\":\"-c\"}]}' ;;\n"
        "  *' -m '*) echo 'ok' ;;\n"
        "  *) echo \"ERROR: The 'gpt-default' model is not supported\" >&2; exit 1 ;;\n"
        "esac\n");
    // The outcome is the retry's, while the reason still says why a retry was needed and the model
    // tells which one worked.
    EXPECT_EQ(run({WakeTarget::codex}),
              (Results{test::make_result(WakeTarget::codex, WakeOutcome::ok, std::nullopt,
                                         WakeReason::model_unsupported, "gpt-b-mini")}));
    const auto calls = home.calls("codex");
    ASSERT_EQ(calls.size(), 3U);
    // The first call has no -m, which leaves the choice of model to codex. The listing is asked
    // for only after the refusal, and the third call is the retry.
    EXPECT_NE(calls[0].find("|[exec][--skip-git-repo-check][--ephemeral][-s][read-only][--color]"
                            "[never][-c][model_reasoning_effort=low][OK]|"),
              std::string::npos);
    EXPECT_NE(calls[1].find("|[debug][models]|"), std::string::npos);
    EXPECT_NE(calls[2].find("|[exec][-m][gpt-b-mini][--skip-git-repo-check]"), std::string::npos);
}

TEST_F(StartNowRun, CodexRetryKeepsTheRetrysOwnFailureOrFallsBackWithoutAListing) {
    // The listing fails, so the fallback list is used; the retry hits a limit.
    home.codex_cli = home.install_tool("codex",
                                       "case \"$*\" in\n"
                                       "  'debug models') exit 3 ;;\n"
                                       "  *' -m '*) echo 'usage limit reached' >&2; exit 2 ;;\n"
                                       "  *) echo 'unknown model' >&2; exit 1 ;;\n"
                                       "esac\n");
    // Code 2 and the limit come from the retry and replace the first run's code 1 and its refused
    // model. "unknown model" names no model, so the first built-in name is taken.
    EXPECT_EQ(run({WakeTarget::codex}),
              (Results{test::make_result(WakeTarget::codex, WakeOutcome::exit, 2, WakeReason::limit,
                                         "gpt-5.6-luna")}));
}

// The error names gpt-x, the one model listed, so nothing is left to try. The first failure stands
// with no model set, and the built-in names are not used because the listing itself worked.
TEST_F(StartNowRun, NoRetryWhenOnlyTheRefusedModelIsListed) {
    home.codex_cli =
        home.install_tool("codex",
                          "case \"$*\" in\n"
                          "  'debug models') echo '{\"models\":[{\"slug\":\"gpt-x\"}]}' ;;\n"
                          "  *) echo 'model \"gpt-x\" not found' >&2; exit 1 ;;\n"
                          "esac\n");
    EXPECT_EQ(run({WakeTarget::codex}),
              (Results{test::make_result(WakeTarget::codex, WakeOutcome::exit, 1,
                                         WakeReason::model_unsupported)}));
    // The refused start and the listing; no third call follows.
    EXPECT_EQ(home.calls("codex").size(), 2U);
}

TEST_F(StartNowRun, StartsReadyAccountsInTheirOwnFoldersAfterTheTargets) {
    home.write_accounts({"claude-2", "codex-3"});
    home.account_states.entries["claude-2"].reading = json::object();
    home.claude_cli = home.install_tool("claude", "exit 0\n");
    // An empty target list shows that accounts run on their own. codex-3 has neither a program nor
    // a reading, so it is answered as not ready.
    const Results results =
        run({}, {{"claude-2", WakeTarget::claude_code}, {"codex-3", WakeTarget::codex}});
    const TargetResult claude =
        test::make_result(WakeTarget::claude_code, WakeOutcome::ok, std::nullopt, std::nullopt,
                          std::nullopt, "claude-2");
    TargetResult codex = not_ready_result(WakeTarget::codex);
    // not_ready_result takes just the target, so the account is filled in here.
    codex.account = "codex-3";
    EXPECT_EQ(results, (Results{claude, codex}));
    const auto calls = home.calls("claude");
    ASSERT_EQ(calls.size(), 1U);
    // Claude's config folder is the account's own and CODEX_HOME stays empty.
    EXPECT_TRUE(calls[0].ends_with("|" + (home.data_dir() / "accounts/claude-2").string() + "|"))
        << calls[0];
}

}  // namespace
}  // namespace gw
