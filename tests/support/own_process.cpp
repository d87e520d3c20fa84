#include "own_process.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace gw::test {

namespace {

// Runs `body` and answers how many of its checks failed, each written to stderr: the process of
// a death test forwards no test events, and its stderr is what the test shows of it.
int failed_checks(const std::function<void()>& body) {
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    int failed = 0;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        if (!result.failed()) continue;
        ++failed;
        std::fprintf(stderr, "%s:%d: Failure\n%s\n",
                     result.file_name() ? result.file_name() : "unknown file", result.line_number(),
                     result.message());
    }
    return failed;
}

}  // namespace

void run_in_own_process(const std::function<void()>& body) {
    // Started again rather than forked: a fork would copy the locks of this process's other
    // threads without the threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(failed_checks(body) == 0 ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

}  // namespace gw::test
