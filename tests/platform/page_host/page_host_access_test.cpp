/*
 * Checks how PageAccess trades one-use tokens for sessions and then judges requests by them.
 * spend_token turns a good token into a landing, a page with a fresh secret, and admit later
 * weighs that secret together with the Host and Origin of a request at one of two doors. The same
 * object remembers which sessions came from view tokens, which is what is_own_view answers. Tests
 * that need a PageAccess build their own, so no spent token carries over.
 */
#include "platform/page_host/page_host_access.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace gw {
namespace {

TEST(PageAccess, SecretsAreLongRandomAndComparedWhole) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        const std::string secret = random_secret();
        EXPECT_EQ(secret.size(), 64u);
        // Sixty-four lowercase hex digits hold 32 bytes, and none of them needs escaping in a
        // header or a URL fragment.
        EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(secret);
    }
    EXPECT_EQ(seen.size(), 8u);

    EXPECT_TRUE(same_secret("abc123", "abc123"));
    // A difference in the last character alone must count, and so must a missing or an extra one:
    // comparing over the shorter length would let the next two through.
    EXPECT_FALSE(same_secret("abc124", "abc123"));
    EXPECT_FALSE(same_secret("abc12", "abc123"));
    EXPECT_FALSE(same_secret("abc1234", "abc123"));
    EXPECT_FALSE(same_secret("", ""));  // an unset secret admits nobody
}

// A session opened by the printed token, and its secret.
std::string open_session(PageAccess& access) {
    // The check is an EXPECT because ASSERT macros need a function that returns void; a failed
    // spend then gives an empty secret instead of dereferencing an empty result.
    const auto landing = access.spend_token("TOKEN");
    EXPECT_TRUE(landing);
    return landing ? landing->secret : std::string();
}

TEST(PageAccess, AdmitsOnlyOwnHostAndOriginAndAtTheBridgeASessionsSecret) {
    using Verdict = PageAccess::Verdict;
    using Door = PageAccess::Door;
    PageAccess access(4321, "TOKEN");
    const std::string secret = open_session(access);
    const std::string host = "127.0.0.1:4321";
    struct Case {
        const char* what;
        Door door;
        std::string host, origin, session;
        Verdict verdict;
    };
    const Case cases[] = {
        {"pages by address", Door::pages, host, "", "", Verdict::allowed},
        {"pages by name", Door::pages, "localhost:4321", "", "", Verdict::allowed},
        {"bridge", Door::bridge, host, "http://127.0.0.1:4321", secret, Verdict::allowed},
        {"bridge, origin by name", Door::bridge, host, "http://localhost:4321", secret,
         Verdict::allowed},
        {"bridge without a secret", Door::bridge, host, "", "", Verdict::unauthorized},
        {"bridge with the token", Door::bridge, host, "", "TOKEN", Verdict::unauthorized},
        {"bridge with another secret", Door::bridge, host, "", random_secret(),
         Verdict::unauthorized},
        {"bridge with the secret cut short", Door::bridge, host, "", secret.substr(1),
         Verdict::unauthorized},
        {"foreign host", Door::pages, "evil.example:4321", "", "", Verdict::forbidden},
        {"host without port", Door::pages, "127.0.0.1", "", "", Verdict::forbidden},
        {"other port", Door::bridge, "127.0.0.1:4322", "", secret, Verdict::forbidden},
        {"no host", Door::pages, "", "", "", Verdict::forbidden},
        {"foreign origin", Door::bridge, host, "http://evil.example", secret, Verdict::forbidden},
        {"foreign origin at the pages", Door::pages, host, "http://evil.example", "",
         Verdict::forbidden},
        {"opaque origin", Door::bridge, host, "null", secret, Verdict::forbidden},
        {"other scheme", Door::bridge, host, "https://127.0.0.1:4321", secret, Verdict::forbidden},
        {"origin of another port", Door::bridge, host, "http://127.0.0.1:4322", secret,
         Verdict::forbidden},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(access.admit(c.door, {c.host, c.origin, c.session}), c.verdict) << c.what;
    }
}

TEST(PageAccess, EachTokenOpensOneSessionOnce) {
    PageAccess access(4321, "TOKEN");
    // Wrong tokens spend nothing.
    EXPECT_FALSE(access.spend_token("TOKEM"));
    EXPECT_FALSE(access.spend_token(""));
    const auto first = access.spend_token("TOKEN");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->page, "/");
    // The secret travels in the fragment, which browsers leave out of the requests they send.
    EXPECT_EQ(first->location(), "/#session=" + first->secret);
    EXPECT_EQ(first->secret.size(), 64u);
    EXPECT_FALSE(access.spend_token("TOKEN"));
    EXPECT_FALSE(access.is_own_view(first->secret));

    // A renewed token is good once in its turn, for a session of its own; the old one stays
    // spent, and its session open.
    access.renew_token("FRESH");
    EXPECT_EQ(access.token(), "FRESH");
    EXPECT_FALSE(access.spend_token("TOKEN"));
    const auto second = access.spend_token("FRESH");
    ASSERT_TRUE(second);
    EXPECT_NE(second->secret, first->secret);
    EXPECT_FALSE(access.spend_token("FRESH"));
    // Both secrets are tried after the second session opened, so remembering only the latest
    // session would fail for the first.
    for (const std::string& secret : {first->secret, second->secret}) {
        EXPECT_EQ(access.admit(PageAccess::Door::bridge, {"127.0.0.1:4321", "", secret}),
                  PageAccess::Verdict::allowed);
    }
}

TEST(PageAccess, AViewTokenOpensTheProgramsOwnViewOnItsPageOnce) {
    PageAccess access(4321, "TOKEN");
    const std::string panel = access.add_view_token("/index.html");
    const std::string strip = access.add_view_token("/strip.html");
    EXPECT_NE(panel, strip);
    EXPECT_NE(panel, access.token());
    const auto opened = access.spend_token(panel);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->location(), "/index.html#session=" + opened->secret);
    EXPECT_TRUE(access.is_own_view(opened->secret));
    EXPECT_FALSE(access.spend_token(panel));
    EXPECT_EQ(access.spend_token(strip)->page, "/strip.html");
    // The printed token is still good, and its session is not the program's own.
    const auto printed = access.spend_token("TOKEN");
    ASSERT_TRUE(printed);
    EXPECT_FALSE(access.is_own_view(printed->secret));
    EXPECT_FALSE(access.is_own_view("TOKEN"));
    EXPECT_FALSE(access.is_own_view(""));

    // Views that never load leave only their latest few tokens good.
    const std::string oldest = access.add_view_token("/index.html");
    // With oldest, nine view tokens are now unspent, panel and strip having been used; refusing
    // the first shows that at most eight stay good.
    for (int i = 0; i < 8; ++i)
        access.add_view_token("/index.html");
    EXPECT_FALSE(access.spend_token(oldest));
    // The token just made works although older ones were crowded out.
    EXPECT_TRUE(access.spend_token(access.add_view_token("/index.html")));
}

}  // namespace
}  // namespace gw
