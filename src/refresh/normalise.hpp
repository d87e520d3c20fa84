#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "sources/reading.hpp"

namespace gw {

// Turns a source's raw reading into the shape the pages show. `label` is the short label of the
// source's row in the source table; `now_ms` drops windows that have already reset. None when
// the raw reading is not an object or no source answers to the label; otherwise a reading,
// perhaps with nothing in it. Pure: a missing or mistyped value only drops what depends on it.
std::optional<ProviderReading> reading_from_raw(std::string_view label, double now_ms,
                                                const nlohmann::json& raw);

// The Grok billing object as a reading.
ProviderReading grok_reading(const nlohmann::json& raw, double now_ms);

}  // namespace gw
