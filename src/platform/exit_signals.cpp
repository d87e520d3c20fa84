#include "platform/exit_signals.hpp"

#include <pthread.h>

#include <csignal>
#include <future>

#include "base/task.hpp"

namespace gw {

namespace {

// The thread that waits for the signals, and its name.
constexpr const char* kWatcherName = "exit-signals";
pthread_t watcher{};

sigset_t exit_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, signal);
    return set;
}

}  // namespace

void block_exit_signals() {
    const sigset_t set = exit_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_exit_signals() {
    const sigset_t set = exit_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

bool watch_exit_signals(std::function<void(int signal)> on_signal) {
    std::promise<void> started;
    auto watching = started.get_future();
    const bool spawned = spawn(kWatcherName, [on_signal = std::move(on_signal), &started] {
        watcher = pthread_self();
        started.set_value();
        const sigset_t set = exit_signals();
        for (;;) {
            int signal = 0;
            // A failure in one answer is reported and the next signal is still heard.
            if (sigwait(&set, &signal) == 0) run_guarded(kWatcherName, [&] { on_signal(signal); });
        }
    });
    if (!spawned) return false;
    watching.wait();
    // A thread that a library started before `main` (the web engine's) has the signals
    // unblocked; one that lands there is handed on to the watcher rather than ending the process.
    struct sigaction forward {};
    forward.sa_handler = [](int signal) { pthread_kill(watcher, signal); };
    forward.sa_flags = SA_RESTART;
    sigemptyset(&forward.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &forward, nullptr);
    return true;
}

}  // namespace gw
