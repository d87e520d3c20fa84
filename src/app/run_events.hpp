#pragma once

#include <functional>

#include "platform/shell.hpp"

namespace gw {

struct RunEventServices {
    // Shows the popover under the status item, or at its saved place when pinned.
    std::function<void()> show_panel;
};

// The shell's run-event handler: at reopen brings a visible strip forward (when windows do not
// float anyway) and shows the panel. Child processes still running at exit are ended by the
// program's end itself, whichever way it comes.
void on_run_event(RunEvent event, const RunEventServices& services);

}  // namespace gw
