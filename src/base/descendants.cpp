#include "base/descendants.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/child_reaper.hpp"
#include "base/files.hpp"
#include "base/process_table.hpp"
#include "base/task.hpp"

namespace gw {

namespace {

using Clock = std::chrono::steady_clock;

// What ends the mark of a run left to finish.
constexpr std::string_view kFinishMark = ":finish";
// How long a process asked to terminate has before it is killed, unless set otherwise.
constexpr std::chrono::milliseconds kTerminateGrace{300};
// Rounds of ending: what a dying process starts meanwhile is met by the next one.
constexpr int kEndRounds = 4;
// A child that may finish its work before its end: how long it has to exit once its input is
// closed; how long it must have run no helper to count as done, since the next step of its work
// may start one a moment after the last has ended; and how often that is looked at.
constexpr std::chrono::milliseconds kInputGrace{2000};
constexpr std::chrono::milliseconds kSettle{1000};
constexpr std::chrono::milliseconds kLookEvery{100};

// A process told apart from a later one that reuses its pid.
using ProcessKey = std::pair<pid_t, unsigned long long>;

// One process below this program, as /proc shows it.
struct Descendant {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    unsigned long long start_time = 0;
    bool ended = false;
    // The run it belongs to: its own run mark, else the run it was seen in before, else the run
    // of the process above it (one that cleared its environment still belongs to the run that
    // started it); empty when none.
    std::string mark;
    bool kept = false;  // it, or a process above it, was started for the user
    // It, or a process above it, belongs to a run left to finish when the program ends first.
    bool left_to_finish = false;

    ProcessKey key() const { return {pid, start_time}; }
};

std::string run_mark_of(pid_t pid) {
    const auto environment = read_file("/proc/" + std::to_string(pid) + "/environ");
    if (!environment) return {};
    const std::string prefix = std::string(kRunMarkVariable) + "=";
    const std::string own = std::to_string(::getpid()) + ":";
    std::string_view rest = *environment;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        const std::string_view entry = rest.substr(0, end);
        if (entry.starts_with(prefix)) {
            const std::string_view mark = entry.substr(prefix.size());
            // A mark of another program (this one may run below one) is no mark here.
            return mark.starts_with(own) ? std::string(mark) : std::string();
        }
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return {};
}

// Whether the process holds one of the pipes named in `pipes`.
bool holds_one_of(pid_t pid, const std::set<std::string>& pipes) {
    if (pipes.empty()) return false;
    DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!fds) return false;
    bool holds = false;
    char target[64];
    while (const dirent* entry = ::readdir(fds)) {
        const ssize_t length = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target);
        if (length > 0 && pipes.contains(std::string(target, static_cast<std::size_t>(length)))) {
            holds = true;
            break;
        }
    }
    ::closedir(fds);
    return holds;
}

// The runs that processes were seen to belong to, so that one whose parent has ended, and that
// carries no mark of its own, still counts as its run's.
using Attribution = std::map<ProcessKey, std::string>;

std::string run_of(const Descendant& process, const Attribution& attributed,
                   const std::string& parent_run) {
    if (!process.ended)
        if (std::string own = run_mark_of(process.pid); !own.empty()) return own;
    if (const auto seen = attributed.find(process.key()); seen != attributed.end())
        return seen->second;
    return parent_run;
}

// Every process below this program, parents before their children; notes in `attributed` the
// run each one belongs to.
std::vector<Descendant> list_descendants(Attribution& attributed) {
    std::multimap<pid_t, Descendant> by_parent;
    for (const pid_t pid : all_pids()) {
        if (const auto stat = process_stat(pid))
            by_parent.emplace(stat->parent, Descendant{.pid = pid,
                                                       .parent = stat->parent,
                                                       .group = stat->group,
                                                       .start_time = stat->start_time,
                                                       .ended = stat->ended,
                                                       .mark = {},
                                                       .kept = false,
                                                       .left_to_finish = false});
    }
    const std::string kept = kept_run_mark();
    std::vector<Descendant> found;
    // Each process inherits `kept` and `left_to_finish` from those above it.
    std::vector<Descendant> parents(1);
    parents.front().pid = ::getpid();
    while (!parents.empty()) {
        const Descendant parent = std::move(parents.back());
        parents.pop_back();
        const auto [first, last] = by_parent.equal_range(parent.pid);
        for (auto it = first; it != last; ++it) {
            Descendant child = it->second;
            child.mark = run_of(child, attributed, parent.mark);
            if (!child.mark.empty()) attributed[child.key()] = child.mark;
            child.kept = parent.kept || child.mark == kept;
            child.left_to_finish = parent.left_to_finish || child.mark.ends_with(kFinishMark);
            parents.push_back(child);
            found.push_back(std::move(child));
        }
    }
    return found;
}

// Waits until the process that `pidfd` names has ended or `deadline` has passed; answers whether
// it ended.
bool ends_by(int pidfd, Clock::time_point deadline) {
    pollfd fd{pidfd, POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        const int ready =
            ::poll(&fd, 1, static_cast<int>(std::clamp<long>(left.count(), 0, 60'000)));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 0 && Clock::now() >= deadline) return false;
    }
}

// A process about to be signalled: its descriptor names it and nothing that reuses its pid.
struct Target {
    pid_t pid;
    UniqueFd pidfd;
    bool gone = false;
};

std::optional<Target> open_target(const Descendant& descendant) {
    UniqueFd pidfd(open_pidfd(descendant.pid));
    if (!pidfd) return std::nullopt;
    // Still the process that was listed, now that the descriptor holds it.
    const auto stat = process_stat(descendant.pid);
    if (!stat || stat->start_time != descendant.start_time || stat->ended) return std::nullopt;
    return Target{descendant.pid, std::move(pidfd)};
}

void signal_all(std::vector<Target>& targets, int signal) {
    for (Target& target : targets)
        if (!target.gone) send_signal(target.pidfd.get(), signal);
}

// Waits until every target has ended or `deadline` has passed; answers whether all ended.
bool wait_until_gone(std::vector<Target>& targets, Clock::time_point deadline) {
    for (;;) {
        std::vector<pollfd> waiting;
        for (const Target& target : targets)
            if (!target.gone) waiting.push_back({target.pidfd.get(), POLLIN, 0});
        if (waiting.empty()) return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        const int ready = ::poll(waiting.data(), waiting.size(),
                                 static_cast<int>(std::min<long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) return false;
        for (const pollfd& fd : waiting) {
            if (fd.revents == 0) continue;
            for (Target& target : targets)
                if (target.pidfd.get() == fd.fd) target.gone = true;
        }
    }
}

std::atomic<std::chrono::milliseconds::rep> terminate_grace_ms{kTerminateGrace.count()};

using Choice = std::function<bool(const Descendant&)>;

// The live processes among `descendants` that `chosen` picks, each held by its descriptor.
std::vector<Target> open_targets(const std::vector<Descendant>& descendants, const Choice& chosen) {
    std::vector<Target> targets;
    for (const Descendant& each : descendants)
        if (!each.ended && chosen(each))
            if (auto target = open_target(each)) targets.push_back(std::move(*target));
    return targets;
}

// Ends the processes below this program that `chosen` picks: SIGTERM, a short grace, SIGKILL;
// then reaps those that ended as children no run owns. `attributed` holds the runs of processes
// seen before.
void end_descendants(const Choice& chosen, Attribution& attributed) {
    for (int round = 0; round < kEndRounds; ++round) {
        std::vector<Target> targets = open_targets(list_descendants(attributed), chosen);
        if (targets.empty()) break;
        signal_all(targets, SIGTERM);
        const std::chrono::milliseconds grace{terminate_grace_ms.load()};
        if (!wait_until_gone(targets, Clock::now() + grace)) {
            signal_all(targets, SIGKILL);
            wait_until_gone(targets, Clock::now() + kKillWait);
        }
        reap_ended_children();
    }
}

// What the program's end stops: all but the programs started for the user and the runs left to
// finish, with what they started.
bool ends_with_the_program(const Descendant& each) {
    return !each.kept && !each.left_to_finish;
}

// Whether `each` is one of `run`'s processes by its mark or by the group its child leads (the
// child is not reaped before its run's end is done, so the group's number is still the run's);
// never what was started for the user.
bool in_run(const RunEnd& run, const Descendant& each) {
    return !each.kept && ((!run.mark.empty() && each.mark == run.mark) || each.group == run.pid);
}

// Whether `each` is a process that no run's end may take as its own: a child another run started,
// or one of this program's own process group (a library's child; every run leads a group of its
// own). Until it runs its program, a child being started is a copy of this program holding all of
// its descriptors, the pipes of runs ending meanwhile among them.
bool started_apart(const RunEnd& run, const Descendant& each) {
    return each.group == ::getpgrp() || (each.pid != run.pid && owned_by_a_run(each.pid));
}

// The processes of `run`: those `in_run`, and those that hold its pipes.
Choice member_of(const RunEnd& run, const std::set<std::string>& pipes) {
    return [&run, &pipes](const Descendant& each) {
        if (started_apart(run, each)) return false;
        return in_run(run, each) || (!each.kept && holds_one_of(each.pid, pipes));
    };
}

// Whether the helpers of `run` are at work: processes of the run besides its child that hold
// none of its pipes (a wrapper that runs the tool holds them as the tool does).
bool helpers_at_work(const RunEnd& run, const std::set<std::string>& pipes,
                     Attribution& attributed) {
    return std::ranges::any_of(list_descendants(attributed), [&](const Descendant& each) {
        return !each.ended && each.pid != run.pid && in_run(run, each) &&
               !holds_one_of(each.pid, pipes);
    });
}

// Lets the run's child finish the work it has begun, within its bound: waits while its helpers
// run, and a moment after the last has ended, then closes its input, which tells a tool that
// reads requests that none will come, and gives it a short grace to exit. A tool cut off in the
// middle of its work leaves that work half done (its temporary files among it).
void wind_down(RunEnd& run, const std::set<std::string>& pipes, Attribution& attributed) {
    const int child = run.child.get();
    const Clock::time_point bound = *run.finish_by;
    const Clock::time_point last_look = bound - kInputGrace;
    auto quiet_since = Clock::now();
    while (Clock::now() < last_look) {
        if (helpers_at_work(run, pipes, attributed)) {
            quiet_since = Clock::now();
        } else if (Clock::now() - quiet_since >= kSettle) {
            break;
        }
        if (ends_by(child, std::min(Clock::now() + kLookEvery, last_look))) return;
    }
    run.input = UniqueFd();
    ends_by(child, std::min(Clock::now() + kInputGrace, bound));
}

// Kills the run's child, and waits for it to end within the bound of a kill.
void kill_child(const RunEnd& run) {
    if (!run.child) {              // a kernel without process descriptors
        ::kill(run.pid, SIGKILL);  // not reaped, so the pid is still the child's
        return;
    }
    send_signal(run.child.get(), SIGKILL);
    ends_by(run.child.get(), Clock::now() + kKillWait);
}

void end_run(RunEnd& run) {
    Attribution attributed;
    const bool ends_leftovers = !run.mark.empty();
    const std::set<std::string> pipes(run.pipes.begin(), run.pipes.end());
    if (!run.exited) {
        // Listed before the kill makes them orphans: what the child started belongs to its run
        // whatever its environment.
        if (ends_leftovers) list_descendants(attributed);
        if (run.finish_by && run.child) wind_down(run, pipes, attributed);
        kill_child(run);
    }
    run.input = UniqueFd();
    run.output_ends.clear();
    if (ends_leftovers) end_descendants(member_of(run, pipes), attributed);
    release_child(run.pid);
    reap_ended_children();
}

}  // namespace

std::string pipe_name(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return {};
    return "pipe:[" + std::to_string(status.st_ino) + "]";
}

std::string new_run_mark(bool left_to_finish) {
    static std::atomic<unsigned long long> runs = 0;
    return std::to_string(::getpid()) + ":" + std::to_string(++runs) +
           (left_to_finish ? std::string(kFinishMark) : std::string());
}

std::string kept_run_mark() {
    return std::to_string(::getpid()) + ":kept";
}

void end_run_later(RunEnd run) {
    auto shared = std::make_shared<RunEnd>(std::move(run));
    auto end = [shared] { end_run(*shared); };
    if (!spawn("leftovers", end)) run_guarded("leftovers", end);
}

TerminateGraceOverride::TerminateGraceOverride(std::chrono::milliseconds grace)
    : previous_(terminate_grace_ms.exchange(grace.count())) {}

TerminateGraceOverride::~TerminateGraceOverride() {
    terminate_grace_ms = previous_;
}

void end_all_descendants() {
    begin_program_end();
    Attribution attributed;
    end_descendants(ends_with_the_program, attributed);
    reap_ended_children();
}

void kill_all_descendants() {
    begin_program_end();
    // Twice: a child that a process started just before its kill is listed the second time
    // (a process that has been sent SIGKILL starts none).
    Attribution attributed;
    for (int round = 0; round < 2; ++round) {
        std::vector<Target> targets =
            open_targets(list_descendants(attributed), ends_with_the_program);
        signal_all(targets, SIGKILL);
    }
}

}  // namespace gw
