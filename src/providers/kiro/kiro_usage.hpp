#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "providers/mod/read_outcome.hpp"

namespace gw {

// Reads the Kiro CLI's credit usage: runs `kiro-cli chat --no-interactive /usage --v2` (once
// more without "--v2" for a CLI that rejects it) with colours off, each run bounded by `limit`,
// and parses the report. Errors: "Kiro CLI is not installed", the run's "kiro: could not
// start", "kiro timed out", "kiro: could not run", and those of kiro_usage_parse.
ReadOutcome kiro_usage_read(const Clock& clock = system_clock(),
                            std::chrono::milliseconds limit = std::chrono::seconds(30));

// The Kiro reading of a usage report (standard output, a line feed, standard error), read at
// wall-clock `now_ms`: credits used and in the plan, the bar's percentage, the plan, the reset
// time, bonus and overage credits. Errors: "kiro: not logged in", "kiro: plan managed by admin",
// "kiro: usage not available", "kiro: unexpected answer, fields none".
ReadOutcome kiro_usage_parse(std::string_view text, std::int64_t now_ms);

// Midnight UTC, in milliseconds, of the first `month`/`day` in `year` or the year after that
// lies strictly after `now_ms`; none when neither year has such a date.
std::optional<double> next_month_day_after(int year, unsigned month, unsigned day,
                                           std::int64_t now_ms);

}  // namespace gw
