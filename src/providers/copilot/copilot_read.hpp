#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "base/clock.hpp"
#include "providers/github_app/github_client.hpp"
#include "providers/mod/read_outcome.hpp"

namespace gw {

// What one Copilot read runs on; the program's own by default, tests swap parts.
struct CopilotReadServices {
    std::function<std::optional<std::string>()> find_gh{};
    // The GitHub app client id of the program's own sign-in; none switches that road off.
    std::optional<std::string> client_id{};
    std::function<std::variant<GithubClient, std::string>()> new_client{};
    const Clock* clock = &system_clock();
    // The longest one run of the GitHub CLI may take.
    std::chrono::milliseconds gh_limit = std::chrono::seconds(20);
};

CopilotReadServices program_copilot_services();

// The Copilot usage of the current UTC month: the signed-in login, then its AI-credit and
// premium-request billing usage, merged into the Copilot reading. Read through the user's GitHub
// CLI when there is one; through the program's own GitHub sign-in when there is no CLI, or the
// CLI's sign-in does not serve, and tokens are stored. Without either: "GitHub CLI is not
// installed".
ReadOutcome copilot_read(const CopilotReadServices& services = program_copilot_services());

// The CLI road alone, with the CLI at `gh`. A sign-in error of the AI-credit request ends the
// read before the premium-request one.
ReadOutcome copilot_cli_read(const std::string& gh, const CopilotReadServices& services);

// The app road alone: the stored tokens, renewed first when they expire within a minute and
// once more on a 401; renewed tokens are stored again whatever the read gives. "copilot: GitHub
// sign-in is not set up" without a client id; "copilot: app sign-in expired (not signed in)"
// without tokens or when they cannot be renewed.
ReadOutcome copilot_app_read(const CopilotReadServices& services);

}  // namespace gw
