#pragma once

#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>

namespace gw {

// The file read whole and parsed as JSON (leading byte-order marks dropped); none when it cannot
// be read or does not parse.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);

}  // namespace gw
