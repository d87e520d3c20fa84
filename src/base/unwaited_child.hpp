#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace gw {

struct ExitStatus;

// Starts a task named by the first argument that runs the second; answers whether it started.
using TaskStarter = std::function<bool(const std::string&, std::function<void()>)>;

// Starts the program `argv[0]` with the arguments that follow, for the user (a window of another
// program, in a session of its own), and does not wait for it: nothing of its output is kept,
// and a task named `task` reaps it whenever it ends, then tells `ended` (when given) how it
// ended. It is never stopped: the window stays as long as the user needs it. Answers the
// program's path and the system's text when it could not be started, or when no task could
// watch it (it is then ended). `start_task` starts that task (`spawn` when not given).
std::optional<std::string> start_unwaited(const std::vector<std::string>& argv,
                                          const std::string& task,
                                          std::function<void(const ExitStatus&)> ended = {},
                                          const TaskStarter& start_task = {});

}  // namespace gw
