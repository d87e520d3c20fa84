// The page host at the program's own limit of open files, under crowds without a session that
// ask for the page's script and never read the answer, more of them than the host serves at
// once: the page's event streams open and stay open, and its calls are answered, all the while.
#include "page_host_crowd.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "page_host_crowded_host.hpp"
#include "page_host_event_reader.hpp"
#include "platform/page_host/page_host_admission.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;
using test::Crowd;
using test::open_sockets;

// Long enough for thousands of connections on a busy machine.
constexpr auto kCrowdTime = 180s;
constexpr auto kPageTime = 60s;

// The connections the host serves at once for clients without a session.
std::size_t others_places() {
    return share_connections(connection_limit()).served - Admission::kPageRoom;
}

class PageHostCrowdTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(target_.start()); }

    PageHost& host() { return target_.host(); }
    std::unique_ptr<Crowd> crowd(std::size_t clients) const { return target_.crowd(clients); }
    bool page_call_answers() const { return target_.page_call_answers(kPageTime); }
    bool page_stream_opens() const { return target_.page_stream_opens(kPageTime); }

    // Connections without a session are held a minute, far longer than a look at the page takes,
    // so that the crowd is still there while the page is served.
    CrowdedHost target_{60};
};

TEST_F(PageHostCrowdTest, ThePageIsServedWhileCrowdsBeyondItsRoomAreHeld) {
    EventReader open_before(host().port(), target_.session(), "main");
    ASSERT_TRUE(open_before.saw("event: stream\n"));
    const std::size_t page_sockets = open_sockets();
    for (const std::size_t clients : {8500, 20000}) {
        SCOPED_TRACE(std::to_string(clients) + " clients");
        const auto held = crowd(clients);
        ASSERT_TRUE(held->met(kCrowdTime));
        // The host holds no more of the crowd than the places not kept for the page.
        EXPECT_LE(open_sockets(), page_sockets + others_places());

        EXPECT_TRUE(page_stream_opens());
        EXPECT_TRUE(page_call_answers());
        const std::string payload = R"({"clients":)" + std::to_string(clients) + "}";
        host().publish("crowd", payload);
        EXPECT_TRUE(open_before.saw(payload, kPageTime));
    }
}

TEST_F(PageHostCrowdTest, ThePageIsServedWhileNewCrowdsComeAndGo) {
    constexpr int kRounds = 3;
    EventReader open_before(host().port(), target_.session(), "main");
    ASSERT_TRUE(open_before.saw("event: stream\n"));
    // The page calls all the while, each call on a new connection as a page does after losing
    // one, until a call fails.
    std::atomic<int> answered{0};
    std::atomic<bool> failed{false};
    std::jthread page([&](const std::stop_token& stop) {
        while (!stop.stop_requested() && !failed.load()) {
            if (page_call_answers()) {
                ++answered;
            } else {
                failed = true;
            }
        }
    });
    // True once two more calls are answered: at least one of them began after `before` counted.
    const auto calls_go_on = [&](int before) {
        const auto give_up = std::chrono::steady_clock::now() + kPageTime;
        while (answered.load() < before + 2 && !failed.load() &&
               std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(10ms);
        return answered.load() >= before + 2;
    };

    std::unique_ptr<Crowd> held;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The crowd before leaves as the next one comes.
        held = crowd(20000);
        ASSERT_TRUE(held->met(kCrowdTime));
        EXPECT_TRUE(calls_go_on(answered.load()));
        EXPECT_TRUE(page_stream_opens());
    }
    page.request_stop();
    page.join();
    EXPECT_FALSE(failed.load()) << "after " << answered.load() << " calls answered";
    const std::string payload = R"({"rounds":)" + std::to_string(kRounds) + "}";
    host().publish("crowd", payload);
    EXPECT_TRUE(open_before.saw(payload, kPageTime));
}

// The memory this process holds now, in bytes.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    std::size_t resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// AddressSanitizer holds freed memory back in its quarantine and keeps its own heap: only the
// system's allocator gives a crowd's memory back.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(PageHostCrowdTest, TheMemoryACrowdTookIsGivenBackOnceItHasGone) {
    constexpr std::size_t kMiB = 1 << 20;
    const std::size_t before = resident_bytes();
    auto held = crowd(7000);
    ASSERT_TRUE(held->met(kCrowdTime));
    const std::size_t during = resident_bytes();
    ASSERT_GT(during, before + 32 * kMiB) << "the crowd took too little memory to tell";
    held->leave();
    // The host closes the crowd's connections as it finds them gone, and gives their memory back
    // as they close: the memory falls to within a quarter of what the crowd took.
    const std::size_t bound = before + (during - before) / 4;
    const auto give_up = std::chrono::steady_clock::now() + kCrowdTime;
    std::size_t after = resident_bytes();
    while (after > bound && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(50ms);
        after = resident_bytes();
    }
    EXPECT_LE(after, bound) << "before the crowd " << before / kMiB << " MiB, with it "
                            << during / kMiB << " MiB, after it " << after / kMiB << " MiB";
    EXPECT_TRUE(page_call_answers());
}
#endif

}  // namespace
}  // namespace gw
