#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gw::test {

// A plain TCP connection to a loopback port, for requests that an HTTP client library would
// not send: heads cut off or sent slowly, floods of header lines, many requests on one
// connection.
class RawConnection {
  public:
    explicit RawConnection(std::uint16_t port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False once the peer no longer takes bytes.
    bool send(std::string_view bytes);
    // The next whole response (head and a Content-Length body); none when the connection
    // closed or nothing came within `limit`.
    std::optional<std::string> response(std::chrono::milliseconds limit);
    // The next response's status and body length, its body read and dropped as it comes (for
    // bodies too large to keep); none as for `response`.
    struct Drained {
        int status;
        std::uint64_t body_bytes;
    };
    std::optional<Drained> drain_response(std::chrono::milliseconds limit);
    // True when the peer closes the connection within `limit` (what it sent before is dropped).
    bool closed_within(std::chrono::milliseconds limit);

  private:
    // Reads what is there within `limit`; false on close or time-out.
    bool read_more(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string received_;
};

// The status code of a response as RawConnection::response gives it; 0 when there is none.
int status_of(const std::optional<std::string>& response);

}  // namespace gw::test
