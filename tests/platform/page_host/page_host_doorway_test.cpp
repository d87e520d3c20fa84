/*
 * Checks how connections wait at a Doorway until their request head is complete: first the text
 * rule in holds_whole_head, then the waiting itself over loopback sockets. The fixture listens,
 * gives the listening socket to the Doorway and collects the descriptors its callback hands on,
 * which a test then reads as the server would. The callback and the test body share that list, so
 * mutex_ guards it and changed_ wakes a waiting reader. A test calls start before it connects a
 * client, since start fills port_.
 */
#include "platform/page_host/page_host_doorway.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "raw_http.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using test::RawConnection;

TEST(WholeHead, EndsAtTheFirstEmptyLineAfterTheRequestLine) {
    struct Case {
        std::string_view bytes;
        bool whole;
    };
    // What follows the empty line does not matter, so the POST is whole with only part of its 9
    // body bytes there. A lone final \r is not yet an empty line.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\nHost: a\n\n", true},
        {"POST /invoke/x HTTP/1.1\r\nContent-Length: 9\r\n\r\n{\"a\":", true},
        {"\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", true},
        {"", false},
        {"GET / HTTP/1.1\r\nHost: a\r\n", false},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r", false},
        // Empty lines alone come before a request line; they end nothing.
        {"\r\n\r\n\r\n", false},
        {"\r\n\r\nGET / HTTP/1.1\r\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(holds_whole_head(c.bytes), c.whole) << testing::PrintToString(c.bytes);
}

// A doorway on a loopback port whose connections, once handed on, are kept here with what they
// sent.
class DoorwayTest : public ::testing::Test {
  protected:
    void start(Doorway::Limits limits) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // The port stays zero, so the kernel picks a free one and getsockname reads it back below;
        // tests running side by side do not compete for a fixed port.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listen_fd_, SOMAXCONN), 0);
        socklen_t length = sizeof(address);
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        doorway_.emplace(listen_fd_, limits,
                         [this](int fd, const sockaddr*, socklen_t, std::string_view) {
                             std::lock_guard lock(mutex_);
                             taken_.push_back(fd);
                             changed_.notify_all();
                         });
        ASSERT_EQ(doorway_->start(), std::nullopt);
    }

    void TearDown() override {
        // The doorway goes first, while the listening socket and the list its callback fills still
        // exist.
        doorway_.reset();
        for (int fd : taken_)
            ::close(fd);
        if (listen_fd_ >= 0) ::close(listen_fd_);
    }

    // What the taker finds in the socket handed on `index`-th, within a generous limit.
    std::string taken_bytes(std::size_t index, std::size_t size) {
        int fd = -1;
        {
            // The lock covers only the wait and the lookup; poll and recv run without it, so
            // further connections can be handed on meanwhile.
            std::unique_lock lock(mutex_);
            if (!changed_.wait_for(lock, 10s, [&] { return taken_.size() > index; })) return {};
            fd = taken_[index];
        }
        std::string bytes(size, '\0');
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 10'000) <= 0) return {};
        // MSG_WAITALL asks for all the bytes, as poll promises only that some are there. A failed
        // recv gives -1, which is raised to 0 and becomes an empty string.
        bytes.resize(static_cast<std::size_t>(
            std::max<ssize_t>(::recv(fd, bytes.data(), bytes.size(), MSG_WAITALL), 0)));
        return bytes;
    }

    // Counts at this moment without waiting, so it is called after taken_bytes has seen the
    // expected connection.
    std::size_t taken_count() {
        std::lock_guard lock(mutex_);
        return taken_.size();
    }

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::optional<Doorway> doorway_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> taken_;
};

TEST_F(DoorwayTest, AHeadSentInPiecesIsHandedOnWholeAndUnread) {
    start({.most_waiting = 4, .head_time = 60s, .head_bytes = 1024});
    const std::string head = "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n";
    RawConnection client(port_);
    for (const std::string_view piece : {"GET /index", ".html HTTP/1.1\r\nHo", "st: x\r\n\r\n"}) {
        // Apart, so that the pieces mostly arrive as pieces (the test holds either way).
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(client.send(piece));
    }
    // Finding the head from its first byte shows that the doorway left it in the socket while
    // examining it.
    EXPECT_EQ(taken_bytes(0, head.size()), head);
    EXPECT_EQ(taken_count(), 1u);
}

TEST_F(DoorwayTest, AHeadThatDoesNotEndIsHandedOnAtItsSizeLimit) {
    start({.most_waiting = 4, .head_time = 60s, .head_bytes = 64});
    RawConnection client(port_);
    // The request line takes 16 bytes, the field name 8 and the filler 100: 124 in all, past the
    // limit of 64, with no empty line to end them.
    const std::string endless = "GET / HTTP/1.1\r\nX-Long: " + std::string(100, 'a');
    ASSERT_TRUE(client.send(endless));
    EXPECT_EQ(taken_bytes(0, endless.size()), endless) << "the server is left to refuse it";
}

TEST_F(DoorwayTest, WhenFullTheOldestWaitingIsClosedForTheNewest) {
    start({.most_waiting = 2, .head_time = 60s, .head_bytes = 1024});
    RawConnection oldest(port_);
    ASSERT_TRUE(oldest.send("GET / HTTP/1.1\r\n"));
    RawConnection older(port_);
    // With two places, this third connection pushes out the first; it counts as waiting before it
    // has sent anything.
    RawConnection newest(port_);
    EXPECT_TRUE(oldest.closed_within(10s));
    // The two still waiting are both handed on once their heads come, in either order.
    ASSERT_TRUE(newest.send("GET /b HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(older.send("GET /a HTTP/1.1\r\n\r\n"));
    // A set, because the order of handing on is not fixed; each head is 19 bytes long.
    const std::set<std::string> taken = {taken_bytes(0, 19), taken_bytes(1, 19)};
    EXPECT_EQ(taken, (std::set<std::string>{"GET /a HTTP/1.1\r\n\r\n", "GET /b HTTP/1.1\r\n\r\n"}));
}

TEST_F(DoorwayTest, ClientsThatGiveUpOrRunOutOfTimeAreClosedUnhanded) {
    start({.most_waiting = 8, .head_time = 500ms, .head_bytes = 1024});
    RawConnection slow(port_);
    ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\n"));
    EXPECT_TRUE(slow.closed_within(10s));
    {
        // Leaving the block ends this client before its head is complete.
        RawConnection quitter(port_);
        ASSERT_TRUE(quitter.send("GET / HTTP/1.1\r\n"));
    }
    // A whole head still comes through afterwards, and is the only one handed on.
    RawConnection page(port_);
    ASSERT_TRUE(page.send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(taken_bytes(0, 18), "GET / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(taken_count(), 1u);
}

}  // namespace
}  // namespace gw
