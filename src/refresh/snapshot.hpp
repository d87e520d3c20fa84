#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "refresh/cards.hpp"

namespace gw {

// One extra sign-in of Claude Code or Codex as the snapshot carries it.
struct SnapshotAccount {
    std::string id;
    std::string tool;  // "claude" or "codex"
    std::optional<std::string> email;
    std::optional<std::string> plan;
    std::optional<nlohmann::json> data;  // the last good reading
    std::optional<std::string> error;
    std::optional<std::int64_t> age_s;
};

// The record of one refresh, in the order its JSON keys are written.
struct QuotaSnapshot {
    std::int64_t at = 0;
    std::optional<nlohmann::json> antigravity;
    std::optional<std::string> antigravity_error;
    std::optional<std::int64_t> antigravity_age;
    std::optional<nlohmann::json> codex;
    std::optional<std::string> codex_error;
    std::optional<std::int64_t> codex_age;
    std::optional<nlohmann::json> claude;
    std::optional<std::string> claude_error;
    std::optional<nlohmann::json> manus;
    std::optional<std::string> manus_error;
    std::optional<nlohmann::json> grok;
    std::optional<std::string> grok_error;
    bool demo = false;
    std::vector<ProviderCard> providers;
    std::vector<SnapshotAccount> accounts;          // written only when not empty
    std::optional<nlohmann::json> account_default;  // written only when present
};

// Appends a number by the pages' rule: integral values below 9e15 as integers, NaN and
// infinities as null, anything else in the shortest text that reads back as the same double.
void write_json_number(std::string& out, double value);

// Appends the JSON array of the cards: compact, keys in card order, absent values as null.
void provider_cards_write(std::string& out, const std::vector<ProviderCard>& cards);

// The snapshot as compact JSON text in its fixed key order.
std::string snapshot_text(const QuotaSnapshot& snapshot);

}  // namespace gw
