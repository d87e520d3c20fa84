/*
 * Tests how a source's visibility is found: a word is parsed, looked up in the settings JSON, and
 * the settings are read from disk. Unusable input at either of the last two stages leads back to
 * automatic, so a damaged setting does not hide a source.
 */
#include "sources/visibility.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "temp_home.hpp"

namespace gw {
namespace {

using nlohmann::json;

// An unknown word gives an empty result, not automatic, so the caller can tell it from "auto" and
// try its fallback.
TEST(Visibility, OnlyTheThreeExactWordsParse) {
    EXPECT_EQ(visibility_parse("auto"), Visibility::automatic);
    EXPECT_EQ(visibility_parse("show"), Visibility::show);
    EXPECT_EQ(visibility_parse("hide"), Visibility::hide);
    for (const char* odd : {"Hide", "HIDE", "hidden", "hide ", "", "au"}) {
        EXPECT_FALSE(visibility_parse(odd)) << odd;
    }
}

// A valid word under "providers" wins; otherwise a boolean false under "grok" hides grok alone;
// otherwise the answer is automatic. With "grok":false and the word "odd", the word does not
// parse, so the switch decides and the result is hide. A true switch gives automatic, not show.
TEST(Visibility, SettingsDecideWithTheOlderGrokSwitchAsFallback) {
    struct Case {
        const char* settings;
        const char* id;
        Visibility expected;
    };
    const Case cases[] = {
        {R"({"providers":{"codex":"hide"}})", "codex", Visibility::hide},
        {R"({"providers":{"codex":"show"}})", "codex", Visibility::show},
        {R"({"providers":{"codex":"Hide"}})", "codex", Visibility::automatic},
        {R"({"providers":{"codex":true}})", "codex", Visibility::automatic},
        {R"({"providers":{"codex":null}})", "codex", Visibility::automatic},
        {R"({"providers":["codex"]})", "codex", Visibility::automatic},
        {R"({"providers":{"codex":"hide"}})", "kiro", Visibility::automatic},
        {R"({"grok":false})", "grok", Visibility::hide},
        {R"({"grok":true})", "grok", Visibility::automatic},
        {R"({"grok":"false"})", "grok", Visibility::automatic},
        {R"({"grok":false,"providers":{"grok":"show"}})", "grok", Visibility::show},
        {R"({"grok":false,"providers":{"grok":"odd"}})", "grok", Visibility::hide},
        {R"({"grok":false})", "kiro", Visibility::automatic},
        {R"([1,2])", "codex", Visibility::automatic},
        {"null", "codex", Visibility::automatic},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(source_visibility(json::parse(c.settings), c.id), c.expected)
            << c.settings << " " << c.id;
    }
}

TEST(Visibility, SettingsAreReadWithAnyNumberOfLeadingByteOrderMarks) {
    test::TempHome home;
    const auto dir = home.data_dir();
    // The path is made relative to the home by its text alone, so the folder need not exist yet.
    home.write(dir.lexically_relative(home.path()) / "settings.json",
               "\xEF\xBB\xBF\xEF\xBB\xBF{\"providers\":{\"kiro\":\"hide\"}}");
    EXPECT_EQ(source_visibility(read_settings_value(dir), "kiro"), Visibility::hide);
    std::filesystem::remove(dir / "settings.json");
    // An empty object lets source_visibility run on its defaults with no special case for a first
    // start.
    EXPECT_EQ(read_settings_value(dir), json::object()) << "a missing file reads as {}";
}

}  // namespace
}  // namespace gw
