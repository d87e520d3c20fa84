#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "providers/claude/claude_command.hpp"

namespace gw {

// Who is signed in to Claude Code, as the CLI answers.
struct ClaudeAuth {
    enum Method : std::uint8_t { subscription = 0, other = 1, signed_out = 2 };
    std::uint8_t method = signed_out;
    std::optional<std::string> email;
    std::optional<std::string> plan;
};

// The sign-in state in the CLI's answer to "auth status"; none when it is not a JSON object
// with a boolean `loggedIn`.
std::optional<ClaudeAuth> claude_auth_from_answer(std::string_view answer);

// Asks the CLI who is signed in, within `limit`. None when Claude Code is not installed, the
// run failed or timed out, or the answer is not usable; the exit status is not looked at.
std::optional<ClaudeAuth> claude_auth_status(const AccountEnv& env,
                                             std::chrono::milliseconds limit);

}  // namespace gw
