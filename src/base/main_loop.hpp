#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace gw {

// The shell's event loop: one queue of closures run in order on the thread that called `run`.
// Window, panel and status-item work and the immediate commands all run here. It turns GLib's
// default main context, so the desktop's windows (GTK) are served on the same thread.
class MainLoop {
  public:
    // The loop of this process.
    static MainLoop& instance();

    // Runs queued closures until `exit` is called; answers the exit code.
    int run();
    // Asks the loop to end after the closure it is running; `run` answers `code`.
    void exit(int code);

    void post(std::function<void()> closure);
    // True on the thread that is inside `run`.
    bool on_loop_thread() const;
    // True while some thread is inside `run`.
    bool running() const;

  private:
    MainLoop() = default;
    struct State;
    State& state() const;
    // Makes sure one source on the main context will drain the queue; the state's lock is held.
    void attach_drain_locked();
    // Runs the closures queued when it starts; answers whether more are waiting.
    bool drain();
};

// Queues `closure` for the main thread and returns at once.
void post_main(std::function<void()> closure);

// Runs `fn` on the main thread and answers its result. Runs inline when called on the main
// thread (so nothing ever waits on itself) or when no loop is running yet.
template <typename Fn>
auto run_on_main(Fn&& fn) -> std::invoke_result_t<Fn> {
    using Result = std::invoke_result_t<Fn>;
    MainLoop& loop = MainLoop::instance();
    if (loop.on_loop_thread() || !loop.running()) return fn();
    std::packaged_task<Result()> task(std::forward<Fn>(fn));
    auto result = task.get_future();
    loop.post([&task] { task(); });
    return result.get();
}

}  // namespace gw
