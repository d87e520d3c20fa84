/*
 * Checks how the output of the codex and agy tools becomes a list of model names, and how one name
 * is picked from that list. The parsers drop names unfit for a command line, and the pickers rank
 * what remains or fall back to built-in names when the list is empty. model_version supplies the
 * numbers that settle a choice within a tier.
 */
#include "providers/wake/start_models.hpp"

#include <gtest/gtest.h>

namespace gw {
namespace {

using Names = std::vector<std::string>;

// Only "hide" drops an entry here: a missing visibility, "list" or the number 7 keeps it. An entry
// with a numeric slug, or one that is no object, is skipped without losing the others.
TEST(CodexModelsParse, KeepsListedModelsOfTheJsonListing) {
    EXPECT_EQ(codex_models_parse(R"( {"models":[{"slug":"gpt-a","visibility":"hide"},)"
                                 R"({"slug":"gpt-b-mini"},{"slug":"gpt-c","visibility":"list"},)"
                                 R"({"slug":"gpt-review","visibility":7},{"slug":5},"x"]} )"),
              (Names{"gpt-b-mini", "gpt-c", "gpt-review"}));
    EXPECT_EQ(codex_models_parse(R"({"models":[{"slug":"gpt-a","visibility":"hide"}]})"), Names{});
}

// The chosen slug is passed to codex after -m, so one that begins with a dash, holds a space or is
// empty is dropped.
TEST(CodexModelsParse, RefusesSlugsThatCouldBeTakenForAnOption) {
    EXPECT_EQ(
        codex_models_parse(R"({"models":[{"slug":"-c"},{"slug":"--config=x"},{"slug":"ok-1"},)"
                           R"({"slug":"a b"},{"slug":""}]})"),
        Names{"ok-1"});
    EXPECT_EQ(codex_models_parse(R"(junk "slug": "-m" "slug":"fine")"), Names{"fine"});
}

// Text that is not JSON is scanned for slug phrases, and here names with "review" or "reserve" are
// dropped as well, although the JSON listing above keeps "gpt-review".
TEST(CodexModelsParse, ReadsSlugPhrasesOfAnyOtherOutput) {
    EXPECT_EQ(codex_models_parse("models:\n"
                                 "  \"slug\": \"gpt-x-review\"\n"
                                 "  \"slug\": \"gpt-y\", \"visibility\": \"list\"\n"
                                 "  \"slug\": \"gpt-z\", \"visibility\": \"hidden\"\n"
                                 "  \"slug\": \"gpt-reserve-1\"\n"
                                 "  \"slug\": \"gpt-w\"\n"),
              (Names{"gpt-y", "gpt-w"}));
}

TEST(ModelVersion, ReadsTheFirstDottedNumber) {
    EXPECT_EQ(model_version("gpt-6.1-terra"), (std::vector<std::uint32_t>{6, 1}));
    EXPECT_EQ(model_version("x-2.10"), (std::vector<std::uint32_t>{2, 10}));
    // A name without a number gets the largest 32-bit value, so it loses when the lowest version
    // wins. A number too big for 32 bits is clamped to the same value.
    EXPECT_EQ(model_version("o"), (std::vector<std::uint32_t>{4294967295U}));
    EXPECT_EQ(model_version("m-99999999999.2"), (std::vector<std::uint32_t>{4294967295U, 2}));
}

TEST(CodexRetryModel, PrefersTheCheapestTierThenTheLowestVersion) {
    EXPECT_EQ(codex_retry_model({"gpt-6.1-terra", "gpt-5-mini", "o9"}, std::nullopt), "gpt-5-mini");
    // Versions compare part by part as numbers: 9 is below 10, though as text "2.10" would come
    // first.
    EXPECT_EQ(codex_retry_model({"x-2.10", "x-2.9"}, std::nullopt), "x-2.9");
    EXPECT_EQ(codex_retry_model({"gemini-9", "terra-1"}, std::nullopt), "gemini-9");  // "mini"
    // An empty list uses built-in names and skips the refused one. A list that holds just the
    // refused model gives nothing instead of falling back.
    EXPECT_EQ(codex_retry_model({}, std::nullopt), "gpt-5.6-luna");
    EXPECT_EQ(codex_retry_model({}, "gpt-5.6-luna"), "gpt-6-luna");
    EXPECT_EQ(codex_retry_model({"gpt-x"}, "gpt-x"), std::nullopt);
    EXPECT_EQ(codex_retry_model({"b-1", "a-1"}, std::nullopt), "b-1");  // ties keep their order
}

// The header row passes as a name because it has a tab, but it matches no target. A leading dash,
// an underscore or a line without a tab drops the row, and blanks around a name are trimmed.
TEST(AgyModels, ParsesNamesBeforeATabAndPicksByTargetPatterns) {
    const Names listed = agy_models_parse(
        "NAME\tDESCRIPTION\n"
        "gemini-3-pro-low\tx\n"
        "  gemini-2-flash-low \ty\r\n"
        "claude-opus-low\tz\n"
        "-evil\tno\n"
        "no tab here\n"
        "bad_name\tw\n");
    EXPECT_EQ(listed, (Names{"NAME", "gemini-3-pro-low", "gemini-2-flash-low", "claude-opus-low"}));
    // Flash wins over pro although pro is listed first.
    EXPECT_EQ(agy_model_pick(WakeTarget::antigravity_gemini, listed), "gemini-2-flash-low");
    EXPECT_EQ(agy_model_pick(WakeTarget::antigravity_claude, listed), "claude-opus-low");
    EXPECT_EQ(agy_model_pick(WakeTarget::antigravity_claude, {"Claude-Sonnet-9-LOW"}),
              "Claude-Sonnet-9-LOW");
    EXPECT_EQ(agy_model_pick(WakeTarget::antigravity_gemini, {}), "gemini-4-neon-low");
    EXPECT_EQ(agy_model_pick(WakeTarget::antigravity_claude, {}), "claude-sonnet-5-5-low");
}

}  // namespace
}  // namespace gw
