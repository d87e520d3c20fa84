#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.hpp"

namespace gw {

class Shell;
struct AppContext;

// Builds the application context once; start-up runs it on its large-stack thread.
void build_program_context();
// The context built at start-up.
const AppContext& program_context();

// Serves the pages with the shell's command handler and sends native events to them. A port
// that cannot be had stops the program.
void serve_program_pages(Shell& shell);
// Tells where the pages are, once setup has run: prints "Gaugewatch panel: <session address>",
// writes page-host.json and logs the address (without the token, which is a secret).
void announce_program_pages();
// At a reopen: the pages get a fresh address (a new token, exchanged once like the first), which
// is announced as at start.
void renew_program_pages_address();
// Once the loop has ended: every call still waiting is answered that the program is shutting
// down, the answers already given (that of `quit` among them) go out, and serving stops.
void stop_program_pages();
// "Gaugewatch panel: <session address>" with the current token.
std::string program_panel_line();

// A fresh address, good once, that lets one of the program's own web views in to `page`
// ("index.html", "strip.html"); its panel page does the panel's work even when a browser tab had
// it first.
std::string program_view_address(const std::string& page);

// The port the pages are served on: none for one the system picks. Only a test build reads
// GAUGEWATCH_PORT; a value that is not a port number stops the program.
std::optional<std::uint16_t> page_port_setting();

// Writes page-host.json ({"url", "token"}) to the data folder, private to the user.
FileError write_page_host_file(const std::filesystem::path& data_dir,
                               const std::string& session_url, const std::string& token);

}  // namespace gw
