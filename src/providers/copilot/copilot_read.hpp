#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "providers/mod/read_outcome.hpp"

namespace gw {

// What one Copilot read runs on; the program's own by default, tests swap parts.
struct CopilotReadServices {
    std::function<std::optional<std::string>()> find_gh;
    const Clock* clock = &system_clock();
    // The longest one run of the GitHub CLI may take.
    std::chrono::milliseconds gh_limit = std::chrono::seconds(20);
};

CopilotReadServices program_copilot_services();

// The Copilot usage of the current UTC month through the user's GitHub CLI: the signed-in login,
// then its AI-credit and premium-request billing usage, merged into the Copilot reading. A
// sign-in error of the AI-credit request ends the read before the premium-request one.
// Without the CLI: "GitHub CLI is not installed".
ReadOutcome copilot_read(const CopilotReadServices& services = program_copilot_services());

// The CLI road alone, with the CLI at `gh`.
ReadOutcome copilot_cli_read(const std::string& gh, const CopilotReadServices& services);

}  // namespace gw
