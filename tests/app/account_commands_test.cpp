/*
 * Exercises the account commands end to end through dispatch_command, against real files in a
 * temporary home. A test seeds accounts.json or the in-memory AccountStates, sends a command with
 * call(), waits for its answer and then reads back the disk, the poll log, the recorded terminal
 * launches and the refresh count. SetUp has to run before a command is sent, because it installs
 * the fake CLIs and binds the commands to the members of the current fixture. The refusal tests
 * check side effects as closely as the answer: a refused command must leave the stored list as it
 * was. The last test checks the phrase matcher by itself.
 */
#include "app/account_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "accounts/account_states.hpp"
#include "accounts/accounts_file.hpp"
#include "accounts/sign_in_text.hpp"
#include "app/dispatcher.hpp"
#include "awkward_files.hpp"
#include "recording_reply.hpp"
#include "scoped_env.hpp"
#include "sources/default_identity.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr std::int64_t kNow = 1'700'000'000'000;

// A reason for refusing an add, from the fixture that the page tests read too: the panel knows
// these reasons by their words and tells them in the user's language.
std::string add_refusal(const std::string& kind) {
    std::ifstream file(GW_FIXTURES_DIR "/accounts/add-refusals.json");
    return nlohmann::json::parse(file, nullptr, false)
        .value(kind, "(the fixture has no " + kind + " refusal)");
}

struct TerminalRun {
    std::string program;
    std::vector<std::string> args;
    TerminalEnv env;
};

// The account commands bound over a temporary home with fake Claude Code and Codex CLIs, a
// recording terminal and the refresh requests counted.
class AccountCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        install("claude", "claude/fake-claude");
        install("codex", "cli/fake-codex-app-server");
        // The lambdas capture this fixture and states is passed by address, so each test binds the
        // commands again to its own members. sign_out_limit is read here, so a fixture that wants
        // another limit has to set it before SetUp runs.
        register_account_commands({
            .states = &states,
            .kick_refresh = [this] { ++refreshes; },
            .now_ms = [] { return kNow; },
            .run_in_terminal =
                [this](const std::string& program, const std::vector<std::string>& args,
                       const TerminalEnv& env) {
                    terminal_runs.push_back({program, args, env});
                    return terminal_failure;
                },
            .sign_out_limit = sign_out_limit,
        });
    }

    void install(const std::string& name, const std::string& fixture) {
        fs::create_directories(bin());
        fs::copy_file(fs::path(GW_FIXTURES_DIR) / fixture, bin() / name,
                      fs::copy_options::overwrite_existing);
    }
    fs::path bin() const { return home.path() / ".local/bin"; }
    fs::path data() const { return home.data_dir(); }
    fs::path folder(const std::string& id) const { return data() / "accounts" / id; }
    // home.read takes a path inside the home, hence the relative form. A log that does not exist
    // reads as empty text, so a search in it simply finds nothing.
    std::string poll_log() const {
        return home.read(home.poll_log().lexically_relative(home.path())).value_or("");
    }
    // accounts_save answers nothing on success. ASSERT_FALSE returns from this helper alone, so a
    // failed save marks the test as failed but does not stop it.
    void store(const std::vector<Account>& accounts) const {
        ASSERT_FALSE(accounts_save(data(), accounts));
    }
    // The tool comes from the part of the id before the first hyphen: for "claude-2" find gives 6
    // and substr(0, 6) is "claude". An id with an unknown prefix makes value() throw.
    static Account account(const std::string& id) {
        return {id, account_tool_from_name(id.substr(0, id.find('-'))).value(), 1, std::nullopt,
                std::nullopt};
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const Account& each : accounts_load(data()))
            out.push_back(each.id);
        return out;
    }

    // Blocks until the command has answered, since a body may run on another thread. Checks on
    // files, log and counters belong after this returns.
    test::Answer call(const std::string& name, const json& args = json::object()) {
        auto reply = test::RecordingReply::make();
        EXPECT_TRUE(dispatch_command(name, args, reply));
        return reply->wait();
    }

    // Room for the fake CLI's sign-out on a loaded machine.
    std::chrono::milliseconds sign_out_limit = 10s;
    test::TempHome home;
    AccountStates states;
    std::atomic<int> refreshes = 0;
    std::vector<TerminalRun> terminal_runs;
    std::optional<std::string> terminal_failure;
};

TEST_F(AccountCommands, AddTakesTheFirstFreeIdMakesAPrivateFolderAndOpensTheSignIn) {
    // Ids are counted per tool and the lowest gap is taken: with claude-2 and claude-4 stored the
    // next is claude-3, and codex-2 does not count against it. The new account goes to the end of
    // the list and is not sorted in.
    store({account("claude-2"), account("codex-2"), account("claude-4")});
    const auto answer = call("account_add", {{"tool", "claude"}});
    EXPECT_EQ(answer.value, (json{{"id", "claude-3"}}));
    EXPECT_EQ(ids(), (std::vector<std::string>{"claude-2", "codex-2", "claude-4", "claude-3"}));
    EXPECT_EQ(accounts_load(data()).back().added, kNow);
    // Exactly 0700: masking with perms::all keeps the nine access bits, so a bit set for group or
    // others fails the comparison.
    EXPECT_EQ(fs::status(folder("claude-3")).permissions() & fs::perms::all, fs::perms::owner_all);
    ASSERT_EQ(terminal_runs.size(), 1u);
    EXPECT_EQ(terminal_runs[0].program, (bin() / "claude").string());
    EXPECT_EQ(terminal_runs[0].args, (std::vector<std::string>{"auth", "login", "--claudeai"}));
    EXPECT_EQ(terminal_runs[0].env,
              std::pair(std::string("CLAUDE_CONFIG_DIR"), folder("claude-3").string()));
    EXPECT_NE(poll_log().find("account added claude-3\n"), std::string::npos);
    EXPECT_EQ(refreshes, 1);

    EXPECT_EQ(call("account_add", {{"tool", "codex"}}).value, (json{{"id", "codex-3"}}));
    EXPECT_EQ(terminal_runs.back().args, std::vector<std::string>{"login"});
    EXPECT_EQ(terminal_runs.back().env->first, "CODEX_HOME");
}

TEST_F(AccountCommands, AddRefusesWhatItCannotDoAndChangesNothing) {
    store({account("claude-2"), account("claude-3"), account("claude-4")});
    // Three stored accounts are the limit for one tool. The Codex add below, made with the same
    // three still stored, gets past the limit and fails for another reason.
    EXPECT_EQ(call("account_add", {{"tool", "claude"}}).error, add_refusal("tooMany"));
    EXPECT_EQ(call("account_add", {{"tool", "Claude"}}).error, "unknown tool");
    EXPECT_TRUE(call("account_add", json::object()).error) << "the argument is required";
    // The machine's own tools, if it has them on PATH, are not this test's.
    const test::ScopedEnv no_tools_on_path("PATH", home.path().c_str());
    fs::remove(bin() / "codex");
    EXPECT_EQ(call("account_add", {{"tool", "codex"}}).error, "Codex is not installed");
    fs::remove(bin() / "claude");
    // Emptied so that the limit cannot be the reason for the refusal, which leaves the missing CLI
    // to answer.
    store({});
    EXPECT_EQ(call("account_add", {{"tool", "claude"}}).error, "Claude Code is not installed");

    EXPECT_FALSE(fs::exists(data() / "accounts"));
    EXPECT_TRUE(ids().empty());
    EXPECT_TRUE(terminal_runs.empty());
    EXPECT_EQ(refreshes, 0);
    // Each refusal is in the log with its reason, under the command's name alone.
    const std::string log = poll_log();
    for (const char* line :
         {"account_add failed: too many accounts\n", "account_add failed: unknown tool\n",
          "account_add failed: Codex is not installed\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    // The newline matters: "Claude Code is not installed" may stand in the log, while the rejected
    // argument "Claude" at the end of a line may not.
    EXPECT_EQ(log.find("Claude\n"), std::string::npos) << "no argument is logged";
}

// An accounts.json linked to a device node is the user's own, left as it is: adding an account
// answers why, and the log has the same reason.
TEST_F(AccountCommands, AddAnswersWhyWhenTheAccountsFileMayNotBeReplaced) {
    fs::create_directories(data());
    // Replacing the file by a rename would put an ordinary file where the link is, which the
    // is_symlink check at the end would catch.
    fs::create_symlink("/dev/null", data() / "accounts.json");
    const std::string why = add_refusal("masked");
    EXPECT_EQ(call("account_add", {{"tool", "codex"}}).error, why);
    EXPECT_NE(poll_log().find("account_add failed: " + why + "\n"), std::string::npos)
        << poll_log();
    EXPECT_TRUE(fs::is_symlink(data() / "accounts.json"));
    EXPECT_TRUE(terminal_runs.empty());
}

// An accounts.json that cannot be read still holds the user's accounts: adding one must not
// replace it with a file that knows only the new one.
TEST_F(AccountCommands, AddAnswersWhyWhenTheStoredAccountsCannotBeRead) {
    store({account("claude-2")});
    const fs::path file = data() / "accounts.json";
    fs::permissions(file, fs::perms::none);
    // Mode bits do not hold back a process that runs as root, so the add is made through this
    // helper and not directly.
    test::run_bound_by_file_permissions([&] {
        EXPECT_EQ(call("account_add", {{"tool", "codex"}}).error, add_refusal("unreadable"));
    });
    // Made readable again before ids() loads the same file; otherwise the check would not see the
    // stored account.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ids(), std::vector<std::string>{"claude-2"});
    EXPECT_FALSE(fs::exists(folder("codex-2")));
    EXPECT_TRUE(terminal_runs.empty());
    EXPECT_EQ(refreshes, 0);
}

// An account's folder that cannot be made (a file stands where the accounts folder goes) leaves
// the account unstored, and the answer is the system's reason.
TEST_F(AccountCommands, AddAnswersWhyWhenTheAccountsFolderCannotBeMade) {
    store({account("claude-2")});
    home.write(data().lexically_relative(home.path()) / "accounts", "");
    EXPECT_EQ(call("account_add", {{"tool", "codex"}}).error, add_refusal("folderNotMade"));
    EXPECT_EQ(ids(), std::vector<std::string>{"claude-2"});
    EXPECT_TRUE(terminal_runs.empty());
}

TEST_F(AccountCommands, AnAccountWhoseTerminalFailedStaysStored) {
    terminal_failure = "No such file or directory (os error 2)";
    EXPECT_EQ(call("account_add", {{"tool", "codex"}}).error,
              "No such file or directory (os error 2)");
    // The account is kept, so account_login can try the sign-in again without a second add. No
    // refresh is requested, unlike after an add that opened its terminal.
    EXPECT_EQ(ids(), std::vector<std::string>{"codex-2"});
    EXPECT_EQ(refreshes, 0);
    EXPECT_NE(poll_log().find("account_add failed: No such file or directory (os error 2)\n"),
              std::string::npos);
}

TEST_F(AccountCommands, LoginOpensTheSignInAgainAndMarksTheAccountForACheck) {
    store({account("codex-2"), account("claude-2")});
    states.entries["claude-2"].auth = AccountAuth::subscription;
    EXPECT_EQ(call("account_login", {{"id", "claude-2"}}).value, json());
    // The state changes when the sign-in is opened, with no wait for its outcome.
    EXPECT_EQ(states.entries["claude-2"].auth, AccountAuth::not_subscription);
    EXPECT_EQ(call("account_login", {{"id", "codex-2"}}).value, json());
    // contains is used because operator[] would itself insert the entry whose absence is checked.
    EXPECT_FALSE(states.entries.contains("codex-2")) << "no state is made";
    ASSERT_EQ(terminal_runs.size(), 2u);
    EXPECT_EQ(terminal_runs[1].env,
              std::pair(std::string("CODEX_HOME"), folder("codex-2").string()));
    EXPECT_EQ(call("account_login", {{"id", "codex-3"}}).error, "no such account");
    EXPECT_EQ(refreshes, 0);
}

TEST_F(AccountCommands, RemoveSignsOutAndForgetsTheAccountItsFolderCacheAndState) {
    store({account("claude-2"), account("codex-2")});
    home.write(folder("claude-2").lexically_relative(home.path()) / "credentials.json", "{}");
    home.write(data().lexically_relative(home.path()) / "last-claude-2.json", "{}");
    states.entries["claude-2"].error = "not signed in";

    EXPECT_EQ(call("account_remove", {{"id", "claude-2"}}).value, json());
    EXPECT_EQ(ids(), std::vector<std::string>{"codex-2"});
    EXPECT_FALSE(fs::exists(folder("claude-2")));
    EXPECT_FALSE(fs::exists(data() / "last-claude-2.json"));
    EXPECT_FALSE(states.entries.contains("claude-2"));
    // Comparing the whole log shows that the CLI ran once, and with the account's own folder.
    EXPECT_EQ(home.read("claude-calls.log"), "auth logout | " + folder("claude-2").string() + "\n");
    EXPECT_NE(poll_log().find("account removed claude-2\n"), std::string::npos);
    EXPECT_EQ(poll_log().find("sign-out did not finish"), std::string::npos);
    EXPECT_EQ(refreshes, 1);

    // Without its folder, and without its CLI: removed all the same, with no sign-out.
    fs::remove(bin() / "codex");
    EXPECT_EQ(call("account_remove", {{"id", "codex-2"}}).value, json());
    EXPECT_TRUE(ids().empty());
    EXPECT_EQ(poll_log().find("sign-out did not finish"), std::string::npos);
    EXPECT_EQ(call("account_remove", {{"id", "codex-2"}}).error, "no such account");
}

TEST_F(AccountCommands, AFolderThatLeadsElsewhereIsNeitherSignedOutNorDeleted) {
    store({account("claude-2"), account("claude-3")});
    home.write("elsewhere/keep.txt", "mine");
    fs::create_directories(data() / "accounts");
    // One link leaves the accounts folder and the other points at a sibling inside it. Checking
    // merely that the target lies under accounts would let the second one through and endanger
    // claude-4.
    fs::create_directory_symlink(home.path() / "elsewhere", folder("claude-2"));
    fs::create_directory(folder("claude-4"));
    fs::create_directory_symlink(folder("claude-4"), folder("claude-3"));

    for (const char* id : {"claude-2", "claude-3"})
        EXPECT_EQ(call("account_remove", {{"id", id}}).error, "account folder is not Gaugewatch's")
            << id;
    EXPECT_EQ(home.read("elsewhere/keep.txt"), "mine");
    EXPECT_TRUE(fs::exists(folder("claude-4")));
    EXPECT_EQ(ids(), (std::vector<std::string>{"claude-2", "claude-3"}));
    EXPECT_FALSE(home.read("claude-calls.log")) << "the tool was never pointed at it";
    EXPECT_EQ(refreshes, 0);
}

// The fake CLI never answers, so the limit is kept short.
class AccountCommandsWithHangingSignOut : public AccountCommands {
  protected:
    // Set in the constructor because GoogleTest constructs the fixture before it calls SetUp,
    // where the limit is handed over.
    AccountCommandsWithHangingSignOut() { sign_out_limit = 500ms; }
};

TEST_F(AccountCommandsWithHangingSignOut, ASignOutThatHangsIsStoppedAndTheRemovalGoesOn) {
    store({account("claude-2")});
    // The folder is made so that there is a sign-in to undo and the fake CLI is started; its mode
    // file then makes it hang.
    fs::create_directories(folder("claude-2"));
    home.write("fake-claude/mode", "hang");
    // The timeout is logged but is not the command's answer: once the 500 ms are over the removal
    // continues and answers null, as after a completed sign-out.
    EXPECT_EQ(call("account_remove", {{"id", "claude-2"}}).value, json());
    EXPECT_NE(poll_log().find("account claude-2: sign-out did not finish\n"), std::string::npos);
    EXPECT_TRUE(ids().empty());
    EXPECT_FALSE(fs::exists(folder("claude-2")));
}

TEST_F(AccountCommands, StateListsTheAccountsWithTheirSignInStates) {
    store({account("claude-2"), account("claude-3"), account("claude-4"), account("codex-2"),
           account("codex-3"), account("codex-4")});
    states.entries["claude-2"].error = "not signed in";
    states.entries["claude-3"].error = "claude: not signed in";
    states.entries["claude-4"].reading = json::object();
    states.entries["codex-2"].error = "codex: Not Logged In";
    states.entries["codex-3"].error = "codex timed out";
    set_claude_identity({"me@example.com", "max", std::nullopt});

    const json state = call("accounts_state").value.value_or(json());
    EXPECT_EQ(state["max"], 3);
    EXPECT_EQ(state["installed"], (json{{"claude", true}, {"codex", true}}));
    EXPECT_EQ(state["defaults"]["claude"], "me@example.com");
    // A reading gives true. For Claude the exact text "not signed in" gives false and the prefixed
    // form gives null, while for Codex the phrase is found inside "codex: Not Logged In" in spite
    // of prefix and case. A timeout, or an account without a state, says nothing about the sign-in
    // and gives null.
    const std::pair<const char*, json> signed_in[] = {
        {"claude-2", false}, {"claude-3", nullptr}, {"claude-4", true},
        {"codex-2", false},  {"codex-3", nullptr},  {"codex-4", nullptr},
    };
    ASSERT_EQ(state["list"].size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(state["list"][i]["id"], signed_in[i].first);
        EXPECT_EQ(state["list"][i]["signedIn"], signed_in[i].second) << signed_in[i].first;
    }
    // The whole object is compared, so a key added to or dropped from an entry fails here.
    EXPECT_EQ(state["list"][0], (json{{"email", nullptr},
                                      {"id", "claude-2"},
                                      {"plan", nullptr},
                                      {"signedIn", false},
                                      {"tool", "claude"}}));
    EXPECT_FALSE(states.entries.contains("codex-4")) << "looked up, never made";
}

TEST(MatchesNotSignedIn, FindsTheSignInPhrasesInAnyCase) {
    for (const char* text : {"Authentication Required", "error: not logged in", "LOGIN REQUIRED",
                             "log in required", "codex: not signed in."})
        EXPECT_TRUE(matches_not_signed_in(text)) << text;
    // Near misses: a part of a phrase, such as "not signed" without "in", must not count, nor may
    // the positive "logged in".
    for (const char* text : {"", "codex timed out", "logged in", "sign in", "not signed"})
        EXPECT_FALSE(matches_not_signed_in(text)) << text;
}

}  // namespace
}  // namespace gw
