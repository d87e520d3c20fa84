/*
 * Builds libmicrohttpd responses from text and hands them to a connection. Both sending functions
 * go through copy_of, which puts the common headers on, and then through queue, which gives up the
 * caller's reference whether or not queueing worked.
 */
#include "platform/page_host/page_host_responses.hpp"

#include <string>

namespace gw {

namespace {

MHD_Response* copy_of(std::string_view body, std::string_view content_type) {
    // The library copies the bytes during this call, so `body` may view a temporary.
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    add_common_headers(response, content_type);
    return response;
}

}  // namespace

void add_common_headers(MHD_Response* response, std::string_view content_type) {
    // Pages change from one build to the next while a fixed test port stays the same.
    MHD_add_response_header(response, "Cache-Control", "no-store");
    if (!content_type.empty()) {
        // A view need not end in a NUL, which the C call needs.
        MHD_add_response_header(response, "Content-Type", std::string(content_type).c_str());
    }
}

MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response) {
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // A queued response has a reference of its own, so this frees it only once it is sent; a
    // refused one goes now.
    MHD_destroy_response(response);
    return queued;
}

MHD_Result send(MHD_Connection* connection, unsigned status, std::string_view content_type,
                std::string_view body) {
    return queue(connection, status, copy_of(body, content_type));
}

MHD_Result send_and_close(MHD_Connection* connection, unsigned status, std::string_view body) {
    MHD_Response* response = copy_of(body, kPlainText);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    return queue(connection, status, response);
}

}  // namespace gw
