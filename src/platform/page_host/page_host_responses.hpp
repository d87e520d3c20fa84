#pragma once

#include <microhttpd.h>

#include <string_view>

namespace gw {

inline constexpr const char* kPlainText = "text/plain; charset=utf-8";
inline constexpr const char* kHtmlType = "text/html; charset=utf-8";
inline constexpr const char* kJsonType = "application/json; charset=utf-8";
inline constexpr const char* kGzipType = "application/gzip";

// The headers every answer of the page host carries: no caching, and its type when it has one.
void add_common_headers(MHD_Response* response, std::string_view content_type);

// Queues `response` on the connection and lets go of it.
MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response);

// Answers with a copy of `body`.
MHD_Result send(MHD_Connection* connection, unsigned status, std::string_view content_type,
                std::string_view body);

// Answers with plain text and ends the connection: nothing more of what the client sent is read
// as a request.
MHD_Result send_and_close(MHD_Connection* connection, unsigned status, std::string_view body);

}  // namespace gw
