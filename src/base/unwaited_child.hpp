#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace gw {

// Starts the program `argv[0]` with the arguments that follow, for the user (a window of another
// program), and does not wait for it: nothing of its output is kept, and a task named `task`
// reaps it when it ends, or stops it once `keep` has passed. Answers the program's path and the
// system's text when it could not be started.
std::optional<std::string> start_unwaited(const std::vector<std::string>& argv,
                                          const std::string& task, std::chrono::hours keep);

}  // namespace gw
