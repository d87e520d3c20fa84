#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>

#include "base/clock.hpp"

namespace gw {

// The smallest percentage left among a Claude Code reading's 5-hour, 7-day and per-model lines
// (100 - used_percentage, not clamped); none when the reading has none.
std::optional<double> claude_percent_left(const nlohmann::json& reading);

// How long a Claude Code reading stays good: shorter the less is left.
std::uint64_t claude_read_interval_ms(std::optional<double> percent_left);

// Whether a source read on the Claude Code schedule is due: its reading is older than the
// interval (or the wall clock moved back more than a minute), and the failure backoff since the
// last attempt (none: never) has passed.
bool retry_due(std::int64_t since_good_ms, std::optional<std::int64_t> since_attempt_ms,
               std::uint32_t failures, std::uint64_t interval_ms);

// The read state of a Claude Code account (default or extra) as the due test needs it.
struct ClaudeSchedule {
    const std::optional<nlohmann::json>& reading;
    std::int64_t at = 0;
    std::optional<Instant> last_attempt;
    std::uint32_t failures = 0;
};

// Whether that account's usage should be read now. Without a known percentage the reading's age
// does not count, so only the backoff holds a read back.
bool claude_read_due(const ClaudeSchedule& schedule, std::int64_t now_ms, Instant mono_now);

}  // namespace gw
