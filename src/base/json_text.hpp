#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// The compact JSON text of `value`. A text member that is not valid UTF-8 is written with
// U+FFFD in place of its invalid bytes rather than failing.
std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);

// `text` as one JSON value; none when it does not parse, holds anything but white space after
// the value, repeats a key within one object (the plain parser keeps the last), or nests arrays
// and objects deeper than `max_depth`. For files the program wrote itself and reads back whole.
std::optional<nlohmann::json> json_parse_strict(std::string_view text, std::size_t max_depth = 32);

}  // namespace gw
