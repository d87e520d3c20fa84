/*
 * Checks how a request is judged from its head alone, using strings and header lists in memory,
 * with no socket opened. A head goes through parse_head, which splits it into method, path,
 * headers and a folded flag; its request() is then passed to route_request together with a
 * PageAccess and a flag for whether there is a desk. The resulting Route holds a kind, either a
 * refusal or the sort of request to serve, and for some kinds a name. The smaller helpers for
 * header lookup, escape decoding and remembering folds per descriptor are tested by themselves.
 */
#include "platform/page_host/page_host_request.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/page_host/page_host_access.hpp"

namespace gw {
namespace {

using Kind = Route::Kind;

TEST(RequestHead, HeadersAreFoundInAnyLetterCaseAndTheFirstOneCounts) {
    const std::vector<HeaderField> headers = {
        {"HOST", "127.0.0.1:4321"}, {"cookie", "a=1"}, {"Host", "evil.example"}};
    // "HOST" at index 0 matches and ends the search, so the later "evil.example" is never seen. A
    // host check built on this lookup judges the first Host sent.
    EXPECT_EQ(header_value(headers, "Host"), "127.0.0.1:4321");
    EXPECT_EQ(header_value(headers, "Cookie"), "a=1");
    EXPECT_EQ(header_value(headers, "Origin"), "");
    // Names are compared whole, so a prefix finds nothing. An absent header reads as an empty
    // string, which this lookup can't tell from a header sent empty.
    EXPECT_EQ(header_value(headers, "Hos"), "");
}

// Only the element before the first comma is looked at, with its parameters after ";" and the
// white space around it dropped and letter case ignored. The type must match whole, so
// "text/plainer" does not pass as a longer "text/plain".
TEST(RequestHead, PlainTextIsNamedOnlyWhenItComesFirst) {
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

// The head as a client sent it, read before the server has it: enough to route it.
TEST(RequestHead, AWholeHeadIsParsedIntoItsRequestLineAndHeaders) {
    // One head holds several tolerated oddities: an empty line before the request line, a query
    // that is cut from the path, a line without a colon that is dropped, and a bare "\n" as a line
    // end. The body has a colon too, so reading on past the empty line would add a fourth header.
    const auto parsed = parse_head(
        "\r\nPOST /invoke/ack?x=1 HTTP/1.1\r\nHost:  127.0.0.1:1 \r\nbroken line\r\n"
        "Gaugewatch-Session:s\nX-Empty:\r\n\r\n{\"at\":1}");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->method, "POST");
    EXPECT_EQ(parsed->path, "/invoke/ack");
    ASSERT_EQ(parsed->headers.size(), 3u);
    EXPECT_EQ(header_value(parsed->headers, "host"), "127.0.0.1:1");
    EXPECT_EQ(header_value(parsed->headers, "gaugewatch-session"), "s");
    // Looked at by index, since header_value would give the same empty string if the header had
    // been lost.
    EXPECT_EQ(parsed->headers[2].name, "X-Empty");
    EXPECT_EQ(parsed->headers[2].value, "");

    // Neither a version nor a line end is needed, but a method and a path are: "GET" alone has no
    // path, and the leading space in the last head below leaves the method empty.
    EXPECT_EQ(parse_head("GET /index.html")->path, "/index.html");
    for (const char* no_request_line : {"", "\r\n\r\n", "GET", " /index.html HTTP/1.1\r\n"})
        EXPECT_FALSE(parse_head(no_request_line)) << no_request_line;
}

// A line that starts with white space goes on with the one before it, which readers take
// differently: the head is refused, whoever sends it.
TEST(RequestHead, AFoldedHeaderLineIsRefused) {
    // The port matches the Host in these heads, so a refusal below comes from the fold and not
    // from a foreign host.
    PageAccess access(4321, "TOKEN");
    for (const char* head : {
             "POST /invoke/quit HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nTransfer-Encoding:\r\n"
             " chunked\r\n\r\n",
             "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nX-A: 1\r\n\tX-B: 2\r\n\r\n",
             "GET /index.html HTTP/1.1\r\n Host: 127.0.0.1:4321\r\n\r\n",
         }) {
        const auto parsed = parse_head(head);
        // A fold does not make parsing fail. It is only flagged here, and route_request does the
        // refusing.
        ASSERT_TRUE(parsed) << head;
        EXPECT_TRUE(parsed->folded) << head;
        // The POST carries no session, yet the answer is malformed_header and not unauthorized:
        // the fold is judged before the secret.
        EXPECT_EQ(route_request(parsed->request(), access, false).kind, Kind::malformed_header)
            << head;
    }
    // The same kind of GET without a fold is routed to its asset, which shows that the fold alone
    // caused the refusals above.
    const auto plain = parse_head("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n\r\n");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->folded);
    EXPECT_EQ(route_request(plain->request(), access, false).kind, Kind::asset);
}

// The door's word on a folded head reaches the server's start of that connection only.
TEST(RequestHead, TheDoorsWordOnAFoldIsTakenOnce) {
    FoldedHeads folded;
    folded.note(7, true);
    folded.note(8, false);
    EXPECT_FALSE(folded.take(8));
    EXPECT_TRUE(folded.take(7));
    // Taking the word also clears it, so a later connection that gets descriptor 7 does not
    // inherit it.
    EXPECT_FALSE(folded.take(7));
    // A descriptor given out again carries the word on its new head.
    folded.note(9, true);
    // The first word on 9 was never taken, so noting false has to overwrite it. If false were
    // simply ignored, the new head would be taken for a folded one.
    folded.note(9, false);
    EXPECT_FALSE(folded.take(9));
}

// Decoding %00 would put a terminator inside the text, and "/invoke/app_version%00x" would then
// read as "/invoke/app_version". Incomplete or non-hex escapes also stay as written: in "%%41" the
// first "%" is kept and the "%41" after it becomes "A".
TEST(RequestHead, EscapesAreDecodedButAnEscapedNulStays) {
    const struct {
        const char* written;
        const char* decoded;
    } cases[] = {
        {"/invoke/app_version", "/invoke/app_version"},
        {"/a%20b%2Fc%41%62", "/a b/cAb"},
        {"/invoke/app_version%00x", "/invoke/app_version%00x"},
        {"%00%00", "%00%00"},
        {"%zz%4", "%zz%4"},
        {"%", "%"},
        {"%%41", "%A"},
    };
    for (const auto& c : cases) {
        std::string text = c.written;
        // The text is decoded in place and shrinks, but the std::string keeps its old size:
        // "/a%20b%2Fc%41%62" goes from 16 bytes to 8. Hence the comparison through c_str(), which
        // stops at the new terminator, and the separate check of the returned length.
        const std::size_t length = decode_escapes_keeping_nul(text.data());
        EXPECT_EQ(std::string(text.c_str()), c.decoded) << c.written;
        EXPECT_EQ(length, std::string_view(c.decoded).size()) << c.written;
    }
}

TEST(RequestHead, IsRefusedOrRoutedFromItsHeadAlone) {
    PageAccess access(4321, "TOKEN");
    // The token is exchanged before the table is built, because the cases carry the secret it
    // yields. Should the exchange be refused, value() throws and no case runs with a wrong secret.
    const std::string secret = access.spend_token("TOKEN").value().secret;
    const HeaderField host{"Host", "127.0.0.1:4321"};
    const HeaderField session{"Gaugewatch-Session", secret};
    const std::string long_value(kMaxHeaderLineBytes, 'a');
    // The limit counts name, colon, space and value, and is inclusive: "X-Long" takes 6 bytes and
    // ": " takes 2, so this value fills the line to exactly kMaxHeaderLineBytes. long_value leaves
    // no room for those 8 bytes and goes over.
    const std::string longest_value(kMaxHeaderLineBytes - std::string_view("X-Long").size() - 2,
                                    'a');
    // The name is the expected Route::name: the command, page event or desk action taken from the
    // path, or the asset's path. It is empty for refusals, the token exchange and the event
    // stream.
    struct Case {
        const char* what;
        std::string_view method, path;
        std::vector<HeaderField> headers;
        bool with_desk;
        Kind kind;
        std::string name;
    };
    // A body's end must be read in one way only. Transfer-Encoding beside Content-Length is
    // ambiguous even when the length is empty, and so are two different lengths, while the same
    // length twice passes. Codings from several headers form one list with empty elements skipped,
    // and "chunked" must come once and last: ", CHUNKED ," counts as chunked alone, " , " as no
    // coding. "gzip" then "Chunked" has a known end but a coding that is not accepted, hence its
    // own kind.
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
         {host, session, {"X-Long", long_value}},
         false,
         Kind::header_too_large,
         ""},
        {"the longest line allowed",
         "GET",
         "/index.html",
         {host, {"X-Long", longest_value}},
         false,
         Kind::asset,
         "/index.html"},
        {"no host", "GET", "/index.html", {}, false, Kind::forbidden, ""},
        {"a body framed two ways",
         "POST",
         "/invoke/quit",
         {host, session, {"content-length", "5"}, {"Transfer-Encoding", "chunked"}},
         false,
         Kind::ambiguous_body,
         ""},
        {"a body framed two ways, from a stranger",
         "POST",
         "/invoke/quit",
         {{"Transfer-Encoding", "chunked"}, {"Content-Length", ""}},
         false,
         Kind::ambiguous_body,
         ""},
        {"two lengths that differ",
         "POST",
         "/invoke/quit",
         {host, session, {"Content-Length", "2"}, {"content-length", "40"}},
         false,
         Kind::ambiguous_body,
         ""},
        {"white space before a colon",
         "POST",
         "/invoke/quit",
         {host, session, {"Content-Length ", "2"}},
         false,
         Kind::malformed_header,
         ""},
        {"a header without a name",
         "GET",
         "/index.html",
         {host, {"", "x"}},
         false,
         Kind::malformed_header,
         ""},
        {"chunked, then a coding after it",
         "POST",
         "/invoke/quit",
         {host, session, {"Transfer-Encoding", "chunked, identity"}},
         false,
         Kind::unknown_body_end,
         ""},
        {"a coding without chunked, from a stranger",
         "POST",
         "/invoke/quit",
         {{"Transfer-Encoding", "gzip"}},
         false,
         Kind::unknown_body_end,
         ""},
        {"no coding at all",
         "POST",
         "/invoke/quit",
         {host, session, {"Transfer-Encoding", " , "}},
         false,
         Kind::unknown_body_end,
         ""},
        {"chunked twice, over two headers",
         "POST",
         "/invoke/quit",
         {host, session, {"Transfer-Encoding", "chunked"}, {"transfer-encoding", "chunked"}},
         false,
         Kind::unknown_body_end,
         ""},
        {"a coding before chunked",
         "POST",
         "/invoke/quit",
         {host, session, {"Transfer-Encoding", "gzip"}, {"Transfer-Encoding", "Chunked"}},
         false,
         Kind::unknown_coding,
         ""},
        {"chunked alone, in any case and with empty elements",
         "POST",
         "/invoke/quit",
         {host, session, {"Transfer-Encoding", ", CHUNKED ,"}},
         false,
         Kind::invoke,
         "quit"},
        {"the same length twice",
         "POST",
         "/invoke/quit",
         {host, session, {"Content-Length", "2"}, {"Content-Length", "2"}},
         false,
         Kind::invoke,
         "quit"},
        {"a second, foreign host",
         "GET",
         "/index.html",
         {{"Host", "evil.example"}, host},
         false,
         Kind::forbidden,
         ""},
        {"foreign origin",
         "POST",
         "/invoke/ack",
         {host, session, {"origin", "http://evil.example"}},
         false,
         Kind::forbidden,
         ""},
        {"a page needs no session",
         "GET",
         "/index.html",
         {host},
         false,
         Kind::asset,
         "/index.html"},
        {"names in other cases",
         "POST",
         "/invoke/app_version",
         {{"hOsT", host.value}, {"GAUGEWATCH-session", secret}},
         false,
         Kind::invoke,
         "app_version"},
        {"token exchange", "GET", "/session", {host}, false, Kind::token_exchange, ""},
        {"a post to the session path", "POST", "/session", {host}, false, Kind::not_found, ""},
        {"the desk at the root", "GET", "/", {host}, false, Kind::asset, "/desk.html"},
        {"the tab's icon", "GET", "/favicon.ico", {host}, false, Kind::asset, "/icons/32x32.png"},
        {"event stream", "GET", "/events", {host, session}, false, Kind::event_stream, ""},
        {"event stream without a secret",
         "GET",
         "/events",
         {host, {"Cookie", "gw_session=" + secret}},
         false,
         Kind::unauthorized,
         ""},
        {"command",
         "POST",
         "/invoke/settings_read",
         {host, {"gaugewatch-session", secret}},
         false,
         Kind::invoke,
         "settings_read"},
        {"command without a secret",
         "POST",
         "/invoke/settings_read",
         {host},
         false,
         Kind::unauthorized,
         ""},
        {"command without a name", "POST", "/invoke/", {host}, false, Kind::not_found, ""},
        {"command with a second segment",
         "POST",
         "/invoke/a/b",
         {host},
         false,
         Kind::not_found,
         ""},
        {"page event", "POST", "/emit/theme", {host, session}, false, Kind::emit, "theme"},
        {"page event without a secret",
         "POST",
         "/emit/theme",
         {host},
         false,
         Kind::unauthorized,
         ""},
        {"desk action without a desk",
         "POST",
         "/desk/move",
         {host, session},
         false,
         Kind::not_found,
         ""},
        {"desk action", "POST", "/desk/move", {host, session}, true, Kind::desk, "move"},
        {"desk action without a secret",
         "POST",
         "/desk/move",
         {host},
         true,
         Kind::unauthorized,
         ""},
        {"a post elsewhere", "POST", "/index.html", {host}, true, Kind::not_found, ""},
        {"another method", "PUT", "/invoke/ack", {host, session}, false, Kind::not_found, ""},
    };
    for (const Case& c : cases) {
        // The cases also fix the order of the checks. Size and framing come before the host, so
        // strangers get those answers too; a foreign host or origin is forbidden even with a valid
        // session; and an unknown path such as "/invoke/a/b" is not_found without a secret, where
        // a well-formed command would be unauthorized.
        const Route route = route_request({c.method, c.path, c.headers}, access, c.with_desk);
        EXPECT_EQ(route.kind, c.kind) << c.what;
        EXPECT_EQ(route.name, c.name) << c.what;
    }
}

}  // namespace
}  // namespace gw
