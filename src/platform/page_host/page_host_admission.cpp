#include "platform/page_host/page_host_admission.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>

namespace gw {

namespace {

constexpr unsigned kMostConnections = 8192;
// File descriptors kept free for everything else the program opens.
constexpr rlim_t kSpareDescriptors = 256;

// Lets the process keep as many connections open as its hard limit allows: slow clients by the
// thousand must not leave the page without a descriptor for its own connection.
rlim_t raise_open_file_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

}  // namespace

unsigned connection_limit() {
    const rlim_t descriptors = raise_open_file_limit();
    if (descriptors <= 2 * kSpareDescriptors) return static_cast<unsigned>(descriptors / 2);
    return static_cast<unsigned>(
        std::min<rlim_t>(kMostConnections, descriptors - kSpareDescriptors));
}

ConnectionShares share_connections(unsigned total) {
    const unsigned waiting = std::max(1u, total / 8);
    return {total - waiting, waiting};
}

Admission::Admission(unsigned places)
    : places_(places), page_room_(std::min(kPageRoom, places / 2)) {}

bool Admission::take(int fd, bool for_the_page) {
    const unsigned bound = for_the_page ? places_ : places_ - page_room_;
    const std::lock_guard hold(mutex_);
    // A descriptor handed over before and given out again was closed without a start.
    if (handed_.erase(fd) != 0) --taken_;
    if (taken_ >= bound) give_back_unstarted();
    if (taken_ >= bound) return false;
    ++taken_;
    if (const auto socket = socket_of(fd)) handed_.emplace(fd, *socket);
    return true;
}

void Admission::started(int fd) {
    const std::lock_guard hold(mutex_);
    handed_.erase(fd);
}

void Admission::refused(int fd) {
    const std::lock_guard hold(mutex_);
    handed_.erase(fd);
    --taken_;
}

void Admission::give_back() {
    const std::lock_guard hold(mutex_);
    --taken_;
}

std::optional<Admission::Socket> Admission::socket_of(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return Socket{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// The server starts a connection before it can close it, and `started` takes the lock, so a
// socket still named by its descriptor here has not been dropped.
void Admission::give_back_unstarted() {
    std::erase_if(handed_, [this](const auto& handed) {
        if (socket_of(handed.first) == handed.second) return false;
        --taken_;
        return true;
    });
}

}  // namespace gw
