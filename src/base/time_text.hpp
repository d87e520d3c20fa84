#pragma once

#include <optional>
#include <string_view>

namespace gw {

// Readers of date and time texts as milliseconds since the epoch. A text that is not wholly of
// the form gives none.

// An RFC 3339 date and time with its offset ("2026-01-02T03:04:05.678+02:00"; "T" or a blank
// between date and time, "Z" or "z" for UTC); fractions below a millisecond are dropped.
std::optional<double> rfc3339_ms(std::string_view text);

// RFC 3339 first; else a date and time without offset ("2026-01-02T03:04:05.678" or
// "2026-01-02T03:04") read as UTC; else a date alone as midnight UTC.
std::optional<double> parse_time_ms(std::string_view text);

}  // namespace gw
