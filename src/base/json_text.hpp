#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace gw {

// The compact JSON text of `value`. A text member that is not valid UTF-8 is written with
// U+FFFD in place of its invalid bytes rather than failing.
std::string json_text(const nlohmann::json& value);
std::string json_text(const nlohmann::ordered_json& value);

}  // namespace gw
