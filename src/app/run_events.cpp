#include "app/run_events.hpp"

#include "platform/windows_model.hpp"

namespace gw {

namespace {

// Raising the strip and lowering it again brings it in front of other windows.
void bring_visible_strip_forward() {
    const auto strip = windows().find(kStripLabel);
    if (!strip || !strip->visible) return;
    windows().set_always_on_top(kStripLabel, true);
    windows().set_always_on_top(kStripLabel, false);
}

}  // namespace

void on_run_event(RunEvent event, const RunEventServices& services) {
    switch (event) {
        case RunEvent::reopen:
            if (!panel_state().on_top) bring_visible_strip_forward();
            services.show_panel();
            break;
        case RunEvent::ready:
        case RunEvent::exit_requested:
        case RunEvent::exit:  // the children still running end with the program
            break;
    }
}

}  // namespace gw
