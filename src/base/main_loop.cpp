#include "base/main_loop.hpp"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "base/task.hpp"

namespace gw {

// The loop is GLib's main loop on the default context, so that a desktop toolkit that uses the
// same context (GTK) shares the main thread with the queue: its window events and our closures
// are dispatched one after the other, and neither waits on the other. The closures keep their
// own queue, drained by one source at a time, so they run in the order they were posted.
struct MainLoop::State {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    std::atomic<std::thread::id> loop_thread{};
    GMainLoop* loop = nullptr;
    // A source that drains the queue is attached to the context and has not ended yet.
    bool drain_attached = false;
    bool exiting = false;
    int exit_code = 0;
};

namespace {

// Closures run at the priority of input events, before redrawing.
constexpr int kDrainPriority = G_PRIORITY_DEFAULT;

}  // namespace

MainLoop& MainLoop::instance() {
    static MainLoop loop;
    return loop;
}

MainLoop::State& MainLoop::state() const {
    static State state;
    return state;
}

void MainLoop::attach_drain_locked() {
    State& s = state();
    if (s.drain_attached) return;
    s.drain_attached = true;
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, kDrainPriority);
    g_source_set_callback(
        source,
        [](gpointer self) {
            return static_cast<MainLoop*>(self)->drain() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

bool MainLoop::drain() {
    State& s = state();
    // Only what was queued before this turn runs now, so a closure that posts another one
    // cannot starve the window events.
    std::size_t count = 0;
    {
        std::lock_guard lock(s.mutex);
        count = s.queue.size();
    }
    for (; count > 0; --count) {
        std::function<void()> closure;
        {
            std::lock_guard lock(s.mutex);
            if (s.exiting || s.queue.empty()) break;
            closure = std::move(s.queue.front());
            s.queue.pop_front();
        }
        run_guarded("main", closure);
    }
    std::lock_guard lock(s.mutex);
    if (s.exiting) {
        if (s.loop) g_main_loop_quit(s.loop);
    } else if (!s.queue.empty()) {
        return true;
    }
    s.drain_attached = false;
    return false;
}

int MainLoop::run() {
    State& s = state();
    GMainLoop* loop = g_main_loop_new(g_main_context_default(), FALSE);
    s.loop_thread = std::this_thread::get_id();
    bool exiting = false;
    {
        std::lock_guard lock(s.mutex);
        s.loop = loop;
        exiting = s.exiting;
        if (!s.queue.empty()) attach_drain_locked();
    }
    if (!exiting) g_main_loop_run(loop);
    s.loop_thread = std::thread::id{};
    std::lock_guard lock(s.mutex);
    s.loop = nullptr;
    g_main_loop_unref(loop);
    s.exiting = false;
    return s.exit_code;
}

void MainLoop::exit(int code) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.exiting = true;
    s.exit_code = code;
    if (s.loop) g_main_loop_quit(s.loop);
}

void MainLoop::post(std::function<void()> closure) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.queue.push_back(std::move(closure));
    attach_drain_locked();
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
