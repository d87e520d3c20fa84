/*
 * Checks the life of a token record: read from a GitHub answer, written to and read from its
 * stored text, kept in the key store slot, and renewed with its refresh token. Parsing and renewal
 * take the present time as an argument, so expiries can be compared exactly without a clock. Only
 * the slot tests touch the process-wide key store, and only the renewal tests talk to a fake
 * GitHub.
 */
#include "providers/github_app/github_tokens.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fake_github.hpp"
#include "memory_key_store.hpp"
#include "outcome.hpp"
#include "platform/key_store.hpp"
#include "providers/github_app/github_client.hpp"

namespace gw {
namespace {

using nlohmann::json;
using test::error_of;

constexpr std::int64_t kNow = 1'773'532'800'000;
const std::optional<std::string> kClientId = "Iv1.abc";

const KeySpec& slot() {
    return KEY_SLOTS[kGithubTokenSlot];
}

// Lifetimes in seconds become points in time in milliseconds: 28800 s gives kNow + 28'800'000. The
// token type is compared without regard to case.
TEST(GithubTokenParse, TakesABearerAccessTokenWithItsExpiries) {
    const auto tokens = github_token_parse({{"access_token", "gho_A"},
                                            {"token_type", "BEARER"},
                                            {"refresh_token", "ghr_B"},
                                            {"expires_in", 28800},
                                            {"refresh_token_expires_in", 15552000},
                                            {"scope", ""}},
                                           kNow);
    ASSERT_TRUE(tokens);
    EXPECT_EQ(*tokens, (Tokens{"gho_A", "ghr_B", kNow + 28'800'000, kNow + 15'552'000'000}));

    // A token type that is not a string is treated as if it were absent, not as a wrong type.
    const auto bare = github_token_parse({{"access_token", "gho_A"}, {"token_type", 1}}, kNow);
    ASSERT_TRUE(bare);
    EXPECT_EQ(*bare, (Tokens{"gho_A", std::nullopt, std::nullopt, std::nullopt}));
}

// A bad expiry costs only the expiry: the token itself is still taken, with no known end. Zero,
// negative, fractional, text and null values all count as bad.
TEST(GithubTokenParse, ExpiriesNeedWholePositiveSeconds) {
    for (const json& seconds : {json(0), json(-5), json(28800.5), json("28800"), json(nullptr)})
        EXPECT_EQ(
            github_token_parse({{"access_token", "a"}, {"expires_in", seconds}}, kNow)->expires_at,
            std::nullopt)
            << seconds;
    // So many seconds would overflow when turned into milliseconds, so the result stops at the
    // largest value instead of wrapping into the past.
    EXPECT_EQ(
        github_token_parse({{"access_token", "a"}, {"expires_in", UINT64_MAX}}, kNow)->expires_at,
        INT64_MAX);
}

// A token may have up to 512 characters and no spaces, line breaks or characters outside ASCII,
// such as the no-break space here. Error answers and bodies that are not objects give no tokens
// either.
TEST(GithubTokenParse, RefusesAnswersWithoutAUsableToken) {
    const json refused[] = {
        {{"access_token", "gho_A"}, {"token_type", "mac"}},
        {{"access_token", std::string(513, 'a')}},
        {{"access_token", "gho A"}},
        {{"access_token", "gho\nA"}},
        {{"access_token", "gho\u00a0A"}},
        {{"access_token", ""}},
        {{"access_token", 5}},
        {{"error", "authorization_pending"}},
        json::array({"gho_A"}),
        nullptr,
    };
    for (const json& body : refused)
        EXPECT_EQ(github_token_parse(body, kNow), std::nullopt) << body;
    EXPECT_TRUE(github_token_parse({{"access_token", std::string(512, 'a')}}, kNow));
    // A refresh token that could not be sent back is not kept.
    EXPECT_EQ(github_token_parse({{"access_token", "a"}, {"refresh_token", "b c"}}, kNow)->refresh,
              std::nullopt);
}

// Absent values are written as null rather than left out, so the stored text has the same four
// members in the same order each time.
TEST(StoredTokens, RoundTripInTheirStoredForm) {
    const Tokens full{"gho_A", "ghr_B", 1, 2};
    EXPECT_EQ(tokens_encode(full),
              R"({"access":"gho_A","refresh":"ghr_B","expires_at":1,"refresh_expires_at":2})");
    EXPECT_EQ(tokens_decode(tokens_encode(full)), full);
    const Tokens bare{"gho_A", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(tokens_encode(bare),
              R"({"access":"gho_A","refresh":null,"expires_at":null,"refresh_expires_at":null})");
    EXPECT_EQ(tokens_decode(tokens_encode(bare)), bare);
}

// The array form holds the same four values in the order of the object's members and must have all
// four. In an object, unknown members are ignored and missing ones read as absent. Unlike in
// GitHub's answer, one member of a wrong type, such as an expiry of "soon", makes the whole record
// unusable.
TEST(StoredTokens, OlderAndForeignFormsRead) {
    EXPECT_EQ(tokens_decode(R"(["gho_A", null, 1700000000000, null])"),
              (Tokens{"gho_A", std::nullopt, 1'700'000'000'000, std::nullopt}));
    EXPECT_EQ(tokens_decode(R"({"access":"gho_A","other":true})"),
              (Tokens{"gho_A", std::nullopt, std::nullopt, std::nullopt}));
    const char* unusable[] = {
        R"({"refresh":"ghr_B"})",
        R"({"access":7})",
        R"({"access":"a b"})",
        R"({"access":"a","expires_at":"soon"})",
        R"({"access":"a","refresh":3})",
        R"(["gho_A", null, 1])",
        "gho_A",
        "",
    };
    for (const char* text : unusable)
        EXPECT_EQ(tokens_decode(text), std::nullopt) << text;
}

class GithubTokenSlot : public ::testing::Test {
  protected:
    void SetUp() override { install_key_store(keychain_); }
    // Replaces the installed store so that later tests in the process do not see this one's
    // contents.
    void TearDown() override { install_key_store(std::make_shared<test::MemoryKeyStore>()); }

    std::shared_ptr<test::MemoryKeyStore> keychain_ = std::make_shared<test::MemoryKeyStore>();
};

TEST_F(GithubTokenSlot, LoadsOnlyWithAClientId) {
    keychain_->put(slot(), R"({"access":"gho_A"})");
    EXPECT_EQ(github_tokens_load(std::nullopt), std::nullopt);
    // Without a client id the answer comes before any access to the key store, not from reading
    // the slot and dropping the result.
    EXPECT_EQ(keychain_->reads(), 0);
    EXPECT_EQ(github_tokens_load(kClientId)->access, "gho_A");
}

TEST_F(GithubTokenSlot, SavesTheStoredFormAndPassesOnTheKeyStoreError) {
    const Tokens tokens{"gho_A", "ghr_B", 1, std::nullopt};
    EXPECT_EQ(github_tokens_save(tokens), std::nullopt);
    EXPECT_EQ(keychain_->item(slot()), tokens_encode(tokens));
    EXPECT_EQ(github_tokens_load(kClientId), tokens);
    keychain_->fail_writes(true);
    EXPECT_EQ(github_tokens_save(Tokens{"gho_C"}), "GitHub key store unavailable");
    // The refused write left the earlier record in place.
    EXPECT_EQ(github_tokens_load(kClientId), tokens);
}

// Renews against the fake server at the fixed time kNow, so tests choose on which side of it a
// refresh token expires.
class GithubTokenRefresh : public ::testing::Test {
  protected:
    std::variant<Tokens, std::string> refresh(const Tokens& tokens) {
        const auto client =
            std::get<GithubClient>(github_client_new(github_.web_base(), github_.api_base()));
        return github_token_refresh(client, "Iv1.abc", tokens, kNow);
    }

    test::FakeGithub github_;
};

// The refresh token ends one millisecond after kNow and is therefore still used. The answer brings
// no new refresh token, and the old one is not carried over into the renewed record.
TEST_F(GithubTokenRefresh, PostsTheRefreshGrantAndKeepsWhatTheAnswerGives) {
    github_.script("POST /login/oauth/access_token",
                   {{200, R"({"access_token":"gho_new","token_type":"bearer","expires_in":60})"}});
    const Tokens renewed = test::value_of<Tokens>(refresh({"gho_old", "ghr/+ =", 1, kNow + 1}));
    EXPECT_EQ(renewed, (Tokens{"gho_new", std::nullopt, kNow + 60'000, std::nullopt}));
    const auto posts = github_.seen("POST /login/oauth/access_token");
    ASSERT_EQ(posts.size(), 1u);
    // Form encoding turns the slash into %2F, the plus into %2B, the space into a plus and the
    // equals sign into %3D.
    EXPECT_EQ(posts[0].body,
              "client_id=Iv1.abc&grant_type=refresh_token&refresh_token=ghr%2F%2B+%3D");
}

// The same text covers a renewal GitHub refuses, a missing refresh token and one whose expiry
// equals the present time. Without a known expiry the refresh token is still tried, which is why
// the first case reaches GitHub.
TEST_F(GithubTokenRefresh, ASignInThatCannotBeRenewedHasExpired) {
    github_.script("POST /login/oauth/access_token", {{200, R"({"error":"bad_refresh_token"})"}});
    EXPECT_EQ(error_of(refresh({"gho_old", "ghr_B", 1, std::nullopt})), kAppSignInExpired);
    EXPECT_EQ(error_of(refresh({"gho_old", std::nullopt, 1, std::nullopt})), kAppSignInExpired);
    EXPECT_EQ(error_of(refresh({"gho_old", "ghr_B", 1, kNow})), kAppSignInExpired);
    // Only the first of these asked GitHub.
    EXPECT_EQ(github_.seen().size(), 1u);
}

}  // namespace
}  // namespace gw
