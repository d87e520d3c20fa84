/*
 * Gives the program real time from the standard clocks, and tests a time they move by hand, behind
 * one interface. The fake clock's mutex guards just its two readings and is never held during a
 * wait, so another thread can advance time meanwhile. Advancing notifies no one: waits find the
 * new time by polling.
 */
#include "base/clock.hpp"

#include <thread>

namespace gw {

namespace {

class SystemClock final : public Clock {
  public:
    std::int64_t now_ms() const override {
        using namespace std::chrono;
        const auto since = system_clock::now().time_since_epoch();
        if (since.count() < 0) return 0;
        return duration_cast<milliseconds>(since).count();
    }

    Instant monotonic_now() const override { return std::chrono::steady_clock::now(); }

    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    Instant deadline, const std::function<bool()>& done) const override {
        return cv.wait_until(lock, deadline, done);
    }
};

// How often a wait on the fake clock looks at it again; real time, kept short so tests stay fast.
constexpr auto kFakePoll = std::chrono::milliseconds(1);

}  // namespace

void Clock::sleep_for(Millis span) const {
    std::mutex mutex;
    std::condition_variable cv;
    std::unique_lock lock(mutex);
    // Nothing notifies this local condition variable and the predicate stays false, so the
    // deadline alone ends the wait.
    wait_until(lock, cv, monotonic_now() + span, [] { return false; });
}

const Clock& system_clock() {
    static const SystemClock clock;
    return clock;
}

FakeClock::FakeClock(std::int64_t wall_ms) : wall_ms_(wall_ms), mono_(std::chrono::hours(1)) {}

std::int64_t FakeClock::now_ms() const {
    std::lock_guard lock(mutex_);
    return wall_ms_;
}

Instant FakeClock::monotonic_now() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

bool FakeClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           Instant deadline, const std::function<bool()>& done) const {
    // done() is asked before the deadline, so a result already there counts even when time has run
    // out.
    while (!done()) {
        if (monotonic_now() >= deadline) return false;
        // Releases the caller's lock meanwhile, so that another thread can make done() true.
        cv.wait_for(lock, kFakePoll);
    }
    return true;
}

void FakeClock::advance(Millis span) {
    std::lock_guard lock(mutex_);
    wall_ms_ += span.count();
    mono_ += span;
}

void FakeClock::set_wall_ms(std::int64_t wall_ms) {
    std::lock_guard lock(mutex_);
    wall_ms_ = wall_ms;
}

}  // namespace gw
