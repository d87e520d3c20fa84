#include "base/descendants.hpp"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/files.hpp"
#include "base/task.hpp"
#include "base/unique_fd.hpp"

namespace gw {

namespace {

using Clock = std::chrono::steady_clock;

// What ends the mark of a run left to finish.
constexpr std::string_view kFinishMark = ":finish";
// How long a process asked to terminate has before it is killed, unless set otherwise.
constexpr std::chrono::milliseconds kTerminateGrace{300};
// Rounds of ending: what a dying process starts meanwhile is met by the next one.
constexpr int kEndRounds = 4;

// A process told apart from a later one that reuses its pid.
using ProcessKey = std::pair<pid_t, unsigned long long>;

// One process below this program, as /proc shows it.
struct Descendant {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    unsigned long long start_time = 0;
    bool zombie = false;
    // The run it belongs to: its own run mark, else the run it was seen in before, else the run
    // of the process above it (one that cleared its environment still belongs to the run that
    // started it); empty when none.
    std::string mark;
    bool kept = false;  // it, or a process above it, was started for the user
    // It, or a process above it, belongs to a run left to finish when the program ends first.
    bool left_to_finish = false;

    ProcessKey key() const { return {pid, start_time}; }
};

template <typename Number>
bool number_in(std::string_view text, Number& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

// The state, parent, process group and start time of a process from /proc/<pid>/stat.
struct ProcessStat {
    pid_t parent = 0;
    pid_t group = 0;
    unsigned long long start_time = 0;
    bool zombie = false;
};

std::optional<ProcessStat> process_stat(pid_t pid) {
    const auto text = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    // The name in parentheses may hold anything, blanks and parentheses included.
    const auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::vector<std::string_view> fields;
    std::string_view rest = std::string_view(*text).substr(close + 1);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        rest.remove_prefix(start);
        const auto end = rest.find(' ');
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // Field 3 is the state, 4 the parent, 5 the group, 22 the start time: 0, 1, 2 and 19 after
    // the name.
    if (fields.size() < 20) return std::nullopt;
    ProcessStat stat;
    stat.zombie = fields[0] == "Z" || fields[0] == "X";
    if (!number_in(fields[1], stat.parent) || !number_in(fields[2], stat.group) ||
        !number_in(fields[19], stat.start_time))
        return std::nullopt;
    return stat;
}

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

std::vector<pid_t> all_pids() {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        pid_t pid = 0;
        if (number_in(entry->d_name, pid) && pid > 0) pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

// The runs that processes were seen to belong to, so that one whose parent has ended, and that
// carries no mark of its own, still counts as its run's.
using Attribution = std::map<ProcessKey, std::string>;

std::string run_of(const Descendant& process, const Attribution& attributed,
                   const std::string& parent_run) {
    if (!process.zombie)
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
                                                       .zombie = stat->zombie,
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

// The kernel's process descriptors, called directly: the C library's header of them does not
// declare them for C++ in every version.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void send_signal(int pidfd, int signal) {
    ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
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
    if (!stat || stat->start_time != descendant.start_time || stat->zombie) return std::nullopt;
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

// What the program knows of its descendants: the children it started and has not reaped yet,
// and the orphans that came to it, which it reaps when they end.
struct Known {
    std::mutex mutex;
    std::set<pid_t> started;
    std::set<ProcessKey> below_others;  // seen with a parent other than this program
    std::set<pid_t> adopted;            // orphans of this program's runs, reaped when they end
    bool ending = false;                // the program's end has begun: no child starts
};

// Never destroyed: the worker that ends leftovers may still be at work when the process exits.
Known& known() {
    static auto* state = new Known;
    return *state;
}

std::atomic<std::chrono::milliseconds::rep> terminate_grace_ms{kTerminateGrace.count()};

// Reaps the targets that ended as children of this program and came to it as orphans (their
// parent ended first); the others are their own parents' to reap, the children this program
// started those of their owners, who alone wait for them and signal them.
void reap(const std::vector<Target>& targets) {
    Known& state = known();
    const std::lock_guard hold(state.mutex);
    for (const Target& target : targets) {
        if (state.started.contains(target.pid)) continue;
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(target.pidfd.get()), &info, WEXITED | WNOHANG);
        if (info.si_pid == target.pid) state.adopted.erase(target.pid);
    }
}

// Notes the orphans among `descendants` and reaps those that have ended. A child of this
// program that it did not start and that never stood below another process may be a library's
// (the web views' processes), which reaps its own.
void reap_orphans(const std::vector<Descendant>& descendants) {
    Known& state = known();
    const std::lock_guard hold(state.mutex);
    const pid_t self = ::getpid();
    std::set<ProcessKey> below_others;
    for (const Descendant& each : descendants) {
        if (each.parent != self) {
            below_others.insert(each.key());
            continue;
        }
        const bool orphan = !each.mark.empty() || state.below_others.contains(each.key());
        if (orphan && !state.started.contains(each.pid)) state.adopted.insert(each.pid);
    }
    state.below_others = std::move(below_others);
    for (auto it = state.adopted.begin(); it != state.adopted.end();) {
        const pid_t done = ::waitpid(*it, nullptr, WNOHANG);
        it = done == 0 ? std::next(it) : state.adopted.erase(it);
    }
}

using Choice = std::function<bool(const Descendant&)>;

// The live processes among `descendants` that `chosen` picks, each held by its descriptor.
std::vector<Target> open_targets(const std::vector<Descendant>& descendants, const Choice& chosen) {
    std::vector<Target> targets;
    for (const Descendant& each : descendants)
        if (!each.zombie && chosen(each))
            if (auto target = open_target(each)) targets.push_back(std::move(*target));
    return targets;
}

// Ends the processes below this program that `chosen` picks: SIGTERM, a short grace, SIGKILL;
// then reaps the orphans among them. `attributed` holds the runs of processes seen before.
void end_descendants(const Choice& chosen, Attribution& attributed) {
    for (int round = 0; round < kEndRounds; ++round) {
        const std::vector<Descendant> descendants = list_descendants(attributed);
        reap_orphans(descendants);
        std::vector<Target> targets = open_targets(descendants, chosen);
        if (targets.empty()) return;
        signal_all(targets, SIGTERM);
        const std::chrono::milliseconds grace{terminate_grace_ms.load()};
        if (!wait_until_gone(targets, Clock::now() + grace)) {
            signal_all(targets, SIGKILL);
            wait_until_gone(targets, Clock::now() + kKillWait);
        }
        reap(targets);
    }
}

// Taken with the lock of every start: a child started before is listed after this, and none
// starts after.
void begin_program_end() {
    const std::lock_guard hold(known().mutex);
    known().ending = true;
}

// What the program's end stops: all but the programs started for the user and the runs left to
// finish, with what those started.
bool ends_with_the_program(const Descendant& each) {
    return !each.kept && !each.left_to_finish;
}

// Leaves `child`, a child of this program that its owner has done with, to be reaped with the
// orphans whenever it goes.
void leave_to_reap(pid_t child) {
    const std::lock_guard hold(known().mutex);
    known().started.erase(child);
    known().adopted.insert(child);
}

// Kills the run's child and reaps it, when it ends within the bound of a kill.
void kill_child(RunEnd& run) {
    if (!run.child) {              // a kernel without process descriptors
        ::kill(run.pid, SIGKILL);  // not reaped, so the pid is still the child's
        leave_to_reap(run.pid);
        return;
    }
    std::vector<Target> child;
    child.push_back(Target{run.pid, std::move(run.child)});
    signal_all(child, SIGKILL);
    wait_until_gone(child, Clock::now() + kKillWait);
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(child.front().pidfd.get()), &info, WEXITED | WNOHANG);
    if (info.si_pid == run.pid) {
        note_reaped(run.pid);
    } else {
        leave_to_reap(run.pid);
    }
}

void end_run(RunEnd& run) {
    Attribution attributed;
    const bool ends_leftovers = !run.mark.empty();
    if (!run.reaped) {
        // Listed before the kill makes them orphans: what the child started belongs to its run
        // whatever its environment.
        if (ends_leftovers) list_descendants(attributed);
        kill_child(run);
    }
    run.open_ends.clear();
    const std::set<std::string> pipes(run.pipes.begin(), run.pipes.end());
    if (!ends_leftovers) return;
    const pid_t group = run.leads_group ? run.pid : 0;
    end_descendants(
        [&](const Descendant& each) {
            if (each.kept) return false;
            return each.mark == run.mark || (group > 0 && each.group == group) ||
                   holds_one_of(each.pid, pipes);
        },
        attributed);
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

pid_t start_noted(const std::function<pid_t()>& start) {
    const std::lock_guard hold(known().mutex);
    if (known().ending) return -1;
    const pid_t pid = start();
    if (pid > 0) known().started.insert(pid);
    return pid;
}

void note_reaped(pid_t pid) {
    const std::lock_guard hold(known().mutex);
    known().started.erase(pid);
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
}

bool ending_all_descendants() {
    const std::lock_guard hold(known().mutex);
    return known().ending;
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
