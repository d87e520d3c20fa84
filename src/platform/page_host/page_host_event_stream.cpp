/*
 * Feeds a page's queued frames into an HTTP answer of unknown length. The server calls
 * read_event_stream for more bytes; it takes one frame at a time from the stream and suspends the
 * connection when none is queued, and the stream's wake resumes it. free_event_stream undoes all
 * of this when the answer ends. The socket helpers tell whether the page is still at the other
 * end.
 */
#include "platform/page_host/page_host_event_stream.hpp"

#include <fcntl.h>
#include <microhttpd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/page_host/page_host_calls.hpp"
#include "platform/page_host/page_host_roles.hpp"

namespace gw {

namespace {

struct EventStreamBody {
    std::shared_ptr<EventStreams::Stream> stream;
    MHD_Connection* connection;
    Sleepers* sleepers;
    std::optional<StreamSeat> seat;
    std::string frame = {};
    std::size_t sent = 0;
    bool asleep = false;
};

ssize_t read_event_stream(void* cls, std::uint64_t, char* buffer, std::size_t room) {
    auto& body = *static_cast<EventStreamBody*>(cls);
    if (body.asleep) {
        body.asleep = false;
        body.sleepers->woke();
    }
    // True on the first call too, as 0 equals the size of the empty frame; a frame partly sent
    // skips the loop and continues below.
    while (body.sent == body.frame.size()) {
        body.frame.clear();
        body.sent = 0;
        using Poll = EventStreams::Stream::Poll;
        const Poll polled = body.stream->poll(
            body.frame,
            [&body] {
                body.asleep = true;
                body.sleepers->sleep(body.connection);
            },
            [connection = body.connection] { MHD_resume_connection(connection); });
        if (polled == Poll::asleep) return 0;
        if (polled == Poll::ended) return MHD_CONTENT_READER_END_OF_STREAM;
    }
    // A frame larger than the room goes out in pieces: 40000 bytes with room for 16384 take 16384,
    // 16384 and 7232.
    const std::size_t length = std::min(room, body.frame.size() - body.sent);
    std::memcpy(buffer, body.frame.data() + body.sent, length);
    body.sent += length;
    return static_cast<ssize_t>(length);
}

void free_event_stream(void* cls) {
    auto* body = static_cast<EventStreamBody*>(cls);
    // A connection resumed but ended before its next read is still counted as asleep.
    if (body->asleep) body->sleepers->woke();
    if (body->seat) {
        body->seat->roles->leave(body->seat->id);
        if (body->seat->peer >= 0) ::close(body->seat->peer);
    }
    body->stream->close();
    delete body;
}

}  // namespace

int peer_socket(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    // The duplicate stays valid after the server closes its own descriptor, so its holder must
    // close it. A failed fcntl gives -1 as well.
    return info ? ::fcntl(info->connect_fd, F_DUPFD_CLOEXEC, 0) : -1;
}

bool peer_is_open(int peer) {
    if (peer < 0) return true;
    char byte = 0;
    // Peeking leaves the byte for the server. A result of 0 means the peer has closed; unread
    // bytes count as open, even with a close behind them.
    const ssize_t got = ::recv(peer, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

MHD_Response* event_stream_response(MHD_Connection* connection,
                                    std::shared_ptr<EventStreams::Stream> stream,
                                    Sleepers& sleepers, std::optional<StreamSeat> seat) {
    auto* body = new EventStreamBody{.stream = std::move(stream),
                                     .connection = connection,
                                     .sleepers = &sleepers,
                                     .seat = std::move(seat)};
    // The body belongs to the response from here on, and free_event_stream deletes it.
    return MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 16 << 10, read_event_stream, body,
                                             free_event_stream);
}

}  // namespace gw
