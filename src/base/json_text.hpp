#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

namespace gw {

// The compact JSON text of `value`. A text member that is not valid UTF-8 is written with
// U+FFFD in place of its invalid bytes rather than failing.
std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);

// Appends `utf8` escaped as the inside of a JSON string (no quotes), as json_text writes it:
// quote, backslash and control characters escaped, everything else as it stands. For a text
// that comes in pieces, each piece may be escaped on its own.
void append_json_escaped(std::string& out, std::string_view utf8);
// How many bytes append_json_escaped adds for `utf8`.
std::size_t json_escaped_size(std::string_view utf8);

}  // namespace gw
