#include "platform/page_host/page_host_memory.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace gw {
namespace {

// The connections open after each release, as a crowd comes and goes.
struct Crowd {
    explicit Crowd(std::size_t least_freed)
        : memory(least_freed, [this] { released_at.push_back(open); }) {}

    void open_up_to(std::size_t count) {
        for (; open < count; ++open)
            memory.opened();
    }
    void close_down_to(std::size_t count) {
        for (; open > count;) {
            --open;
            memory.closed();
        }
    }

    std::size_t open = 0;
    std::vector<std::size_t> released_at;
    CrowdMemory memory;
};

TEST(PageHostCrowdMemory, AFreedCrowdIsGivenBackAsItLeaves) {
    Crowd crowd(64);
    crowd.open_up_to(3);  // the page's own connections
    crowd.open_up_to(7003);
    crowd.close_down_to(3);
    // Halving steps, each once at least 64 have gone: less than 64 connections' memory stays kept.
    EXPECT_EQ(crowd.released_at, (std::vector<std::size_t>{3501, 1750, 875, 437, 218, 109, 45}));
}

TEST(PageHostCrowdMemory, OnlyWhatCountsIsReleased) {
    Crowd crowd(64);
    // Fewer than 64 coming and going, as the page's own calls do, are left to the allocator.
    for (int round = 0; round < 100; ++round) {
        crowd.open_up_to(66);
        crowd.close_down_to(3);
    }
    EXPECT_TRUE(crowd.released_at.empty());
    // Each round of a hundred more frees their memory once.
    for (int round = 0; round < 3; ++round) {
        crowd.open_up_to(103);
        crowd.close_down_to(3);
    }
    EXPECT_EQ(crowd.released_at, (std::vector<std::size_t>{39, 39, 39}));
}

TEST(PageHostCrowdMemory, ANewCrowdIsGivenBackToo) {
    Crowd crowd(64);
    crowd.open_up_to(1000);
    crowd.close_down_to(400);
    crowd.open_up_to(2000);
    crowd.close_down_to(0);
    EXPECT_EQ(crowd.released_at, (std::vector<std::size_t>{500, 1000, 500, 250, 125, 61}));
}

}  // namespace
}  // namespace gw
