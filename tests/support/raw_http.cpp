/*
 * Exchanges raw bytes with a loopback server and splits what comes back into responses. Received
 * bytes collect in received_, which read_more fills and the two response readers consume from the
 * front, so the start of a following response is kept for the next call. Each of these calls turns
 * its limit into one deadline that all its reads share. closed_within reads the socket directly
 * and leaves received_ alone.
 */
#include "raw_http.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace gw::test {

RawConnection::RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Lets small writes leave at once instead of being gathered, which matters for heads sent in
    // pieces.
    int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE.
        // The kernel may take only part of the bytes, so the loop sends the rest.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool RawConnection::read_more(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{fd_, POLLIN, 0};
    // A passed deadline is caught before poll, which would take a negative time-out as a wait
    // without end.
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[64 << 10];
    const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

std::optional<std::string> RawConnection::response(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const std::size_t head_end = received_.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            std::size_t length = 0;
            const std::size_t field = received_.find("Content-Length: ");
            // The field must lie inside the head, because received_ may already hold a body or a
            // later response with the same text. Without the field the body counts as empty.
            if (field != std::string::npos && field < head_end) {
                const char* digits = received_.data() + field + 16;
                std::from_chars(digits, received_.data() + head_end, length);
            }
            // With the blank line found at 60 and a length of 5, the response takes 60 + 4 + 5 =
            // 69 bytes.
            const std::size_t total = head_end + 4 + length;
            if (received_.size() >= total) {
                std::string whole = received_.substr(0, total);
                received_.erase(0, total);
                return whole;
            }
        }
        if (!read_more(deadline)) return std::nullopt;
    }
}

std::optional<RawConnection::Drained> RawConnection::drain_response(
    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t head_end;
    while ((head_end = received_.find("\r\n\r\n")) == std::string::npos) {
        if (!read_more(deadline)) return std::nullopt;
    }
    const std::string head = received_.substr(0, head_end + 4);
    received_.erase(0, head_end + 4);
    std::uint64_t length = 0;
    const std::size_t field = head.find("Content-Length: ");
    if (field != std::string::npos) {
        std::from_chars(head.data() + field + 16, head.data() + head.size(), length);
    }
    std::uint64_t left = length;
    for (;;) {
        // Takes no more than the body still lacks, so bytes of the next response stay in
        // received_.
        const std::uint64_t taken = std::min<std::uint64_t>(left, received_.size());
        received_.erase(0, static_cast<std::size_t>(taken));
        left -= taken;
        if (left == 0) break;
        if (!read_more(deadline)) return std::nullopt;
    }
    return Drained{status_of(head), length};
}

bool RawConnection::closed_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd ready{fd_, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
        // A reset connection counts as closed, just as an orderly end does.
        if (got <= 0) return true;
    }
    return false;
}

int status_of(const std::optional<std::string>& response) {
    // "HTTP/1.1 200" is 12 characters long, with the code at positions 9 to 11.
    if (!response || response->size() < 12 || !response->starts_with("HTTP/1.")) return 0;
    int status = 0;
    std::from_chars(response->data() + 9, response->data() + 12, status);
    return status;
}

}  // namespace gw::test
