#pragma once

#include <cstddef>
#include <functional>
#include <mutex>

namespace gw {

// Gives the memory of a crowd's connections back to the system once the crowd has gone. Each
// connection takes tens of KiB from the allocator, which keeps what a connection frees for the
// next one: after thousands of clients left, the program would go on holding their memory. When
// the connections open fall to half of the most since the last release, and at least
// `least_freed` connections have gone, the freed memory is released.
class CrowdMemory {
  public:
    // Releases the allocator's free memory to the system.
    static void release_free_memory();

    explicit CrowdMemory(std::size_t least_freed,
                         std::function<void()> release = release_free_memory);

    void opened();
    void closed();

  private:
    std::size_t least_freed_;
    std::function<void()> release_;
    std::mutex mutex_;
    std::size_t open_ = 0;
    std::size_t most_ = 0;  // the most open at once since the last release
};

}  // namespace gw
