/*
 * Checks the pieces that decide whether a request may reach the local page: random secrets, cookie
 * parsing, the verdict on a request, and a token that works once. The verdict weighs path, host,
 * origin and cookie together against the port and session given at construction. The token and the
 * session are separate values: spending or renewing the first leaves the second as it was.
 */
#include "platform/page_host_access.hpp"

#include <gtest/gtest.h>

#include <set>

namespace gw {
namespace {

TEST(PageAccess, SecretsAreLongRandomAndComparedWhole) {
    std::set<std::string> seen;
    // Eight draws of 64 hex digits should never collide by chance, so a set smaller than eight
    // means the generator repeats itself.
    for (int i = 0; i < 8; ++i) {
        const std::string secret = random_secret();
        EXPECT_EQ(secret.size(), 64u);
        EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
        seen.insert(secret);
    }
    EXPECT_EQ(seen.size(), 8u);

    EXPECT_TRUE(same_secret("abc123", "abc123"));
    // A wrong last character, a missing one and an extra one each fail, so a match on a shared
    // prefix is not enough.
    EXPECT_FALSE(same_secret("abc124", "abc123"));
    EXPECT_FALSE(same_secret("abc12", "abc123"));
    EXPECT_FALSE(same_secret("abc1234", "abc123"));
    EXPECT_FALSE(same_secret("", ""));  // an unset secret admits nobody
}

TEST(PageAccess, CookieValues) {
    EXPECT_EQ(cookie_value("gw_session=abc", "gw_session"), "abc");
    EXPECT_EQ(cookie_value("theme=dark; gw_session=abc; x=1", "gw_session"), "abc");
    // Blanks around the name and the value are dropped, and the semicolon needs no space after it.
    EXPECT_EQ(cookie_value("theme=dark;gw_session = abc ", "gw_session"), "abc");
    EXPECT_EQ(cookie_value("gw_session=", "gw_session"), "");
    // The name must match whole: neither a longer name that starts with it nor one that ends with
    // it counts.
    EXPECT_FALSE(cookie_value("gw_sessionx=abc; xgw_session=abc", "gw_session").has_value());
    EXPECT_FALSE(cookie_value("", "gw_session").has_value());
    // Without an equals sign the cookie counts as absent, unlike "gw_session=", which yields an
    // empty value.
    EXPECT_FALSE(cookie_value("gw_session", "gw_session").has_value());
}

TEST(PageAccess, AdmitsOnlyOwnHostOwnOriginAndTheSession) {
    using Verdict = PageAccess::Verdict;
    const PageAccess access(4321, "TOKEN", "SESSION");
    const std::string cookie = "gw_session=SESSION";
    struct Case {
        const char* what;
        std::string path, host, origin, cookie;
        Verdict verdict;
    };
    // Each refused row departs from an allowed one in a single point, so a failure names the check
    // that broke. An empty origin passes, while the literal "null" is refused. "/session" is
    // excused from the cookie only; its host and origin must still match.
    const Case cases[] = {
        {"own address", "/main.js", "127.0.0.1:4321", "", cookie, Verdict::allowed},
        {"own name", "/main.js", "localhost:4321", "", cookie, Verdict::allowed},
        {"own origin", "/invoke/x", "127.0.0.1:4321", "http://127.0.0.1:4321", cookie,
         Verdict::allowed},
        {"origin by name", "/invoke/x", "127.0.0.1:4321", "http://localhost:4321", cookie,
         Verdict::allowed},
        {"no cookie", "/main.js", "127.0.0.1:4321", "", "", Verdict::unauthorized},
        {"wrong session", "/main.js", "127.0.0.1:4321", "", "gw_session=SESSIOM",
         Verdict::unauthorized},
        {"token as cookie", "/main.js", "127.0.0.1:4321", "", "gw_session=TOKEN",
         Verdict::unauthorized},
        {"session path needs no cookie", "/session", "127.0.0.1:4321", "", "", Verdict::allowed},
        {"foreign host", "/main.js", "evil.example:4321", "", cookie, Verdict::forbidden},
        {"host without port", "/main.js", "127.0.0.1", "", cookie, Verdict::forbidden},
        {"other port", "/main.js", "127.0.0.1:4322", "", cookie, Verdict::forbidden},
        {"no host", "/main.js", "", "", cookie, Verdict::forbidden},
        {"rebound name at the session", "/session", "evil.example:4321", "", "",
         Verdict::forbidden},
        {"foreign origin", "/invoke/x", "127.0.0.1:4321", "http://evil.example", cookie,
         Verdict::forbidden},
        {"opaque origin", "/invoke/x", "127.0.0.1:4321", "null", cookie, Verdict::forbidden},
        {"other scheme", "/invoke/x", "127.0.0.1:4321", "https://127.0.0.1:4321", cookie,
         Verdict::forbidden},
        {"origin of another port", "/invoke/x", "127.0.0.1:4321", "http://127.0.0.1:4322", cookie,
         Verdict::forbidden},
        {"foreign origin at the session", "/session", "127.0.0.1:4321", "http://evil.example", "",
         Verdict::forbidden},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(access.admit(c.path, c.host, c.origin, c.cookie), c.verdict) << c.what;
    }
}

TEST(PageAccess, TheTokenIsSpentByItsFirstExchange) {
    // The expectations build on each other through this one object, so their order matters.
    PageAccess access(4321, "TOKEN", "SESSION");
    // Wrong tokens spend nothing.
    EXPECT_FALSE(access.spend_token("TOKEM"));
    EXPECT_FALSE(access.spend_token(""));
    EXPECT_TRUE(access.spend_token("TOKEN"));
    EXPECT_FALSE(access.spend_token("TOKEN"));
    // A renewed token is good once in its turn; the old one stays spent.
    access.renew_token("FRESH");
    EXPECT_EQ(access.token(), "FRESH");
    EXPECT_FALSE(access.spend_token("TOKEN"));
    EXPECT_TRUE(access.spend_token("FRESH"));
    EXPECT_FALSE(access.spend_token("FRESH"));
    // The session survives both exchanges and the renewal. HttpOnly hides the cookie from page
    // scripts, and SameSite=Strict keeps browsers from attaching it to cross-site requests.
    EXPECT_EQ(access.session_cookie(), "gw_session=SESSION; HttpOnly; SameSite=Strict; Path=/");
}

}  // namespace
}  // namespace gw
