#pragma once

#include <functional>
#include <string>

namespace gw {

// What a task's uncaught failure is handed to: the task's name and the failure's text. The
// failure hook installs the reporting handler at start-up; until then failures go to stderr.
using TaskFailureHandler = std::function<void(const std::string& task, const std::string& what)>;
void set_task_failure_handler(TaskFailureHandler handler);

// Starts `body` on a detached thread named `name`. An exception that leaves `body` reaches the
// failure handler, and then `on_failure` (if given) with its text, so a caller waiting for an
// answer still gets one. Answers false when no thread could be started.
bool spawn(const std::string& name, std::function<void()> body,
           std::function<void(const std::string&)> on_failure = {});

// Runs `body`, catching what escapes it, exactly as a spawned task does; for threads that are
// not started through `spawn` (the shell's own, the main loop's closures).
void run_guarded(const std::string& name, const std::function<void()>& body,
                 const std::function<void(const std::string&)>& on_failure = {});

}  // namespace gw
