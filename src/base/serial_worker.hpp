#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace gw {

// Runs closures one after another, in the order they were posted, on a thread of its own that
// lives only while there is work: slow work waits here instead of on the poster. Must outlive
// the work posted to it (the program keeps its workers for the life of the process).
class SerialWorker {
  public:
    explicit SerialWorker(std::string name) : name_(std::move(name)) {}
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Queues `work` and returns at once. When no thread can be started, runs it on the caller.
    void post(std::function<void()> work);

  private:
    void drain();

    std::string name_;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool draining_ = false;
};

}  // namespace gw
