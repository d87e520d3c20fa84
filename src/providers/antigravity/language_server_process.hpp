#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gw {

// A running Antigravity language server as the process list shows it.
struct LanguageServerProcess {
    std::string pid;                        // decimal digits, as the list writes them
    std::string csrf_token;                 // hexadecimal digits and hyphens, from --csrf_token
    std::optional<std::uint16_t> hub_port;  // from --hub-port, when given and in range
};

// The language servers in the output of `ps -ax -o pid=,command=`, in list order: lines whose
// program (path, ".exe" suffixes removed) is "agy" or starts with "language_server" and whose
// command line carries a CSRF token. Other lines are skipped.
std::vector<LanguageServerProcess> language_server_lines(std::string_view ps_output);

// The TCP ports that `lsof -a -iTCP -sTCP:LISTEN -n -P -p PID` lists as listening for `pid`, in
// line order without repeats.
std::vector<std::uint16_t> listening_ports(std::string_view lsof_output, std::string_view pid);

// The ports to try for `server`: its hub port first (whether or not lsof listed it), then the
// listed ones.
std::vector<std::uint16_t> ports_to_try(const LanguageServerProcess& server,
                                        std::vector<std::uint16_t> listed);

}  // namespace gw
