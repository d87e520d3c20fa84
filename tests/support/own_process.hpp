#pragma once

#include <functional>

namespace gw::test {

// Runs `body` in a process of its own: this test program started again to run only the current
// test, which runs `body` there and ends. For a test that changes what its whole process shares
// (its process group, its signals, the program's end, what start-up binds and installs), so that
// nothing of it reaches the tests that run after it. A check that fails in `body` fails the test
// with its text.
void run_in_own_process(const std::function<void()>& body);

}  // namespace gw::test
