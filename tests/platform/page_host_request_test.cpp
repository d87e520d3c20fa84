/*
 * Checks how a page request is judged from its head alone, before any body is looked at. The small
 * tests cover header lookup and the reading of a header that names plain text. The large one feeds
 * a table of method, path and headers through `route_request` with a single `PageAccess`, and
 * compares the kind and name of the `Route` that comes back. The order of the checks matters as
 * much as their results, so several rows break more than one rule and show which answer wins.
 */
#include "platform/page_host_request.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/page_host_access.hpp"

namespace gw {
namespace {

using Kind = Route::Kind;

// The duplicate `Host` differs in case from the first, so a lookup that preferred an exact
// spelling would return the foreign value and fail here. A header that is absent reads as empty
// text.
TEST(RequestHead, HeadersAreFoundInAnyLetterCaseAndTheFirstOneCounts) {
    const std::vector<HeaderField> headers = {
        {"HOST", "127.0.0.1:4321"}, {"cookie", "a=1"}, {"Host", "evil.example"}};
    EXPECT_EQ(header_value(headers, "Host"), "127.0.0.1:4321");
    EXPECT_EQ(header_value(headers, "Cookie"), "a=1");
    EXPECT_EQ(header_value(headers, "Origin"), "");
    // `Hos` is a prefix of a header that is present: names must match over their whole length.
    EXPECT_EQ(header_value(headers, "Hos"), "");
}

TEST(RequestHead, PlainTextIsNamedOnlyWhenItComesFirst) {
    // Letter case, surrounding spaces and parameters after a semicolon don't count, so "
    // Text/Plain ; q=1" is plain text. The type must still match in full ("text/plainer" is not
    // it), and only the first entry of a comma-separated list is considered.
    const struct {
        const char* header;
        bool plain;
    } cases[] = {
        {"text/plain", true},
        {" Text/Plain ; q=1", true},
        {"text/plain, */*", true},
        {"*/*, text/plain", false},
        {"application/json", false},
        {"text/plainer", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names_plain_text(c.header), c.plain) << c.header;
}

TEST(RequestHead, IsRefusedOrRoutedFromItsHeadAlone) {
    const PageAccess access(4321, "TOKEN", "SESSION");
    const HeaderField host{"Host", "127.0.0.1:4321"};
    const HeaderField cookie{"Cookie", "gw_session=SESSION"};
    // The value alone fills the limit, so the line is too long as soon as the name is added.
    const std::string long_value(kMaxHeaderLineBytes, 'a');
    // The name takes 6 bytes and the colon and space 2, so this value is 8 bytes short of the
    // limit and the whole line lands exactly on it. Together with `long_value` it pins down that
    // the limit itself is still allowed.
    const std::string longest_value(kMaxHeaderLineBytes - std::string_view("X-Long").size() - 2,
                                    'a');
    // `name` is the asset path, command, event or desk action that the route carries; it stays
    // empty for refusals and for routes that need none.
    struct Case {
        const char* what;
        std::string_view method, path;
        std::vector<HeaderField> headers;
        bool with_desk;
        Kind kind;
        std::string name;
    };
    // The rows fix the order of the checks. An oversized line is answered first, even for a
    // stranger without host or cookie. Then a missing or foreign host, or a foreign origin, is
    // forbidden; a correct host after a foreign one doesn't help. The session path is settled
    // before the cookie is asked for, so a post there is not found rather than unauthorized. Other
    // paths need the cookie.
    const Case cases[] = {
        {"a line over the limit, from a stranger",
         "GET",
         "/index.html",
         {{"X-Long", long_value}},
         false,
         Kind::header_too_large,
         ""},
        {"a line over the limit, from the page",
         "POST",
         "/invoke/quit",
         {host, cookie, {"X-Long", long_value}},
         false,
         Kind::header_too_large,
         ""},
        {"the longest line allowed",
         "GET",
         "/index.html",
         {host, cookie, {"X-Long", longest_value}},
         false,
         Kind::asset,
         "/index.html"},
        {"no host", "GET", "/index.html", {cookie}, false, Kind::forbidden, ""},
        {"a second, foreign host",
         "GET",
         "/index.html",
         {{"Host", "evil.example"}, host, cookie},
         false,
         Kind::forbidden,
         ""},
        {"foreign origin",
         "POST",
         "/invoke/ack",
         {host, cookie, {"origin", "http://evil.example"}},
         false,
         Kind::forbidden,
         ""},
        {"no cookie", "GET", "/index.html", {host}, false, Kind::unauthorized, ""},
        {"names in other cases",
         "GET",
         "/main.js",
         {{"hOsT", host.value}, {"COOKIE", cookie.value}},
         false,
         Kind::asset,
         "/main.js"},
        {"token exchange without a cookie",
         "GET",
         "/session",
         {host},
         false,
         Kind::token_exchange,
         ""},
        {"a post to the session path", "POST", "/session", {host}, false, Kind::not_found, ""},
        {"the desk at the root", "GET", "/", {host, cookie}, false, Kind::asset, "/desk.html"},
        {"the tab's icon",
         "GET",
         "/favicon.ico",
         {host, cookie},
         false,
         Kind::asset,
         "/icons/32x32.png"},
        {"event stream", "GET", "/events", {host, cookie}, false, Kind::event_stream, ""},
        {"command",
         "POST",
         "/invoke/settings_read",
         {host, cookie},
         false,
         Kind::invoke,
         "settings_read"},
        {"command without a name", "POST", "/invoke/", {host, cookie}, false, Kind::not_found, ""},
        {"command with a second segment",
         "POST",
         "/invoke/a/b",
         {host, cookie},
         false,
         Kind::not_found,
         ""},
        {"page event", "POST", "/emit/theme", {host, cookie}, false, Kind::emit, "theme"},
        {"desk action without a desk",
         "POST",
         "/desk/move",
         {host, cookie},
         false,
         Kind::not_found,
         ""},
        {"desk action", "POST", "/desk/move", {host, cookie}, true, Kind::desk, "move"},
        {"a post elsewhere", "POST", "/index.html", {host, cookie}, true, Kind::not_found, ""},
        {"another method", "PUT", "/invoke/ack", {host, cookie}, false, Kind::not_found, ""},
    };
    for (const Case& c : cases) {
        // The desk flag changes only whether `/desk/` actions exist: the same post to `/desk/move`
        // is not found without it.
        const Route route = route_request({c.method, c.path, c.headers}, access, c.with_desk);
        EXPECT_EQ(route.kind, c.kind) << c.what;
        EXPECT_EQ(route.name, c.name) << c.what;
    }
}

}  // namespace
}  // namespace gw
