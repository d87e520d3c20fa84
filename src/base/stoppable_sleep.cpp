/*
 * Waits on a condition variable that a stop callback notifies.
 */
#include "base/stoppable_sleep.hpp"

#include <condition_variable>
#include <mutex>

namespace gw {

bool sleep_until_unless_stopped(const Clock& clock, Instant deadline, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable cv;
    std::stop_callback on_stop(stop, [&] {
        std::lock_guard lock(mutex);
        cv.notify_all();
    });
    // Taken after the callback is registered: if stop was already requested, the callback runs on
    // this thread and locks the same mutex.
    std::unique_lock lock(mutex);
    clock.wait_until(lock, cv, deadline, [&] { return stop.stop_requested(); });
    return !stop.stop_requested();
}

}  // namespace gw
