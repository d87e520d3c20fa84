#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "providers/mod/read_outcome.hpp"

namespace gw {

// How the requests of one read reach the local language server.
struct LanguageServerClient {
    std::chrono::milliseconds timeout{2'500};
    // A longer answer fails like a broken connection.
    std::size_t max_answer_bytes = 16 * 1024 * 1024;
};

// Calls `method` of the language server on 127.0.0.1:`port` over `scheme` ("https" or "http"):
// a Connect-protocol POST of "{}" carrying the server's CSRF token. The server's certificate is
// its own and is accepted unverified; the address is always the loopback one. Answers the
// parsed JSON value, whatever its kind, or "connect failed" (no answer in time), "HTTP {status}"
// (not 2xx) or "invalid JSON".
ReadOutcome language_server_call(const LanguageServerClient& client, std::string_view scheme,
                                 std::uint16_t port, std::string_view method,
                                 std::string_view csrf_token);

}  // namespace gw
