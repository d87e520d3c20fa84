#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace gw {

// How many connections the page host keeps at once: as many as the open-file limit allows
// (raised to its hard limit on the way), at most 8,192, with descriptors to spare for everything
// else the program opens.
unsigned connection_limit();

// How the connections are shared out: the server serves those whose head has come, and those
// still sending theirs wait at the doorway. The page's own connections send their heads at once
// and wait there no time, so an eighth of the whole is room enough however many slow clients
// come; they wait there, and are closed there, without ever reaching the server.
struct ConnectionShares {
    unsigned served;
    std::size_t waiting;
};
ConnectionShares share_connections(unsigned total);

// The places of the server, each taken by a connection before the connection is handed to the
// server and given back once the server has closed it. Counting a connection only once the
// server starts it would let a crowd arriving faster than the server's threads start connections
// past the count by the thousand; taken here, a place is never promised twice. The server is
// never asked to refuse a connection (a refusal of an added connection can leave one of its
// threads waiting on a lock for good), and the last places are kept for the page's own
// connections, however many others come: a connection finding no place is closed at once.
//
// The server may still fail to set up a connection it was handed (when it gets no memory for
// it), and then closes it without a word. So a place stays tied to its socket until the server
// starts the connection; when no place is left, those whose socket has gone meanwhile, never
// started, are given back: the count follows what the server really holds.
class Admission {
  public:
    // Places kept for the page's own connections (those that show a session's secret): its views
    // and the browser tabs of a desk, each with its event stream and a few calls at once. At most
    // half of all places.
    static constexpr unsigned kPageRoom = 64;

    explicit Admission(unsigned places);

    // Takes a place for the connection on `fd`, about to be handed to the server: any free one
    // for the page's own connection, any but those kept for the page for another. False when
    // there is none.
    bool take(int fd, bool for_the_page);
    // The server has started the connection on `fd`: its place is held until `give_back`.
    void started(int fd);
    // The server refused the connection on `fd` when it was handed over.
    void refused(int fd);
    // The server has closed a connection it started.
    void give_back();

  private:
    // The socket a descriptor named when it was handed over: while the descriptor still names
    // it, the server may yet start it.
    struct Socket {
        std::uint64_t device;
        std::uint64_t inode;
        bool operator==(const Socket&) const = default;
    };
    static std::optional<Socket> socket_of(int fd);
    // Gives back the places of handed connections whose socket has gone without a start.
    void give_back_unstarted();

    unsigned places_;
    unsigned page_room_;
    std::mutex mutex_;
    unsigned taken_ = 0;
    // The connections handed to the server that it has not started yet, by descriptor.
    std::unordered_map<int, Socket> handed_;
};

}  // namespace gw
