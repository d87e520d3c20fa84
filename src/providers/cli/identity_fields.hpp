#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace gw {

// The e-mail address a tool reports in `object[name]`, trimmed, kept only when it is a string
// shorter than 255 bytes that contains "@" and no white space.
std::optional<std::string> reported_email(const nlohmann::json& object, const char* name);

// The plan name a tool reports in `object[name]`, trimmed, kept only when it is a string of 1 to
// 40 bytes.
std::optional<std::string> reported_plan(const nlohmann::json& object, const char* name);

}  // namespace gw
