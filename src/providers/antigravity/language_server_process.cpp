/*
 * Picks language servers out of process-list text and their listening ports out of lsof text,
 * without running either program. Each text is cut into lines, and a line either gives a result or
 * is passed over, so unusable input leads to a shorter list and not to an error. The pid stays
 * text from the first step to the second, where it is compared with an lsof column. One port
 * parser serves both the hub port flag and the lsof address, so both keep the same range.
 */
#include "providers/antigravity/language_server_process.hpp"

#include <algorithm>
#include <charconv>

#include "base/regex.hpp"

namespace gw {

namespace {

struct ProcessPatterns {
    Regex process_line{R"(^\s*\d+\s+(\S+))"};
    Regex pid{R"(^\s*(\d+)\s)"};
    Regex token{R"(--csrf_token[=\s]+([a-fA-F0-9-]+))"};
    Regex hub_port{R"(--hub-port[=\s]+(\d+))"};
};

// Compiled on the first call and reused after that; the language makes this initialisation
// thread-safe.
const ProcessPatterns& patterns() {
    static const ProcessPatterns compiled;
    return compiled;
}

// Calls `visit` with each line of `text`, without its line feed and a carriage return before it.
template <typename Visit>
void for_each_line(std::string_view text, Visit visit) {
    while (!text.empty()) {
        // Without a final line feed, find gives npos and min takes the rest of the text. The min
        // further down stops remove_prefix from going one past the end in that case.
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        visit(line);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

std::optional<std::uint16_t> port_number(std::string_view text) {
    // from_chars does not accept a plus sign, so one is taken off first.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text must be a number that fits 16 bits: "70000" is out of range and "80a" stops
    // early, so both give none, while "0" passes.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return port;
}

bool is_language_server_program(std::string_view path) {
    if (const auto slash = path.find_last_of("/\\"); slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    while (path.ends_with(".exe"))
        path.remove_suffix(4);
    return path == "agy" || path.starts_with("language_server");
}

std::optional<LanguageServerProcess> language_server_line(std::string_view line) {
    const ProcessPatterns& p = patterns();
    const auto program = p.process_line.find(line);
    if (!program || !is_language_server_program(*program->group(1))) return std::nullopt;
    const auto pid = p.pid.find(line);
    if (!pid) return std::nullopt;
    const auto token = p.token.find(line);
    if (!token) return std::nullopt;
    LanguageServerProcess server{std::string(*pid->group(1)), std::string(*token->group(1)), {}};
    // An unusable hub port only leaves the field empty; the server itself is still reported.
    if (const auto hub = p.hub_port.find(line)) server.hub_port = port_number(*hub->group(1));
    return server;
}

std::vector<std::string_view> fields_of(std::string_view line) {
    constexpr std::string_view kBlanks = " \t\r\n\v\f";
    std::vector<std::string_view> fields;
    for (std::size_t start = line.find_first_not_of(kBlanks); start != std::string_view::npos;) {
        const std::size_t end = std::min(line.find_first_of(kBlanks, start), line.size());
        fields.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(kBlanks, end);
    }
    return fields;
}

// The port of an lsof line that shows `pid` listening, e.g.
// "language_ 4242 me 12u IPv4 0x1 0t0 TCP 127.0.0.1:42100 (LISTEN)".
std::optional<std::uint16_t> listening_port(std::string_view line, std::string_view pid) {
    const auto fields = fields_of(line);
    if (fields.size() < 10 || fields[1] != pid || fields.back() != "(LISTEN)") return std::nullopt;
    const std::string_view address = fields[fields.size() - 2];
    // The last colon is the one before the port, also in an IPv6 address: "[::1]:42100" gives
    // 42100.
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return port_number(address.substr(colon + 1));
}

}  // namespace

std::vector<LanguageServerProcess> language_server_lines(std::string_view ps_output) {
    std::vector<LanguageServerProcess> servers;
    for_each_line(ps_output, [&](std::string_view line) {
        if (auto server = language_server_line(line)) servers.push_back(std::move(*server));
    });
    return servers;
}

std::vector<std::uint16_t> listening_ports(std::string_view lsof_output, std::string_view pid) {
    std::vector<std::uint16_t> ports;
    for_each_line(lsof_output, [&](std::string_view line) {
        const auto port = listening_port(line, pid);
        // A port can be listed on several lines, for instance once for IPv4 and once for IPv6; the
        // first one sets its place.
        if (port && std::find(ports.begin(), ports.end(), *port) == ports.end())
            ports.push_back(*port);
    });
    return ports;
}

std::vector<std::uint16_t> ports_to_try(const LanguageServerProcess& server,
                                        std::vector<std::uint16_t> listed) {
    if (!server.hub_port) return listed;
    // Removing the hub port first keeps it from appearing twice: hub port 7 with 5, 7, 9 gives 7,
    // 5, 9.
    std::erase(listed, *server.hub_port);
    listed.insert(listed.begin(), *server.hub_port);
    return listed;
}

}  // namespace gw
