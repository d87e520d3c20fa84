#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gw {

struct ExitStatus;

// Starts the program `argv[0]` with the arguments that follow, for the user (a window of another
// program), and does not wait for it: nothing of its output is kept, and a task named `task`
// reaps it when it ends, then tells `ended` (when given) how it ended, or stops it once `keep`
// has passed. Answers the program's path and the system's text when it could not be started.
std::optional<std::string> start_unwaited(const std::vector<std::string>& argv,
                                          const std::string& task, std::chrono::hours keep,
                                          std::function<void(const ExitStatus&)> ended = {});

}  // namespace gw
