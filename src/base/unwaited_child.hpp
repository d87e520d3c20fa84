#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/process.hpp"

namespace gw {

// Starts `command` for the user (a window of another program) and does not wait for it: a task
// named `task` keeps it, reads its output away and reaps it when it ends, or stops it once `keep`
// has passed. Answers the system's text when it could not be started.
std::optional<std::string> start_unwaited(const ChildCommand& command, const std::string& task,
                                          std::chrono::hours keep);

}  // namespace gw
