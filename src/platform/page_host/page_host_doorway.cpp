#include "platform/page_host/page_host_doorway.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <list>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/files.hpp"

namespace gw {

namespace {

using Clock = std::chrono::steady_clock;

// Connections taken from the backlog before the waiting ones are looked at again: a burst of
// new connections must not push out one whose head has already come.
constexpr int kAcceptBatch = 64;
// How long to leave the backlog alone when no descriptor is left to take a connection with.
constexpr std::chrono::milliseconds kOutOfDescriptorsPause{100};

}  // namespace

bool holds_whole_head(std::string_view bytes) {
    const std::size_t start = bytes.find_first_not_of("\r\n");
    if (start == std::string_view::npos) return false;
    bytes.remove_prefix(start);
    return bytes.find("\n\n") != std::string_view::npos ||
           bytes.find("\n\r\n") != std::string_view::npos;
}

struct Doorway::Impl {
    struct Waiting {
        int fd;
        Clock::time_point deadline;
        sockaddr_storage address;
        socklen_t length;
    };
    using Queue = std::list<Waiting>;

    Impl(int listening, Limits given, HandOn taker)
        : listen_fd(listening),
          limits(given),
          hand_on(std::move(taker)),
          peeked(given.head_bytes) {}

    void run();
    int wait_time() const;
    void accept_batch();
    void admit(int fd, const sockaddr_storage& address, socklen_t length);
    void look_at(int fd, std::uint32_t events);
    void pass(Queue::iterator waiting, std::string_view head);
    void close(Queue::iterator waiting);
    void close_expired();

    int listen_fd;
    Limits limits;
    HandOn hand_on;
    int epoll_fd = -1;
    int wake_fd = -1;
    std::thread thread;
    // Oldest first, which is also the order of their deadlines.
    Queue waiting;
    std::unordered_map<int, Queue::iterator> by_fd;
    std::vector<char> peeked;
    // Set while connections may be left in the backlog without a new one to signal them.
    std::optional<Clock::time_point> accept_again_at;
};

void Doorway::Impl::run() {
    std::array<epoll_event, 256> events{};
    for (;;) {
        const int ready = ::epoll_wait(epoll_fd, events.data(), events.size(), wait_time());
        bool backlog = accept_again_at && Clock::now() >= *accept_again_at;
        for (int i = 0; i < ready; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wake_fd) return;
            if (fd == listen_fd) {
                backlog = true;
            } else {
                look_at(fd, events[i].events);
            }
        }
        // Only once every event is handled: a connection closed to make room may give its number
        // to a new one, which must not be judged by the old one's event.
        if (backlog) accept_batch();
        close_expired();
    }
}

// Milliseconds until the oldest head is due or the backlog is to be read again; -1 for none.
int Doorway::Impl::wait_time() const {
    std::optional<Clock::time_point> next = accept_again_at;
    if (!waiting.empty() && (!next || waiting.front().deadline < *next))
        next = waiting.front().deadline;
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void Doorway::Impl::accept_batch() {
    accept_again_at.reset();
    for (int taken = 0; taken < kAcceptBatch;) {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&address), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            admit(fd, address, length);
            ++taken;
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) return;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if ((errno == EMFILE || errno == ENFILE) && !waiting.empty()) {
            close(waiting.begin());
            continue;
        }
        accept_again_at = Clock::now() + kOutOfDescriptorsPause;
        return;
    }
    accept_again_at = Clock::now();
}

void Doorway::Impl::admit(int fd, const sockaddr_storage& address, socklen_t length) {
    if (waiting.size() >= limits.most_waiting) close(waiting.begin());
    epoll_event interest{};
    interest.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    interest.data.fd = fd;
    if (::epoll_ctl(epoll_fd, EPOLL_CTL_ADD, fd, &interest) != 0) {
        ::close(fd);
        return;
    }
    by_fd[fd] = waiting.insert(waiting.end(),
                               Waiting{fd, Clock::now() + limits.head_time, address, length});
}

// Reads what the client has sent so far without taking it from the socket.
void Doorway::Impl::look_at(int fd, std::uint32_t events) {
    const auto found = by_fd.find(fd);
    if (found == by_fd.end()) return;
    const ssize_t got = ::recv(fd, peeked.data(), peeked.size(), MSG_PEEK);
    if (got > 0) {
        const std::string_view head(peeked.data(), static_cast<std::size_t>(got));
        if (head.size() == peeked.size() || holds_whole_head(head))
            return pass(found->second, head);
    }
    const bool waits_for_more = got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
    // A client that has stopped sending, or whose connection failed, can finish no head.
    if (!waits_for_more || (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) close(found->second);
}

void Doorway::Impl::pass(Queue::iterator entry, std::string_view head) {
    const Waiting passed = *entry;
    ::epoll_ctl(epoll_fd, EPOLL_CTL_DEL, passed.fd, nullptr);
    by_fd.erase(passed.fd);
    waiting.erase(entry);
    hand_on(passed.fd, reinterpret_cast<const sockaddr*>(&passed.address), passed.length, head);
}

void Doorway::Impl::close(Queue::iterator entry) {
    by_fd.erase(entry->fd);
    ::close(entry->fd);
    waiting.erase(entry);
}

void Doorway::Impl::close_expired() {
    const auto now = Clock::now();
    while (!waiting.empty() && waiting.front().deadline <= now)
        close(waiting.begin());
}

Doorway::Doorway(int listen_fd, Limits limits, HandOn hand_on)
    : impl_(std::make_unique<Impl>(listen_fd, limits, std::move(hand_on))) {}

Doorway::~Doorway() {
    stop();
}

std::optional<std::string> Doorway::start() {
    Impl& impl = *impl_;
    impl.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    impl.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const auto watch = [&impl](int fd, std::uint32_t events) {
        epoll_event interest{};
        interest.events = events;
        interest.data.fd = fd;
        return ::epoll_ctl(impl.epoll_fd, EPOLL_CTL_ADD, fd, &interest) == 0;
    };
    if (impl.epoll_fd < 0 || impl.wake_fd < 0 || !watch(impl.wake_fd, EPOLLIN) ||
        !watch(impl.listen_fd, EPOLLIN | EPOLLET)) {
        const std::string error = os_error_text(errno);
        stop();
        return error;
    }
    impl.thread = std::thread([&impl] { impl.run(); });
    return std::nullopt;
}

void Doorway::stop() {
    Impl& impl = *impl_;
    if (impl.thread.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(impl.wake_fd, &one, sizeof(one));
        impl.thread.join();
    }
    while (!impl.waiting.empty())
        impl.close(impl.waiting.begin());
    for (int* fd : {&impl.epoll_fd, &impl.wake_fd}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

}  // namespace gw
