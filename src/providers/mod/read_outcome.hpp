#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>

namespace gw {

// The outcome of one read of a source: its raw reading (a JSON value whose shape belongs to the
// source), or a short error text that names the source first.
using ReadOutcome = std::variant<nlohmann::json, std::string>;

}  // namespace gw
