#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// Readers of the loosely typed values in the Grok CLI's answers. Each is total: a value of
// another type gives nothing, never a failure.

// A number, or an object's `val` member holding one; a JSON text counts when, trimmed, it is a
// decimal number. Infinities and NaN spelled out in a text are answered as they are.
std::optional<double> grok_number(const nlohmann::json& value);

// A time in whole Unix seconds: an RFC 3339 text (its fraction of a second dropped), or a
// number (also one written as a text) of seconds, or of milliseconds when above 1e12. Numbers
// are cut toward zero, saturating at the 64-bit limits; NaN gives 0.
std::optional<std::int64_t> grok_time_secs(const nlohmann::json& value);

// An object's member as text: a JSON text as it is, any other value as its compact JSON; the
// empty text when the value is not an object or has no such member.
std::string json_text_field(const nlohmann::json& value, std::string_view key);

// `text` without its control characters (U+0000 to U+001F, U+007F to U+009F), cut to its first
// `max_chars` characters.
std::string visible_prefix(std::string_view text, std::size_t max_chars);

}  // namespace gw
