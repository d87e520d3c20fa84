#pragma once

#include <chrono>

namespace gw {

class Shell;

// From the first signal to end, the program is gone within this long, however its own end is
// held up (a server thread that does not let go, children slow to end): short of it, the end is
// forced, and the program exits with a failure status.
inline constexpr std::chrono::seconds kSignalEndBound{5};

// Ends the program on a signal to end: through the loop's exit handling once `shell` runs its
// loop; before that at once, whatever start-up is waiting for. Either way within the bound.
void end_on_signal(Shell& shell, int signal);

}  // namespace gw
