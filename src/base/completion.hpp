#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/clock.hpp"

namespace gw {

// A value that one task delivers once and others wait for, each with its own deadline. Shared
// through a shared_ptr so that a waiter that gave up does not stop the producer from delivering.
template <typename T>
class Completion {
  public:
    static std::shared_ptr<Completion> make() { return std::make_shared<Completion>(); }

    // Delivers the value; later calls are ignored (the first result stands).
    void set(T value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_.emplace(std::move(value));
        }
        cv_.notify_all();
    }

    bool done() const {
        std::lock_guard lock(mutex_);
        return value_.has_value();
    }

    // The value, once delivered within `limit` on `clock`; nothing when the wait ran out.
    std::optional<T> wait_for(const Clock& clock, Millis limit) {
        return wait_until(clock, clock.monotonic_now() + limit);
    }

    // The value, once delivered before the monotonic `deadline`; nothing when the wait ran out.
    std::optional<T> wait_until(const Clock& clock, Instant deadline) {
        std::unique_lock lock(mutex_);
        clock.wait_until(lock, cv_, deadline, [this] { return value_.has_value(); });
        return value_;
    }

    // Waits with no limit.
    T wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return value_.has_value(); });
        return *value_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::optional<T> value_;
};

}  // namespace gw
