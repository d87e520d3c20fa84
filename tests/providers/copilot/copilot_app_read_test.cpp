/*
 * Runs copilot_read along the road that uses stored GitHub tokens, with a scripted fake GitHub and
 * a key store in memory. A test writes tokens to the store, scripts answers by route, calls
 * read(), then checks the outcome, the requests the fake saw and the tokens left behind. The
 * installed key store is shared by the whole process, and the tokens loaded from it are remembered
 * between reads. A test that changes the store by hand after a read therefore installs it again
 * before the next read, as a restart would.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "fake_tool.hpp"
#include "github_app/fake_github.hpp"
#include "memory_key_store.hpp"
#include "outcome.hpp"
#include "platform/key_store.hpp"
#include "providers/copilot/copilot_read.hpp"
#include "providers/github_app/github_login.hpp"
#include "providers/github_app/github_tokens.hpp"
#include "temp_home.hpp"

namespace gw {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::error_of;

constexpr std::int64_t kNow = 1'773'532'800'000;  // 2026-03-15T00:00Z
constexpr const char* kUser = "GET /api/user";
constexpr const char* kCredits = "GET /api/users/octo/settings/billing/ai_credit/usage";
constexpr const char* kPremium = "GET /api/users/octo/settings/billing/premium_request/usage";
constexpr const char* kTokenPost = "POST /login/oauth/access_token";

const KeySpec& slot() {
    return KEY_SLOTS[kGithubTokenSlot];
}

// The app road against a fake GitHub, with the stored tokens in a keychain in memory.
class CopilotAppRead : public ::testing::Test {
  protected:
    // These are the answers of a normal read. Scripting a route again replaces its answers, so a
    // test overrides just the route it is about. The last answer scripted for a route keeps
    // serving it, which lets one test read twice. The 404 for premium requests is no failure: it
    // becomes null in the reading.
    void SetUp() override {
        install_key_store(keychain_);
        github_.script(kUser, {{200, R"({"login":"octo"})"}});
        github_.script(kCredits, {{200, R"({"usageItems":[{"product":"Copilot",
                                      "grossQuantity":4,"netQuantity":1}]})"}});
        github_.script(kPremium, {{404, "{}"}});
    }
    // The installed store outlives the fixture, so an empty one takes its place and no tokens
    // reach a later test.
    void TearDown() override { install_key_store(std::make_shared<test::MemoryKeyStore>()); }

    // Writes straight to the keychain, past the code that loads and saves tokens. The members are
    // given as access token, refresh token, end of the access token and end of the refresh token,
    // both ends in milliseconds and empty when unknown.
    void store(const Tokens& tokens) { keychain_->put(slot(), tokens_encode(tokens)); }
    // Looks at the keychain itself, so it shows what was really saved and not what the process
    // remembers. It is empty when the slot holds nothing.
    std::optional<Tokens> stored() const {
        const auto text = keychain_->item(slot());
        return text ? tokens_decode(*text) : std::nullopt;
    }
    void renewals(std::vector<test::FakeGithub::Answer> answers) {
        github_.script(kTokenPost, std::move(answers));
    }

    // By default there is no CLI but there is a client id, which leads the read to the stored
    // tokens. Passing a gh path puts the CLI first, and passing no client id closes the token
    // road.
    ReadOutcome read(std::optional<std::string> gh = std::nullopt,
                     std::optional<std::string> client_id = "Iv1.abc") {
        return copilot_read({
            .find_gh = [gh] { return gh; },
            .client_id = std::move(client_id),
            .new_client =
                [this] {
                    // The client is built after the tokens are loaded and before they can be
                    // renewed, so a hook here can change the sign-in in the middle of a read.
                    if (while_reading) while_reading();
                    return github_client_new(github_.web_base(), github_.api_base());
                },
            .clock = &clock_,
        });
    }
    // Keeps the order of arrival, because several tests depend on when the renewal happens and not
    // just on whether it does.
    std::vector<std::string> routes() const {
        std::vector<std::string> all;
        for (const auto& request : github_.seen())
            all.push_back(request.route);
        return all;
    }

    // Runs once the read has loaded the tokens, before it asks GitHub anything.
    std::function<void()> while_reading;
    std::shared_ptr<test::MemoryKeyStore> keychain_ = std::make_shared<test::MemoryKeyStore>();
    test::FakeGithub github_;
    FakeClock clock_{kNow};
};

// Follows from the scripted item: the gross quantity 4 is what was used, the net quantity 1 is
// what was billed, and a missing discount counts as 0 included.
const json kReading = json::parse(
    R"({"ai_credits":{"billed":1.0,"included":0.0,"used":4.0},"month":"2026-03",
        "premium_requests":null})");

TEST_F(CopilotAppRead, WithoutTheCliStoredTokensReadTheUsage) {
    store({"gho_A", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(test::value_of<json>(read()), kReading);
    EXPECT_EQ(routes(), (std::vector<std::string>{kUser, kCredits, kPremium}));
    EXPECT_EQ(github_.seen(kCredits).at(0).authorization, "Bearer gho_A");
}

// Tokens and client id are both needed. If either is missing, the error is the one for a missing
// CLI, and no request goes out.
TEST_F(CopilotAppRead, WithoutTheCliOrUsableTokensTheSourceIsNotInstalled) {
    EXPECT_EQ(error_of(read()), "GitHub CLI is not installed");
    store({"gho_A", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(error_of(read(std::nullopt, std::nullopt)), "GitHub CLI is not installed");
    EXPECT_TRUE(github_.seen().empty());
}

// The tool's exit code 4 means not signed in. Without stored tokens that error stands; with them
// the read goes on along the token road and the CLI's error is dropped.
TEST_F(CopilotAppRead, ASignedOutCliHandsOverToStoredTokens) {
    test::TempHome home;
    const std::string gh =
        test::install_fake_tool(home, "bin/gh", "echo 'run gh auth login' >&2\nexit 4\n");
    EXPECT_EQ(error_of(read(gh)), "copilot: gh is not logged in");
    store({"gho_A", std::nullopt, std::nullopt, std::nullopt});
    install_key_store(keychain_);  // the slot was found empty above; a new process reads again
    EXPECT_EQ(test::value_of<json>(read(gh)), kReading);
}

// Renewal starts when the access token has less than about a minute left: 59 seconds ahead is
// renewed, 61 seconds ahead is not. The new end is the clock plus expires_in in milliseconds, so
// 28800 seconds become kNow + 28'800'000.
TEST_F(CopilotAppRead, TokensAboutToExpireAreRenewedFirstAndStoredAgain) {
    renewals({{200, R"({"access_token":"gho_B","refresh_token":"ghr_C","expires_in":28800})"}});
    store({"gho_A", "ghr_B", kNow + 59'000, std::nullopt});
    EXPECT_EQ(test::value_of<json>(read()), kReading);
    EXPECT_EQ(routes().front(), kTokenPost);
    EXPECT_EQ(github_.seen(kUser).at(0).authorization, "Bearer gho_B");
    EXPECT_EQ(stored(), (Tokens{"gho_B", "ghr_C", kNow + 28'800'000, std::nullopt}));

    // A minute and a second ahead, they are used as they are.
    store({"gho_A", "ghr_B", kNow + 61'000, std::nullopt});
    install_key_store(keychain_);  // a new process reads the keychain afresh
    EXPECT_EQ(test::value_of<json>(read()), kReading);
    // The fake counts across both reads, so one post means that the second read made none.
    EXPECT_EQ(github_.seen(kTokenPost).size(), 1u);
    EXPECT_EQ(stored()->access, "gho_A");
}

// GitHub accepts gho_A for the user but refuses it for the credits. The read then renews and
// starts over from the user request instead of going on from the refused one. The item names
// copilot in its sku this time, which counts just as the product does.
TEST_F(CopilotAppRead, ARefusedTokenIsRenewedOnceAndTheReadStartsAgain) {
    github_.script(kCredits, {{401, "{}"}, {200, R"({"usageItems":[{"sku":"copilot",
                                                  "grossQuantity":4,"netQuantity":1}]})"}});
    renewals({{200, R"({"access_token":"gho_B","refresh_token":"ghr_C"})"}});
    store({"gho_A", "ghr_B", std::nullopt, std::nullopt});
    EXPECT_EQ(test::value_of<json>(read()), kReading);
    // The premium-request usage is not asked with the refused token.
    EXPECT_EQ(routes(),
              (std::vector<std::string>{kUser, kCredits, kTokenPost, kUser, kCredits, kPremium}));
}

// The user route answers 401 to both tokens. One renewal is the limit, otherwise this would loop.
// The new pair must still be kept, because GitHub may no longer accept the old refresh token once
// it has been used.
TEST_F(CopilotAppRead, ASecondRefusalEndsTheReadButKeepsTheRenewedTokens) {
    github_.script(kUser, {{401, "{}"}});
    renewals({{200, R"({"access_token":"gho_B","refresh_token":"ghr_C"})"}});
    store({"gho_A", "ghr_B", std::nullopt, std::nullopt});
    EXPECT_EQ(error_of(read()), kAppSignInExpired);
    EXPECT_EQ(routes(), (std::vector<std::string>{kUser, kTokenPost, kUser}));
    EXPECT_EQ(stored()->access, "gho_B");
}

// Two ways to have nothing to renew with: a refresh token that ends exactly now, which counts as
// ended, and no refresh token. Neither case may post to the token route.
TEST_F(CopilotAppRead, ARefusalWithoutALastingRefreshTokenHasExpired) {
    github_.script(kUser, {{401, "{}"}});
    store({"gho_A", "ghr_B", std::nullopt, kNow});
    EXPECT_EQ(error_of(read()), kAppSignInExpired);
    install_key_store(keychain_);
    store({"gho_A", std::nullopt, std::nullopt, std::nullopt});
    EXPECT_EQ(error_of(read()), kAppSignInExpired);
    EXPECT_TRUE(github_.seen(kTokenPost).empty());
}

// An access token that ends now is renewed before the usage is asked, and the save does not wait
// for the usage to succeed. The code in the error body is added to the message.
TEST_F(CopilotAppRead, RenewedTokensAreStoredEvenWhenTheUsageFails) {
    github_.script(kCredits, {{500, R"({"error":{"code":"oops"}})"}});
    renewals({{200, R"({"access_token":"gho_B"})"}});
    store({"gho_A", "ghr_B", kNow, std::nullopt});
    EXPECT_EQ(error_of(read()), "copilot: HTTP 500 oops");
    EXPECT_EQ(stored()->access, "gho_B");
}

// Cancelling a pending device sign-in is not a sign-out, so it must not cause the renewed pair to
// be thrown away.
TEST_F(CopilotAppRead, ARenewalOutlivesADeviceSignInCancelledDuringTheRead) {
    renewals({{200, R"({"access_token":"gho_B","refresh_token":"ghr_C"})"}});
    store({"gho_A", "ghr_B", kNow, std::nullopt});
    while_reading = [] {
        github_begin_waiting("ABCD-EFGH", kNow + 900'000);
        github_reset_login();
    };
    EXPECT_EQ(test::value_of<json>(read()), kReading);
    EXPECT_EQ(stored(), (Tokens{"gho_B", "ghr_C", std::nullopt, std::nullopt}));
}

// A renewal belongs to the tokens it started from. If they are removed or replaced while it runs,
// its result must not be saved, or it would bring back a sign-in the user ended or overwrite a
// newer one. The outcomes of the reads do not matter here, just what the store holds afterwards.
TEST_F(CopilotAppRead, ARenewalNeverUndoesASignOutOrANewerSignIn) {
    renewals({{200, R"({"access_token":"gho_B","refresh_token":"ghr_C"})"},
              {200, R"({"access_token":"gho_B","refresh_token":"ghr_C"})"}});
    store({"gho_A", "ghr_B", kNow, std::nullopt});
    while_reading = [] { github_forget("Iv1.abc"); };
    read();
    EXPECT_EQ(stored(), std::nullopt);

    store({"gho_A", "ghr_B", kNow, std::nullopt});
    install_key_store(keychain_);  // a new process reads the keychain afresh
    while_reading = [] { github_tokens_save({"gho_N", "ghr_N", std::nullopt, std::nullopt}); };
    read();
    EXPECT_EQ(stored()->access, "gho_N");
}

TEST_F(CopilotAppRead, ErrorsOfTheAppRoad) {
    store({"gho_A", "ghr_B", kNow, std::nullopt});
    // GitHub reports a refused refresh token with status 200 and an error member, so the status
    // alone does not show success. The old tokens stay in the store.
    renewals({{200, R"({"error":"bad_refresh_token"})"}});
    EXPECT_EQ(error_of(read()), kAppSignInExpired);
    EXPECT_EQ(stored()->access, "gho_A");

    // Calling copilot_app_read directly skips the search for the CLI, which shows the token road's
    // own error for a missing client id.
    const CopilotReadServices unset{.clock = &clock_};
    EXPECT_EQ(error_of(copilot_app_read(unset)), "copilot: GitHub sign-in is not set up");
    const CopilotReadServices no_client{
        .client_id = "Iv1.abc",
        .new_client = [] { return github_client_new("", ""); },
        .clock = &clock_,
    };
    EXPECT_EQ(error_of(copilot_app_read(no_client)), "github: could not start a request");
}

}  // namespace
}  // namespace gw
