#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// Whether `bytes`, the start of what a client sent, hold a whole request head: a request line
// and its header lines up to an empty line (empty lines before the request line aside).
bool holds_whole_head(std::string_view bytes);

// Where the page host's new connections wait until their first whole head has come; only then
// does the HTTP server take them. Clients that never finish a head, or finish it a byte at a
// time, cannot crowd out the page: each has `head_time` from its opening, at most `most_waiting`
// wait at once, and when that many wait the oldest is closed to make room for the newest. What
// the client sent stays unread in its socket for the server. Only connections still waiting are
// ever closed here, never one the server has taken.
class Doorway {
  public:
    struct Limits {
        std::size_t most_waiting;
        std::chrono::milliseconds head_time;
        // A head not ended within this many bytes is handed on as it is, for the server to
        // refuse.
        std::size_t head_bytes;
    };
    // Takes a connection whose head has come (`head`: the bytes of it seen, still unread in the
    // socket); the socket is the taker's from then on, to serve or to close.
    using HandOn = std::function<void(int fd, const sockaddr* address, socklen_t length,
                                      std::string_view head)>;

    // `listen_fd` stays the caller's, to be closed after `stop`.
    Doorway(int listen_fd, Limits limits, HandOn hand_on);
    ~Doorway();
    Doorway(const Doorway&) = delete;
    Doorway& operator=(const Doorway&) = delete;

    // Starts taking connections on a thread of its own; an error text when it cannot.
    std::optional<std::string> start();
    // Closes every connection still waiting and stops taking new ones.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gw
