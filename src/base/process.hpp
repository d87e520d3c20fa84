#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/unique_fd.hpp"

namespace gw {

// Where one of a child's standard streams goes.
enum class ChildStream { null_device, pipe };

// How to start one child process. The program is a path and the arguments reach it as they are:
// nothing is ever searched on PATH or handed to a shell.
struct ChildCommand {
    std::string program;
    std::vector<std::string> args;
    // The child's variables: the program's own environment with `env` on top, or `env` alone
    // when `clear_env` is set.
    bool clear_env = false;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> working_dir;
    ChildStream stdin_stream = ChildStream::null_device;
    ChildStream stdout_stream = ChildStream::pipe;
    ChildStream stderr_stream = ChildStream::pipe;
    // The child starts a program for the user (a browser for a link, a terminal for a sign-in):
    // it and whatever it starts are theirs, and stay when the run has ended and when this
    // program exits. It starts in a session of its own, so that neither a Ctrl-C nor the hang-up
    // of the shell this program was started from reaches it. Everything else a run starts,
    // however it detaches, ends with the run.
    bool for_user = false;
    // The run is one the user asked for to have its effect (a tool's start): when this program
    // ends first, it is left to finish, and it ends, with all it started, once this long has
    // passed since its start. It runs under the finish runner to that end (finish_runner.hpp);
    // in an executable that has none it is ended with this program as any run is.
    std::optional<std::chrono::seconds> left_to_finish_within;

    // Sets a variable for the child, replacing an earlier setting of the same name.
    void set_env(std::string name, std::string value);
};

// How a child ended: its exit code when it exited, else the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    int signal = 0;
};

// A running child. It leads a process group of its own (a child started for the user, a session
// of its own), so that a signal it sends to its group (kill(0, ...)) reaches no process but
// those of its run. Owns its pipes and is always reaped: destroying a child that has not ended
// kills it on a thread of its own, so no child outlives an abandoned run and the run goes on at
// once. There, too, whatever the run started is ended (in its group, in a session of its own,
// with a cleared environment, holding its pipes): SIGTERM, a short grace, SIGKILL. Only then is
// the child reaped: until then its pid, and the number of its group, are its run's, and no
// signal of the run reaches a process that took either.
class ChildProcess {
  public:
    // Starts `command`; on failure answers nothing and sets `error` to the system's error number,
    // also for a run left to finish whose runner could not start the program.
    static std::optional<ChildProcess> start(const ChildCommand& command, int& error);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // Writes all of `bytes` to the child's standard input; answers 0 or the error number (a
    // child that closed its input gives EPIPE, never a SIGPIPE for this process).
    int write_stdin(std::string_view bytes);

    // One line of standard output without its line feed (and a carriage return before it);
    // nothing when output ended, could not be read, or `deadline` passed first (`timed_out`).
    std::optional<std::string> read_line(Instant deadline, bool& timed_out);

    enum class Output { standard, error };
    using OutputSink = std::function<void(Output, std::string_view)>;
    enum class DrainEnd { finished, timed_out, failed };
    // Hands standard output and error to `sink` as they come, until the child has exited; then
    // what the pipes hold at that moment, and no more: a process the child left behind may hold
    // them open for ever, and the child's own exit ends the run. Stops at `deadline` (timed_out)
    // or when reading or waiting fails (failed). Once finished, `wait_exit` answers the status.
    DrainEnd pump(Instant deadline, const OutputSink& sink);

    // What `drain` collected: at most `cap` bytes of each stream and how the child ended.
    struct Drained {
        std::string out;
        std::string err;
        ExitStatus status;
    };
    // Which of its bytes `drain` keeps of a stream that holds more than its cap.
    enum class Keep { first, last };
    // `pump`, keeping the first `cap` bytes of standard output, and the first or the last `cap`
    // bytes of standard error as `error_bytes` says, and reading on past them so a flooding
    // child never blocks.
    DrainEnd drain(std::size_t cap, Instant deadline, Drained& result,
                   Keep error_bytes = Keep::first);

    // Hands the read end of the standard error pipe to the caller, who may read it on another
    // thread while this object talks on standard input and output; empty when standard error
    // is not a pipe or was handed over before. `drain` no longer reads it.
    UniqueFd take_stderr();

    // Waits until the child has exited; its status, or nothing when `deadline` passed first (or
    // the wait failed). Answers the status again once it has exited.
    std::optional<ExitStatus> wait_exit(Instant deadline);

    // Sends `signal` to the child itself, while it has not ended.
    void signal_child(int signal);
    // Sends `signal` to the process group that the child leads, which also reaches what it
    // started and left in the group after it ended itself.
    void signal_group(int signal);

    // Kills the child itself (SIGKILL) and waits for it to end, unless it has ended; a child that
    // the kill cannot end within a short bound is reaped whenever it goes.
    void kill_and_wait();

    // Lets the child, when it still runs as this object is done with it (a tool that answers
    // requests on its input), finish the work it has begun until `deadline`: its end then waits
    // while the child's helpers run, closes its input and gives it a short grace to exit by
    // itself, and kills it only after that, by `deadline`. Without it, the end kills it at once.
    void let_finish_by(Instant deadline) { finish_by_ = deadline; }

  private:
    struct Launch;
    ChildProcess() = default;
    static std::optional<ChildProcess> spawn(const ChildCommand& command, const Launch& launch,
                                             int& error);
    static std::optional<ChildProcess> start_to_finish(const ChildCommand& command, int& error,
                                                       bool& runner_started);
    std::optional<ExitStatus> check_exit();
    bool take_held_output(const OutputSink& sink);

    pid_t pid_ = -1;
    std::string run_mark_;  // what the child and all it starts carry; see descendants.hpp
    bool for_user_ = false;
    int pidfd_ = -1;
    int stdin_fd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::vector<std::string> pipes_;  // the names of its pipes, which what it started may hold
    bool exited_ = false;
    ExitStatus status_;
    std::optional<Instant> finish_by_;
    std::string line_buffer_;
    bool dropping_line_ = false;  // inside an output line that grew past the line limit
};

// Makes this program the reaper of everything its children start, so that what they leave
// behind, even in a session of its own, stays within reach, and reaps what ends among it from
// then on. Call at start; answers nothing, or what failed and what follows from it.
std::optional<std::string> adopt_descendants();

// Ends every process this program started that still runs, and everything those started,
// except the programs started for the user and the runs left to finish: SIGTERM, a short grace,
// SIGKILL; then reaps those that no run owns (a run's own child is reaped once its run has done
// with it). For the program's end: no child starts from then on (a start fails with ECANCELED).
void end_child_processes();
// Kills the same processes at once (SIGKILL, no grace) and waits for none of them to go, for an
// end that cannot wait. No child starts from then on.
void kill_child_processes();
// Whether the program's end has begun (either of the two above): no child starts any more, and
// those still running are being ended.
bool program_end_begun();

}  // namespace gw
