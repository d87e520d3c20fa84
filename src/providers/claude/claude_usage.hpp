#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "providers/claude/claude_command.hpp"

namespace gw {

class TimeZone;

// The Claude reading (`fiveHour`, `sevenDay`, `models`, each only when a line gave it) or an
// error text.
using ClaudeUsage = std::variant<nlohmann::json, std::string>;

// The error of a subscription account whose CLI version answers /usage without its limits; a
// format change for the cards, since the limits exist but cannot be read from this version.
inline constexpr std::string_view kClaudeUsageNotReported =
    "Claude Code: this version does not report usage limits (format changed)";

// The reading of the usage report's text: its "Current ..." lines read at `present`, with
// reset times in `zone`. A text without any such line answers "not signed in" when it shows
// signs of a missing subscription sign-in, kClaudeUsageNotReported when the CLI only says that
// the subscription is in use, else "no limits".
ClaudeUsage claude_usage_from_report(std::string_view report,
                                     std::chrono::system_clock::time_point present,
                                     const TimeZone& zone);

// Runs the CLI's usage report non-interactively and reads it, within `limit`.
ClaudeUsage claude_usage_read(const AccountEnv& env,
                              std::chrono::milliseconds limit = std::chrono::seconds(180));

}  // namespace gw
