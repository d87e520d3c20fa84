#include "base/main_loop.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "base/task.hpp"

namespace gw {

struct MainLoop::State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::function<void()>> queue;
    std::atomic<std::thread::id> loop_thread{};
    bool exiting = false;
    int exit_code = 0;
};

MainLoop& MainLoop::instance() {
    static MainLoop loop;
    return loop;
}

MainLoop::State& MainLoop::state() const {
    static State state;
    return state;
}

int MainLoop::run() {
    State& s = state();
    s.loop_thread = std::this_thread::get_id();
    for (;;) {
        std::function<void()> closure;
        {
            std::unique_lock lock(s.mutex);
            s.cv.wait(lock, [&s] { return s.exiting || !s.queue.empty(); });
            if (s.exiting) break;
            closure = std::move(s.queue.front());
            s.queue.pop_front();
        }
        run_guarded("main", closure);
    }
    s.loop_thread = std::thread::id{};
    std::lock_guard lock(s.mutex);
    s.exiting = false;
    return s.exit_code;
}

void MainLoop::exit(int code) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.exiting = true;
        s.exit_code = code;
    }
    s.cv.notify_all();
}

void MainLoop::post(std::function<void()> closure) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        s.queue.push_back(std::move(closure));
    }
    s.cv.notify_one();
}

bool MainLoop::on_loop_thread() const {
    return state().loop_thread == std::this_thread::get_id();
}

bool MainLoop::running() const {
    return state().loop_thread != std::thread::id{};
}

void post_main(std::function<void()> closure) {
    MainLoop::instance().post(std::move(closure));
}

}  // namespace gw
