#include "refresh/sample_data.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine_harness.hpp"

namespace gw {
namespace {

using nlohmann::json;

// Tuesday 14 November 2023, 00:00:00 UTC: the start of a five-hour slot and of a UTC day.
constexpr std::int64_t kTuesday = 1'699'920'000'000;

std::string golden(const std::string& name) {
    std::ifstream in(std::string(GW_REFRESH_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    while (!content.empty() && content.back() == '\n')
        content.pop_back();
    return content;
}

TEST(SampleData, SnapshotAtAFixedTimeMatchesItsGoldenText) {
    EXPECT_EQ(snapshot_text(sample_snapshot(kTuesday, json::object())),
              golden("sample_snapshot_tuesday.json"));
}

TEST(SampleData, ReadingsFollowTheClock) {
    struct Case {
        std::int64_t now_ms;
        double codex_primary;
        std::int64_t codex_primary_reset;
        std::int64_t weekly;
        double claude_five_hour;
    };
    const Case cases[] = {
        // At the start of a slot the bars sit at their base values; the weekly reset is the
        // next Tuesday, seven days ahead.
        {kTuesday, 12, 1'699'938'000, 1'700'524'800, 22},
        // One second earlier the weekly reset is one second ahead.
        {kTuesday - 1'000, 52, 1'699'920'000, 1'699'920'000, 22},
        // A quarter into the slot: 40 x 0.25 + 12 and 8 x sin(pi/2) + 22.
        {kTuesday + 4'500'000, 22, 1'699'938'000, 1'700'524'800, 30},
    };
    for (const auto& c : cases) {
        const json codex = sample_codex(c.now_ms);
        const json claude = sample_claude(c.now_ms);
        const json& primary = codex["rateLimits"]["primary"];
        EXPECT_EQ(primary["usedPercent"], c.codex_primary) << c.now_ms;
        EXPECT_TRUE(primary["usedPercent"].is_number_float()) << "percentages are floats";
        EXPECT_EQ(primary["resetsAt"], c.codex_primary_reset) << c.now_ms;
        EXPECT_EQ(codex["rateLimits"]["secondary"]["resetsAt"], c.weekly) << c.now_ms;
        EXPECT_EQ(claude["sevenDay"]["resets_at"], c.weekly + 86'400) << c.now_ms;
        EXPECT_EQ(claude["fiveHour"]["used_percentage"], c.claude_five_hour) << c.now_ms;
    }
}

TEST(SampleData, ASampleRunReadsNothingButTheSettingsAndTouchesNoState) {
    test::EngineHarness h;
    h.clock.set_wall_ms(kTuesday);
    h.write_settings(R"({"providers":{"codex":"hide"}})");
    h.engine->set_demo_mode(true);
    h.engine->refresh_all();
    const json snapshot = h.wait_for_snapshot(1);
    EXPECT_TRUE(snapshot["demo"]);
    EXPECT_EQ(snapshot["codex"], sample_codex(kTuesday)) << "hidden, yet the sample is sent";
    EXPECT_EQ(test::EngineHarness::card(snapshot, SourceId::codex)["visibility"], "hide");
    EXPECT_FALSE(snapshot.contains("accounts"));
    EXPECT_EQ(h.detect_calls(), 0);
    EXPECT_TRUE(h.poll_lines().empty());
    EXPECT_EQ(h.reads_of(SourceId::codex) + h.reads_of(SourceId::kiro), 0);
    EXPECT_EQ(h.engine->card_store().copy().size(), kSourceCount);

    h.engine->set_demo_mode(false);
    h.engine->refresh_all();
    EXPECT_FALSE(h.wait_for_snapshot(2)["demo"]);
    EXPECT_EQ(h.detect_calls(), 1) << "the first real run is still the first: it detects";
}

}  // namespace
}  // namespace gw
