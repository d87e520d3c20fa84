#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace gw {

// The processes below this program, for the child-process module (process.cpp), which alone
// starts and stops them. Every child carries a run mark in its environment, which whatever it
// starts inherits, even a process in a session of its own; this program is the reaper of its
// descendants, so what a child leaves behind stays below it, and by its mark is ended with the
// run that started it. A process that carries no mark (it was started with a cleared
// environment) belongs to the run of the process above it. A program started for the user carries
// the kept mark: it and what it starts are the user's, and are left running. A run left to finish
// carries a mark of its own that says so: at the program's end it is left running, bounded by its
// own limit.

inline constexpr const char* kRunMarkVariable = "GAUGEWATCH_RUN";

// A mark of its own for each run: "<this program's pid>:<n>", followed by ":finish" for a run left
// to finish when the program ends first.
std::string new_run_mark(bool left_to_finish);
// The mark of programs started for the user: "<this program's pid>:kept".
std::string kept_run_mark();

// Runs `start`, which starts one child and answers its pid (0 when none started), and notes the
// child as started until `note_reaped`: no look at the descendants falls in between, so none
// takes a child this program started for an orphan to reap. Once the program's end has begun
// (`end_all_descendants`), runs nothing and answers -1: no child starts that the end would miss.
pid_t start_noted(const std::function<pid_t()>& start);
void note_reaped(pid_t pid);

// On a worker of its own: kills and reaps `stopped_child` (a child already sent SIGSTOP, so that
// what it started stays below it until it is seen there; 0 for none), then ends whatever the run
// marked `mark` left running below this program (an empty mark: nothing). The run itself goes on
// at once, whatever is left to end.
void end_run_later(pid_t stopped_child, std::string mark);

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
// finish (with what they started), and reaps them. No child starts from then on.
void end_all_descendants();
// Sends SIGKILL to the same processes, without a grace and without waiting for them to go.
void kill_all_descendants();
// Whether one of the two has begun: the program is ending.
bool ending_all_descendants();

}  // namespace gw
