// The page host under load and attack: oversized heads, endless bodies, heads sent a byte at a
// time, slow and silent connections by the thousand and beyond the connection limit, and the
// page's own connections kept open however long they run.
#include <dirent.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/task.hpp"
#include "fixture_pages.hpp"
#include "page_session.hpp"
#include "platform/asset_table.hpp"
#include "platform/page_host/page_host.hpp"
#include "raw_http.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::RawConnection;
using test::status_of;

std::size_t thread_count() {
    std::size_t count = 0;
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] != '.') ++count;
        }
        ::closedir(tasks);
    }
    return count;
}

// A host whose new connections have `idle_seconds` for their head, serving at most
// `connection_limit` at once (0: as many as the file limit allows).
class PageHostLimitsTest : public ::testing::Test {
  protected:
    explicit PageHostLimitsTest(unsigned idle_seconds = 1, unsigned connection_limit = 0)
        : host_(PageHostOptions{
              .handler =
                  [this](const std::string&, const json&, std::shared_ptr<Reply> reply) {
                      calls_.fetch_add(1);
                      reply->ok("1.0");
                      return true;
                  },
              .assets = &assets_,
              .content_security_policy = "default-src 'self'",
              .idle_timeout_seconds = idle_seconds,
              .connection_limit = connection_limit,
          }) {}

    void SetUp() override {
        ASSERT_EQ(host_.start(), std::nullopt);
        httplib::Client client("127.0.0.1", host_.port());
        auto res = client.Get("/session?token=" + host_.token());
        ASSERT_TRUE(res);
        session_ = page_session_headers(*res);
        for (const auto& [name, value] : session_)
            session_lines_ += name + ": " + value + "\r\n";
    }

    // A request as the page sends it, with the session's secret.
    std::string request(std::string_view method, std::string_view path,
                        std::string_view body = "{}", std::string_view extra = "") const {
        return std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: " + host() +
               "\r\n" + session_lines_ + std::string(extra) +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(host_.port()); }

    // True when a fresh connection of the page is answered as usual.
    bool page_is_served() const {
        RawConnection page(host_.port());
        return page.send(request("POST", "/invoke/app_version")) &&
               status_of(page.response(5s)) == 200;
    }

    // A head begun and never finished, as a slow client sends it.
    std::unique_ptr<RawConnection> slow_client() const {
        auto connection = std::make_unique<RawConnection>(host_.port());
        connection->send("GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: ");
        return connection;
    }

    std::atomic<int> calls_{0};
    AssetTable assets_{fixture_page_assets()};
    PageHost host_;
    httplib::Headers session_;
    std::string session_lines_;
};

// More clients than the host serves at once, and idle ones waiting a minute: far longer than any
// test here waits, so that only the host's handling of the crowd can let the page in.
class CrowdedPageHost : public PageHostLimitsTest {
  protected:
    static constexpr unsigned kConnectionLimit = 64;
    CrowdedPageHost() : PageHostLimitsTest(60, kConnectionLimit) {}
};

TEST_F(PageHostLimitsTest, OversizedHeadsAreRefusedBeforeTheDoorAndReachNoHandler) {
    const std::string long_line = "X-Long: " + std::string(9 << 10, 'a') + "\r\n";
    std::string many_lines;
    for (int i = 0; i < 40; ++i) {
        many_lines += "X-Line-" + std::to_string(i) + ": " + std::string(1 << 10, 'b') + "\r\n";
    }
    struct Case {
        const char* what;
        std::string head;
    };
    for (const Case& c : {
             Case{"one line over the line limit", request("POST", "/invoke/quit", "{}", long_line)},
             Case{"many short lines over the head limit",
                  request("POST", "/invoke/quit", "{}", many_lines)},
             Case{"a long line without the secret",
                  "GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\n" + long_line + "\r\n"},
         }) {
        RawConnection connection(host_.port());
        connection.send(c.head);
        EXPECT_EQ(status_of(connection.response(5s)), 431) << c.what;
    }
    EXPECT_EQ(calls_.load(), 0);
    EXPECT_TRUE(page_is_served());
}

TEST_F(PageHostLimitsTest, AnEndlessHeadIsCutOffNotStored) {
    RawConnection flood(host_.port());
    ASSERT_TRUE(flood.send("GET /index.html HTTP/1.1\r\nHost: " + host() + "\r\n"));
    const std::string line = "X-Flood: " + std::string(1000, 'f') + "\r\n";
    // The host stops reading long before this much; what it had is dropped with the connection.
    bool cut_off = false;
    for (int sent = 0; sent < 64 << 10 && !cut_off; ++sent) {
        cut_off = !flood.send(line);
    }
    EXPECT_TRUE(cut_off || flood.closed_within(5s) || status_of(flood.response(5s)) == 431);
    EXPECT_TRUE(page_is_served());
}

TEST_F(PageHostLimitsTest, ChunkedBodiesAreHeldToTheBodyLimit) {
    httplib::Client client("127.0.0.1", host_.port());
    const httplib::Headers& session = session_;
    auto chunked = [&](std::size_t total) {
        return client.Post(
            "/invoke/settings_write", session,
            [total, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                if (sent == 0) {
                    sink.write("{\"text\":\"", 9);
                    sent = 9;
                }
                const std::string piece(std::min<std::size_t>(64 << 10, total - sent - 2), 'x');
                sink.write(piece.data(), piece.size());
                sent += piece.size();
                if (sent + 2 == total) {
                    sink.write("\"}", 2);
                    sink.done();
                }
                return true;
            },
            "application/json");
    };
    auto over = chunked((1 << 20) + (1 << 20));
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    EXPECT_EQ(calls_.load(), 0);

    auto within = chunked(64 << 10);
    ASSERT_TRUE(within);
    EXPECT_EQ(within->status, 200);
    EXPECT_EQ(calls_.load(), 1);
}

TEST_F(PageHostLimitsTest, OneConnectionOfThePageCarriesAnyNumberOfRequests) {
    RawConnection page(host_.port());
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(page.send(request("POST", "/invoke/app_version"))) << i;
        const auto answer = page.response(5s);
        ASSERT_EQ(status_of(answer), 200) << i;
        EXPECT_TRUE(answer->ends_with(R"({"ok":"1.0"})")) << *answer;
    }
    EXPECT_EQ(calls_.load(), 50);
}

TEST_F(PageHostLimitsTest, ThousandsOfSlowClientsHoldNoThreadAndAreTimedOut) {
    const std::size_t threads_before = thread_count();
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 2000; ++i) {
        slow.push_back(slow_client());
        ASSERT_TRUE(slow.back()->connected()) << i;
    }
    // The good client is answered while all of them hang on, and no thread was added for them.
    EXPECT_TRUE(page_is_served());
    EXPECT_LE(thread_count(), threads_before + 1);
    // Silent past the idle time-out, every one of them is closed.
    for (std::size_t i = 0; i < slow.size(); ++i) {
        ASSERT_TRUE(slow[i]->closed_within(10s)) << i;
    }
    EXPECT_EQ(calls_.load(), 1);
}

TEST_F(PageHostLimitsTest, AHeadTrickledByteByByteIsCutOffAtItsDeadline) {
    const auto slow = slow_client();
    // A byte well within every idle time-out, for far longer than the head may take.
    bool closed = false;
    for (const auto give_up = std::chrono::steady_clock::now() + 30s;
         !closed && std::chrono::steady_clock::now() < give_up;) {
        closed = !slow->send("x") || slow->closed_within(200ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(page_is_served());
}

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
        {"no session",
         "POST /invoke/app_version HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 2\r\n\r\n{}",
         401},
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
        ASSERT_TRUE(page.send(request("POST", "/invoke/app_version")));
        EXPECT_EQ(status_of(page.response(10s)), 200) << i;
    }
}

}  // namespace
}  // namespace gw
