/*
 * Turns the raw head of an HTTP request into a method, path and header fields, and then into the
 * route that answers it. Routing first refuses heads that are malformed in size or body framing,
 * next picks a route from method and path, and last asks the access check whether the caller may
 * have it. The picked route is returned only when that check allows it. Header names are matched
 * without regard to ASCII case throughout.
 */
#include "platform/page_host_request.hpp"

#include <algorithm>
#include <optional>

#include "platform/page_host_access.hpp"

namespace gw {

namespace {

// Leaves bytes outside A to Z alone and does not depend on the locale.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// Gives -1 for a character that is no hexadecimal digit, the terminating NUL included; the escape
// decoder relies on that to stop at the end of its text.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = ascii_lower(c);
    if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
    return -1;
}

// Where the body ends told two ways that may disagree: a length beside a transfer coding, or
// two lengths that differ. Either way one reading of the body runs into what follows it.
bool frames_body_two_ways(std::span<const HeaderField> headers) {
    std::optional<std::string_view> length;
    bool coded = false;
    for (const HeaderField& field : headers) {
        coded = coded || same_name(field.name, "Transfer-Encoding");
        if (!same_name(field.name, "Content-Length")) continue;
        // Lengths are compared as text, so "5" and "05" count as different, while an exact repeat
        // passes.
        if (length && *length != field.value) return true;
        length = field.value;
    }
    // Decided after the loop, because the two headers may come in either order.
    return coded && length;
}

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
        // A matched prefix with a bad name ends the search: "/invoke/list" gives the name "list",
        // but "/invoke/" and "/invoke/a/b" are not found.
        if (name.empty() || name.find('/') != std::string_view::npos) break;
        if (kind == Route::Kind::desk && !with_desk) break;
        return {kind, std::string(name)};
    }
    return {Route::Kind::not_found, {}};
}

Route route_of(const RequestHead& head, bool with_desk) {
    if (head.method == "GET") {
        if (head.path == PageAccess::kSessionPath) return {Route::Kind::token_exchange, {}};
        if (head.path == "/events") return {Route::Kind::event_stream, {}};
        // Whether such an asset exists is not decided here; an unknown GET path still becomes an
        // asset route.
        return {Route::Kind::asset, asset_path(head.path)};
    }
    if (head.method == "POST") return body_route(head.path, with_desk);
    return {Route::Kind::not_found, {}};
}

PageAccess::Door door_of(Route::Kind kind) {
    // Routes that are no bridge, not_found among them, go through the pages door.
    return is_bridge(kind) ? PageAccess::Door::bridge : PageAccess::Door::pages;
}

}  // namespace

// Answers none when the first line has no space or begins with one. The header loop ends at the
// first blank line or at the end of the text, since a used-up `head` yields empty lines.
std::optional<ParsedHead> parse_head(std::string_view head) {
    constexpr std::string_view kBlanks = " \t";
    // One line without its line feed and a carriage return before it; `head` moves past it.
    const auto next_line = [&head] {
        const auto end = std::min(head.find('\n'), head.size());
        std::string_view line = head.substr(0, end);
        // The last line may lack a line feed; the bound keeps the removal within what is left.
        head.remove_prefix(std::min(end + 1, head.size()));
        if (line.ends_with('\r')) line.remove_suffix(1);
        return line;
    };
    // Blank lines before the request line are skipped; with nothing else in the text, the request
    // line is empty and the parse fails.
    head.remove_prefix(std::min(head.find_first_not_of("\r\n"), head.size()));
    const std::string_view request_line = next_line();
    const auto method_end = request_line.find(' ');
    if (method_end == std::string_view::npos || method_end == 0) return std::nullopt;
    ParsedHead parsed;
    parsed.method = request_line.substr(0, method_end);
    const std::string_view target = request_line.substr(method_end + 1);
    // The path ends at the first space or question mark: "GET /a?b=1 HTTP/1.1" gives "/a". The
    // query is dropped.
    parsed.path = target.substr(0, std::min({target.find(' '), target.find('?'), target.size()}));
    for (std::string_view line = next_line(); !line.empty(); line = next_line()) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        value.remove_prefix(std::min(value.find_first_not_of(kBlanks), value.size()));
        // For an empty value find_last_not_of gives npos, and adding 1 wraps to 0, so nothing is
        // removed.
        value.remove_suffix(value.size() -
                            std::min(value.find_last_not_of(kBlanks) + 1, value.size()));
        parsed.headers.push_back({line.substr(0, colon), value});
    }
    return parsed;
}

// Decodes in place, which works because the output never gets ahead of the input. "%00" stays as
// three characters, so the result holds no NUL before its end: "%41%00" becomes "A%00", length 4.
std::size_t decode_escapes_keeping_nul(char* text) {
    char* out = text;
    for (const char* in = text; *in != '\0';) {
        // Each character is read only once the one before it proved not to be the terminator, so a
        // text ending in "%" or "%4" is not read past its end.
        const int high = in[0] == '%' ? hex_value(in[1]) : -1;
        const int low = high >= 0 ? hex_value(in[2]) : -1;
        // A decoded character is not looked at again: "%2541" becomes "%41", not "A".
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

// The first field of that name wins. A missing header and an empty one both give an empty view.
std::string_view header_value(std::span<const HeaderField> headers, std::string_view name) {
    for (const HeaderField& field : headers)
        if (same_name(field.name, name)) return field.value;
    return {};
}

bool names_plain_text(std::string_view header) {
    // Only the first entry counts, without its parameters: "Text/Plain; charset=utf-8" passes,
    // "text/html, text/plain" does not.
    std::string_view first = header.substr(0, header.find_first_of(",;"));
    while (!first.empty() && (first.front() == ' ' || first.front() == '\t'))
        first.remove_prefix(1);
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t'))
        first.remove_suffix(1);
    return same_name(first, "text/plain");
}

Route route_request(const RequestHead& head, const PageAccess& access, bool with_desk) {
    // Refused whoever sends it, before the door reads any header.
    if (has_oversized_line(head.headers)) return {Route::Kind::header_too_large, {}};
    if (frames_body_two_ways(head.headers)) return {Route::Kind::ambiguous_body, {}};
    // Picked before admission because the door depends on the kind of route; a refused caller gets
    // the refusal even for an unknown path.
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
    // Reached only by a verdict outside the three cases, which is refused.
    return {Route::Kind::forbidden, {}};
}

}  // namespace gw
