#pragma once

#include <atomic>
#include <cstddef>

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
class Admission {
  public:
    // Places kept for the page's own connections (those that show a session's secret): its views
    // and the browser tabs of a desk, each with its event stream and a few calls at once. At most
    // half of all places.
    static constexpr unsigned kPageRoom = 64;

    explicit Admission(unsigned places);

    // Takes a place: any free one for the page's own connection, any but those kept for the
    // page for another. False when there is none.
    bool take(bool for_the_page);
    void give_back();

  private:
    unsigned places_;
    unsigned page_room_;
    std::atomic<unsigned> taken_{0};
};

}  // namespace gw
