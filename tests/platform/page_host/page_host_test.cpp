#include "platform/page_host/page_host.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/main_loop.hpp"
#include "base/task.hpp"
#include "fixture_pages.hpp"
#include "page_host_event_reader.hpp"
#include "page_session.hpp"
#include "platform/asset_table.hpp"
#include "raw_http.hpp"

namespace gw {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";

// A stand-in for the dispatcher: records every call and answers as the test says.
class FakeCommands {
  public:
    using Behaviour = std::function<bool(const std::string&, const json&, std::shared_ptr<Reply>)>;

    // By default every name is known and answers its own name and arguments.
    Behaviour behaviour = [](const std::string& name, const json& args,
                             std::shared_ptr<Reply> reply) {
        // The echo lets a test see exactly which name and arguments came through the bridge.
        reply->ok(json{{"name", name}, {"args", args}});
        return true;
    };

    // The handler keeps a pointer to this object, so the object must outlive the host that calls
    // it. It looks up `behaviour` at each call, which lets a test replace it after the host has
    // started.
    CommandHandler handler() {
        return [this](const std::string& name, const json& args, std::shared_ptr<Reply> reply) {
            // Counted before the behaviour runs, so a call that throws or is answered as unknown
            // counts too. A count of 0 therefore means that no request reached the handler at all.
            calls.fetch_add(1);
            return behaviour(name, args, std::move(reply));
        };
    }

    std::atomic<int> calls{0};
};

// `headers` with one more.
httplib::Headers with(httplib::Headers headers, std::pair<std::string, std::string> header) {
    // The headers are a multimap: insert adds a second field of the same name and replaces
    // nothing. The parameter is a copy, so the session's own headers stay as they were.
    headers.insert(std::move(header));
    return headers;
}

// The host is declared after the commands and the assets it points to, so it is destroyed before
// them. Moving it above them would let a server thread use what is already gone.
class PageHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The port is known only once the host has started, so the start comes before any client
        // is made.
        ASSERT_EQ(host_.start(), std::nullopt);
        ASSERT_NE(host_.port(), 0);
        // This spends the token the host started with. In the tests of this fixture host_.token()
        // is thus an already used one until renew_token is called.
        auto res = client().Get("/session?token=" + host_.token());
        ASSERT_TRUE(res);
        exchange_ = *res;
        session_ = page_session_headers(*res);
        secret_ = session_.find("Gaugewatch-Session")->second;
        ASSERT_EQ(secret_.size(), 64u) << res->get_header_value("Location");
    }

    httplib::Client client() {
        httplib::Client client("127.0.0.1", host_.port());
        // A call the host never answers fails after 30 seconds instead of blocking the test run.
        client.set_read_timeout(30s);
        return client;
    }

    // What the session's pages send with every request of the bridge.
    httplib::Headers session() const { return session_; }

    // The decoded answer of one call through the bridge.
    json invoke(const std::string& name, const std::string& body) {
        auto res = client().Post("/invoke/" + name, session(), body, "application/json");
        // A lost connection becomes a JSON text, so the caller's comparison fails with a readable
        // value. A body that isn't JSON likewise gives a discarded value rather than an exception.
        if (!res) return json("no response");
        EXPECT_EQ(res->status, 200);
        return json::parse(res->body, nullptr, false);
    }

    FakeCommands commands_;
    // The answer to the token's exchange.
    httplib::Response exchange_;
    AssetTable assets_{fixture_page_assets()};
    // With no port given the host gets a free one, so fixtures don't collide. The command `notify`
    // belongs to the panel's page and the event `desk-scene` to the desk's; other names are open
    // to every page.
    PageHost host_{PageHostOptions{
        .handler = commands_.handler(),
        .assets = &assets_,
        .content_security_policy = kPolicy,
        .desk =
            [](const std::string& action, const json& body) {
                // A desk handler refuses by throwing; the host turns the exception's text into an
                // "err" answer.
                if (action == "refused") throw std::invalid_argument("not on this desk");
                return json{{"action", action}, {"body", body}};
            },
        .panel_commands = {"notify"},
        .desk_events = {"desk-scene"},
    }};
    httplib::Headers session_;
    std::string secret_;
};

TEST_F(PageHostTest, TheTokenBuysASessionWhoseSecretComesInTheLandingsFragmentAlone) {
    EXPECT_EQ(host_.session_url(), "http://127.0.0.1:" + std::to_string(host_.port()) +
                                       "/session?token=" + host_.token());
    const httplib::Response& res = exchange_;
    EXPECT_EQ(res.status, 303);
    // The session lands on the desk, its secret in the fragment, which no server is sent. No
    // cookie: a browser would send it to every port of 127.0.0.1.
    EXPECT_EQ(res.get_header_value("Location"), "/#session=" + secret_);
    EXPECT_FALSE(res.has_header("Set-Cookie"));
    // The session's secret must be a value of its own: the token stands in an address that can be
    // copied.
    EXPECT_NE(secret_, host_.token());

    // The token was exchanged once (by SetUp): a copied address is worth nothing now, and the
    // session already given stays open.
    for (const std::string& query :
         std::vector<std::string>{"?token=" + host_.token(), "?token=wrong", "?token=", "",
                                  "?token=" + host_.token() + "x"}) {
        // Spent, wrong, empty, absent and lengthened tokens must all be answered alike, with
        // status 401 and the same page of explanation.
        auto refused = client().Get("/session" + query);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 401) << query;
        EXPECT_FALSE(refused->has_header("Set-Cookie")) << query;
        // The browser shows why, and how to get in again.
        EXPECT_TRUE(refused->get_header_value("Content-Type").starts_with("text/html")) << query;
        EXPECT_EQ(refused->get_header_value("Content-Security-Policy"), kPolicy) << query;
        EXPECT_NE(refused->body.find("already used, or it is from an earlier start"),
                  std::string::npos)
            << query;
        EXPECT_NE(refused->body.find("Starting Gaugewatch again prints a new address"),
                  std::string::npos)
            << query;
    }

    // A reopen brings a new address, good once, for a session of its own; the old token stays
    // spent, the first session open.
    const std::string spent = host_.token();
    // Only the token changes here. The sessions already given are kept, which the loop at the end
    // shows by calling with the old and the new one.
    host_.renew_token();
    EXPECT_NE(host_.token(), spent);
    EXPECT_EQ(client().Get("/session?token=" + spent)->status, 401);
    auto renewed = client().Get("/session?token=" + host_.token());
    ASSERT_TRUE(renewed);
    EXPECT_EQ(renewed->status, 303);
    // The new token must buy a different secret, not another copy of the first session's.
    EXPECT_NE(page_session_headers(*renewed), session());
    EXPECT_EQ(client().Get("/session?token=" + host_.token())->status, 401);
    for (const auto& headers : {session(), page_session_headers(*renewed)}) {
        EXPECT_EQ(client().Post("/invoke/app_version", headers, "{}", "application/json")->status,
                  200);
    }
}

TEST_F(PageHostTest, RefusedRequestsReachNoHandlerAndNoPage) {
    // Opened before the refused requests, so an event that got through by mistake would show up on
    // this stream.
    EventReader strip(host_.port(), session(), "strip");
    ASSERT_EQ(strip.status(), 200);

    const std::string port = std::to_string(host_.port());
    struct Case {
        const char* what;
        const char* method;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"no secret", "POST", "/invoke/app_version", {}, 401},
        {"no secret", "POST", "/emit/leak", {}, 401},
        {"no secret", "GET", "/events?page=main", {}, 401},
        {"no secret", "POST", "/desk/item-click", {}, 401},
        {"the secret as a cookie",
         "POST",
         "/invoke/app_version",
         {{"Cookie", "gw_session=" + secret_}},
         401},
        {"the token as secret",
         "POST",
         "/invoke/app_version",
         {{"Gaugewatch-Session", host_.token()}},
         401},
        {"a wrong secret", "GET", "/events?page=main", {{"Gaugewatch-Session", "0000"}}, 401},
        {"foreign origin", "POST", "/invoke/app_version",
         with(session(), {"Origin", "http://evil.example"}), 403},
        {"foreign origin", "POST", "/emit/leak", with(session(), {"Origin", "http://evil.example"}),
         403},
        {"opaque origin", "POST", "/invoke/app_version", with(session(), {"Origin", "null"}), 403},
        {"foreign host", "POST", "/invoke/app_version",
         with(session(), {"Host", "evil.example:" + port}), 403},
        {"foreign host", "GET", "/index.html", with(session(), {"Host", "evil.example:" + port}),
         403},
        {"foreign host at the session",
         "GET",
         "/session?token=" + host_.token(),
         {{"Host", "evil.example:" + port}},
         403},
    };
    for (const Case& c : cases) {
        // A new client for each case means a new connection, so a refusal that closes one can't
        // disturb the next case.
        auto cli = client();
        auto res = std::string(c.method) == "GET"
                       ? cli.Get(c.path, c.headers)
                       : cli.Post(c.path, c.headers, R"({"x":1})", "application/json");
        ASSERT_TRUE(res) << c.what << " " << c.path;
        EXPECT_EQ(res->status, c.status) << c.what << " " << c.path;
        EXPECT_FALSE(res->has_header("Set-Cookie")) << c.what << " " << c.path;
        // A refusal must not carry a page along, whatever its status says.
        EXPECT_EQ(res->body.find("<html"), std::string::npos) << c.what << " " << c.path;
    }
    // Checked before the request that is allowed through below. That one is an emit, which doesn't
    // touch this counter either.
    EXPECT_EQ(commands_.calls.load(), 0);
    // The pages hold no secret: they load for whoever names the host.
    EXPECT_EQ(client().Get("/index.html")->status, 200);

    // What the page's own origin sends, under either of the host's names, gets through.
    auto own = client().Post("/emit/seen",
                             with(with(session(), {"Origin", "http://localhost:" + port}),
                                  {"Host", "localhost:" + port}),
                             "1", "application/json");
    ASSERT_TRUE(own);
    EXPECT_EQ(own->status, 200);
    // `seen` was sent after the refused `leak` events. Once it has arrived, an earlier event would
    // have arrived as well, so the search for "leak" needs no waiting time.
    ASSERT_TRUE(strip.saw("event: seen\n"));
    EXPECT_EQ(strip.received().find("leak"), std::string::npos);
}

TEST_F(PageHostTest, ServesThePagesWithThePolicyOnHtmlOnly) {
    struct Case {
        const char* file;
        const char* type;
        bool policy;
    };
    for (const Case& c : {
             Case{"index.html", "text/html; charset=utf-8", true},
             Case{"strip.html", "text/html; charset=utf-8", true},
             Case{"main.js", "text/javascript; charset=utf-8", false},
             Case{"strip.js", "text/javascript; charset=utf-8", false},
             Case{"app.css", "text/css; charset=utf-8", false},
             Case{"desk.html", "text/html; charset=utf-8", true},
         }) {
        SCOPED_TRACE(c.file);
        auto cli = client();
        // Otherwise the client would unpack a compressed body by itself and the comparison below
        // would pass for it too.
        cli.set_decompress(false);
        // The stored stream is decompressed for the page; nothing compresses it again.
        auto res = cli.Get(std::string("/") + c.file, {{"Accept-Encoding", "gzip, deflate, br"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), c.type);
        EXPECT_FALSE(res->has_header("Content-Encoding"));
        EXPECT_EQ(res->body, read_fixture_page(c.file));
        if (c.policy) {
            EXPECT_EQ(res->get_header_value("Content-Security-Policy"), kPolicy);
        } else {
            // The policy must be absent here, not merely empty: scripts and styles are sent
            // without it.
            EXPECT_FALSE(res->has_header("Content-Security-Policy"));
        }
    }
    // Names match exactly, including upper and lower case. Neither the stored compressed form nor
    // a build folder is part of an address.
    for (const char* path : {"/missing.js", "/INDEX.html", "/index.html.br", "/dist/main.js"}) {
        auto res = client().Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
    auto root = client().Get("/");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->status, 200);
    EXPECT_EQ(root->body, read_fixture_page("desk.html"));
    EXPECT_EQ(root->get_header_value("Content-Security-Policy"), kPolicy);
}

// A page's answer leaves its connection open for the next request, as the bridge's answers do:
// a connection closed at once leaves the rest of a large script in the system's buffers, which a
// system short of memory for its connections drops, and the page never starts. A body that a
// page's request carries is read and dropped, never taken for a request of its own.
TEST_F(PageHostTest, ThePagesAreAnsweredOnAConnectionThatStaysOpen) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(host_.port()) + "\r\n";
    // A complete request that is sent as the body of another one. If the host took it for a
    // request, it would answer with strip.js.
    const std::string inner = "GET /strip.js HTTP/1.1\r\n" + host + "\r\n";
    test::RawConnection browser(host_.port());
    browser.send("GET /main.js HTTP/1.1\r\n" + host + "\r\n");
    const auto script = browser.response(30s);
    ASSERT_EQ(test::status_of(script), 200);
    EXPECT_TRUE(script->ends_with(read_fixture_page("main.js")));

    // Both requests go out in one write. The Content-Length covers `inner` exactly, so the next
    // request begins at GET /app.css, and the second answer read below must be the style sheet.
    browser.send("GET /index.html HTTP/1.1\r\n" + host +
                 "Content-Length: " + std::to_string(inner.size()) + "\r\n\r\n" + inner +
                 "GET /app.css HTTP/1.1\r\n" + host + "\r\n");
    const auto page = browser.response(30s);
    ASSERT_EQ(test::status_of(page), 200);
    // The raw answer still has its status line and headers in front, hence a comparison of the end
    // only.
    EXPECT_TRUE(page->ends_with(read_fixture_page("index.html")));
    const auto style = browser.response(30s);
    ASSERT_EQ(test::status_of(style), 200);
    EXPECT_TRUE(style->ends_with(read_fixture_page("app.css")));
}

TEST_F(PageHostTest, NothingButTheBridgeAndThePagesIsReachable) {
    struct Case {
        const char* method;
        const char* path;
    };
    for (const Case& c : {
             Case{"POST", "/plugin/process/exit"},
             Case{"POST", "/plugin/updater/install"},
             Case{"POST", "/invoke/"},
             Case{"POST", "/invoke/quit/now"},
             Case{"PUT", "/invoke/quit"},
             Case{"DELETE", "/events"},
             Case{"POST", "/index.html"},
         }) {
        // Built by hand so that one loop can send any method, PUT and DELETE included. The session
        // is valid, so a missing secret is not what refuses these.
        httplib::Request req;
        req.method = c.method;
        req.path = c.path;
        req.headers = session();
        req.body = "{}";
        auto res = client().send(req);
        ASSERT_TRUE(res) << c.method << " " << c.path;
        EXPECT_GE(res->status, 400) << c.method << " " << c.path;
        // A status of 400 or more is not enough: the body must not hold a command's answer either.
        EXPECT_EQ(res->body.find("\"ok\""), std::string::npos) << c.method << " " << c.path;
    }
    EXPECT_EQ(commands_.calls.load(), 0);
}

// What a request says is read as it is written: an escaped NUL does not end its path early, and
// a request that says two ways where its body ends, or leaves it untold, or folds or spaces its
// header lines so that readers may differ, is refused, its connection closed.
TEST_F(PageHostTest, RequestsAreNotCutShortOrFramedTwoWays) {
    const std::string head = "Host: 127.0.0.1:" + std::to_string(host_.port()) +
                             "\r\nGaugewatch-Session: " + secret_ + "\r\n";
    {
        test::RawConnection page(host_.port());
        page.send("POST /invoke/app_version%00x HTTP/1.1\r\n" + head +
                  "Content-Length: 2\r\n\r\n{}");
        const auto answer = page.response(30s);
        ASSERT_EQ(test::status_of(answer), 200);
        // Skips the four bytes of the blank line, leaving the body alone.
        const std::string body = answer->substr(answer->find("\r\n\r\n") + 4);
        // The name arrives with %00 still written out. Had the escape been decoded and the path
        // cut there, the command would have been plain app_version.
        EXPECT_EQ(json::parse(body, nullptr, false).at("ok").at("name"), "app_version%00x");
    }
    // Each way of framing, read alone, would find a second request where the other finds body.
    const std::string smuggled =
        "POST /invoke/quit HTTP/1.1\r\n" + head + "Content-Length: 2\r\n\r\n{}";
    // One chunk of two bytes, "{}", and then the empty chunk that ends the body.
    const std::string chunks = "2\r\n{}\r\n0\r\n\r\n";
    struct Case {
        const char* what;
        std::string framing;
        std::string body;
        int status;
    };
    // Each body carries a whole call of `quit` behind its first end. With two lengths, 2 ends the
    // body after "{}", while the larger one counts the call as body too. All are answered 400,
    // except the unsupported coding before the chunks, which gets 501.
    const Case cases[] = {
        {"a length beside chunks", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
         "0\r\n\r\n" + smuggled, 400},
        {"two lengths",
         "Content-Length: 2\r\nContent-Length: " + std::to_string(2 + smuggled.size()) + "\r\n",
         "{}" + smuggled, 400},
        {"chunks not last", "Transfer-Encoding: chunked, identity\r\n", chunks + smuggled, 400},
        {"a coding before chunks", "Transfer-Encoding: gzip, chunked\r\n", chunks + smuggled, 501},
        {"white space before a colon", "Content-Length : 2\r\n", "{}" + smuggled, 400},
        {"a folded coding", "Transfer-Encoding:\r\n chunked\r\n", chunks + smuggled, 400},
    };
    for (const Case& c : cases) {
        test::RawConnection smuggler(host_.port());
        smuggler.send("POST /invoke/app_version HTTP/1.1\r\n" + head + c.framing + "\r\n" + c.body);
        EXPECT_EQ(test::status_of(smuggler.response(30s)), c.status) << c.what;
        // The connection has to close, since bytes of the `quit` call may still be waiting on it
        // and nobody can say where the next request begins.
        EXPECT_TRUE(smuggler.closed_within(30s)) << c.what;
    }
    // The one call is app_version%00x from above. A `quit` that slipped through, or a refused
    // request that still ran, would raise the count.
    EXPECT_EQ(commands_.calls.load(), 1);
}

TEST_F(PageHostTest, CallsReachTheHandlerAndCarryItsAnswerBack) {
    {
        auto headers = session();
        headers.emplace("Accept-Encoding", "br");
        auto cli = client();
        // Keeps the client from unpacking the body, so the missing Content-Encoding really shows
        // that the answer was sent as it is.
        cli.set_decompress(false);
        auto res = cli.Post("/invoke/history_read", headers, "{}", "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_FALSE(res->has_header("Content-Encoding"));
        EXPECT_EQ(json::parse(res->body),
                  json::parse(R"({"ok":{"name":"history_read","args":{}}})"));
    }
    EXPECT_EQ(
        invoke("settings_write", R"({"text":"{\"a\":1}","n":2.5})"),
        json::parse(R"({"ok":{"name":"settings_write","args":{"text":"{\"a\":1}","n":2.5}}})"));
    // No body means no arguments.
    EXPECT_EQ(invoke("app_version", ""), json::parse(R"({"ok":{"name":"app_version","args":{}}})"));

    // Replaced between calls: each earlier call has returned, so no server thread is reading the
    // old behaviour at this moment.
    commands_.behaviour = [](const std::string& name, const json&, std::shared_ptr<Reply> reply) {
        // False means that the name is unknown. The host itself then answers that the command was
        // not found, and the reply stays unused.
        if (name == "nope") return false;
        if (name == "settings_write") {
            reply->err("expected value at line 1 column 1");
        } else if (name == "github_device_state") {
            // Written in its record's key order, which is not the sorted one.
            reply->ok_json_text(R"({"available":true,"signedIn":false,"flow":{"state":"idle"}})");
        } else {
            reply->ok(nullptr);
        }
        return true;
    };
    EXPECT_EQ(invoke("settings_write", R"({"text":"x"})"),
              json::parse(R"({"err":"expected value at line 1 column 1"})"));
    EXPECT_EQ(invoke("quit", "{}"), json::parse(R"({"ok":null})"));
    EXPECT_EQ(invoke("nope", "{}"), json::parse(R"({"err":"Command \"nope\" not found"})"));
    auto written =
        client().Post("/invoke/github_device_state", session(), "{}", "application/json");
    ASSERT_TRUE(written);
    // Compared as text, because parsed JSON objects are equal in whatever order their keys stand,
    // and the order is the point here.
    EXPECT_EQ(written->body,
              R"({"ok":{"available":true,"signedIn":false,"flow":{"state":"idle"}}})");
    // Three calls with the default behaviour and four with the replaced one. The unknown `nope` is
    // among them, as it was counted before it was turned away.
    EXPECT_EQ(commands_.calls.load(), 7);
}

TEST_F(PageHostTest, MalformedArgumentsAreAnsweredWithoutCallingTheCommand) {
    struct Case {
        std::string body;
        const char* err;
    };
    // Wrong syntax, a wrong outer type, bad bytes and too deep nesting each have their own
    // message. The deep case nests 100000 arrays against a limit of 256, so the depth must be
    // noticed without following it all the way down.
    for (const Case& c : {
             Case{"{", R"(Command "ack": the arguments are not valid JSON)"},
             Case{"{\"at\": 1,}", R"(Command "ack": the arguments are not valid JSON)"},
             Case{"[1, 2]", R"(Command "ack": the arguments must be a JSON object)"},
             Case{"\"text\"", R"(Command "ack": the arguments must be a JSON object)"},
             Case{"null", R"(Command "ack": the arguments must be a JSON object)"},
             Case{"{\"at\": \"\xff\xfe\"}", R"(Command "ack": the arguments are not valid UTF-8)"},
             Case{"{\"start\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
                  R"(Command "ack": the arguments are JSON nested deeper than 256 levels)"},
         }) {
        EXPECT_EQ(invoke("ack", c.body), json({{"err", c.err}})) << c.body;
    }
    EXPECT_EQ(commands_.calls.load(), 0);
}

TEST_F(PageHostTest, BodiesOverOneMebibyteAreRefusedWith413) {
    const std::size_t limit = 1 << 20;
    const std::string prefix = R"({"text":")";
    const std::string suffix = R"("})";
    // The wrapping takes 9 + 2 bytes, so 1048565 letters bring the body to exactly 1048576.
    std::string at_limit =
        prefix + std::string(limit - prefix.size() - suffix.size(), 'a') + suffix;
    ASSERT_EQ(at_limit.size(), limit);

    // The space after the object is allowed in JSON, so only the one byte over the limit can be
    // the reason for the refusal.
    auto res =
        client().Post("/invoke/settings_write", session(), at_limit + " ", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(commands_.calls.load(), 0);

    auto emitted =
        client().Post("/emit/big", session(), std::string(limit + 1, '1'), "application/json");
    ASSERT_TRUE(emitted);
    EXPECT_EQ(emitted->status, 413);

    // A body of exactly the limit is still accepted, and its text comes back in full length.
    const json answer = invoke("settings_write", at_limit);
    // Has to stop the test when it fails: reading a missing key of a const JSON object is not
    // defined.
    ASSERT_TRUE(answer.contains("ok")) << answer.dump().substr(0, 200);
    EXPECT_EQ(answer["ok"]["args"]["text"].get<std::string>().size(),
              limit - prefix.size() - suffix.size());
}

TEST_F(PageHostTest, DeskActionsReachTheDeskHandlerAndItsRefusalsAreAnswered) {
    EventReader desk(host_.port(), session(), "desk");
    // These headers name the desk's stream besides the session. By the stream the host knows which
    // page is asking, and only the page that holds the desk may act on it.
    const httplib::Headers headers = desk.page_headers(session());
    struct Case {
        std::string action;
        std::string body;
        json answer;
    };
    for (const Case& c : {
             Case{"drag",
                  R"({"label":"strip","x":5})",
                  {{"ok", {{"action", "drag"}, {"body", {{"label", "strip"}, {"x", 5}}}}}}},
             Case{"item-click", "", {{"ok", {{"action", "item-click"}, {"body", json::object()}}}}},
             Case{"refused", "{}", {{"err", "Desk \"refused\": not on this desk"}}},
             Case{"drag", "{", {{"err", "Desk \"drag\": the body is not valid JSON"}}},
         }) {
        SCOPED_TRACE(c.action + " " + c.body);
        // A new connection for each action, so the desk is recognised by its headers and not by
        // the connection.
        auto res = client().Post("/desk/" + c.action, headers, c.body, "application/json");
        ASSERT_TRUE(res);
        // A refusal by the handler and a broken body both come with status 200 and an "err" in the
        // body. An empty body counts as an empty object.
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(json::parse(res->body, nullptr, false), c.answer) << res->body;
    }
    auto outsider = client().Post("/desk/drag", "{}", "application/json");
    ASSERT_TRUE(outsider);
    EXPECT_EQ(outsider->status, 401);
    EXPECT_EQ(commands_.calls, 0);
}

TEST_F(PageHostTest, OnePanelPageAndOneDeskDoTheirWorkAndTheNextTakesItOverWhenTheyEnd) {
    // Each page opens its stream once the one before has its answer.
    auto first = std::make_unique<EventReader>(host_.port(), session(), "main");
    // The order of opening decides the roles, so asking for the role here also makes sure that
    // this stream was registered before the next one opens.
    EXPECT_EQ(first->role(), "panel");
    EventReader second(host_.port(), session(), "main");
    EXPECT_EQ(second.role(), "standby");
    EventReader strip(host_.port(), session(), "strip");
    // The strip's page takes no part in the roles: it neither holds one nor waits for one.
    EXPECT_EQ(strip.role(), nullptr);
    EventReader desk(host_.port(), session(), "desk");
    EXPECT_EQ(desk.role(), "desk");
    EventReader second_desk(host_.port(), session(), "desk");
    EXPECT_EQ(second_desk.role(), "standby");

    const auto call = [&](const std::string& name, const httplib::Headers& headers) {
        auto res = client().Post("/invoke/" + name, headers, "{}", "application/json");
        return res ? json::parse(res->body, nullptr, false) : json("no response");
    };
    const json elsewhere = {{"err", "Command \"notify\": the panel is open elsewhere"}};
    EXPECT_EQ(call("notify", first->page_headers(session()))["ok"]["name"], "notify");
    EXPECT_EQ(call("notify", second.page_headers(session())), elsewhere);
    EXPECT_EQ(call("notify", strip.page_headers(session())), elsewhere);
    // A valid session alone isn't enough for the panel's commands. The stream must be named too,
    // and a made-up name counts as little as none.
    EXPECT_EQ(call("notify", session()), elsewhere);
    EXPECT_EQ(call("notify", with(session(), {"Gaugewatch-Stream", "made-up"})), elsewhere);
    // Commands that are not the panel's own work are for every page.
    EXPECT_EQ(call("app_version", second.page_headers(session()))["ok"]["name"], "app_version");
    // Only the holder's `notify` and the second page's app_version ran. The four refused calls of
    // `notify` were answered before the handler.
    EXPECT_EQ(commands_.calls.load(), 2);

    auto act = [&](const httplib::Headers& headers) {
        auto res = client().Post("/desk/drag", headers, "{}", "application/json");
        return res ? json::parse(res->body, nullptr, false) : json("no response");
    };
    EXPECT_TRUE(act(desk.page_headers(session())).contains("ok"));
    // The second desk shares the session but not the role, so the refusal hangs on the stream and
    // not on the secret.
    EXPECT_EQ(act(second_desk.page_headers(session())),
              json({{"err", "Desk \"drag\": the desk is open elsewhere"}}));
    // A page's desk role is no panel role.
    EXPECT_EQ(call("notify", desk.page_headers(session())), elsewhere);

    // No page can tell the others their roles.
    auto faked = client().Post("/emit/stream", session(), R"({"id":"x","role":"panel"})",
                               "application/json");
    // `stream` is the host's own event for telling a page its role, so it is refused as a name for
    // the pages' events.
    EXPECT_EQ(json::parse(faked->body, nullptr, false), json({{"err", "invalid event name"}}));

    // The panel page goes (as when it reloads); the next page to come finds it gone, and the
    // page that waited longest takes over.
    first->stop();
    first.reset();
    // The arrival of this page is what makes the host look whether the holder is still there. The
    // role goes to `second`, which has waited longer, so `third` stands by.
    EventReader third(host_.port(), session(), "main");
    EXPECT_EQ(third.role(), "standby");
    // The message is waited for before the role is read, since it comes on the stream some time
    // after the first page went.
    EXPECT_TRUE(second.saw(R"("role":"panel")"));
    EXPECT_EQ(second.role(), "panel");
    EXPECT_EQ(call("notify", second.page_headers(session()))["ok"]["name"], "notify");
}

TEST_F(PageHostTest, TheProgramsOwnViewTakesThePanelFromABrowserTab) {
    EventReader tab(host_.port(), session(), "main");
    EXPECT_EQ(tab.role(), "panel");

    // The address carries a token of its own, and a session bought with it is known as the
    // program's own view.
    const std::string address = host_.own_view_address("/index.html");
    const std::string prefix = host_.address() + "/session?token=";
    ASSERT_TRUE(address.starts_with(prefix)) << address;
    EXPECT_NE(address, host_.session_url());
    // The client already knows host and port, so only the path and query of the address are
    // passed.
    auto landing = client().Get(address.substr(host_.address().size()));
    ASSERT_TRUE(landing);
    EXPECT_EQ(landing->status, 303);
    // The landing leads to the page that was asked for, where the ordinary session address leads
    // to "/".
    EXPECT_TRUE(landing->get_header_value("Location").starts_with("/index.html#session="));
    // Good once.
    EXPECT_EQ(client().Get(address.substr(host_.address().size()))->status, 401);

    // The headers must be those of this landing. With session() the page would be one more browser
    // tab and would stand by behind the first.
    EventReader view(host_.port(), page_session_headers(*landing), "main");
    EXPECT_EQ(view.role(), "panel");
    // The tab is told of its loss on its open stream; without that it would go on believing it
    // holds the panel.
    EXPECT_TRUE(tab.saw(R"("role":"standby")"));
    EXPECT_EQ(tab.role(), "standby");
    auto res = client().Post("/invoke/notify", view.page_headers(page_session_headers(*landing)),
                             "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_TRUE(json::parse(res->body, nullptr, false).contains("ok")) << res->body;
}

TEST(PageHost, WithoutADeskHandlerDeskActionsAreNotFound) {
    AssetTable assets(fixture_page_assets());
    // No desk handler is set. The action then answers 404, although the session is valid.
    PageHost host(PageHostOptions{.handler = {}, .assets = &assets, .content_security_policy = {}});
    ASSERT_EQ(host.start(), std::nullopt);
    httplib::Client cli("127.0.0.1", host.port());
    auto session = cli.Get("/session?token=" + host.token());
    ASSERT_TRUE(session);
    auto res = cli.Post("/desk/scene", page_session_headers(*session), "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

TEST_F(PageHostTest, ACommandThatFailsStillAnswers) {
    // Each name is a different way for a command to fail: an exception in the handler, one in a
    // task started by it, and a reply let go by either. The caller must get an answer in all of
    // them.
    commands_.behaviour = [](const std::string& name, const json&, std::shared_ptr<Reply> reply) {
        if (name == "throws_at_once") throw std::runtime_error("boom");
        if (name == "spawn_throws") {
            // The task fails after the handler may have returned, so the host can't catch this one
            // around its call. The error callback holds the reply and passes the message on.
            spawn(
                "spawn_throws", [] { throw std::runtime_error("read failed"); },
                [reply](const std::string& what) { reply->err(what); });
        } else if (name == "spawn_drops_reply") {
            // The task's copy keeps the reply alive until the task ends. When the last copy goes
            // unanswered, the caller is told that the command ended without an answer.
            spawn("spawn_drops_reply", [reply] {});
        }
        // "drops_reply" lets go of its reply without answering.
        return true;
    };
    EXPECT_EQ(invoke("spawn_throws", "{}"), json({{"err", "read failed"}}));
    EXPECT_EQ(invoke("throws_at_once", "{}"),
              json({{"err", R"(Command "throws_at_once" failed: boom)"}}));
    EXPECT_EQ(invoke("drops_reply", "{}"),
              json({{"err", R"(Command "drops_reply" ended without an answer)"}}));
    EXPECT_EQ(invoke("spawn_drops_reply", "{}"),
              json({{"err", R"(Command "spawn_drops_reply" ended without an answer)"}}));
}

TEST_F(PageHostTest, ACallWaitsForItsAnswerHoweverLongItTakes) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::shared_ptr<Reply> held;
    commands_.behaviour = [&](const std::string&, const json&, std::shared_ptr<Reply> reply) {
        {
            std::lock_guard lock(mutex);
            // Taken over under the lock, because the waiting test thread reads `held` in its
            // predicate.
            held = std::move(reply);
        }
        arrived.notify_all();
        return true;
    };
    std::atomic<bool> answered{false};
    json answer;
    // invoke blocks until the answer comes, so it needs a thread of its own while the test holds
    // the reply back.
    std::thread caller([&] {
        answer = invoke("start_now", R"({"target":"codex"})");
        answered = true;
    });
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a call that arrived before the wait began, when the
        // notification was already over.
        ASSERT_TRUE(arrived.wait_for(lock, 5s, [&] { return held != nullptr; }));
    }
    EXPECT_FALSE(answered.load());  // the command has the call; nothing answered for it
    held->ok("started");
    held.reset();
    // `answer` is a plain value written by the other thread; only after the join may it be read
    // here.
    caller.join();
    EXPECT_EQ(answer, json({{"ok", "started"}}));
}

TEST_F(PageHostTest, CallsRunOnTheMainThreadWhileTheLoopRuns) {
    std::thread loop([] { MainLoop::instance().run(); });
    // Without this wait the call could come before the loop runs, and then it would not be a test
    // of the loop's thread.
    while (!MainLoop::instance().running())
        std::this_thread::yield();
    std::atomic<bool> on_main{false};
    commands_.behaviour = [&](const std::string&, const json&, std::shared_ptr<Reply> reply) {
        // Noted inside the handler, since that is the thread in question; the check follows on the
        // test's thread.
        on_main = MainLoop::instance().on_loop_thread();
        reply->ok(true);
        return true;
    };
    EXPECT_EQ(invoke("is_pinned", "{}"), json({{"ok", true}}));
    EXPECT_TRUE(on_main.load());
    // Ends run(), which the join waits for. In the other order the join would never return.
    MainLoop::instance().exit(0);
    loop.join();
}

TEST_F(PageHostTest, AnEventOfOnePageReachesEveryPage) {
    EventReader strip(host_.port(), session(), "strip");
    EventReader main_page(host_.port(), session(), "main");
    // A status of 200 shows that both streams are open before the event goes out. A page that
    // connects later could miss it.
    ASSERT_EQ(strip.status(), 200);
    ASSERT_EQ(main_page.status(), 200);
    EXPECT_EQ(strip.content_type(), "text/event-stream");

    // Passed on compact, and in the page's own key order.
    auto res =
        client().Post("/emit/strip-order", session(),
                      "{\"ids\": [\"codex\",\n \"claude\"], \"by\": \"drag\"}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body), json({{"ok", nullptr}}));
    const std::string frame =
        "event: strip-order\ndata: {\"ids\":[\"codex\",\"claude\"],\"by\":\"drag\"}\n\n";
    // The whole frame is compared: the line break and spaces of the sent body are gone, while
    // "ids" still stands before "by", which sorting would turn round.
    EXPECT_TRUE(strip.saw(frame));
    EXPECT_TRUE(main_page.saw(frame));
    EXPECT_EQ(commands_.calls.load(), 0);
}

TEST_F(PageHostTest, ADeskEventReachesOnlyTheDeskPage) {
    EventReader desk(host_.port(), session(), "desk");
    EventReader main_page(host_.port(), session(), "main");
    EventReader strip(host_.port(), session(), "strip");
    ASSERT_EQ(desk.status(), 200);
    ASSERT_EQ(main_page.status(), 200);
    ASSERT_EQ(strip.status(), 200);
    host_.publish("desk-scene", R"({"windows":[]})");
    // An event for every page, sent second as a mark. Where it has arrived, a scene meant for that
    // page would have arrived before it.
    host_.publish("refit", "null");
    const std::string scene = "event: desk-scene\ndata: {\"windows\":[]}\n\n";
    EXPECT_TRUE(desk.saw(scene + "event: refit\ndata: null\n\n"));
    for (EventReader* page : {&main_page, &strip}) {
        // The event after it has come: the scene, sent first, would have come before.
        EXPECT_TRUE(page->saw("event: refit\ndata: null\n\n"));
        EXPECT_EQ(page->received().find("desk-scene"), std::string::npos);
    }
}

TEST_F(PageHostTest, NativeEventTextReachesEveryPageAsItStands) {
    EventReader desk(host_.port(), session(), "desk");
    EventReader main_page(host_.port(), session(), "main");
    ASSERT_EQ(desk.status(), 200);
    ASSERT_EQ(main_page.status(), 200);
    // The sink belongs to the whole process and captures this fixture. It must be taken away
    // before the fixture ends, or a later event would use a destroyed host.
    set_event_sink([this](const std::string& name, const std::string& payload_json) {
        host_.publish(name, payload_json);
    });
    // Written in its own key order, which is not the sorted one ("at" after "antigravity").
    emit_event_text("snapshot", R"({"at":1700000000000,"antigravity":null,"demo":false})");
    // A payload held as a JSON value goes the same way, written compact with its keys sorted;
    // bytes that are not UTF-8 cannot break the stream.
    emit_event("refit", json{{"w", std::string("a\xff")}, {"h", 2}});
    set_event_sink({});
    for (EventReader* page : {&desk, &main_page}) {
        EXPECT_TRUE(
            page->saw("event: snapshot\ndata: "
                      R"({"at":1700000000000,"antigravity":null,"demo":false})"
                      "\n\n"));
        // The byte \xff comes out as \xef\xbf\xbd, the replacement character U+FFFD, and "h" has
        // moved in front of "w".
        EXPECT_TRUE(page->saw("event: refit\ndata: {\"h\":2,\"w\":\"a\xef\xbf\xbd\"}\n\n"));
    }
}

TEST_F(PageHostTest, BadEventsAreRefusedAndReachNoPage) {
    EventReader strip(host_.port(), session(), "strip");
    ASSERT_EQ(strip.status(), 200);
    struct Case {
        std::string name;
        std::string body;
        const char* err;
    };
    // In the first name %0A is a line feed. Written into the stream, it would end the event's line
    // and start another, "event: x", for every page.
    for (const Case& c : {
             Case{"bad%0Aevent:%20x", "1", "invalid event name"},
             Case{"b%20d", "1", "invalid event name"},
             Case{"refit", "{", R"(Event "refit": the payload is not valid JSON)"},
             Case{"refit", "\"\xc3\"", R"(Event "refit": the payload is not valid UTF-8)"},
             Case{"refit", std::string(100'000, '[') + std::string(100'000, ']'),
                  R"(Event "refit": the payload is JSON nested deeper than 256 levels)"},
         }) {
        auto res = client().Post("/emit/" + c.name, session(), c.body, "application/json");
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(json::parse(res->body), json({{"err", c.err}})) << c.name;
    }
    auto empty = client().Post("/emit/refit", session(), "", "application/json");
    ASSERT_TRUE(empty);
    // An empty body is published as null. This event, sent after all the refused ones, also marks
    // the point from which the search below is conclusive.
    EXPECT_TRUE(strip.saw("event: refit\ndata: null\n\n"));
    EXPECT_EQ(strip.received().find("event: x"), std::string::npos);

    for (const char* page : {"other", "", "MAIN"}) {
        auto res = client().Get(std::string("/events?page=") + page, session());
        ASSERT_TRUE(res) << page;
        // The page names are matched exactly: unknown, empty and upper-case ones are refused
        // although the session is good.
        EXPECT_EQ(res->status, 400) << page;
    }
}

TEST(PageHost, StoppingEndsStreamsAndWaitingCalls) {
    AssetTable assets(fixture_page_assets());
    std::shared_ptr<Reply> never_answered;
    std::atomic<bool> called{false};
    PageHost host(PageHostOptions{
        .handler =
            [&](const std::string&, const json&, std::shared_ptr<Reply> reply) {
                // Holding the reply keeps the call open, as dropping it would answer the call at
                // once. It is stored before `called` is set, so the test thread sees both in that
                // order.
                never_answered = std::move(reply);
                called = true;
                return true;
            },
        .assets = &assets,
        .content_security_policy = kPolicy,
    });
    ASSERT_EQ(host.start(), std::nullopt);
    httplib::Client cli("127.0.0.1", host.port());
    auto session = cli.Get("/session?token=" + host.token());
    ASSERT_TRUE(session);
    const httplib::Headers headers = page_session_headers(*session);

    EventReader stream(host.port(), headers, "main");
    ASSERT_EQ(stream.status(), 200);
    std::string answer;
    std::thread caller([&] {
        httplib::Client waiting("127.0.0.1", host.port());
        waiting.set_read_timeout(30s);
        auto res = waiting.Post("/invoke/start_now", headers, "{}", "application/json");
        answer = res ? res->body : "no response: " + httplib::to_string(res.error());
    });
    // The stop must meet a call that is already in the handler; stopping earlier would only show a
    // refused connection.
    while (!called)
        std::this_thread::yield();
    // Has to answer the waiting call and end the open stream by itself, though the reply is still
    // held. Otherwise the caller would sit until its timeout of 30 seconds.
    host.stop();
    caller.join();
    EXPECT_EQ(json::parse(answer, nullptr, false), json({{"err", "the program is shutting down"}}))
        << answer;
    // Read after the stop has returned, so the stream must have been ended by it and not by the
    // reader's own clean-up.
    EXPECT_TRUE(stream.ended());
}

TEST(PageHost, AFixedPortInUseIsReported) {
    AssetTable assets(fixture_page_assets());
    PageHost first(
        PageHostOptions{.handler = {}, .assets = &assets, .content_security_policy = {}});
    ASSERT_EQ(first.start(), std::nullopt);
    // Asks for the very port the first host is listening on. `first` stays alive to the end of the
    // test, so the port remains taken.
    PageHost second(PageHostOptions{
        .handler = {}, .assets = &assets, .content_security_policy = {}, .port = first.port()});
    const auto error = second.start();
    ASSERT_TRUE(error.has_value());
    // The message must name the port, so that whoever set it can tell which one is in use.
    EXPECT_NE(error->find(std::to_string(first.port())), std::string::npos) << *error;
}

}  // namespace
}  // namespace gw
