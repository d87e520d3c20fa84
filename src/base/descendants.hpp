#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/unique_fd.hpp"

namespace gw {

// The processes below this program, for the child-process module (process.cpp), which alone
// starts and stops them. Every child carries a run mark in its environment, which whatever it
// starts inherits, even a process in a session of its own; this program is the reaper of its
// descendants, so what a child leaves behind stays below it, and is ended with the run that
// started it. A process belongs to a run when it carries the run's mark, when it stands (or stood)
// below one of the run's processes, when it is in the group the run's child leads, or when it
// holds one of the run's pipes: a process that cleared its environment and left the child's
// session still holds the output it was handed. A program started for the user carries the kept
// mark: it and what it starts are the user's, and are left running. A run left to finish carries
// a mark of its own that says so: at the program's end it is left running, bounded by its own
// limit.

inline constexpr const char* kRunMarkVariable = "GAUGEWATCH_RUN";

// A mark of its own for each run: "<this program's pid>:<n>", followed by ":finish" for a run left
// to finish when the program ends first.
std::string new_run_mark(bool left_to_finish);
// The mark of programs started for the user: "<this program's pid>:kept".
std::string kept_run_mark();

// How long a killed process may take to be gone (one held in the kernel takes longer).
inline constexpr std::chrono::milliseconds kKillWait{2000};

// What is left of a run once its owner is done with it.
struct RunEnd {
    pid_t pid = 0;        // the run's child, not reaped yet
    UniqueFd child;       // its process descriptor
    bool exited = false;  // it has ended
    // The run's mark; empty when what the child started is not the run's to end (it was started
    // for the user).
    std::string mark;
    std::vector<std::string> pipes;  // the names of the child's pipes (`pipe_name`)
    // This program's end of the child's standard input, while open: closing it tells a tool that
    // reads requests that none will come.
    UniqueFd input;
    // This program's ends of its output pipes still open, closed once the child has ended: until
    // then it cannot end by itself on a write and leave what it started to this program.
    std::vector<UniqueFd> output_ends;
    // Until when the child may finish the work it has begun before it is killed (see
    // `ChildProcess::let_finish_by`); none: it is killed at once.
    std::optional<Instant> finish_by;
};

// The name the kernel gives the pipe that `fd` is an end of, as a process's descriptors in /proc
// link to it ("pipe:[<inode>]"); empty when it is no pipe.
std::string pipe_name(int fd);

// On a thread of its own, so that no run waits for another's end: lets the child finish within its
// bound when it may, kills it when it still runs, ends whatever the run left running below this
// program, and only then lets the child be reaped, so that until then its group's number is the
// run's. Every wait has a bound: a process that a kill cannot end at once (one held in the kernel)
// is reaped whenever it goes. The caller goes on at once.
void end_run_later(RunEnd run);

// How long a process that is being ended has between SIGTERM and SIGKILL: 300 ms, or another
// grace while an override lives (a test's leftover that must outlive its SIGTERM).
class TerminateGraceOverride {
  public:
    explicit TerminateGraceOverride(std::chrono::milliseconds grace);
    TerminateGraceOverride(const TerminateGraceOverride&) = delete;
    TerminateGraceOverride& operator=(const TerminateGraceOverride&) = delete;
    ~TerminateGraceOverride();

  private:
    std::chrono::milliseconds::rep previous_;
};

// Ends every process below this program, except those started for the user and the runs left to
// finish (with what they started), and reaps those that no run owns. No child starts from then
// on.
void end_all_descendants();
// Sends SIGKILL to the same processes, without a grace and without waiting for them to go.
void kill_all_descendants();

}  // namespace gw
