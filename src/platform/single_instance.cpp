#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "base/files.hpp"

namespace gw {

namespace {

constexpr const char* kLockFile = "instance.lock";
constexpr const char* kSocketFile = "instance.sock";
constexpr std::string_view kReopenRequest = "reopen\n";
// A request is one short line, an answer one panel line; nothing longer is read.
constexpr std::size_t kMaxRequestBytes = 64;
constexpr std::size_t kMaxAnswerBytes = 4096;
constexpr std::chrono::seconds kIoLimit{5};
constexpr std::chrono::milliseconds kRetryWait{50};
// Connections still sending their request at once; past this the oldest is cut off.
constexpr std::size_t kMostWaiting = 16;

std::string system_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The socket's address through the folder's open descriptor, so that a data folder of any path
// length fits the 108 bytes of a socket address.
std::optional<sockaddr_un> socket_address(int dir_fd) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + kSocketFile;
    if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

void set_io_limit(int fd) {
    const timeval limit{.tv_sec = kIoLimit.count(), .tv_usec = 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
}

// Reads until the peer ends or `until` arrives, at most `limit` bytes.
std::string read_bounded(int fd, std::size_t limit, char until) {
    std::string text;
    char buffer[512];
    while (text.size() < limit) {
        const ssize_t got = ::read(fd, buffer, std::min(sizeof(buffer), limit - text.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.find(until) != std::string::npos) break;
    }
    return text;
}

void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == geteuid();
}

// The connections still sending their request, oldest first. Each is served on a thread of its
// own; when too many wait (connections that say nothing), the oldest is cut off, so a later
// start is always heard at once.
class WaitingConnections {
  public:
    void add(int fd) {
        const std::lock_guard hold(mutex_);
        if (fds_.size() >= kMostWaiting) {
            // Still open: its thread closes it only once it is taken off this list.
            ::shutdown(fds_.front(), SHUT_RDWR);
            fds_.pop_front();
        }
        fds_.push_back(fd);
    }
    void remove(int fd) {
        const std::lock_guard hold(mutex_);
        std::erase(fds_, fd);
    }

  private:
    std::mutex mutex_;
    std::deque<int> fds_;
};

void answer_one(int connection, WaitingConnections& waiting,
                const std::function<std::string()>& reopen) {
    set_io_limit(connection);
    const bool asked = peer_is_this_user(connection) &&
                       read_bounded(connection, kMaxRequestBytes, '\n') == kReopenRequest;
    waiting.remove(connection);
    if (asked) write_all(connection, reopen() + "\n");
    ::close(connection);
}

// Opens the lock file without following a link and checks that it is a plain file of ours.
std::variant<int, std::string> open_lock_file(int dir_fd, const std::filesystem::path& path) {
    const int fd = ::openat(dir_fd, kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return system_error("cannot open " + path.string());
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return path.string() + " is not a file of this user; remove it to start the program";
    }
    return fd;
}

// Listens on a fresh socket in the folder; a socket a dead holder left behind is replaced.
std::variant<int, std::string> listen_in(int dir_fd, const std::filesystem::path& data_dir) {
    const auto address = socket_address(dir_fd);
    if (!address) return std::string("the instance socket's address is too long");
    ::unlinkat(dir_fd, kSocketFile, 0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return system_error("cannot make the instance socket");
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0 ||
        ::fchmodat(dir_fd, kSocketFile, 0600, 0) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        std::string error = system_error("cannot listen on " + (data_dir / kSocketFile).string());
        ::close(fd);
        return error;
    }
    return fd;
}

}  // namespace

InstanceHold::~InstanceHold() {
    // A serving thread owns the socket: waking it from its wait ends it, and it closes it.
    ::shutdown(socket_fd_, SHUT_RDWR);
    if (!served_) ::close(socket_fd_);
    ::close(lock_fd_);
}

void InstanceHold::serve(std::function<std::string()> reopen) {
    if (served_) return;
    served_ = true;
    std::thread([socket = socket_fd_, reopen = std::move(reopen)] {
        const auto waiting = std::make_shared<WaitingConnections>();
        for (;;) {
            const int connection = ::accept4(socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection >= 0) {
                waiting->add(connection);
                std::thread([connection, waiting, reopen] {
                    answer_one(connection, *waiting, reopen);
                }).detach();
            } else if (errno != EINTR && errno != ECONNABORTED) {
                ::close(socket);  // the hold is gone
                return;
            }
        }
    }).detach();
}

std::variant<std::unique_ptr<InstanceHold>, HeldElsewhere, std::string> claim_data_folder(
    const std::filesystem::path& data_dir) {
    if (auto error = create_private_dirs(data_dir)) return *error;
    const int dir_fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return system_error("cannot open " + data_dir.string());
    auto lock = open_lock_file(dir_fd, data_dir / kLockFile);
    if (auto* error = std::get_if<std::string>(&lock)) {
        ::close(dir_fd);
        return *error;
    }
    const int lock_fd = std::get<int>(lock);
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held = errno == EWOULDBLOCK;
        std::string error = system_error("cannot lock " + (data_dir / kLockFile).string());
        ::close(lock_fd);
        ::close(dir_fd);
        if (held) return HeldElsewhere{};
        return error;
    }
    // Whatever an earlier holder left in the file means nothing; it now names this process.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(lock_fd, 0) == 0) (void)::pwrite(lock_fd, pid.data(), pid.size(), 0);
    auto listening = listen_in(dir_fd, data_dir);
    ::close(dir_fd);
    if (auto* error = std::get_if<std::string>(&listening)) {
        ::close(lock_fd);
        return *error;
    }
    return std::make_unique<InstanceHold>(lock_fd, std::get<int>(listening));
}

ReopenAnswer reopen_running_instance(const std::filesystem::path& data_dir,
                                     std::chrono::milliseconds patience) {
    const int dir_fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return {std::nullopt, system_error("cannot open " + data_dir.string())};
    const auto address = socket_address(dir_fd);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    ReopenAnswer answer{std::nullopt, "the instance socket's address is too long"};
    while (address) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            answer.error = system_error("cannot make a socket");
            break;
        }
        set_io_limit(fd);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
            write_all(fd, kReopenRequest);
            std::string text = read_bounded(fd, kMaxAnswerBytes, '\n');
            ::close(fd);
            if (text.ends_with('\n')) {
                text.pop_back();
                answer = {std::move(text), {}};
            } else {
                answer.error = "the running program did not answer";
            }
            break;
        }
        answer.error = system_error("cannot reach the running program");
        ::close(fd);
        // The holder may not be listening yet, or it has just ended and its lock is free again.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(kRetryWait);
    }
    ::close(dir_fd);
    return answer;
}

}  // namespace gw
