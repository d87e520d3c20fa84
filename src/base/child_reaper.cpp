#include "base/child_reaper.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "base/process_table.hpp"
#include "base/task.hpp"
#include "base/unique_fd.hpp"

namespace gw {

namespace {

// How often the reaper looks for ended children. Looking costs one system call while none has
// ended.
constexpr std::chrono::seconds kReapEvery{1};

// The children that their runs still own, and whether the program's end has begun.
struct Register {
    std::mutex mutex;
    std::set<pid_t> owned;
    bool ending = false;
};

// Never destroyed: the reaper may still be at work when the process exits.
Register& children() {
    static auto* state = new Register;
    return *state;
}

bool some_child_ended() {
    siginfo_t info{};
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Reaps `pid`, the ended child that `seen` describes.
void reap(pid_t pid, const ProcessStat& seen) {
    siginfo_t info{};
    const UniqueFd pidfd(open_pidfd(pid));
    if (!pidfd) {
        // Without process descriptors: an ended child keeps its pid until it is reaped, and
        // neither its run nor a library waits for this one.
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG);
        return;
    }
    // Still the process that was listed, now that the descriptor holds it.
    const auto now = process_stat(pid);
    if (now && now->start_time == seen.start_time)
        ::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG);
}

void reap_every_second() {
    for (;;) {
        std::this_thread::sleep_for(kReapEvery);
        if (some_child_ended()) reap_ended_children();
    }
}

}  // namespace

pid_t start_noted(const std::function<pid_t()>& start) {
    Register& state = children();
    const std::lock_guard hold(state.mutex);
    if (state.ending) return -1;
    const pid_t pid = start();
    if (pid > 0) state.owned.insert(pid);
    return pid;
}

void release_child(pid_t pid) {
    Register& state = children();
    const std::lock_guard hold(state.mutex);
    state.owned.erase(pid);
}

bool owned_by_a_run(pid_t pid) {
    Register& state = children();
    const std::lock_guard hold(state.mutex);
    return state.owned.contains(pid);
}

void reap_ended_children() {
    Register& state = children();
    const pid_t own_group = ::getpgrp();
    const std::lock_guard hold(state.mutex);
    for (const pid_t pid : children_of_this_process()) {
        if (state.owned.contains(pid)) continue;
        const auto stat = process_stat(pid);
        if (stat && stat->ended && stat->group != own_group) reap(pid, *stat);
    }
}

bool start_reaping() {
    static const bool reaping = spawn("reaper", reap_every_second);
    return reaping;
}

void begin_program_end() {
    Register& state = children();
    const std::lock_guard hold(state.mutex);
    state.ending = true;
}

bool program_ending() {
    Register& state = children();
    const std::lock_guard hold(state.mutex);
    return state.ending;
}

}  // namespace gw
