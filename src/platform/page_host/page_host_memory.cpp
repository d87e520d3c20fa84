/*
 * Compares the connections open with their peak and runs the release once enough have gone.
 */
#include "platform/page_host/page_host_memory.hpp"

#include <malloc.h>

#include <utility>

namespace gw {

void CrowdMemory::release_free_memory() {
    ::malloc_trim(0);
}

CrowdMemory::CrowdMemory(std::size_t least_freed, std::function<void()> release)
    : least_freed_(least_freed), release_(std::move(release)) {}

void CrowdMemory::opened() {
    std::lock_guard lock(mutex_);
    ++open_;
    if (open_ > most_) most_ = open_;
}

void CrowdMemory::closed() {
    {
        std::lock_guard lock(mutex_);
        if (open_ > 0) --open_;
        // With least_freed_ 100, a peak of 300 releases at 150 open, a peak of 120 at 20.
        if (open_ > most_ / 2 || most_ - open_ < least_freed_) return;
        most_ = open_;
    }
    // Outside the lock: the other connections open and close meanwhile.
    release_();
}

}  // namespace gw
