/*
 * Tests the pieces that carry work between threads: completions waited on against a clock, spawned
 * tasks, the main loop and the permit. Worker threads produce values or post closures while the
 * test's own thread waits or runs the loop. Locals are captured by reference in many of these
 * closures, so each test joins its threads before those locals go away. Time limits are driven by
 * a fake clock, which keeps the 30-second case short.
 */
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/completion.hpp"
#include "base/main_loop.hpp"
#include "base/permit.hpp"
#include "base/task.hpp"
#include "task_failures.hpp"

namespace gw {
namespace {

using namespace std::chrono_literals;

TEST(Watchdog, GivesUpExactlyWhenTheInjectedClockPassesTheLimit) {
    FakeClock clock;
    auto result = Completion<int>::make();
    std::atomic<bool> finished = false;
    std::optional<int> seen;
    // Taken before the thread starts, so the limit is the same however late the waiter gets to
    // run. The two advances add up to it exactly: 29,999 ms + 1 ms = 30,000 ms.
    const Instant deadline = clock.monotonic_now() + 30'000ms;
    std::thread waiter([&] {
        seen = result->wait_until(clock, deadline);
        finished = true;
    });
    clock.advance(29'999ms);
    // Real time, not the fake clock's: it gives a waiter that wakes too early the chance to set
    // the flag before the check.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(finished) << "the watchdog fired before its limit";
    clock.advance(1ms);
    waiter.join();
    EXPECT_FALSE(seen.has_value());
}

TEST(Watchdog, AnswersAtOnceWhenTheValueArrivesInTime) {
    FakeClock clock;
    auto result = Completion<std::string>::make();
    std::thread producer([result] { result->set("reading"); });
    // The fake clock is never advanced here, so the arriving value is what ends this wait.
    EXPECT_EQ(result->wait_for(clock, 1'000ms), "reading");
    producer.join();
}

TEST(Completion, KeepsTheFirstValue) {
    auto result = Completion<int>::make();
    result->set(1);
    result->set(2);
    EXPECT_EQ(result->wait(), 1);
}

TEST(Spawn, AnExceptionReachesTheFailureHandlerAndTheCaller) {
    auto reported = Completion<std::string>::make();
    // Set up before the spawn, so that the handler is in place however soon the task fails.
    const test::TaskFailuresTo recorded(
        [reported](const std::string& task, const std::string& what) {
            reported->set(task + ": " + what);
        });
    auto answered = Completion<std::string>::make();
    // One exception is delivered twice: the failure handler gets the task's name with the text,
    // the caller's callback the text alone.
    ASSERT_TRUE(spawn(
        "read-codex", [] { throw std::runtime_error("boom"); },
        [answered](const std::string& what) { answered->set(what); }));
    EXPECT_EQ(reported->wait(), "read-codex: boom");
    EXPECT_EQ(answered->wait(), "boom");
}

TEST(MainLoop, RunsPostedClosuresInOrderAndRunOnMainWaitsForTheResult) {
    MainLoop& loop = MainLoop::instance();
    std::string order;
    std::thread worker([&] {
        while (!loop.running())
            std::this_thread::sleep_for(1ms);
        post_main([&] { order += "a"; });
        // Blocks the worker until the closure has run on the main thread, by which time the
        // earlier "a" has been appended. Both appends happen on the thread that runs the loop, so
        // the string needs no lock.
        const int answer = run_on_main([&] {
            order += "b";
            // Already on the main thread: runs inline instead of waiting on itself.
            return run_on_main([] { return 42; });
        });
        EXPECT_EQ(answer, 42);
        post_main([&] { loop.exit(7); });
    });
    EXPECT_EQ(loop.run(), 7);
    worker.join();
    EXPECT_EQ(order, "ab");
}

// The desktop's windows are served by other sources of GLib's default context on the same
// thread: a closure that keeps posting itself must not starve them.
TEST(MainLoop, SharesItsThreadWithTheDefaultContextsOtherSources) {
    MainLoop& loop = MainLoop::instance();
    struct Seen {
        std::atomic<bool> ran{false};
        std::atomic<bool> on_loop_thread{false};
    } seen;
    // GLib takes a plain function pointer, so the lambda captures nothing and gets its state
    // through the data pointer. Default priority, rather than the lower idle one, puts the source
    // level with ordinary events.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
            auto* seen = static_cast<Seen*>(data);
            seen->on_loop_thread = MainLoop::instance().on_loop_thread();
            // Set last: whoever sees this flag can rely on the thread answer being stored already.
            seen->ran = true;
            return G_SOURCE_REMOVE;
        },
        &seen, nullptr);
    int turns = 0;
    std::function<void()> again = [&] {
        if (seen.ran)
            loop.exit(0);
        else if (++turns > 100'000)
            loop.exit(1);
        else
            post_main(again);
    };
    post_main(again);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_TRUE(seen.on_loop_thread);
}

TEST(Permit, AdmitsOneHolderAtATimeAndIsReleasedOnThrow) {
    Permit permit(1);
    std::atomic<int> inside = 0;
    std::atomic<int> most = 0;
    auto hold = [&] {
        PermitHold held(permit);
        const int now = ++inside;
        most = std::max(most.load(), now);
        // Holding the permit for a moment gives the other two threads time to overlap if they were
        // let in.
        std::this_thread::sleep_for(2ms);
        --inside;
    };
    std::thread a(hold), b(hold), c(hold);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(most, 1);
    try {
        PermitHold held(permit);
        throw std::runtime_error("read failed");
    } catch (const std::runtime_error&) {
    }
    // Unwinding destroys the hold before the catch block is entered. Asking without waiting makes
    // a lost permit a failed check, not a hang.
    EXPECT_TRUE(permit.try_acquire()) << "the permit was not given back";
}

}  // namespace
}  // namespace gw
