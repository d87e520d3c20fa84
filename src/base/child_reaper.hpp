#pragma once

#include <sys/types.h>

#include <functional>

namespace gw {

// Who reaps which child of this program, for the child-process module (process.cpp). The
// program is the reaper of its descendants: what a run leaves behind comes to it when the process
// above it ends, running or already ended. A child that a run started gives its exit status to
// the run that owns it, and is reaped only once the run lets go of it, so that its pid, and the
// number of the group it leads, stay the run's meanwhile. Every other child is reaped here soon
// after it has ended, whatever state it came in, except one in this program's own process group:
// every run leads a group of its own, so that is a library's child (the web views' processes),
// which its library waits for.

// Runs `start`, which starts one child and answers its pid (0 when none started), and notes the
// child as its run's until `release_child`: no reaping falls in between, so none takes the child
// from its run. Once the program's end has begun (`begin_program_end`), runs nothing and answers
// -1: no child starts that the end would miss.
pid_t start_noted(const std::function<pid_t()>& start);
// The run that started `pid` lets go of it: it is reaped here once it has ended.
void release_child(pid_t pid);
// Whether `pid` is a child that a run started and has not let go of yet. A child being started
// meanwhile is noted first: until then this waits.
bool owned_by_a_run(pid_t pid);

// Reaps the children that have ended and that neither a run nor a library waits for.
void reap_ended_children();
// Reaps them from now on, every second, on a thread of its own; answers false when that thread
// could not start. Once is enough: a later call only answers.
bool start_reaping();

// The program's end begins: no child starts from now on.
void begin_program_end();
bool program_ending();

}  // namespace gw
