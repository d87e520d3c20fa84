#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace gw {

// What the system's process table (/proc) tells of processes, for the child-process module.

// The state, parent, process group and start time of a process; the start time tells it apart
// from a later process that reuses its pid.
struct ProcessStat {
    pid_t parent = 0;
    pid_t group = 0;
    unsigned long long start_time = 0;
    bool ended = false;  // it has ended and waits to be reaped (a zombie)
};
std::optional<ProcessStat> process_stat(pid_t pid);

// Every process the table lists.
std::vector<pid_t> all_pids();
// The children of this process, the ended ones that wait to be reaped included.
std::vector<pid_t> children_of_this_process();

// A descriptor that names the process `pid` and no later one that reuses its pid; -1 when the
// kernel gives none or the process has been reaped.
int open_pidfd(pid_t pid);
// Sends `signal` to the process that `pidfd` names, unless it has ended.
void send_signal(int pidfd, int signal);

}  // namespace gw
