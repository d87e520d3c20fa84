/*
 * Keeps at most one drain running: the queue and `draining_` change under one mutex, so a post
 * either joins the running drain or starts the next.
 */
#include "base/serial_worker.hpp"

#include "base/task.hpp"

namespace gw {

void SerialWorker::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        if (draining_) return;
        draining_ = true;
    }
    if (!spawn(name_, [this] { drain(); })) drain();
}

void SerialWorker::drain() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                // Cleared under the lock that saw the queue empty; otherwise a post in between
                // would count on a drain that is about to return.
                draining_ = false;
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        run_guarded(name_, work);
    }
}

}  // namespace gw
