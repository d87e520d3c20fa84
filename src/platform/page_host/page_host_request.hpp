#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace gw {

class PageAccess;

// One header of a request, as received.
struct HeaderField {
    std::string_view name;
    std::string_view value;
};

// What the page host has of a request once its head is read: the method, the path without its
// query, and the headers in the order they came; `folded` when a header line went on over the
// next line (obsolete line folding), which no reading of the headers alone shows.
struct RequestHead {
    std::string_view method;
    std::string_view path;
    std::span<const HeaderField> headers;
    bool folded = false;
};

// A whole head as a client sent it, read only as far as routing needs: its request line and
// header lines; none when it has no request line. The views point into the bytes given.
struct ParsedHead {
    std::string_view method;
    std::string_view path;
    std::vector<HeaderField> headers;
    bool folded = false;

    RequestHead request() const { return {method, path, headers, folded}; }
};
std::optional<ParsedHead> parse_head(std::string_view head);

// The folded heads the door met, by the descriptor of their connection, from its hand-over to
// the server's start of it: the server reads a folded line into the name of the header before
// it, so only the door can tell.
class FoldedHeads {
  public:
    // Notes whether the head of the connection on `fd` is folded.
    void note(int fd, bool folded);
    // Whether it was; the descriptor is forgotten.
    bool take(int fd);

  private:
    std::mutex mutex_;
    std::unordered_set<int> folded_;
};

// One header line, name and value, may be at most this long.
inline constexpr std::size_t kMaxHeaderLineBytes = 8 << 10;

// The value of the first header called `name` (letter case aside); empty when there is none.
std::string_view header_value(std::span<const HeaderField> headers, std::string_view name);

// Whether a header's value names plain text first: an Accept list with which the page asks for a
// long text answer as it stands, or the Content-Type of a long text sent as it stands.
bool names_plain_text(std::string_view header);
// Whether a header's value names the media type `type` first.
bool names_first_type(std::string_view header, std::string_view type);

// Where a request goes, decided from its head alone.
struct Route {
    enum class Kind {
        header_too_large,  // a header line over the limit, refused before the door
        malformed_header,  // a folded header line, or white space in a header's name
        ambiguous_body,    // a Content-Length beside a Transfer-Encoding, or two that differ
        unknown_body_end,  // a Transfer-Encoding whose last coding is not chunked
        unknown_coding,    // a transfer coding before chunked
        forbidden,         // a foreign Host or Origin
        unauthorized,      // the bridge without a session's secret
        token_exchange,    // GET /session
        event_stream,      // GET /events
        asset,             // any other GET; `name` is the asset's path
        invoke,            // POST /invoke/NAME
        emit,              // POST /emit/NAME
        desk,              // POST /desk/NAME, only with a desk
        not_found,
    };
    Kind kind;
    std::string name;
};

// Decodes the %XX escapes of a request's path or argument in place, as the server would, except an
// escaped NUL, which stays "%00": a decoded text never ends early at a NUL that a client slipped
// in, so "/invoke/app_version%00x" names no command "app_version". Answers the decoded length.
std::size_t decode_escapes_keeping_nul(char* text);

// The routes of the bridge, which only a session's secret opens: commands, events, desk actions.
bool is_bridge(Route::Kind kind);

Route route_request(const RequestHead& head, const PageAccess& access, bool with_desk);

}  // namespace gw
