/*
 * Keeps the pid of a running child under one mutex, so that a stop never races with the
 * registration that clears it.
 */
#include "base/recorded_child.hpp"

#include <csignal>

namespace gw {

RecordedChild::Registration::Registration(Registration&& other) noexcept : owner_(other.owner_) {
    // The moved-from registration must not clear the record when it is destroyed.
    other.owner_ = nullptr;
}

RecordedChild::Registration::~Registration() {
    if (!owner_) return;
    std::lock_guard lock(owner_->mutex_);
    owner_->pid_ = 0;
}

RecordedChild::Registration RecordedChild::record(pid_t pid, bool leads_group) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
    leads_group_ = leads_group;
    return Registration(this);
}

pid_t RecordedChild::pid() {
    std::lock_guard lock(mutex_);
    return pid_;
}

bool RecordedChild::stop() {
    std::lock_guard lock(mutex_);
    // A pid of 0 would make kill signal this program's own group.
    if (pid_ <= 0) return false;
    ::kill(leads_group_ ? -pid_ : pid_, SIGTERM);
    return true;
}

}  // namespace gw
