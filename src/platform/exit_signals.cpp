#include "platform/exit_signals.hpp"

#include <pthread.h>

#include <csignal>
#include <thread>

namespace gw {

namespace {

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

void watch_exit_signals(std::function<void(int signal)> on_signal) {
    std::thread([on_signal = std::move(on_signal)] {
        const sigset_t set = exit_signals();
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) == 0) on_signal(signal);
        }
    }).detach();
}

}  // namespace gw
