#include "base/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/child_reaper.hpp"
#include "base/descendants.hpp"
#include "base/files.hpp"
#include "base/finish_runner.hpp"
#include "base/process_table.hpp"

extern char** environ;

namespace gw {

namespace {

// A line longer than this is dropped whole: a child that floods output without line feeds
// cannot make the reader hold it all.
constexpr std::size_t kMaxLineBytes = 4 * 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// How often the exit is checked when the kernel gives no process descriptor to wait on.
constexpr int kExitPollMs = 20;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Milliseconds left until `deadline`, for poll(); 0 once it has passed.
int poll_timeout(Instant deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

// The child's environment, its run mark first (see descendants.hpp): the one it carries, in
// place of any this program inherited.
std::vector<std::string> child_environment(const ChildCommand& command,
                                           const std::string& run_mark) {
    ChildCommand merged;
    merged.env.emplace_back(kRunMarkVariable, run_mark);
    if (!command.clear_env) {
        for (char** entry = environ; entry && *entry; ++entry) {
            const std::string_view text(*entry);
            const auto eq = text.find('=');
            if (eq == std::string_view::npos || eq == 0) continue;
            const std::string_view name = text.substr(0, eq);
            if (name == kRunMarkVariable) continue;
            merged.env.emplace_back(std::string(name), std::string(text.substr(eq + 1)));
        }
    }
    for (const auto& [name, value] : command.env)
        merged.set_env(name, value);
    std::vector<std::string> entries;
    entries.reserve(merged.env.size());
    for (const auto& [name, value] : merged.env)
        entries.push_back(name + "=" + value);
    return entries;
}

// The program and its arguments, the program first.
std::vector<std::string> argv_of(const ChildCommand& command) {
    std::vector<std::string> argv{command.program};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    return argv;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The parent's and the child's ends of one standard stream.
struct StreamEnds {
    int parent = -1;
    int child = -1;
};

// Makes a pipe for a piped stream; `child_reads` tells which end the child gets.
int open_stream(ChildStream stream, bool child_reads, StreamEnds& ends) {
    if (stream != ChildStream::pipe) return 0;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
    ends.parent = child_reads ? fds[1] : fds[0];
    ends.child = child_reads ? fds[0] : fds[1];
    return 0;
}

void route_stream(posix_spawn_file_actions_t& actions, ChildStream stream, const StreamEnds& ends,
                  int target, int null_flags) {
    if (stream == ChildStream::pipe) {
        posix_spawn_file_actions_adddup2(&actions, ends.child, target);
    } else {
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", null_flags, 0);
    }
}

// The child starts with no blocked signals and default handlers, whatever this process set.
void reset_signals(posix_spawnattr_t& attr, short& flags) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGALRM, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    flags |= POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
}

// Writes with SIGPIPE blocked for this thread, consuming a SIGPIPE that the write raised, so a
// child that went away gives EPIPE instead of ending the program.
int write_without_sigpipe(int fd, std::string_view bytes) {
    sigset_t pipe_only, saved;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
    const int error = write_to_fd(fd, bytes);
    if (error == EPIPE) {
        const timespec no_wait{0, 0};
        sigtimedwait(&pipe_only, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    return error;
}

}  // namespace

void ChildCommand::set_env(std::string name, std::string value) {
    for (auto& entry : env) {
        if (entry.first == name) {
            entry.second = std::move(value);
            return;
        }
    }
    env.emplace_back(std::move(name), std::move(value));
}

// What is executed for a command: the program itself, or the finish runner that runs it.
struct ChildProcess::Launch {
    std::string executable;
    std::vector<std::string> argv;
    // The write end of the pipe on which the finish runner reports whether the program started;
    // -1 when the program runs itself.
    int report_fd = -1;

    bool left_to_finish() const { return report_fd >= 0; }
};

std::optional<ChildProcess> ChildProcess::start(const ChildCommand& command, int& error) {
    if (command.left_to_finish_within && finish_runner_available()) {
        bool runner_started = false;
        auto run = start_to_finish(command, error, runner_started);
        // Once the runner runs, its answer is the program's; without it, the run is an ordinary
        // one.
        if (run || runner_started) return run;
    }
    return spawn(command, {command.program, argv_of(command)}, error);
}

std::optional<ChildProcess> ChildProcess::start_to_finish(const ChildCommand& command, int& error,
                                                          bool& runner_started) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return std::nullopt;
    FinishRunnerLaunch runner =
        finish_runner_launch(*command.left_to_finish_within, command.program, command.args);
    const Launch launch{std::move(runner.executable), std::move(runner.argv), report[1]};
    auto run = spawn(command, launch, error);
    ::close(report[1]);
    runner_started = run.has_value();
    if (run) error = read_finish_report(report[0]);
    ::close(report[0]);
    if (!run || error == 0) return run;
    run->wait_exit(Instant::max());  // the runner ends once it has reported
    return std::nullopt;
}

std::optional<ChildProcess> ChildProcess::spawn(const ChildCommand& command, const Launch& launch,
                                                int& error) {
    StreamEnds in, out, err;
    auto close_all = [&] {
        for (StreamEnds* ends : {&in, &out, &err}) {
            close_fd(ends->parent);
            close_fd(ends->child);
        }
    };
    error = open_stream(command.stdin_stream, true, in);
    if (error == 0) error = open_stream(command.stdout_stream, false, out);
    if (error == 0) error = open_stream(command.stderr_stream, false, err);
    if (error != 0) {
        close_all();
        return std::nullopt;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    route_stream(actions, command.stdin_stream, in, STDIN_FILENO, O_RDONLY);
    route_stream(actions, command.stdout_stream, out, STDOUT_FILENO, O_WRONLY);
    route_stream(actions, command.stderr_stream, err, STDERR_FILENO, O_WRONLY);
    if (launch.report_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, launch.report_fd, kFinishReportFd);
    // Nothing else this process holds reaches the child, also what a library opened without
    // closing it on exec.
    posix_spawn_file_actions_addclosefrom_np(
        &actions, launch.left_to_finish() ? kFinishReportFd + 1 : STDERR_FILENO + 1);
    if (command.working_dir)
        posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    short flags = 0;
    reset_signals(attr, flags);
    if (command.for_user) {
        flags |= POSIX_SPAWN_SETSID;
    } else {
        posix_spawnattr_setpgroup(&attr, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attr, flags);

    std::vector<std::string> argv_texts = launch.argv;
    const std::string run_mark =
        command.for_user ? kept_run_mark() : new_run_mark(launch.left_to_finish());
    std::vector<std::string> env_texts = child_environment(command, run_mark);
    std::vector<char*> argv = pointers_to(argv_texts);
    std::vector<char*> envp = pointers_to(env_texts);

    const pid_t pid = start_noted([&] {
        pid_t started = 0;
        error = posix_spawn(&started, launch.executable.c_str(), &actions, &attr, argv.data(),
                            envp.data());
        return error == 0 ? started : 0;
    });
    if (pid < 0) error = ECANCELED;  // the program is ending
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (StreamEnds* ends : {&in, &out, &err})
        close_fd(ends->child);
    if (error != 0) {
        close_all();
        return std::nullopt;
    }

    ChildProcess child;
    child.pid_ = pid;
    child.run_mark_ = run_mark;
    child.for_user_ = command.for_user;
    child.pidfd_ = open_pidfd(pid);
    child.stdin_fd_ = in.parent;
    child.stdout_fd_ = out.parent;
    child.stderr_fd_ = err.parent;
    for (const int fd : {in.parent, out.parent, err.parent})
        if (fd >= 0) child.pipes_.push_back(pipe_name(fd));
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      run_mark_(std::move(other.run_mark_)),
      for_user_(other.for_user_),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      pipes_(std::move(other.pipes_)),
      exited_(std::exchange(other.exited_, true)),
      status_(other.status_),
      finish_by_(other.finish_by_),
      line_buffer_(std::move(other.line_buffer_)),
      dropping_line_(other.dropping_line_) {}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) return;
    // The end, with the child's kill when it still runs, comes on a thread of its own: a run
    // never waits for a child it has done with. The output pipes stay open until the child has
    // ended, so that it cannot end by itself on a write and leave what it started to this
    // program.
    RunEnd run{.pid = pid_,
               .child = UniqueFd(std::exchange(pidfd_, -1)),
               .exited = exited_,
               .mark = for_user_ ? std::string() : std::move(run_mark_),
               .pipes = std::move(pipes_),
               .input = UniqueFd(std::exchange(stdin_fd_, -1)),
               .output_ends = {},
               .finish_by = finish_by_};
    for (int* fd : {&stdout_fd_, &stderr_fd_})
        if (*fd >= 0) run.output_ends.emplace_back(std::exchange(*fd, -1));
    end_run_later(std::move(run));
}

void ChildProcess::kill_and_wait() {
    if (exited_ || pid_ <= 0) return;
    signal_child(SIGKILL);
    // A child held in the kernel takes longer: it is then reaped whenever it goes.
    wait_exit(std::chrono::steady_clock::now() + kKillWait);
}

std::optional<ExitStatus> ChildProcess::check_exit() {
    // Through the process descriptor when there is one: that looks at this child and no other.
    // The child is left as it ended, not reaped, until its run's end lets go of it.
    const idtype_t kind = pidfd_ >= 0 ? P_PIDFD : P_PID;
    const id_t id = pidfd_ >= 0 ? static_cast<id_t>(pidfd_) : static_cast<id_t>(pid_);
    siginfo_t info{};
    int done;
    do {
        done = ::waitid(kind, id, &info, WEXITED | WNOHANG | WNOWAIT);
    } while (done < 0 && errno == EINTR);
    if (done != 0 || info.si_pid != pid_) return std::nullopt;
    exited_ = true;
    status_ = info.si_code == CLD_EXITED ? ExitStatus{info.si_status, 0}
                                         : ExitStatus{std::nullopt, info.si_status};
    return status_;
}

UniqueFd ChildProcess::take_stderr() {
    return UniqueFd(std::exchange(stderr_fd_, -1));
}

std::optional<ExitStatus> ChildProcess::wait_exit(Instant deadline) {
    for (;;) {
        if (exited_) return status_;
        if (pid_ <= 0) return std::nullopt;
        if (auto status = check_exit()) return status;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Without a process descriptor the exit is looked for every few milliseconds.
        pollfd fd{pidfd_, POLLIN, 0};
        const int timeout =
            pidfd_ >= 0 ? poll_timeout(deadline) : std::min(poll_timeout(deadline), kExitPollMs);
        if (::poll(&fd, 1, timeout) < 0 && errno != EINTR) return std::nullopt;
    }
}

void ChildProcess::signal_child(int signal) {
    if (exited_ || pid_ <= 0) return;
    if (pidfd_ >= 0) {
        send_signal(pidfd_, signal);
    } else {
        ::kill(pid_, signal);
    }
}

void ChildProcess::signal_group(int signal) {
    // Not reaped while this object lives, the child holds its group's number: no other group can
    // have it.
    if (pid_ > 0 && !for_user_) ::kill(-pid_, signal);
}

int ChildProcess::write_stdin(std::string_view bytes) {
    if (stdin_fd_ < 0) return EBADF;
    return write_without_sigpipe(stdin_fd_, bytes);
}

std::optional<std::string> ChildProcess::read_line(Instant deadline, bool& timed_out) {
    timed_out = false;
    char chunk[kReadChunk];
    for (;;) {
        if (const auto feed = line_buffer_.find('\n'); feed != std::string::npos) {
            std::string line = line_buffer_.substr(0, feed);
            line_buffer_.erase(0, feed + 1);
            if (std::exchange(dropping_line_, false)) continue;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (line_buffer_.size() > kMaxLineBytes) {
            line_buffer_.clear();
            dropping_line_ = true;
        }
        if (stdout_fd_ < 0) return std::nullopt;
        pollfd fd{stdout_fd_, POLLIN, 0};
        const int ready = ::poll(&fd, 1, poll_timeout(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return std::nullopt;
        if (ready == 0) {
            if (std::chrono::steady_clock::now() < deadline) continue;
            timed_out = true;
            return std::nullopt;
        }
        const ssize_t got = ::read(stdout_fd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            close_fd(stdout_fd_);
            if (line_buffer_.empty() || dropping_line_) return std::nullopt;
            return std::exchange(line_buffer_, {});  // a last line without its line feed
        }
        line_buffer_.append(chunk, static_cast<std::size_t>(got));
    }
}

ChildProcess::DrainEnd ChildProcess::pump(Instant deadline, const OutputSink& sink) {
    char chunk[kReadChunk];
    auto read_from = [&](int& fd, Output which) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) return errno == EINTR || errno == EAGAIN;
        if (got == 0) {
            close_fd(fd);
        } else {
            sink(which, std::string_view(chunk, static_cast<std::size_t>(got)));
        }
        return true;
    };
    while (!exited_) {
        if (std::chrono::steady_clock::now() >= deadline) return DrainEnd::timed_out;
        pollfd fds[3] = {{stdout_fd_, POLLIN, 0}, {stderr_fd_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
        // Without a process descriptor the exit is looked for every few milliseconds.
        const int timeout =
            pidfd_ >= 0 ? poll_timeout(deadline) : std::min(poll_timeout(deadline), kExitPollMs);
        const int ready = ::poll(fds, 3, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return DrainEnd::failed;
        if (fds[0].revents != 0 && !read_from(stdout_fd_, Output::standard))
            return DrainEnd::failed;
        if (fds[1].revents != 0 && !read_from(stderr_fd_, Output::error)) return DrainEnd::failed;
        if (fds[2].revents != 0 || pidfd_ < 0) {
            // Signalled as ended, yet not this program's to wait for: the wait has failed.
            if (!check_exit() && pidfd_ >= 0) return DrainEnd::failed;
        }
    }
    return take_held_output(sink) ? DrainEnd::finished : DrainEnd::failed;
}

bool ChildProcess::take_held_output(const OutputSink& sink) {
    char chunk[kReadChunk];
    for (auto [fd, which] :
         {std::pair{&stdout_fd_, Output::standard}, std::pair{&stderr_fd_, Output::error}}) {
        if (*fd < 0) continue;
        int held = 0;
        if (::ioctl(*fd, FIONREAD, &held) != 0) return false;
        while (held > 0) {
            const ssize_t got =
                ::read(*fd, chunk, std::min(sizeof chunk, static_cast<std::size_t>(held)));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) break;
            sink(which, std::string_view(chunk, static_cast<std::size_t>(got)));
            held -= static_cast<int>(got);
        }
        close_fd(*fd);
    }
    return true;
}

ChildProcess::DrainEnd ChildProcess::drain(std::size_t cap, Instant deadline, Drained& result,
                                           Keep error_bytes) {
    const DrainEnd end = pump(deadline, [&](Output which, std::string_view bytes) {
        std::string& kept = which == Output::standard ? result.out : result.err;
        if (which == Output::standard || error_bytes == Keep::first) {
            kept.append(bytes.substr(0, cap - std::min(cap, kept.size())));
            return;
        }
        kept.append(bytes);
        // Cut once it holds twice the cap, so that the bytes kept are not moved for every read.
        if (kept.size() > 2 * cap) kept.erase(0, kept.size() - cap);
    });
    if (result.err.size() > cap) result.err.erase(0, result.err.size() - cap);
    if (end == DrainEnd::finished) result.status = status_;
    return end;
}

std::optional<std::string> adopt_descendants() {
    const int adopt_error = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 ? 0 : errno;
    const bool reaping = start_reaping();
    if (adopt_error != 0)
        return "could not become the reaper of its descendants (" + os_error_text(adopt_error) +
               "): what its children leave running escapes the end of their runs";
    if (!reaping)
        return "could not start reaping its descendants (" + os_error_text(EAGAIN) +
               "): those that end stay until it quits";
    return std::nullopt;
}

void end_child_processes() {
    end_all_descendants();
}

void kill_child_processes() {
    kill_all_descendants();
}

bool program_end_begun() {
    return program_ending();
}

}  // namespace gw
