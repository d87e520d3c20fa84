#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>

#include "refresh/snapshot.hpp"

namespace gw {

// Sample readings that move with the time of day, for showing the program without real tools.
// Both follow from the time alone (milliseconds since the epoch); nothing is stored.
nlohmann::json sample_codex(std::int64_t now_ms);
nlohmann::json sample_claude(std::int64_t now_ms);

// The snapshot of a sample run: the two sample readings, Antigravity not running, no accounts.
// Visibility still comes from the settings.
QuotaSnapshot sample_snapshot(std::int64_t now_ms, const nlohmann::json& settings);

}  // namespace gw
