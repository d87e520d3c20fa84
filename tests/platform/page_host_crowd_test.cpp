// The page host under a crowd that asks for a large page and never reads the answer, at a low
// limit of open files: the page's own calls are answered meanwhile and once the crowd has left,
// and the host still stops. A test binary of its own, since it lowers this process's limit for
// good.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "page_session.hpp"
#include "platform/asset_table.hpp"
#include "platform/page_host.hpp"
#include "raw_http.hpp"

namespace gw {

// large.js, about 600 KB, embedded as the program embeds its pages.
std::span<const EmbeddedAsset> large_page_assets();

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::RawConnection;
using test::status_of;

constexpr rlim_t kOpenFileLimit = 1024;
constexpr int kCrowd = 900;

// `kCrowd` clients in a process of their own, each asking for `request` and never reading. The
// process tells `ready` once all have sent it, and leaves (closing them) when `leave` is closed.
// Between fork and exit it makes only calls that are safe in a child of a threaded process.
class Crowd {
  public:
    Crowd(std::uint16_t port, const std::string& request) {
        int ready[2];
        int leave[2];
        if (::pipe(ready) != 0 || ::pipe(leave) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(leave[1]);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            for (int i = 0; i < kCrowd; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
                    (void)!::write(fd, request.data(), request.size());
            }
            (void)!::write(ready[1], "r", 1);
            char byte = 0;
            (void)!::read(leave[0], &byte, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(leave[0]);
        leave_ = leave[1];
        char byte = 0;
        ready_ = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~Crowd() { leave(); }

    bool ready() const { return ready_; }
    // Closes every client and waits until their process has ended.
    void leave() {
        if (leave_ >= 0) ::close(leave_);
        leave_ = -1;
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
    int leave_ = -1;
    bool ready_ = false;
};

TEST(PageHostCrowd, ThePageIsAnsweredThroughAndAfterACrowdThatNeverReads) {
    const rlimit low{kOpenFileLimit, kOpenFileLimit};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    AssetTable assets(large_page_assets());
    PageHost host(PageHostOptions{
        .handler =
            [](const std::string&, const json&, std::shared_ptr<Reply> reply) {
                reply->ok("1.0");
                return true;
            },
        .assets = &assets,
        .content_security_policy = "default-src 'self'",
    });
    ASSERT_EQ(host.start(), std::nullopt);
    const std::string address = "127.0.0.1:" + std::to_string(host.port());
    httplib::Client client("127.0.0.1", host.port());
    auto exchange = client.Get("/session?token=" + host.token());
    ASSERT_TRUE(exchange);
    const std::string call =
        "POST /invoke/app_version HTTP/1.1\r\nHost: " + address +
        "\r\nGaugewatch-Session: " + page_session_headers(*exchange).begin()->second +
        "\r\nContent-Length: 2\r\n\r\n{}";
    const auto page_is_answered = [&] {
        RawConnection page(host.port());
        return page.send(call) && status_of(page.response(30s)) == 200;
    };

    Crowd crowd(host.port(), "GET /large.js HTTP/1.1\r\nHost: " + address + "\r\n\r\n");
    ASSERT_TRUE(crowd.ready());
    EXPECT_TRUE(page_is_answered());
    crowd.leave();
    EXPECT_TRUE(page_is_answered());

    // A thread of the server caught for good would hold the stop for good: given a minute, the
    // test ends with a failure rather than hangs.
    auto stopped = std::async(std::launch::async, [&host] { host.stop(); });
    if (stopped.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the host did not stop";
        std::_Exit(1);
    }
}

}  // namespace
}  // namespace gw
