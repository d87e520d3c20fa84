// The page host under a crowd that asks for the page's script and never reads the answer, at a
// low limit of open files: the page's own calls are answered meanwhile and once the crowd has
// left, and the host still stops. A test binary of its own, since it lowers this process's limit
// for good.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <future>

#include "page_host_crowded_host.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;

constexpr rlim_t kOpenFileLimit = 1024;
constexpr int kCrowd = 900;

TEST(PageHostLowLimit, ThePageIsAnsweredThroughAndAfterACrowdThatNeverReads) {
    const rlimit low{kOpenFileLimit, kOpenFileLimit};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    CrowdedHost target(10);
    ASSERT_TRUE(target.start());
    PageHost& host = target.host();

    const auto crowd = target.crowd(kCrowd);
    ASSERT_TRUE(crowd->met(60s));
    EXPECT_TRUE(target.page_call_answers(30s));
    crowd->leave();
    EXPECT_TRUE(target.page_call_answers(30s));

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
