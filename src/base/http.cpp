/*
 * Performs one blocking HTTP exchange per call through libcurl and answers either a response or an
 * error text with a failure kind. http_send sets up a fresh handle, and while the transfer runs
 * libcurl hands header lines and body pieces to two callbacks that fill one Received on its stack.
 * A failed transfer is put into words and sorted by two separate switches over the same curl code.
 * An error status such as 404 still counts as a response here; http_status_error turns a status
 * into text.
 */
#include "base/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/files.hpp"

namespace gw {

namespace {

// libcurl's global setup has to be done before a handle is made. call_once also makes a second
// thread that arrives during the setup wait for its end.
void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// What the callbacks gather during one transfer. `limit` must be set before the transfer starts,
// since at its initial 0 the first byte of a body would be refused.
struct Received {
    std::string body;
    HttpHeaders headers;
    std::size_t limit = 0;
    bool too_large = false;
};

// libcurl calls this once per piece of the body. Answering any number other than the bytes handed
// over makes it abort, so `too_large` records that the stop was ours.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const std::size_t bytes = size * count;
    // A body of exactly `limit` bytes passes: with a limit of 10 and 8 bytes held, a piece of 2 is
    // kept and a piece of 3 is refused whole.
    if (received->body.size() + bytes > received->limit) {
        received->too_large = true;
        return 0;  // stops the transfer
    }
    received->body.append(data, bytes);
    return bytes;
}

std::string_view trim_line(std::string_view text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* received = static_cast<Received*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line(data, bytes);
    if (line.rfind("HTTP/", 0) == 0) {
        received->headers.clear();  // a new response (after 100 Continue) starts afresh
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        received->headers.emplace_back(std::string(trim_line(line.substr(0, colon))),
                                       std::string(trim_line(line.substr(colon + 1))));
    }
    return bytes;
}

// The address as it may appear in an error text: its query and fragment can hold secrets.
std::string address_for_errors(std::string_view url) {
    return std::string(url.substr(0, url.find_first_of("?#")));
}

// A code added to a group here usually needs its wording in transport_error too. Connections lost
// while sending or receiving fall under `other`, not `connect`.
HttpFailure failure_kind(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return HttpFailure::timed_out;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            return HttpFailure::connect;
        default:
            return HttpFailure::other;
    }
}

// Reads the system's error number from the handle, so it must run before the handle is cleaned up
// or used again. An empty detail buffer falls back to libcurl's general text for the code.
std::string transport_error(const HttpRequest& request, CURLcode code, CURL* curl,
                            const char* detail_buffer) {
    long os_errno = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
    const std::string detail = detail_buffer[0] ? detail_buffer : curl_easy_strerror(code);
    std::string what;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            what = "dns error: failed to lookup address information: " + detail;
            break;
        case CURLE_COULDNT_CONNECT:
            what = "error trying to connect: " +
                   (os_errno != 0 ? os_error_text(static_cast<int>(os_errno)) : detail);
            break;
        case CURLE_OPERATION_TIMEDOUT:
            what = "operation timed out";
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
            what = "error trying to connect: " + detail;
            break;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
            what = "connection closed before the answer was complete: " + detail;
            break;
        default:
            what = detail;
    }
    return "error sending request for url (" + address_for_errors(request.url) + "): " + what;
}

std::string_view reason_phrase(long status) {
    static constexpr std::pair<long, std::string_view> kReasons[] = {
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {408, "Request Timeout"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {413, "Payload Too Large"},
        {415, "Unsupported Media Type"},
        {422, "Unprocessable Entity"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {507, "Insufficient Storage"},
    };
    for (const auto& [code, phrase] : kReasons)
        if (code == status) return phrase;
    return "<unknown status code>";
}

}  // namespace

std::optional<std::string> http_status_error(std::string_view url, long status) {
    if (status < 400 || status > 599) return std::nullopt;
    const char* side = status < 500 ? "client" : "server";
    return "HTTP status " + std::string(side) + " error (" + std::to_string(status) + " " +
           std::string(reason_phrase(status)) + ") for url (" + address_for_errors(url) + ")";
}

bool is_loopback_http(std::string_view url) {
    for (std::string_view host : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
        if (!url.starts_with(host)) continue;
        // A port, then the path: anything else (a "@" above all) could name another host.
        const std::string_view rest = url.substr(host.size());
        // When the rest is all digits the search finds nothing, and min turns that into the
        // length. For "80@other/" it gives 2, where the "@" refuses the address.
        const std::size_t port_end = std::min(rest.find_first_not_of("0123456789"), rest.size());
        return port_end > 0 && (port_end == rest.size() || rest[port_end] == '/');
    }
    return false;
}

// Names match without regard to case, and the last of several equal headers wins. A header with an
// empty value is found, unlike a missing one.
std::optional<std::string> HttpResponse::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), key.size()) == 0)
            found = value;
    }
    return found;
}

HttpResult http_send(const HttpRequest& request) {
    global_init_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return {std::nullopt, "error sending request: the HTTP client could not start",
                HttpFailure::other};

    Received received;
    received.limit = request.max_body_bytes;
    char error_buffer[CURL_ERROR_SIZE] = {};
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers)
        lines.push_back(name + ": " + value);
    // A header named with nothing after its colon is one the client leaves out.
    if (request.only_given_headers) lines.insert(lines.end(), {"Accept:", "Expect:"});
    for (const std::string& line : lines) {
        curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
        if (appended == nullptr)
            return {std::nullopt, "error sending request: out of memory", HttpFailure::other};
        // The append usually answers the same head it was given, so ownership is let go first;
        // reset alone would free the list just extended. When the append fails, the old list is
        // still owned and freed on return.
        header_list.release();
        header_list.reset(appended);
    }

    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect comes back to the caller as its own 3xx response.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");  // environment proxies are not followed
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // This limit covers the whole exchange, connecting included.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, request.verify_tls ? 1L : 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, request.verify_tls ? 2L : 0L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received);
    if (!request.only_given_headers) curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
    if (header_list) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, header_list.get());
    if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // libcurl keeps this pointer without copying, so the body must stay unchanged until the
        // transfer ends. The explicit size lets it contain NUL bytes.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
    } else if (request.method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(handle);
    // Read before the outcome is judged, because a transfer can fail after the head arrived; it
    // stays 0 when no response came.
    long head_status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head_status);
    // Tested before `code`: the refusal in on_body also makes the transfer fail, and would
    // otherwise be reported as a general write error.
    if (received.too_large) {
        return {std::nullopt,
                "error decoding response body for url (" + address_for_errors(request.url) +
                    "): the answer is too large",
                HttpFailure::too_large, head_status};
    }
    if (code != CURLE_OK)
        return {std::nullopt, transport_error(request, code, handle, error_buffer),
                failure_kind(code), head_status};

    HttpResponse response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(received.body);
    response.headers = std::move(received.headers);
    return {std::move(response), {}};
}

}  // namespace gw
