#include "platform/page_host_admission.hpp"

#include <sys/resource.h>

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

bool Admission::take(bool for_the_page) {
    const unsigned bound = for_the_page ? places_ : places_ - page_room_;
    unsigned taken = taken_.load();
    do {
        if (taken >= bound) return false;
    } while (!taken_.compare_exchange_weak(taken, taken + 1));
    return true;
}

void Admission::give_back() {
    taken_.fetch_sub(1);
}

}  // namespace gw
