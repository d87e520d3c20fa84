/*
 * Holds the fixed table of sources and the lookups over it. Each row ties a source's texts and
 * SourceId to its links, backoff steps and other settings, and the two find functions scan the
 * rows in order and return the first match. Links and backoff lists are separate constant arrays
 * that the rows refer to. All of it is constant data with static lifetime, so results can be kept
 * for the whole run and read from several threads without a lock.
 */
#include "sources/source_defs.hpp"

namespace gw {

namespace {

using std::chrono::seconds;

// The pages a card may open. Only the keys and the pages they open are fixed; the hosts are the
// outside parties' own sites.
constexpr SourceLink kManusLinks[] = {
    {"manus-keys", "https://manus.im/app#settings/developers"},
};
constexpr SourceLink kAntigravityLinks[] = {
    {"antigravity-download", "https://antigravity.google/download"},
};
constexpr SourceLink kCodexLinks[] = {
    {"codex-app", "https://openai.com/codex/"},
    {"codex-install", "https://developers.openai.com/codex/cli"},
};
constexpr SourceLink kClaudeLinks[] = {
    {"claude-desktop", "https://claude.ai/download"},
    {"claude-install", "https://code.claude.com/docs/en/quickstart"},
};
constexpr SourceLink kGrokLinks[] = {
    {"grok-install", "https://docs.x.ai/build/overview"},
};
constexpr SourceLink kOpenrouterLinks[] = {
    {"openrouter-keys", "https://openrouter.ai/settings/keys"},
};
constexpr SourceLink kDeepseekLinks[] = {
    {"deepseek-keys", "https://platform.deepseek.com/api_keys"},
};
// Both keys belong to one row, but they open key pages on different hosts; the "-cn" ending is
// part of the key and has to be given in full.
constexpr SourceLink kKimiLinks[] = {
    {"kimi-keys", "https://platform.moonshot.ai/console/api-keys"},
    {"kimi-keys-cn", "https://platform.moonshot.cn/console/api-keys"},
};
constexpr SourceLink kMinimaxLinks[] = {
    {"minimax-keys", "https://platform.minimax.io/console/keys"},
    {"minimax-keys-cn", "https://platform.minimaxi.com/console/keys"},
};
constexpr SourceLink kOpenaiLinks[] = {
    {"openai-admin-keys", "https://platform.openai.com/settings/organization/admin-keys"},
};
constexpr SourceLink kAnthropicLinks[] = {
    {"anthropic-admin-keys", "https://platform.claude.com/settings/admin-keys"},
};
// These keys do not share a prefix with the source's id, so the row that owns a link cannot be
// worked out from the key's text.
constexpr SourceLink kCopilotLinks[] = {
    {"gh-install", "https://cli.github.com/"},
    {"copilot-usage",
     "https://docs.github.com/en/copilot/how-tos/manage-and-track-spending/monitor-ai-usage"},
    {"github-device", "https://github.com/login/device"},
    {"github-authorizations", "https://github.com/settings/apps/authorizations"},
};
constexpr SourceLink kKiroLinks[] = {
    {"kiro-install", "https://kiro.dev/docs/cli/"},
};
constexpr SourceLink kJetbrainsLinks[] = {
    {"jetbrains-ai",
     "https://www.jetbrains.com/help/ai-assistant/installation-guide-ai-assistant.html"},
};

// Waits in milliseconds after the first, second and later failures in a row. Once a list is used
// up, backoff_for falls back to the schedule's interval, so these steps are meant to be read
// together with the interval in the same row.
constexpr std::uint64_t kManusBackoff[] = {60'000, 120'000};
// Shared by several rows, so a change here alters the retry pace of all of them. At an interval of
// 900,000 the waits are 120,000, 300,000 and then 900,000.
constexpr std::uint64_t kStandardBackoff[] = {120'000, 300'000};
constexpr std::uint64_t kKiroBackoff[] = {300'000};
// The step equals the 60,000 in its row, so the wait is the same after the first failure as after
// later ones.
constexpr std::uint64_t kJetbrainsBackoff[] = {60'000};

// For rows without backoff steps; each of them also has 0 where the others have their interval.
constexpr std::span<const std::uint64_t> kNone{};

}  // namespace

// The values are matched to members by position, so a new row must keep the column order; swapping
// the two neighbouring texts would still compile. The outer braces are for std::array and the
// inner ones for the array inside it. Each row ends with its own SourceId, which has to be changed
// when a row is copied.
const std::array<SourceDef, kSourceCount> SOURCE_DEFS = {{
    {seconds(12), "m", "manus", kManusLinks, kManusBackoff, 270'000, false, SourceKind::user_key,
     SourceId::manus},
    {seconds(20), "a", "antigravity", kAntigravityLinks, kNone, 0, false, SourceKind::local_process,
     SourceId::antigravity},
    {seconds(20), "x", "codex", kCodexLinks, kNone, 0, false, SourceKind::local_cli,
     SourceId::codex},
    {seconds(0), "c", "claude", kClaudeLinks, kNone, 0, true, SourceKind::local_cli,
     SourceId::claude},
    {seconds(8), "g", "grok", kGrokLinks, kStandardBackoff, 900'000, true, SourceKind::local_cli,
     SourceId::grok},
    {seconds(12), "openrouter", "openrouter", kOpenrouterLinks, kStandardBackoff, 900'000, false,
     SourceKind::user_key, SourceId::openrouter},
    {seconds(12), "deepseek", "deepseek", kDeepseekLinks, kStandardBackoff, 900'000, false,
     SourceKind::user_key, SourceId::deepseek},
    {seconds(12), "kimi", "kimi", kKimiLinks, kStandardBackoff, 900'000, false,
     SourceKind::user_key, SourceId::kimi},
    {seconds(12), "minimax", "minimax", kMinimaxLinks, kStandardBackoff, 900'000, false,
     SourceKind::user_key, SourceId::minimax},
    {seconds(12), "openai", "openai", kOpenaiLinks, kStandardBackoff, 900'000, false,
     SourceKind::user_key, SourceId::openai},
    {seconds(12), "anthropic", "anthropic", kAnthropicLinks, kStandardBackoff, 900'000, false,
     SourceKind::user_key, SourceId::anthropic},
    {seconds(10), "copilot", "copilot", kCopilotLinks, kStandardBackoff, 900'000, true,
     SourceKind::local_cli, SourceId::copilot},
    {seconds(10), "kiro", "kiro", kKiroLinks, kKiroBackoff, 900'000, true, SourceKind::local_cli,
     SourceId::kiro},
    {seconds(2), "jetbrains", "jetbrains", kJetbrainsLinks, kJetbrainsBackoff, 60'000, false,
     SourceKind::local_file, SourceId::jetbrains},
}};

std::string_view source_kind_text(SourceKind kind) {
    switch (kind) {
        case SourceKind::local_process:
            return "local_process";
        case SourceKind::local_cli:
            return "local_cli";
        case SourceKind::local_file:
            return "local_file";
        case SourceKind::user_key:
            return "user_key";
        case SourceKind::oauth_device:
            return "oauth_device";
    }
    // Covers a value outside the enumerators, which a cast could produce; it is reported as
    // "local_cli".
    return "local_cli";
}

const SourceDef* find_source(std::string_view text) {
    for (const SourceDef& def : SOURCE_DEFS) {
        // Both texts are matched exactly, with case. They share one set of names, so "x" and
        // "codex" find the same row, and a new label must not equal any other row's id or label,
        // or the earlier row wins.
        if (def.id == text || def.short_label == text) return &def;
    }
    // Callers must check for null. A pointer that is not null refers into the table and must not
    // be freed.
    return nullptr;
}

// Link keys are looked up across all sources, not within one, so a key must be unique in the whole
// table; a repeated key would hide the later link. An unknown key gives none.
std::optional<std::string_view> find_source_link(std::string_view key) {
    for (const SourceDef& def : SOURCE_DEFS) {
        for (const SourceLink& link : def.links) {
            if (link.key == key) return link.url;
        }
    }
    return std::nullopt;
}

}  // namespace gw
