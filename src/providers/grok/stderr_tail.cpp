/*
 * Drains a pipe on its own thread and keeps only the newest bytes, so the writer does not stall on
 * a full pipe. The thread ends at the pipe's end, on an error, or when `stop` signals `wake_`; the
 * mutex guards the bytes and the ended flag.
 */
#include "providers/grok/stderr_tail.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace gw {

StderrTail::StderrTail(UniqueFd pipe, std::size_t keep)
    : pipe_(std::move(pipe)), wake_(::eventfd(0, EFD_CLOEXEC)), keep_(keep) {
    if (!pipe_ || !wake_) {
        ended_ = true;  // nothing to read, or no way to stop a reader: read nothing
        return;
    }
    // Started last, when all members the thread uses are built.
    reader_ = std::thread([this] { read_until_end(); });
}

StderrTail::~StderrTail() {
    stop();
}

void StderrTail::read_until_end() {
    char chunk[kChunk];
    for (;;) {
        pollfd fds[2] = {{pipe_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // A stop request wins over waiting data, so unread bytes are left behind.
        if (ready < 0 || fds[1].revents != 0) break;
        const ssize_t got = ::read(pipe_.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::lock_guard lock(mutex_);
        bytes_.append(chunk, static_cast<std::size_t>(got));
        // With a limit of 4, "abcd" followed by "ef" leaves "cdef". The cut can split a UTF-8
        // character.
        if (bytes_.size() > keep_) bytes_.erase(0, bytes_.size() - keep_);
    }
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    ended_cv_.notify_all();
}

bool StderrTail::wait_end(std::chrono::milliseconds limit) {
    bool came = false;
    {
        std::unique_lock lock(mutex_);
        came = ended_cv_.wait_for(lock, limit, [this] { return ended_; });
    }
    // Called after the lock is released: the reader needs the mutex to finish, so joining it under
    // the lock would deadlock.
    if (!came) stop();
    return came;
}

void StderrTail::stop() {
    // Makes repeated calls harmless, as when the destructor follows a timed-out wait, and covers a
    // reader that was never started.
    if (!reader_.joinable()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    reader_.join();
}

std::string StderrTail::kept() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

}  // namespace gw
