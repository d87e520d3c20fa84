#include "page_host_crowd.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <span>

namespace gw::test {

namespace {

// A few processes connect sooner than one, and each stays well within any usual limit of open
// files.
constexpr std::size_t kMostPerGroup = 5000;
// Descriptors a group keeps for itself beside its clients.
constexpr rlim_t kGroupSpare = 64;

std::size_t most_per_group() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    return std::min<std::size_t>(kMostPerGroup, limit.rlim_max - kGroupSpare);
}

// Everything but the group's two pipes is closed: a copy of one of the host's sockets held here
// would keep it from closing.
void close_all_but(int a, int b) {
    const auto [low, high] = std::minmax(a, b);
    ::close_range(0, static_cast<unsigned>(low) - 1, 0);
    ::close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
    ::close_range(static_cast<unsigned>(high) + 1, UINT_MAX, 0);
}

// A client that has sent its request, or -1 when it could not connect. It connects from
// `source`, a loopback address of its group's own, so that crowds beside each other do not run
// out of ports, and its connection is reset when it closes, so that no closed client holds one.
int connect_and_ask(const sockaddr_in& source, const sockaddr_in& address,
                    const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &yes, sizeof(yes));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&source), sizeof(source)) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One group's life, in its own process: only calls that are safe in a child of a threaded
// process, into memory allocated before the fork. `watched` holds the leave pipe first, then a
// place for each client.
[[noreturn]] void run_group(const sockaddr_in& source, const sockaddr_in& address,
                            const std::string& request, std::span<pollfd> watched, int report,
                            int leave) {
    close_all_but(report, leave);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    watched[0] = pollfd{leave, POLLIN, 0};
    const std::span<pollfd> clients = watched.subspan(1);
    std::array<std::uint64_t, 2> met{0, 0};  // answered, turned away
    std::size_t waiting = 0;
    for (std::size_t asked = 0; asked < clients.size(); ++asked) {
        const int fd = connect_and_ask(source, address, request);
        if (fd < 0) {
            ++met[1];
            continue;
        }
        clients[waiting++] = pollfd{fd, POLLIN | POLLRDHUP, 0};
    }
    // Met clients move past the end of those still watched; their sockets stay open. The group
    // leaves when told, whether or not all are met.
    while (waiting > 0) {
        if (::poll(watched.data(), 1 + waiting, -1) < 0 && errno != EINTR) ::_exit(1);
        if (watched[0].revents != 0) ::_exit(0);
        for (std::size_t i = 0; i < waiting;) {
            if (clients[i].revents == 0) {
                ++i;
                continue;
            }
            char byte = 0;
            const bool answered = ::recv(clients[i].fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
            ++met[answered ? 0 : 1];
            std::swap(clients[i], clients[--waiting]);
        }
    }
    if (::write(report, met.data(), sizeof(met)) != sizeof(met)) ::_exit(1);
    char byte = 0;
    while (::read(leave, &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
}

// 127.0.1.1, 127.0.1.2, ... for one group after another, across crowds.
sockaddr_in next_source() {
    static std::atomic<unsigned> groups{0};
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(0x7f000100 + 1 + groups++ % 250);
    return source;
}

}  // namespace

Crowd::Crowd(std::uint16_t port, std::string request, std::size_t clients) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::size_t per_group = most_per_group();
    for (std::size_t left = clients; left > 0;) {
        const std::size_t count = std::min(left, per_group);
        left -= count;
        std::vector<pollfd> slots(1 + count);
        int report[2];
        int leave[2];
        if (::pipe2(report, O_CLOEXEC) != 0) return;
        if (::pipe2(leave, O_CLOEXEC) != 0) {
            ::close(report[0]);
            ::close(report[1]);
            return;
        }
        const sockaddr_in source = next_source();
        const pid_t pid = ::fork();
        if (pid == 0) run_group(source, address, request, slots, report[1], leave[0]);
        ::close(report[1]);
        ::close(leave[0]);
        groups_.push_back(Group{.pid = pid, .report = report[0], .leave = leave[1]});
        if (pid < 0) return;
    }
}

Crowd::~Crowd() {
    leave();
}

bool Crowd::met(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (Group& group : groups_) {
        if (group.pid < 0) return false;
        while (!group.reported) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd ready{group.report, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0)
                return false;
            std::array<std::uint64_t, 2> met{};
            const ssize_t got = ::read(group.report, met.data(), sizeof(met));
            if (got < 0 && errno == EINTR) continue;
            if (got != sizeof(met)) return false;  // the group failed
            met_.answered += met[0];
            met_.turned_away += met[1];
            group.reported = true;
        }
    }
    return true;
}

std::size_t open_sockets() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        count += std::filesystem::read_symlink(entry.path(), gone).string().starts_with("socket:");
    }
    return count;
}

void Crowd::leave() {
    for (Group& group : groups_) {
        if (group.leave >= 0) ::close(group.leave);
        group.leave = -1;
    }
    for (Group& group : groups_) {
        if (group.pid > 0) ::waitpid(group.pid, nullptr, 0);
        if (group.report >= 0) ::close(group.report);
        group.pid = -1;
        group.report = -1;
    }
}

}  // namespace gw::test
