#pragma once

#include <chrono>
#include <string>

#include "providers/antigravity/language_server_call.hpp"
#include "providers/mod/read_outcome.hpp"

namespace gw {

struct AntigravityReadOptions {
    std::string ps_program = "/bin/ps";
    // The system's lsof: /usr/sbin/lsof where it lives there, else /usr/bin/lsof.
    std::string lsof_program = system_lsof_program();
    // The limit of each ps and lsof run.
    std::chrono::milliseconds command_limit{5'000};
    LanguageServerClient client{};

    static std::string system_lsof_program();
};

// Reads the Antigravity quota from its running language server: finds the server in the process
// list, takes its CSRF token (and hub port) from its command line, asks lsof for the ports it
// listens on and calls GetUserStatus and RetrieveUserQuotaSummary on each port, https first,
// until one answers both. The reading is the user status with `quotaSummary` set to the quota
// summary's `response` (null without one). The token is used for this read only.
// Errors: "Antigravity is not installed", "Antigravity is not running", "could not reach the
// Antigravity server", and a failed ps run's own text.
ReadOutcome antigravity_read(const AntigravityReadOptions& options = {});

}  // namespace gw
