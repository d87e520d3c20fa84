// The page host with more clients than it serves at once: connections that have not shown the
// session, however they send, cannot keep the page's own out.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "fixture_pages.hpp"
#include "platform/asset_table.hpp"
#include "platform/page_host.hpp"
#include "raw_http.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::RawConnection;
using test::status_of;

class CrowdedPageHost : public ::testing::Test {
  protected:
    static constexpr unsigned kConnectionLimit = 64;

    void SetUp() override {
        ASSERT_EQ(host_.start(), std::nullopt);
        httplib::Client client("127.0.0.1", host_.port());
        auto res = client.Get("/session?token=" + host_.token());
        ASSERT_TRUE(res);
        const std::string set_cookie = res->get_header_value("Set-Cookie");
        cookie_ = set_cookie.substr(0, set_cookie.find(';'));
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(host_.port()); }

    // A head begun and never finished, as a slow client sends it.
    std::unique_ptr<RawConnection> slow_client() const {
        auto connection = std::make_unique<RawConnection>(host_.port());
        connection->send("GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: ");
        return connection;
    }

    // True when a fresh connection of the page is answered long before any idle time-out.
    bool page_is_served() const {
        RawConnection page(host_.port());
        return page.send("POST /invoke/app_version HTTP/1.1\r\nHost: " + host() +
                         "\r\nCookie: " + cookie_ + "\r\nContent-Length: 2\r\n\r\n{}") &&
               status_of(page.response(10s)) == 200;
    }

    AssetTable assets_{fixture_page_assets()};
    // Idle connections would wait a minute, far longer than any test here waits.
    PageHost host_{PageHostOptions{
        .handler =
            [](const std::string&, const json&, std::shared_ptr<Reply> reply) {
                reply->ok("1.0");
                return true;
            },
        .assets = &assets_,
        .content_security_policy = "default-src 'self'",
        .idle_timeout_seconds = 60,
        .connection_limit = kConnectionLimit,
    }};
    std::string cookie_;
};

TEST_F(CrowdedPageHost, SlowClientsBeyondTheLimitLeaveRoomForThePage) {
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (unsigned i = 0; i < 3 * kConnectionLimit; ++i)
        slow.push_back(slow_client());
    EXPECT_TRUE(page_is_served());
    // The oldest of them made room for the newer ones.
    EXPECT_TRUE(slow.front()->closed_within(10s));
    EXPECT_TRUE(page_is_served());
}

TEST_F(CrowdedPageHost, AnAnswerWithoutTheSessionEndsItsConnection) {
    struct Case {
        const char* what;
        std::string head;
        int status;
    };
    const Case cases[] = {
        {"no session", "GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 401},
        {"a spent token",
         "GET /session?token=" + host_.token() + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", 401},
        {"a foreign host", "GET /index.html HTTP/1.1\r\nHost: example.com\r\n\r\n", 403},
    };
    for (const Case& c : cases) {
        RawConnection client(host_.port());
        ASSERT_TRUE(client.send(c.head)) << c.what;
        EXPECT_EQ(status_of(client.response(10s)), c.status) << c.what;
        EXPECT_TRUE(client.closed_within(10s)) << c.what;
    }
    // The page's own connection stays open for its next request.
    RawConnection page(host_.port());
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(page.send("POST /invoke/app_version HTTP/1.1\r\nHost: " + host() +
                              "\r\nCookie: " + cookie_ + "\r\nContent-Length: 2\r\n\r\n{}"));
        EXPECT_EQ(status_of(page.response(10s)), 200) << i;
    }
}

}  // namespace
}  // namespace gw
