#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace gw {

// The number of a source; also the row of SOURCE_DEFS and the index of every per-source table.
enum class SourceId : std::uint8_t {
    manus = 0,
    antigravity = 1,
    codex = 2,
    claude = 3,
    grok = 4,
    openrouter = 5,
    deepseek = 6,
    kimi = 7,
    minimax = 8,
    openai = 9,
    anthropic = 10,
    copilot = 11,
    kiro = 12,
    jetbrains = 13,
};

inline constexpr std::size_t kSourceCount = 14;

constexpr std::size_t index_of(SourceId id) {
    return static_cast<std::size_t>(id);
}

// How a source is read.
enum class SourceKind : std::uint8_t {
    local_process = 0,
    local_cli = 1,
    local_file = 2,
    user_key = 3,
    oauth_device = 4,  // no row uses it; the card writer knows its text
};

// The text of a kind as the cards carry it ("local_cli", ...).
std::string_view source_kind_text(SourceKind kind);

// A page a card may open: `key` is what `open_link` accepts.
struct SourceLink {
    std::string_view key;
    std::string_view url;
};

// Everything fixed about one source.
struct SourceDef {
    // The longest a refresh waits for this source's read; 0 for a read that is never waited for.
    std::chrono::seconds wait_limit;
    std::string_view short_label;  // the card id
    std::string_view id;           // the card name, cache file names, settings keys
    std::span<const SourceLink> links;
    // Waits before retrying after the first, second, ... consecutive failure.
    std::span<const std::uint64_t> backoff_ms;
    // Least time between two reads of a source that is not failing; 0: every refresh.
    std::uint64_t interval_ms;
    // Reads that must hold the single process-wide read permit.
    bool shared_permit;
    SourceKind kind;
    SourceId index;
};

extern const std::array<SourceDef, kSourceCount> SOURCE_DEFS;

inline const SourceDef& source_def(SourceId id) {
    return SOURCE_DEFS[index_of(id)];
}

// The first row, in SourceId order, whose id or short label equals `text` exactly.
const SourceDef* find_source(std::string_view text);

// The URL of the first link named `key`, searching the rows in table order.
std::optional<std::string_view> find_source_link(std::string_view key);

}  // namespace gw
