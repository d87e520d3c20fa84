#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace gw {

// Input from outside the process is parsed only through these. The JSON library copies, compares
// and writes a value by recursing once per level, so a value nested a hundred thousand levels deep
// would overflow the stack wherever it travels next; such texts are refused before they are parsed.
inline constexpr std::size_t kJsonMaxDepth = 256;
inline constexpr std::size_t kJsonMaxBytes = 16 * 1024 * 1024;

struct JsonBounds {
    std::size_t max_bytes = kJsonMaxBytes;
    std::size_t max_depth = kJsonMaxDepth;
};

// Why `text` is too large or too deeply nested to be parsed, or nothing when it is within bounds.
// Only the size and the nesting are looked at: a text within bounds may still not be JSON.
std::optional<std::string> json_bounds_error(std::string_view text, JsonBounds bounds = {});

// `text` as a value, or a discarded value when it is not JSON or is out of bounds.
nlohmann::json parse_json(std::string_view text, JsonBounds bounds = {});
nlohmann::ordered_json parse_ordered_json(std::string_view text, JsonBounds bounds = {});

// As parse_json, and also discarded when an object repeats a key (the plain parse keeps the
// last one): for files the program wrote itself, where a repeat means the file was damaged.
nlohmann::json parse_json_unique_keys(std::string_view text, JsonBounds bounds = {});

}  // namespace gw
