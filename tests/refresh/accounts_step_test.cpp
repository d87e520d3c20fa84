/*
 * Runs the engine's refresh over a temporary home with stored extra accounts, then checks the
 * snapshots, logs, calls and files it leaves. Two tests put fake programs under the real readers,
 * while the others replace the readers with FakeTools. A test sets up its readers, accounts and
 * settings first, calls run_and_settle, and then looks at the last snapshot. The default
 * identities are set through free functions, outside the harness, so tests that depend on them set
 * them before the first run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "accounts/accounts_file.hpp"
#include "engine_harness.hpp"
#include "fake_tools.hpp"
#include "sources/default_identity.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::EngineHarness;
using test::FakeTools;

// In milliseconds. It has to match the harness clock, since a cache stamped 60'000 before it is
// expected to show an age of 60 seconds.
constexpr std::int64_t kStart = 1'700'000'000'000;

// A refresh may start account reads that request another run, so the last snapshot is taken only
// after all tasks have ended. Tests that care about the steps in between read h.snapshots()
// themselves.
json run_and_settle(EngineHarness& h) {
    h.engine->refresh_all();
    h.wait_for_tasks_to_end();
    return h.snapshots().back();
}

void store_accounts(const EngineHarness& h, const std::vector<Account>& accounts) {
    // A successful save returns a value that tests false. The helper returns void because
    // ASSERT_FALSE leaves the function with a plain return.
    ASSERT_FALSE(accounts_save(h.home.data_dir(), accounts));
}

// Builds the text by which FakeTools records a call for an extra account: variable, "=", then the
// account's folder. The default account is recorded as "default" instead.
std::string folder_env(const EngineHarness& h, const char* variable, const char* id) {
    return std::string(variable) + "=" + (h.home.data_dir() / "accounts" / id).string();
}

int count_line(const std::vector<std::string>& lines, const std::string& line) {
    return int(std::count(lines.begin(), lines.end(), line));
}

// Marks the default Claude Code identity as checked long ago, so the next run checks it again.
void expire_claude_identity(const EngineHarness& h) {
    // The e-mail address and plan are emptied too, so a value seen later can only come from a new
    // check.
    set_claude_identity({std::nullopt, std::nullopt, h.clock.monotonic_now() - 2h});
}

// The pointer leads into the given snapshot, so that snapshot must outlive it. A missing list and
// a missing id both give nullptr.
const json* listed(const json& snapshot, const std::string& id) {
    const auto accounts = snapshot.find("accounts");
    if (accounts == snapshot.end()) return nullptr;
    for (const json& account : *accounts)
        if (account["id"] == id) return &account;
    return nullptr;
}

TEST(AccountsStep, WithoutAccountsTheSnapshotCarriesNeitherListNorDefaults) {
    FakeTools tools;
    EngineHarness h;
    h.tools = tools.readers();
    // The id is well formed but the tool is not one that accounts can have, so the entry counts as
    // no account at all.
    h.write_data_file("accounts.json", R"({"list":[{"id":"claude-2","tool":"gemini"}]})");
    const json shown = run_and_settle(h);
    EXPECT_FALSE(shown.contains("accounts"));
    EXPECT_FALSE(shown.contains("accountDefault"));
    EXPECT_TRUE(tools.codex_calls().empty());
}

// The real reader over the fake app-server: each run reads the account in its own folder.
TEST(AccountsStep, ACodexAccountIsReadOnEveryRunAndItsFirstReadingIsShownAtOnce) {
    EngineHarness h;
    const fs::path bin = h.home.path() / ".local/bin";
    fs::create_directories(bin);
    fs::copy_file(fs::path(GW_FIXTURES_DIR) / "cli/fake-codex-app-server", bin / "codex");
    ::unsetenv("FAKE_CODEX");
    h.tools = real_claude_codex_readers();
    // Hiding Claude leaves Codex as the only tool of the two under test.
    h.write_settings(R"({"providers":{"claude":"hide"}})");
    store_accounts(h, {{"codex-2", AccountTool::codex, 5, std::nullopt, std::nullopt}});
    // Checked just now and without a plan, so the default account appears below with this address
    // and a null plan.
    set_codex_identity({"me@example.com", std::nullopt, h.clock.monotonic_now()});

    run_and_settle(h);
    const auto snapshots = h.snapshots();
    // The first snapshot is made before the reading arrives and lists the account with null data.
    // The reading then requests the second run, which reads again but requests no third.
    ASSERT_EQ(snapshots.size(), 2u) << "only the first good reading requests a run";
    const json* first = listed(snapshots[0], "codex-2");
    ASSERT_TRUE(first);
    EXPECT_TRUE((*first)["data"].is_null());
    const json* account = listed(snapshots[1], "codex-2");
    ASSERT_TRUE(account);
    EXPECT_EQ((*account)["data"]["rateLimits"]["planType"], "plus");
    EXPECT_FALSE((*account)["data"].contains("ageSeconds")) << "only Claude readings carry it";
    EXPECT_EQ((*account)["ageS"], 0);
    EXPECT_EQ(
        snapshots[1]["accountDefault"],
        (json{{"claude", nullptr}, {"codex", {{"email", "me@example.com"}, {"plan", nullptr}}}}));

    // One line for each of the two runs, both naming the account's own folder.
    const auto folder = (h.home.data_dir() / "accounts/codex-2").string();
    EXPECT_EQ(h.home.read("codex-homes.log"), folder + "\n" + folder + "\n");
    // The account was stored without address and plan and has now learned both. The stored plan
    // "pro" differs from the reading's "plus" on purpose: the two values have separate sources and
    // must not be mixed up.
    EXPECT_EQ(accounts_load(h.home.data_dir()),
              (std::vector<Account>{{"codex-2", AccountTool::codex, 5, "dev@example.com", "pro"}}));
    const json cache = json::parse(h.read_data_file("last-codex-2.json").value_or("null"));
    EXPECT_EQ(cache["data"]["rateLimits"]["planType"], "plus");
}

// The real reader over the fake CLI: the usage report of the account's folder, then the sign-in
// check that learns its e-mail address and plan.
TEST(AccountsStep, AClaudeAccountIsReadInItsFolderAndItsIdentityLearned) {
    EngineHarness h;
    const fs::path bin = h.home.path() / ".local/bin";
    fs::create_directories(bin);
    fs::copy_file(fs::path(GW_FIXTURES_DIR) / "claude/fake-claude", bin / "claude");
    h.tools = real_claude_codex_readers();
    store_accounts(h, {{"claude-3", AccountTool::claude, 0, std::nullopt, std::nullopt}});
    // Lies in the account's own folder, so the "Opus" model expected below shows that the CLI was
    // pointed there.
    h.write_data_file("accounts/claude-3/fake-usage.json",
                      R"({"result":"Current week (Opus): 70% used"})");
    expire_claude_identity(h);

    run_and_settle(h);
    const json shown = h.snapshots().back();
    const json* account = listed(shown, "claude-3");
    ASSERT_TRUE(account);
    EXPECT_EQ((*account)["data"]["models"][0]["name"], "Opus");
    EXPECT_EQ((*account)["data"]["ageSeconds"], 0);
    EXPECT_TRUE((*account)["error"].is_null());
    EXPECT_EQ(accounts_load(h.home.data_dir()).front().email, "dev@example.com");
    EXPECT_EQ(accounts_load(h.home.data_dir()).front().plan, "max");
    EXPECT_EQ(shown["accountDefault"]["claude"],
              (json{{"email", "dev@example.com"}, {"plan", "max"}}))
        << "the default identity was checked as well";
    // Each logged call holds the arguments, a bar and the config folder, so one search proves both
    // the command and the account it ran for.
    const std::string calls = h.home.read("claude-calls.log").value_or("");
    const std::string folder = (h.home.data_dir() / "accounts/claude-3").string();
    EXPECT_NE(calls.find("-p /usage --output-format json --no-session-persistence | " + folder),
              std::string::npos);
    EXPECT_NE(calls.find("auth status | " + folder), std::string::npos);
}

TEST(AccountsStep, AFailedReadIsLoggedAndReportedAndASignInBringsTheReadBack) {
    FakeTools tools;
    // Declared before the harness, as tools is, so both outlive the engine whose readers refer to
    // them. It is atomic because reads may run on another thread.
    std::atomic<bool> signed_in = false;
    // A copy taken before tools.usage is replaced; the new function calls it, and going through
    // tools.usage would make it call itself.
    const auto good = tools.usage;
    tools.usage = [&](const std::string& folder) {
        if (signed_in || folder == "default") return good(folder);
        return ClaudeUsage(std::string("not signed in"));
    };
    // Has to change together with the usage reader, because the sign-in check decides whether a
    // failed account is read again.
    tools.auth = [&](const std::string& folder) {
        const bool in = signed_in || folder == "default";
        return std::optional(ClaudeAuth{in ? ClaudeAuth::subscription : ClaudeAuth::signed_out,
                                        std::nullopt, std::nullopt});
    };
    EngineHarness h;
    h.tools = tools.readers();
    store_accounts(h, {{"claude-2", AccountTool::claude, 0, "a@example.com", std::nullopt}});
    const std::string folder = folder_env(h, "CLAUDE_CONFIG_DIR", "claude-2");

    json shown = run_and_settle(h);
    EXPECT_EQ((*listed(shown, "claude-2"))["error"], "not signed in");
    EXPECT_EQ(count_line(h.poll_lines(), "account claude-2=err fails=1 <not signed in>"), 1);
    EXPECT_EQ(h.reports(), (std::vector<std::pair<std::string, std::string>>{
                               {"claude-account-read", "not signed in"}}));

    run_and_settle(h);  // the check finds it still signed out
    // Still the one read of the first run: while the check says signed out, no usage read is spent
    // on the account.
    EXPECT_EQ(count_line(tools.usage_calls(), folder), 1);
    signed_in = true;
    run_and_settle(h);  // the check finds it signed in: a read, and a run to show it
    shown = h.snapshots().back();
    EXPECT_EQ(count_line(h.poll_lines(), "account claude-2: signed in, reading now"), 1);
    EXPECT_EQ(count_line(tools.usage_calls(), folder), 2);
    EXPECT_TRUE((*listed(shown, "claude-2"))["error"].is_null());
    EXPECT_EQ((*listed(shown, "claude-2"))["data"]["fiveHour"]["used_percentage"], 12.0);
}

TEST(AccountsStep, ClaudeAccountsFollowTheirScheduleUnlessTheRefreshCommandAsks) {
    FakeTools tools;
    EngineHarness h;
    h.tools = tools.readers();
    store_accounts(h, {{"claude-2", AccountTool::claude, 0, "a@example.com", "pro"}});
    const std::string folder = folder_env(h, "CLAUDE_CONFIG_DIR", "claude-2");
    // 70 % used leaves 30 %, and the stamp is 60'000 ms before the clock. The cached data has no
    // ageSeconds of its own, so the 60 expected below is worked out when the snapshot is made.
    h.write_data_file(
        "last-claude-2.json",
        json{{"at", kStart - 60'000}, {"data", {{"fiveHour", {{"used_percentage", 70.0}}}}}}
            .dump());
    json shown = run_and_settle(h);
    EXPECT_EQ(count_line(tools.usage_calls(), folder), 0) << "30 % left, a minute old: not due";
    EXPECT_EQ((*listed(shown, "claude-2"))["ageS"], 60);
    EXPECT_EQ((*listed(shown, "claude-2"))["data"]["ageSeconds"], 60);

    // The run after this call reads the account although its schedule has not come round.
    h.engine->force_manual_refresh();
    run_and_settle(h);
    EXPECT_EQ(count_line(tools.usage_calls(), folder), 1);
    EXPECT_FALSE(h.engine->account_states().entries.at("claude-2").stale);
}

TEST(AccountsStep, HiddenToolsAreNeitherReadNorListedAndDroppedAccountsAreForgotten) {
    FakeTools tools;
    EngineHarness h;
    h.tools = tools.readers();
    store_accounts(h, {{"codex-2", AccountTool::codex, 0, std::nullopt, std::nullopt},
                       {"codex-3", AccountTool::codex, 0, std::nullopt, std::nullopt}});
    run_and_settle(h);
    const auto reads_before = tools.codex_calls().size();
    // At least one and not exactly one, since a first good reading requests another run.
    for (const char* id : {"codex-2", "codex-3"})
        EXPECT_GE(count_line(tools.codex_calls(), folder_env(h, "CODEX_HOME", id)), 1) << id;

    h.write_settings(R"({"providers":{"codex":"hide"}})");
    const json hidden = run_and_settle(h);
    EXPECT_FALSE(hidden.contains("accounts"));
    EXPECT_FALSE(hidden.contains("accountDefault"));
    EXPECT_EQ(tools.codex_calls().size(), reads_before);
    EXPECT_EQ(h.engine->account_states().entries.size(), 2u) << "hidden accounts keep their state";

    // Codex is still hidden here. The state of codex-2 goes because the account left the stored
    // list, which hiding alone did not cause.
    store_accounts(h, {{"codex-3", AccountTool::codex, 0, std::nullopt, std::nullopt}});
    run_and_settle(h);
    EXPECT_EQ(h.engine->account_states().entries.size(), 1u);
    EXPECT_TRUE(h.engine->account_states().entries.contains("codex-3"));
}

TEST(AccountsStep, OnlyClaudeAccountsCheckWhoIsSignedInToTheDefaultAccount) {
    FakeTools tools;
    EngineHarness h;
    h.tools = tools.readers();
    // Makes the Claude Code check due from the start, so that its absence in the next two runs has
    // to come from the missing account and then the missing CLI.
    expire_claude_identity(h);
    set_codex_identity({"c@example.com", "plus", h.clock.monotonic_now()});
    store_accounts(h, {{"codex-2", AccountTool::codex, 0, "c@example.com", std::nullopt}});
    json shown = run_and_settle(h);
    EXPECT_EQ(
        shown["accountDefault"],
        (json{{"claude", nullptr}, {"codex", {{"email", "c@example.com"}, {"plan", "plus"}}}}));
    EXPECT_FALSE(default_identity().claude->email) << "no check without a Claude Code account";

    store_accounts(h, {{"codex-2", AccountTool::codex, 0, "c@example.com", std::nullopt},
                       {"claude-2", AccountTool::claude, 0, "a@example.com", "pro"}});
    // Changed after the readers were handed to the engine, and still seen by them.
    tools.claude_installed = false;
    shown = run_and_settle(h);
    // An object with null fields, unlike the plain null above: a Claude Code account now exists,
    // but nothing is known about the default one.
    EXPECT_EQ(shown["accountDefault"]["claude"], (json{{"email", nullptr}, {"plan", nullptr}}))
        << "no check without the CLI";

    tools.claude_installed = true;
    run_and_settle(h);
    EXPECT_EQ(h.snapshots().back()["accountDefault"]["claude"],
              (json{{"email", "dev@example.com"}, {"plan", "max"}}));
}

}  // namespace
}  // namespace gw
