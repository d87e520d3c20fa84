/*
 * Checks that autostart_settings_read turns whatever JSON it is given into usable settings, with a
 * default in place of each value of the wrong type, form or range. Most tests vary only the inner
 * object and reach the reader through read_auto_start; the first also varies the document around
 * it. Each test is a table or a single input compared with the resulting fields, with no file or
 * clock involved.
 */
#include "providers/wake/autostart_settings.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace gw {
namespace {

using nlohmann::json;
using enum WakeTarget;

AutoStartSettings read_auto_start(const json& auto_start) {
    // The nested braces make nlohmann build an object with the one key "autoStart", not an array,
    // because the first element of the pair is a string.
    return autostart_settings_read({{"autoStart", auto_start}});
}

TEST(AutoStartSettingsRead, MissingOrMistypedSettingsTakeTheDefaults) {
    // The last entry mistypes five fields at once: the string "true" does not switch anything on,
    // and neither does the number 1.
    for (const json& settings : {json(nullptr), json::object(), json{{"autoStart", "on"}},
                                 json{{"autoStart", json::array()}},
                                 json{{"autoStart",
                                       {{"on", "true"},
                                        {"repeat", 1},
                                        {"time", 7},
                                        {"interval", 301},
                                        {"targets", "codex"}}}}}) {
        const auto read = autostart_settings_read(settings);
        EXPECT_FALSE(read.on) << settings;
        EXPECT_FALSE(read.repeat) << settings;
        EXPECT_EQ(read.time, "07:00") << settings;
        EXPECT_EQ(read.interval_mins, 301U) << settings;
        EXPECT_FALSE(read.anything_to_start()) << settings;
        EXPECT_TRUE(read.remind_targets.empty()) << settings;
    }
    EXPECT_TRUE(read_auto_start({{"on", true}, {"repeat", true}}).on);
    EXPECT_TRUE(read_auto_start({{"on", true}, {"repeat", true}}).repeat);
}

TEST(AutoStartSettingsRead, TimesAreWrittenHHMMOrFallBackToSeven) {
    // A single hour digit is padded, so "7:05" gives "07:05", but "7:5" falls back because minutes
    // need two digits.
    const std::pair<json, const char*> cases[] = {
        {"7:05", "07:05"},  {" 9:05", "09:05"}, {"23:59", "23:59"}, {"00:00", "00:00"},
        {"25:00", "07:00"}, {"7:5", "07:00"},   {"", "07:00"},      {"24:00", "07:00"},
        {"07:60", "07:00"}, {7, "07:00"},       {nullptr, "07:00"},
    };
    for (const auto& [time, expected] : cases)
        EXPECT_EQ(read_auto_start({{"time", time}}).time, expected) << time;
}

TEST(AutoStartSettingsRead, IntervalsHoldFromOneHourToOneDay) {
    // Both ends are included, 60 and 1440 minutes. A value outside is not clamped to the nearer
    // end: "24:01" gives the default 301, not 1440. The number 300 also gives 301, since only text
    // is read.
    const std::pair<json, unsigned> cases[] = {
        {"1:00", 60},  {"24:00", 1440}, {"8:00", 480}, {" 5:01 ", 301}, {"24:01", 301},
        {"0:59", 301}, {"5:60", 301},   {"5:1", 301},  {"", 301},       {300, 301},
    };
    for (const auto& [interval, expected] : cases)
        EXPECT_EQ(read_auto_start({{"interval", interval}}).interval_mins, expected) << interval;
    EXPECT_EQ(read_auto_start(json::object()).interval_mins, 301U);
}

TEST(AutoStartSettingsRead, TargetsComeInTargetOrderOnceAndOddEntriesAreIgnored) {
    // Codex is named first and twice, yet comes out once and after claude_code. Names are
    // case-sensitive, and "claudeCode@" with nothing after the sign counts neither as a target nor
    // as an account.
    const auto read = read_auto_start(
        {{"targets",
          {"codex", "claudeCode", "codex", 3, nullptr, "Codex", "gemini", "claudeCode@"}}});
    EXPECT_EQ(read.targets, (std::vector{claude_code, codex}));
    EXPECT_TRUE(read.account_targets.empty());
}

TEST(AutoStartSettingsRead, AccountTargetsKeepTheirOrderWithoutDuplicates) {
    // Unlike plain targets, accounts stay in the order first seen, so codex-3 precedes claude-2.
    // The bare "claudeCode" goes to the other list.
    const auto read =
        read_auto_start({{"targets",
                          {"codex@codex-3", "claudeCode@claude-2", "claudeCode@claude-2",
                           "codex@codex-5", "codex@claude-3", "claudeCode", "codex@codex-3"}}});
    EXPECT_EQ(read.targets, std::vector{claude_code});
    EXPECT_EQ(read.account_targets,
              (std::vector<AccountTarget>{{"codex-3", codex}, {"claude-2", claude_code}}));
}

TEST(AutoStartSettingsRead, AntigravityStartsOnlyInAutoModeWithConsent) {
    struct Case {
        json mode, consent;
        bool may_start;
    };
    const Case cases[] = {
        {"auto", true, true},    {"auto", nullptr, false}, {"auto", "true", false},
        {"remind", true, false}, {"Auto", true, false},    {nullptr, true, false},
    };
    for (const Case& c : cases) {
        json auto_start = {{"targets", {"antigravityClaude", "claudeCode", "antigravityGemini"}}};
        // A null in the table means that the key is left out, not that it is written as null.
        if (!c.mode.is_null()) auto_start["agyMode"] = c.mode;
        if (!c.consent.is_null()) auto_start["agyConsent"] = c.consent;
        const auto read = read_auto_start(auto_start);
        if (c.may_start) {
            EXPECT_EQ(read.targets,
                      (std::vector{claude_code, antigravity_gemini, antigravity_claude}));
            EXPECT_TRUE(read.remind_targets.empty());
        } else {
            // Without both the mode and a true boolean consent, the two antigravity targets move
            // to the reminders while claude_code still starts.
            EXPECT_EQ(read.targets, std::vector{claude_code}) << auto_start;
            EXPECT_EQ(read.remind_targets, (std::vector{antigravity_gemini, antigravity_claude}))
                << auto_start;
        }
    }
}

}  // namespace
}  // namespace gw
