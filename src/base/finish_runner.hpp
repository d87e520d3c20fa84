#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace gw {

// A run left to finish (ChildCommand::left_to_finish_within) runs under the finish runner: this
// executable started again under the runner's name. The runner starts the program and reports
// whether it started (so a program that cannot start is refused as if it had been started
// directly), passes its output on to this program's pipes (and, once this program has gone, to
// nowhere, so that the program never dies of a write), and reaps all the program starts. When the
// program exits, or its bound has passed since the start, the runner ends whatever is left of it
// and exits as the program did.

// Call first in `main`: started as the finish runner, this runs as it and answers the status to
// exit with; otherwise it makes this executable the runner of the runs it leaves to finish, and
// answers nothing.
std::optional<int> finish_runner_main(int argc, char** argv);

// For the child-process module (process.cpp), which alone starts the runner.

// Whether this executable can run the runs it leaves to finish.
bool finish_runner_available();
// The descriptor on which the runner reports the start.
inline constexpr int kFinishReportFd = 3;
// What is executed to run `program` with `args` within `bound`: this executable (also when it
// was started through the dynamic loader) and its arguments, the runner's name first.
struct FinishRunnerLaunch {
    std::string executable;
    std::vector<std::string> argv;
};
FinishRunnerLaunch finish_runner_launch(std::chrono::seconds bound, const std::string& program,
                                        const std::vector<std::string>& args);
// Reads the runner's report from `fd`: 0 once the program has started, else the system's error
// number of its failed start.
int read_finish_report(int fd);

}  // namespace gw
