#pragma once

#include <utility>

#include "base/task.hpp"

namespace gw::test {

// Hands the failures of tasks to `handler` while it lives; afterwards they go to stderr again, as
// they do while no handler is set, however the test ends.
class TaskFailuresTo {
  public:
    explicit TaskFailuresTo(TaskFailureHandler handler) {
        set_task_failure_handler(std::move(handler));
    }
    ~TaskFailuresTo() { set_task_failure_handler({}); }
    TaskFailuresTo(const TaskFailuresTo&) = delete;
    TaskFailuresTo& operator=(const TaskFailuresTo&) = delete;
};

}  // namespace gw::test
