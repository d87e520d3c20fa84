#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/notifier.hpp"

namespace gw::test {

// Keeps every notification it is asked to show, from whichever thread; `failure` makes each show
// fail with that text; while `held` each show waits until `release`. `click` acts as the user
// clicking one of them.
class RecordingNotifier : public Notifier {
  public:
    std::optional<std::string> show(const Notification& notification) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !held; });
        shown_.push_back(notification);
        threads_.push_back(std::this_thread::get_id());
        changed_.notify_all();
        return failure;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held = false;
        changed_.notify_all();
    }
    // The first `count` notifications shown, once they have been.
    std::vector<Notification> wait_for_shown(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return shown_.size() >= count; });
        return shown_;
    }
    std::vector<Notification> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }
    void listen_for_clicks(std::function<void(const std::string& id)> clicked) override {
        on_click = std::move(clicked);
    }
    void click(const std::string& id) const { on_click(id); }

    std::optional<std::string> failure;
    bool held = false;
    std::function<void(const std::string& id)> on_click;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Notification> shown_;
    std::vector<std::thread::id> threads_;
};

}  // namespace gw::test
