#include "base/http.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace gw {
namespace {

// A loopback server on an ephemeral port, running for the life of the fixture.
class LoopbackServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // The Authorization value comes back as a response header, so one exchange shows both that
        // request headers are sent and that response headers can be read.
        server_.Get("/hello", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("X-Seen-Token", req.get_header_value("Authorization"));
            res.set_content("hi", "text/plain");
        });
        server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 201;
            res.set_content(req.body + "|" + req.get_header_value("Content-Type"), "text/plain");
        });
        server_.Get("/fail", [](const httplib::Request&, httplib::Response& res) {
            res.status = 503;
            res.set_content("down", "text/plain");
        });
        server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("/hello");
        });
        server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(4096, 'x'), "text/plain");
        });
        server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            res.set_content("late", "text/plain");
        });
        // Binding comes before the thread starts, so port_ is set before a test can call url().
        // The wait below then holds each test back until the server runs, which also means that
        // stop() in TearDown finds a running server to end.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        // stop() makes listen_after_bind() return, so the join can finish. The order matters:
        // joining first would wait for good, and destroying a thread that was never joined ends
        // the process.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(LoopbackServer, GetsWithHeadersAndReadsResponseHeaders) {
    const HttpResult result =
        http_send({.url = url("/hello"), .headers = {{"Authorization", "Bearer t0k"}}});
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.response->status, 200);
    EXPECT_EQ(result.response->body, "hi");
    // The server sets "X-Seen-Token" and the lookup asks for "x-seen-token", so the case of a
    // header's name must not matter. An absent header tests as false instead of reading as some
    // text.
    EXPECT_EQ(result.response->header("x-seen-token"), "Bearer t0k");
    EXPECT_FALSE(result.response->header("x-absent"));
}

TEST_F(LoopbackServer, PostsTheBodyUnchanged) {
    const HttpResult result = http_send({.method = "POST",
                                         .url = url("/echo"),
                                         .headers = {{"Content-Type", "application/json"}},
                                         .body = R"({"a":"é"})"});
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.response->status, 201);
    EXPECT_EQ(result.response->body, R"({"a":"é"}|application/json)");
}

TEST_F(LoopbackServer, HandsBackErrorStatusesAndRedirectsAsResponses) {
    const HttpResult failed = http_send({.url = url("/fail")});
    // ok() says that an answer arrived, not that its status is a success: a 503 keeps its status
    // and body for the caller to judge.
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed.response->status, 503);
    EXPECT_EQ(failed.response->body, "down");

    // A followed redirect would end at /hello with status 200 and the body "hi". Getting 302 and
    // some other body shows that the redirect itself is handed back.
    const HttpResult moved = http_send({.url = url("/moved")});
    ASSERT_TRUE(moved.ok());
    EXPECT_EQ(moved.response->status, 302);
    EXPECT_NE(moved.response->body, "hi");
}

TEST_F(LoopbackServer, RefusesAnswersOverTheSizeLimit) {
    // The body has 4096 bytes against a limit of 100. The whole request fails; a body cut to 100
    // bytes would pass for a complete answer.
    const HttpResult result = http_send({.url = url("/big"), .max_body_bytes = 100});
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error.find("too large"), std::string::npos) << result.error;
}

TEST_F(LoopbackServer, GivesUpAfterTheRequestTimeOut) {
    // The handler sleeps 600 ms, three times the 200 ms allowed here, so the limit passes well
    // before the answer. The query carries a value that must not show up in the error text.
    const HttpResult result =
        http_send({.url = url("/slow?key=secret"), .timeout = std::chrono::milliseconds(200)});
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error.find("timed out"), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find("secret"), std::string::npos) << "the query stays out of errors";
}

// A loopback port that was free a moment ago and has no listener.
int unused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroing the address leaves the port 0, which asks the kernel to pick a free one at bind;
    // getsockname then writes the chosen number into the same structure.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // The port is held in network byte order: 8080 is stored as the bytes 1F 90, which a
    // little-endian machine would read as 36895 without the conversion.
    return ntohs(address.sin_port);
}

TEST(Http, ConnectionFailuresAreWordedAsNetworkErrors) {
    const int closed_port = unused_loopback_port();
    const HttpResult refused =
        http_send({.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x"});
    ASSERT_FALSE(refused.ok());
    // Searching backwards from position 0 can match at the very start alone, so this is a test for
    // a prefix.
    EXPECT_EQ(refused.error.rfind("error sending request for url (http://127.0.0.1:", 0), 0u)
        << refused.error;
    EXPECT_NE(refused.error.find("error trying to connect: Connection refused (os error 111)"),
              std::string::npos)
        << refused.error;

    // Names under .invalid are reserved never to resolve, so the request fails at the lookup,
    // before a connection is tried.
    const HttpResult unresolved = http_send({.url = "https://no-such-host.invalid/x"});
    ASSERT_FALSE(unresolved.ok());
    EXPECT_NE(unresolved.error.find("dns error: failed to lookup address information"),
              std::string::npos)
        << unresolved.error;
}

TEST(Http, RecognisesOnlyPlainLoopbackAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8080/functions/v1/apperr-ingest", true},
        {"http://localhost:1", true},
        {"http://[::1]:9/x", true},
        {"https://127.0.0.1:8080/", false},
        {"http://127.0.0.1.example.com:80/", false},
        {"http://localhost:80@example.com/", false},
        {"http://127.0.0.1:/x", false},
        {"http://example.com:80/", false},
    };
    for (const auto& [url, loopback] : cases)
        EXPECT_EQ(is_loopback_http(url), loopback) << url;
}

TEST(Http, SpeaksOnlyHttpAndHttps) {
    const HttpResult result = http_send({.url = "file:///etc/passwd"});
    EXPECT_FALSE(result.ok());
}

}  // namespace
}  // namespace gw
