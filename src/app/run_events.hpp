#pragma once

#include <functional>

#include "base/recorded_child.hpp"
#include "platform/shell.hpp"

namespace gw {

struct RunEventServices {
    RecordedChild* claude_child = nullptr;
    // Shows the popover under the status item, or at its saved place when pinned.
    std::function<void()> show_panel;
};

// The shell's run-event handler: at exit stops a Claude Code child that still runs; at reopen
// brings a visible strip forward (when windows do not float anyway) and shows the panel.
void on_run_event(RunEvent event, const RunEventServices& services);

}  // namespace gw
