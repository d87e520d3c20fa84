/*
 * Turns a request head into a route, or into the reason for refusing it. parse_head splits raw
 * bytes into method, path and headers. route_request checks the headers, picks a route from method
 * and path, and lets PageAccess decide whether the sender may have it. FoldedHeads remembers by
 * descriptor that a head had a folded line until take collects it. Header names are compared
 * without regard to ASCII case, methods and paths exactly.
 */
#include "platform/page_host/page_host_request.hpp"

#include <algorithm>
#include <optional>

#include "platform/page_host/page_host_access.hpp"

namespace gw {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trim_blanks(std::string_view text) {
    // Text of blanks alone finds npos, which the clamp turns into the whole size, leaving an empty
    // view.
    text.remove_prefix(std::min(text.find_first_not_of(kBlanks), text.size()));
    // When nothing is found, npos + 1 wraps to 0. For "a " the last letter is at 0, so 2 - 1 = 1
    // character goes.
    text.remove_suffix(text.size() - std::min(text.find_last_not_of(kBlanks) + 1, text.size()));
    return text;
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Returns -1 for anything but a hex digit, the terminating NUL included;
// decode_escapes_keeping_nul relies on that to stay inside its text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = ascii_lower(c);
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

bool is_chunked(std::string_view coding) {
    return same_name(coding, "chunked");
}

// The elements of a comma-separated header value, appended to `list`; empty ones are dropped.
void append_list_elements(std::string_view value, std::vector<std::string_view>& list) {
    while (!value.empty()) {
        const auto comma = std::min(value.find(','), value.size());
        const std::string_view element = trim_blanks(value.substr(0, comma));
        // Steps over the comma too, clamped for the last element, which has none. "gzip, ,chunked"
        // gives gzip and chunked.
        value.remove_prefix(std::min(comma + 1, value.size()));
        if (!element.empty()) list.push_back(element);
    }
}

// What keeps the server from telling where the body ends, if anything. A length beside a
// transfer coding, or two lengths that differ: one reading of the body runs into what follows
// it. The transfer codings of all the headers that name them make one list: only chunked, once
// and last, ends a body, and no coding before it is understood.
std::optional<Route::Kind> body_end_fault(std::span<const HeaderField> headers) {
    std::optional<std::string_view> length;
    bool coded = false;
    std::vector<std::string_view> codings;
    for (const HeaderField& field : headers) {
        if (same_name(field.name, "Transfer-Encoding")) {
            coded = true;
            append_list_elements(field.value, codings);
        }
        if (!same_name(field.name, "Content-Length")) continue;
        // Lengths are compared as text, so 5 and 05 count as different, while the same text twice
        // passes.
        if (length && *length != field.value) return Route::Kind::ambiguous_body;
        length = field.value;
    }
    if (!coded) return std::nullopt;
    // Decided after the loop, so the order of the two headers does not matter.
    if (length) return Route::Kind::ambiguous_body;
    // "chunked, gzip", "chunked, chunked" and a Transfer-Encoding with an empty value all end
    // here. "gzip, chunked" passes on to the next check, since its end can be told but gzip is not
    // understood.
    if (codings.empty() || !is_chunked(codings.back()) ||
        std::ranges::count_if(codings, is_chunked) > 1)
        return Route::Kind::unknown_body_end;
    if (codings.size() > 1) return Route::Kind::unknown_coding;
    return std::nullopt;
}

// A line folded onto the one before it, or white space in a header's name (before its colon):
// readers differ on which header such a line belongs to.
bool has_malformed_line(const RequestHead& head) {
    if (head.folded) return true;
    return std::ranges::any_of(head.headers, [](const HeaderField& field) {
        return field.name.empty() || field.name.find_first_of(kBlanks) != std::string_view::npos;
    });
}

// The 2 stands for the colon and the space between name and value. A line of exactly
// kMaxHeaderLineBytes still passes.
bool has_oversized_line(std::span<const HeaderField> headers) {
    for (const HeaderField& field : headers)
        if (field.name.size() + field.value.size() + 2 > kMaxHeaderLineBytes) return true;
    return false;
}

// The desk page stands at the root; browsers ask for their tab's icon at /favicon.ico.
std::string asset_path(std::string_view path) {
    if (path == "/") return "/desk.html";
    if (path == "/favicon.ico") return "/icons/32x32.png";
    return std::string(path);
}

// A POST to PREFIX/NAME, NAME one non-empty path segment.
Route body_route(std::string_view path, bool with_desk) {
    static constexpr std::pair<std::string_view, Route::Kind> kPrefixes[] = {
        {"/invoke/", Route::Kind::invoke},
        {"/emit/", Route::Kind::emit},
        {"/desk/", Route::Kind::desk},
    };
    for (const auto& [prefix, kind] : kPrefixes) {
        if (!path.starts_with(prefix)) continue;
        const std::string_view name = path.substr(prefix.size());
        // "/invoke/open" gives the name open; "/invoke/" and "/invoke/a/b" are not found. No
        // prefix begins another, so the search can stop here.
        if (name.empty() || name.find('/') != std::string_view::npos) break;
        if (kind == Route::Kind::desk && !with_desk) break;
        return {kind, std::string(name)};
    }
    return {Route::Kind::not_found, {}};
}

Route route_of(const RequestHead& head, bool with_desk) {
    if (head.method == "GET") {
        // The fixed addresses are tested first, because any other GET path becomes an asset path,
        // whether or not such an asset exists.
        if (head.path == PageAccess::kSessionPath) return {Route::Kind::token_exchange, {}};
        if (head.path == "/events") return {Route::Kind::event_stream, {}};
        return {Route::Kind::asset, asset_path(head.path)};
    }
    if (head.method == "POST") return body_route(head.path, with_desk);
    return {Route::Kind::not_found, {}};
}

// Kinds outside the bridge, not_found among them, go through the pages' door, so an unknown path
// is checked for access as well.
PageAccess::Door door_of(Route::Kind kind) {
    return is_bridge(kind) ? PageAccess::Door::bridge : PageAccess::Door::pages;
}

}  // namespace

// Gives nothing when the first line has no method followed by a space. The headers end at the
// first empty line or where the bytes run out, so a head cut short yields what it holds.
std::optional<ParsedHead> parse_head(std::string_view head) {
    // One line without its line feed and a carriage return before it; `head` moves past it.
    const auto next_line = [&head] {
        const auto end = std::min(head.find('\n'), head.size());
        std::string_view line = head.substr(0, end);
        head.remove_prefix(std::min(end + 1, head.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    };
    head.remove_prefix(std::min(head.find_first_not_of("\r\n"), head.size()));
    const std::string_view request_line = next_line();
    const auto method_end = request_line.find(' ');
    if (method_end == std::string_view::npos || method_end == 0) return std::nullopt;
    ParsedHead parsed;
    parsed.method = request_line.substr(0, method_end);
    const std::string_view target = request_line.substr(method_end + 1);
    // Ends at the first space or question mark: "/main.js?v=1 HTTP/1.1" gives "/main.js". With
    // neither, both searches give npos and the size is the smallest.
    parsed.path = target.substr(0, std::min({target.find(' '), target.find('?'), target.size()}));
    for (std::string_view line = next_line(); !line.empty(); line = next_line()) {
        if (kBlanks.find(line.front()) != std::string_view::npos) {
            // The folded text is dropped rather than joined to the header before it; the flag
            // records that it was there.
            parsed.folded = true;
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        // The name is kept untrimmed: "Host : a" gives the name "Host ", with the blank that
        // has_malformed_line looks for.
        parsed.headers.push_back({line.substr(0, colon), trim_blanks(line.substr(colon + 1))});
    }
    return parsed;
}

// A false note erases an earlier one, so a connection that gets a reused descriptor number does
// not inherit the mark.
void FoldedHeads::note(int fd, bool folded) {
    const std::lock_guard hold(mutex_);
    if (folded)
        folded_.insert(fd);
    else
        folded_.erase(fd);
}

// Reading the mark also clears it, so a second take for the same descriptor gives false.
bool FoldedHeads::take(int fd) {
    const std::lock_guard hold(mutex_);
    return folded_.erase(fd) != 0;
}

// Decodes in place, which works because the output is never longer than the input. It makes one
// pass: "%41" becomes A, "%2541" becomes "%41" and is not decoded again. An incomplete or invalid
// escape is copied as it stands.
std::size_t decode_escapes_keeping_nul(char* text) {
    char* out = text;
    for (const char* in = text; *in != '\0';) {
        const int high = in[0] == '%' ? hex_value(in[1]) : -1;
        // Read only after in[1] proved to be a hex digit and so not the terminator; a text ending
        // in "%4" is not read past its end.
        const int low = high >= 0 ? hex_value(in[2]) : -1;
        // "%00" keeps its three characters, as a decoded NUL would cut the text short for readers
        // that stop at one.
        if (low >= 0 && (high != 0 || low != 0)) {
            *out++ = static_cast<char>(high * 16 + low);
            in += 3;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    return static_cast<std::size_t>(out - text);
}

bool is_bridge(Route::Kind kind) {
    return kind == Route::Kind::event_stream || kind == Route::Kind::invoke ||
           kind == Route::Kind::emit || kind == Route::Kind::desk;
}

// The first header of that name counts. An absent header and one with an empty value both give an
// empty view.
std::string_view header_value(std::span<const HeaderField> headers, std::string_view name) {
    for (const HeaderField& field : headers)
        if (same_name(field.name, name)) return field.value;
    return {};
}

bool names_plain_text(std::string_view header) {
    return names_first_type(header, "text/plain");
}

// Looks at what precedes the first comma or semicolon: "text/plain; charset=utf-8" names
// text/plain, "text/html, text/plain" does not.
bool names_first_type(std::string_view header, std::string_view type) {
    return same_name(trim_blanks(header.substr(0, header.find_first_of(",;"))), type);
}

Route route_request(const RequestHead& head, const PageAccess& access, bool with_desk) {
    // Refused whoever sends it, before the door reads any header.
    if (has_oversized_line(head.headers)) return {Route::Kind::header_too_large, {}};
    if (has_malformed_line(head)) return {Route::Kind::malformed_header, {}};
    if (const auto fault = body_end_fault(head.headers)) return {*fault, {}};
    // Chosen before access is checked because the kind decides the door. A refused sender gets the
    // refusal in its place, even for a path that is not found.
    Route route = route_of(head, with_desk);
    const PageAccess::Credentials credentials{
        .host = header_value(head.headers, "Host"),
        .origin = header_value(head.headers, "Origin"),
        .session = header_value(head.headers, PageAccess::kSessionHeader),
    };
    switch (access.admit(door_of(route.kind), credentials)) {
        case PageAccess::Verdict::allowed:
            return route;
        case PageAccess::Verdict::forbidden:
            return {Route::Kind::forbidden, {}};
        case PageAccess::Verdict::unauthorized:
            return {Route::Kind::unauthorized, {}};
    }
    // A verdict outside the three cases is refused.
    return {Route::Kind::forbidden, {}};
}

}  // namespace gw
