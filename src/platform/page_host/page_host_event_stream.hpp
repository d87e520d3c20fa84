#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/page_host/page_host_events.hpp"

struct MHD_Connection;
struct MHD_Response;

namespace gw {

class PageRoles;
class Sleepers;

// A handle of its own on the connection's socket, to see whether the page has closed its end
// while its stream waits for frames (a waiting stream is not watched); -1 when there is none.
int peer_socket(MHD_Connection* connection);
// False once the page has closed its end of the socket (a browser does when the page goes).
bool peer_is_open(int peer);

// Where a page's stream holds or waits for a role: `id` in `roles`, and the handle that tells
// whether the page is still there (see peer_socket). Left, and the handle closed, as the stream
// ends.
struct StreamSeat {
    PageRoles* roles;
    std::string id;
    int peer;
};

// The server's answer carrying a page's event stream: the frames of `stream` as they come, the
// connection asleep (counted among `sleepers`) while none is queued. When the answer ends, the
// stream closes and its page leaves its seat, when it has one.
MHD_Response* event_stream_response(MHD_Connection* connection,
                                    std::shared_ptr<EventStreams::Stream> stream,
                                    Sleepers& sleepers, std::optional<StreamSeat> seat);

}  // namespace gw
