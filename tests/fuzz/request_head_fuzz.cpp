// A request head as the page host gets it: the request line and the header lines, split into
// method, path, query and headers the way the HTTP server hands them over, then the header size
// limit, the door and the routing, and the token exchange when the head asks for it.
#include <algorithm>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "platform/page_host/page_host_access.hpp"
#include "platform/page_host/page_host_request.hpp"

namespace {

// The HTTP server refuses a head larger than the connection's memory (32 KiB) before the page
// host sees it; a longer text only slows the search.
constexpr std::size_t kMaxHeadBytes = 64 << 10;

// The next line of `rest` without its line end; `rest` moves past it.
std::string_view next_line(std::string_view& rest) {
    const auto feed = rest.find('\n');
    std::string_view line = rest.substr(0, feed);
    rest = feed == std::string_view::npos ? std::string_view() : rest.substr(feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// The value of `name` in a query such as "page=main&token=T".
std::string_view query_value(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto end = query.find('&');
        const std::string_view pair = query.substr(0, end);
        if (pair.starts_with(name) && pair.substr(name.size()).starts_with('='))
            return pair.substr(name.size() + 1);
        if (end == std::string_view::npos) break;
        query.remove_prefix(end + 1);
    }
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = gw::fuzz::input_text(data, size, kMaxHeadBytes);
    std::string_view rest = text;
    std::string_view request_line = next_line(rest);
    const std::string_view method = request_line.substr(0, request_line.find(' '));
    request_line.remove_prefix(std::min(request_line.size(), method.size() + 1));
    const std::string_view target = request_line.substr(0, request_line.find(' '));
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);

    std::vector<gw::HeaderField> headers;
    for (std::string_view line = next_line(rest); !line.empty(); line = next_line(rest)) {
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view value = line.substr(colon + 1);
        value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
        headers.push_back({line.substr(0, colon), value});
    }

    gw::PageAccess access(8123, "0123456789abcdef");
    for (const bool with_desk : {false, true}) {
        const gw::Route route = gw::route_request({method, path, headers}, access, with_desk);
        if (route.kind == gw::Route::Kind::token_exchange)
            (void)access.spend_token(query_value(query, "token"));
    }
    return 0;
}
