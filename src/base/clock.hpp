#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace gw {

using Instant = std::chrono::steady_clock::time_point;
using Millis = std::chrono::milliseconds;

// The two clocks the program runs on: the wall clock (ages of readings, history, logs) and the
// monotonic clock (time since an attempt, backoff, wait limits). Everything that waits takes a
// Clock so that tests can drive time instead of sleeping through it.
class Clock {
  public:
    virtual ~Clock() = default;

    // Milliseconds since the Unix epoch; 0 when the clock reads before the epoch.
    virtual std::int64_t now_ms() const = 0;
    virtual Instant monotonic_now() const = 0;

    // Waits on `cv` (with `lock` held) until `done()` holds or the monotonic `deadline` passes.
    // Answers done() as last seen.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                            Instant deadline, const std::function<bool()>& done) const = 0;

    void sleep_for(Millis span) const;
};

// The process's real clocks.
const Clock& system_clock();

// A clock that moves only when told to; waits on it end when `advance` passes their deadline.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::int64_t wall_ms = 1'700'000'000'000);

    std::int64_t now_ms() const override;
    Instant monotonic_now() const override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                    Instant deadline, const std::function<bool()>& done) const override;

    // Moves both clocks forward.
    void advance(Millis span);
    // Sets the wall clock alone (a wall clock may jump back; the monotonic one never does).
    void set_wall_ms(std::int64_t wall_ms);

  private:
    mutable std::mutex mutex_;
    std::int64_t wall_ms_;
    Instant mono_;
};

}  // namespace gw
