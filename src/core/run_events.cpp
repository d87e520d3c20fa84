/*
 * Reacts to the shell's run events and keeps the process id of one child so that exit can stop it.
 * Recording the id hands back a registration whose end clears it, and stop signals the id held at
 * that moment. One mutex guards the id.
 */
#include "core/run_events.hpp"

#include <csignal>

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

RecordedChild::Registration::Registration(Registration&& other) noexcept : owner_(other.owner_) {
    // Without this, the moved-from registration would clear the id when it ends.
    other.owner_ = nullptr;
}

RecordedChild::Registration::~Registration() {
    if (!owner_) return;
    std::lock_guard lock(owner_->mutex_);
    owner_->pid_ = 0;
}

RecordedChild::Registration RecordedChild::record(pid_t pid) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
    return Registration(this);
}

bool RecordedChild::stop() {
    // Held through the kill, so the registration cannot end, and the child be reaped, between the
    // check and the signal.
    std::lock_guard lock(mutex_);
    // Given 0 or a negative id, kill could signal a whole process group.
    if (pid_ <= 0) return false;
    ::kill(pid_, SIGTERM);
    return true;
}

RecordedChild& claude_usage_child() {
    static RecordedChild child;
    return child;
}

void on_run_event(RunEvent event, const RunEventServices& services) {
    switch (event) {
        case RunEvent::exit:
            services.claude_child->stop();
            break;
        case RunEvent::reopen:
            if (!panel_state().on_top) bring_visible_strip_forward();
            services.show_panel();
            break;
        case RunEvent::ready:
        case RunEvent::exit_requested:
            break;
    }
}

}  // namespace gw
