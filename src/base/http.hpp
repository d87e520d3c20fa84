#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gw {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";  // "GET" or "POST" (any other verb is sent as given)
    std::string url{};           // http or https only
    HttpHeaders headers{};
    std::string body{};                         // sent with POST
    std::chrono::milliseconds timeout{10'000};  // the whole exchange, connecting included
    // Off only for a local server with a certificate of its own; never for a remote one.
    bool verify_tls = true;
    // A longer answer is a failure rather than an unbounded allocation.
    std::size_t max_body_bytes = 16 * 1024 * 1024;
    // Sends only `headers` and what HTTP itself needs (Host, Content-Length): none of the
    // client's own Accept, Accept-Encoding or Expect headers, for a receiver promised no more.
    bool only_given_headers = false;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    HttpHeaders headers;  // as received, names as the server wrote them

    // The value of the last header named `name` (compared without regard to ASCII case).
    std::optional<std::string> header(std::string_view name) const;
};

// What kind of transport failure ended an exchange.
enum class HttpFailure { none, timed_out, connect, too_large, other };

// Either a response (whatever its status) or a transport failure's text and kind.
struct HttpResult {
    std::optional<HttpResponse> response;
    std::string error;
    HttpFailure failure = HttpFailure::none;
    // For a failure after the answer's head had arrived (a body too large or cut off): the
    // status of that answer; 0 when no head arrived.
    long head_status = 0;

    bool ok() const { return response.has_value(); }
};

// True for a plain http address on the loopback interface (127.0.0.1, localhost or [::1],
// with a port): the only kind a test build may point a service at.
bool is_loopback_http(std::string_view url);

// Sends one request and waits for its answer, on the calling thread. TLS certificates and host
// names are verified, redirects are never followed (a 3xx is handed back as it is), proxies from
// the environment are ignored, and only http and https are spoken.
//
// Transport failures read "error sending request for url (<address without query>): ...",
// followed by what went wrong, worded as people and the error-report filter know them
// ("dns error: failed to lookup address information", "error trying to connect: Connection
// refused (os error 111)", "operation timed out").
HttpResult http_send(const HttpRequest& request);

// The error of an answer whose status is from 400 to 599, worded as the transport failures are:
// "HTTP status client error (404 Not Found) for url (<address without query>)", or "server
// error" for 5xx; none for any other status.
std::optional<std::string> http_status_error(std::string_view url, long status);

}  // namespace gw
