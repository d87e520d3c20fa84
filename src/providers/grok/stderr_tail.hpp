#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "base/process.hpp"

namespace gw {

// Keeps the last bytes that a child writes to a pipe (its standard error), read on a thread of
// its own while the caller talks to the child, so a chatty child never blocks on a full pipe and
// never costs more than `keep` bytes. Destroying the tail stops its reader.
class StderrTail {
  public:
    static constexpr std::size_t kKeep = 16'384;
    static constexpr std::size_t kChunk = 4'096;

    explicit StderrTail(UniqueFd pipe, std::size_t keep = kKeep);
    StderrTail(const StderrTail&) = delete;
    StderrTail& operator=(const StderrTail&) = delete;
    ~StderrTail();

    // Waits up to `limit` for the pipe's end (all writers gone); true when it came. When it did
    // not, the reader stops reading.
    bool wait_end(std::chrono::milliseconds limit);

    // A copy of the bytes kept so far.
    std::string kept() const;

  private:
    void read_until_end();
    void stop();

    UniqueFd pipe_;
    UniqueFd wake_;  // written to stop the reader
    std::size_t keep_;
    mutable std::mutex mutex_;
    std::condition_variable ended_cv_;
    std::string bytes_;
    bool ended_ = false;
    std::thread reader_;
};

}  // namespace gw
