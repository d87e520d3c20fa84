/*
 * Compares the source table with a second copy written out by hand, then tests the lookups by link
 * key and by source name. A deliberate change to a row has to be made in both places, which keeps
 * an accidental edit to an interval, backoff step or link key from passing unnoticed. Rows are
 * matched by position, so their order is part of what is fixed.
 */
#include "sources/source_defs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace gw {
namespace {

// Holds plain values only: the kind as its text, links as their keys. An error in the table's own
// types therefore cannot hide on both sides of the comparison.
struct ExpectedRow {
    const char* id;
    const char* short_label;
    const char* kind;
    // Compared with the raw count() of wait_limit, so a change of that duration's unit fails here
    // too.
    int wait_s;
    std::uint64_t interval_ms;
    std::vector<std::uint64_t> backoff_ms;
    bool shared_permit;
    std::vector<std::string> link_keys;
};

// Built on the first call and kept until the program ends, so the returned reference stays valid
// between calls. Rows must stand in the order of SOURCE_DEFS. Those with interval 0 have no
// backoff steps either.
const std::vector<ExpectedRow>& expected_rows() {
    static const std::vector<ExpectedRow> rows = {
        {"manus", "m", "user_key", 12, 270000, {60000, 120000}, false, {"manus-keys"}},
        {"antigravity", "a", "local_process", 20, 0, {}, false, {"antigravity-download"}},
        {"codex", "x", "local_cli", 20, 0, {}, false, {"codex-app", "codex-install"}},
        {"claude", "c", "local_cli", 0, 0, {}, true, {"claude-desktop", "claude-install"}},
        {"grok", "g", "local_cli", 8, 900000, {120000, 300000}, true, {"grok-install"}},
        {"openrouter",
         "openrouter",
         "user_key",
         12,
         900000,
         {120000, 300000},
         false,
         {"openrouter-keys"}},
        {"deepseek",
         "deepseek",
         "user_key",
         12,
         900000,
         {120000, 300000},
         false,
         {"deepseek-keys"}},
        {"kimi",
         "kimi",
         "user_key",
         12,
         900000,
         {120000, 300000},
         false,
         {"kimi-keys", "kimi-keys-cn"}},
        {"minimax",
         "minimax",
         "user_key",
         12,
         900000,
         {120000, 300000},
         false,
         {"minimax-keys", "minimax-keys-cn"}},
        {"openai",
         "openai",
         "user_key",
         12,
         900000,
         {120000, 300000},
         false,
         {"openai-admin-keys"}},
        {"anthropic",
         "anthropic",
         "user_key",
         12,
         900000,
         {120000, 300000},
         false,
         {"anthropic-admin-keys"}},
        {"copilot",
         "copilot",
         "local_cli",
         10,
         900000,
         {120000, 300000},
         true,
         {"gh-install", "copilot-usage", "github-device", "github-authorizations"}},
        {"kiro", "kiro", "local_cli", 10, 900000, {300000}, true, {"kiro-install"}},
        {"jetbrains", "jetbrains", "local_file", 2, 60000, {60000}, false, {"jetbrains-ai"}},
    };
    return rows;
}

TEST(SourceTable, EveryRowHoldsItsFixedValuesInSourceIdOrder) {
    // An ASSERT, because the loop indexes both tables with the same i and would read past the end
    // of a shorter copy.
    ASSERT_EQ(SOURCE_DEFS.size(), expected_rows().size());
    for (std::size_t i = 0; i < SOURCE_DEFS.size(); ++i) {
        const SourceDef& def = SOURCE_DEFS[i];
        const ExpectedRow& want = expected_rows()[i];
        // Adds the source's id to failures in this pass of the loop; the checks themselves would
        // not say which row they were on.
        SCOPED_TRACE(want.id);
        // The enum value must equal the row's position, so that an id can serve as an index into
        // the table.
        EXPECT_EQ(index_of(def.index), i);
        EXPECT_EQ(def.id, want.id);
        EXPECT_EQ(def.short_label, want.short_label);
        EXPECT_EQ(source_kind_text(def.kind), want.kind);
        EXPECT_EQ(def.wait_limit.count(), want.wait_s);
        EXPECT_EQ(def.interval_ms, want.interval_ms);
        // Copied into a vector so that it can be compared with the expected steps as a whole,
        // length and order included.
        EXPECT_EQ(std::vector<std::uint64_t>(def.backoff_ms.begin(), def.backoff_ms.end()),
                  want.backoff_ms);
        EXPECT_EQ(def.shared_permit, want.shared_permit);
        std::vector<std::string> keys;
        for (const SourceLink& link : def.links) {
            keys.emplace_back(link.key);
            EXPECT_TRUE(link.url.starts_with("https://")) << link.key;
        }
        // The order of the links counts as well: the same keys in another order fail.
        EXPECT_EQ(keys, want.link_keys);
    }
}

// Matches only the end of each address, so a link given to the wrong key is caught while the host
// is left open.
TEST(SourceTable, LinksOpenThePagesTheirPathsName) {
    const struct {
        const char* key;
        const char* path;
    } cases[] = {
        {"manus-keys", "/app#settings/developers"},
        {"codex-install", "/codex/cli"},
        {"kimi-keys-cn", "/console/api-keys"},
        {"copilot-usage", "/en/copilot/how-tos/manage-and-track-spending/monitor-ai-usage"},
        {"jetbrains-ai", "/help/ai-assistant/installation-guide-ai-assistant.html"},
    };
    for (const auto& c : cases) {
        const auto url = find_source_link(c.key);
        // Guards the dereference below. A failure leaves the whole test, so later rows are not
        // tried.
        ASSERT_TRUE(url) << c.key;
        EXPECT_TRUE(url->ends_with(c.path)) << *url;
    }
    // A source id is not a link key: codex has "codex-app" and "codex-install", and a shared
    // prefix must not match.
    EXPECT_FALSE(find_source_link("codex"));
    EXPECT_FALSE(find_source_link(""));
}

// Case and spaces count. For codex the short label "x" and the id lead to the same row; for kiro
// the two are the same text.
TEST(SourceTable, FindSourceMatchesIdOrShortLabelExactly) {
    // Stops the test before the next line would dereference a null pointer.
    ASSERT_NE(find_source("x"), nullptr);
    EXPECT_EQ(find_source("x")->index, SourceId::codex);
    EXPECT_EQ(find_source("codex")->index, SourceId::codex);
    EXPECT_EQ(find_source("kiro")->index, SourceId::kiro);
    EXPECT_EQ(find_source("Codex"), nullptr);
    EXPECT_EQ(find_source(" grok"), nullptr);
    EXPECT_EQ(find_source(""), nullptr);
}

TEST(SourceTable, KindTextsIncludeTheOneNoRowUses) {
    // The rows use user_key, local_process, local_cli and local_file, so the table test does not
    // reach this text.
    EXPECT_EQ(source_kind_text(SourceKind::oauth_device), "oauth_device");
}

}  // namespace
}  // namespace gw
