/*
 * Checks the collector that drains a child's stderr from a pipe and keeps a bounded tail. Each
 * test hands the read end to a StderrTail, writes to the other end, and then checks both how
 * wait_end finishes and what was kept.
 */
#include "providers/grok/stderr_tail.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace gw {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    Pipe() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("no pipe");
        read_end = UniqueFd(fds[0]);
        write_end = UniqueFd(fds[1]);
    }
    // Returns nothing because ASSERT_EQ needs a void function.
    void write(const std::string& bytes) const {
        ASSERT_EQ(::write(write_end.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    UniqueFd read_end;
    UniqueFd write_end;
};

TEST(StderrTail, KeepsOnlyTheLastBytesOfAFlood) {
    Pipe pipe;
    StderrTail tail(std::move(pipe.read_end), 10);
    std::string written;
    for (int i = 0; i < 2000; ++i)
        written += std::to_string(i) + ",";
    pipe.write(written);
    // Closing the last write end is what lets the reader see the end of the stream.
    pipe.write_end = UniqueFd();
    EXPECT_TRUE(tail.wait_end(10s));
    // The flood ends in "1998,1999,", which is exactly 10 bytes.
    EXPECT_EQ(tail.kept(), written.substr(written.size() - 10));
}

TEST(StderrTail, StopsReadingWhenThePipeStaysOpenPastTheWait) {
    Pipe pipe;
    StderrTail tail(std::move(pipe.read_end));
    pipe.write("still talking");
    // Reading runs alongside the test, so this polls for up to about 10 seconds; otherwise the
    // short wait below could end before the text was read.
    for (int tries = 0; tail.kept().empty() && tries < 1000; ++tries)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(tail.wait_end(50ms));
    pipe.write(" and more");  // nobody reads this any longer
    EXPECT_EQ(tail.kept(), "still talking");
}

}  // namespace
}  // namespace gw
