/*
 * Checks that the program can name the source line an exception was thrown from, or a function was
 * called from, and that reported paths are relative to the source tree. The throwing tests pass a
 * closure to one helper, which runs it and asks for the origin while the exception is still being
 * handled. Expected lines come from __LINE__, so moving a throw or call away from its marker
 * breaks the test.
 */
#include "base/throw_origin.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <vector>

namespace gw {
namespace {

constexpr const char* kThisFile = "tests/base/throw_origin_test.cpp";

std::optional<CodeLocation> origin_of(const std::function<void()>& fail) {
    try {
        fail();
    } catch (...) {
        // Must be asked inside the handler, since outside one there is no handled exception to
        // look up.
        return handled_exception_origin();
    }
    ADD_FAILURE() << "nothing was thrown";
    return std::nullopt;
}

// Each failure is written on one line, so __LINE__ there is the line of its throw.
TEST(ThrowOrigin, NamesTheLineOfTheProgramThatThrew) {
    struct Case {
        const char* name;
        std::function<void()> fail;
        unsigned line;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"own throw", [] { throw std::runtime_error("own"); }, __LINE__},
        {"inlined library", [] { (void)nlohmann::json::object().at("k"); }, __LINE__},
        {"run time", [] { (void)std::vector<int>().at(3); }, __LINE__},
    };
    // clang-format on
    for (const auto& c : cases) {
        // For the two library cases the throw itself sits in library code, yet the expected answer
        // is the line in this file that called it.
        const auto origin = origin_of(c.fail);
        ASSERT_TRUE(origin) << c.name;
        EXPECT_EQ(origin->file, kThisFile) << c.name;
        EXPECT_EQ(origin->line, c.line) << c.name;
    }
}

TEST(ThrowOrigin, FollowsAnExceptionRethrownOnAnotherThread) {
    std::exception_ptr failure;
    unsigned line = 0;
    std::thread worker([&] {
        try {
            // The throw is on the following line, hence the + 1. The join below makes both this
            // number and the stored exception visible to the main thread.
            line = __LINE__ + 1;
            throw std::logic_error("in the worker");
        } catch (...) {
            failure = std::current_exception();
        }
    });
    worker.join();
    // An unrelated throw on this thread in between must not be taken for it.
    (void)origin_of([] { throw std::runtime_error("unrelated"); });
    // The origin must be the worker's throw, not this rethrow.
    const auto origin = origin_of([&] { std::rethrow_exception(failure); });
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->file, kThisFile);
    EXPECT_EQ(origin->line, line);
}

TEST(ThrowOrigin, NoneWithoutAHandledStdException) {
    EXPECT_FALSE(handled_exception_origin());
    // An int is caught by the helper's catch-all, but it is no std::exception, so no origin is
    // given.
    EXPECT_FALSE(origin_of([] { throw 42; }));
}

// Asks, as a handler would, where its caller is.
[[gnu::noinline]] std::optional<CodeLocation> where_am_i_called() {
    // With 1, the answer is the line that called this function, not this one. Being kept out of
    // line gives the function a frame of its own to leave out.
    return calling_origin(1);
}

TEST(ThrowOrigin, TheCallingOriginLeavesOutTheAskingFrames) {
    const unsigned line = __LINE__ + 1;
    const auto origin = where_am_i_called();
    ASSERT_TRUE(origin);
    EXPECT_EQ(origin->file, kThisFile);
    EXPECT_EQ(origin->line, line);
}

TEST(ThrowOrigin, SourceTreePathsHoldNoFolderOfTheBuildMachine) {
    const std::string root = "/home/builder/gw/";
    // Dots are resolved before the root is compared, so "build/../src" stays inside while
    // "gw/../other" falls outside. The root's closing slash keeps "gw-old" from passing as "gw".
    // Relative paths lose their leading "..", and nothing remains of "../..".
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"/home/builder/gw/src/core/paths.cpp", "src/core/paths.cpp"},
        {"/home/builder/gw/build/../src/x.cpp", "src/x.cpp"},
        {"../src/refresh/run.cpp", "src/refresh/run.cpp"},
        {"../../tests/base/a_test.cpp", "tests/base/a_test.cpp"},
        {"src/x.cpp", "src/x.cpp"},
        {"/usr/include/c++/12/bits/stl_vector.h", std::nullopt},
        {"/home/builder/gw-old/src/x.cpp", std::nullopt},
        {"/home/builder/gw/../other/x.cpp", std::nullopt},
        {"../..", std::nullopt},
    };
    for (const auto& [file, expected] : cases) {
        EXPECT_EQ(source_tree_path(file, root), expected) << file;
    }
}

}  // namespace
}  // namespace gw
