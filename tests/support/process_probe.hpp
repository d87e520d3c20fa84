#pragma once

#include <chrono>

namespace gw::test {

// True while a process with this pid exists and has not ended (a zombie counts as ended).
bool process_alive(int pid);

// Whether the process has ended within `limit`: a signal reaches a process that nobody waits
// for a moment after it was sent. A pid that is not positive never counts as gone.
bool process_gone_within(int pid, std::chrono::milliseconds limit);

// Whether the process is gone for good within `limit`: ended and reaped, so that not even an
// entry in the process list is left of it.
bool process_reaped_within(int pid, std::chrono::milliseconds limit);

}  // namespace gw::test
