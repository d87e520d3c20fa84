#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gw::test {

// Clients without a session, each sending `request` once and never reading the answer, in
// processes of their own so that this process keeps its descriptors for the host. They connect
// at once, in as many processes as the descriptor limit asks for, and stay until `leave` (or
// the end of the crowd), when each one resets its connection.
class Crowd {
  public:
    Crowd(std::uint16_t port, std::string request, std::size_t clients);
    ~Crowd();
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // How the host met the clients, once every one of them is either being answered (bytes of
    // the answer wait unread in its socket) or turned away (its connection closed).
    struct Met {
        std::size_t answered = 0;
        std::size_t turned_away = 0;
    };
    // Waits until the host has met every client; false when it has not within `limit`.
    bool met(std::chrono::milliseconds limit);
    const Met& counts() const { return met_; }

    // Resets every client's connection and waits until their processes have ended.
    void leave();

  private:
    struct Group {
        pid_t pid = -1;
        // Where the group tells how the host met its clients.
        int report = -1;
        // Closed to make the group leave.
        int leave = -1;
        bool reported = false;
    };

    std::vector<Group> groups_;
    Met met_;
};

// Sockets this process holds (the host's, when a test hosts it, and the test's own clients).
std::size_t open_sockets();

}  // namespace gw::test
