#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace gw {

class TimeZone;

// The moment a reset text of the usage report names ("3pm", "3:30 am", "Jan 5 at 3pm",
// "Jan 5, 2026 at 3pm", "Jan 5, 3pm"), in Unix seconds. The text is local time in `zone`; a
// moment before `present` is the next such one (a day later, or a year later when a month is
// given). None when the text is not of that form, names a date that does not exist, or a local
// time that a daylight-saving change skips; a local time that occurs twice takes the earlier.
std::optional<std::int64_t> claude_reset_moment(std::string_view text,
                                                std::chrono::system_clock::time_point present,
                                                const TimeZone& zone);

}  // namespace gw
