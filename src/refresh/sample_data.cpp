#include "refresh/sample_data.hpp"

#include <cmath>
#include <numbers>

namespace gw {

namespace {

constexpr std::int64_t kFiveHours = 18'000;
constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kWeek = 604'800;
// The 7-day blocks counted from the epoch start on a Thursday; Tuesday comes 5 days later.
constexpr std::int64_t kTuesdayInBlock = 432'000;

// The times every sample reading is built from, in Unix seconds.
struct SampleClock {
    std::int64_t slot;    // start of the current five-hour slot
    double phase;         // how far into that slot, 0 to 1
    double day_phase;     // how far into the UTC day, 0 to 1
    std::int64_t weekly;  // the first Tuesday 00:00 UTC after now

    explicit SampleClock(std::int64_t now_ms) {
        const std::int64_t s = now_ms / 1000;
        slot = s / kFiveHours * kFiveHours;
        phase = double(s - slot) / double(kFiveHours);
        day_phase = double(s % kDay) / double(kDay);
        const std::int64_t block = s / kWeek * kWeek;
        weekly =
            block + kTuesdayInBlock > s ? block + kTuesdayInBlock : block + kWeek + kTuesdayInBlock;
    }
};

// A percentage as a floating-point JSON number with an integral value (half away from zero).
double percent(double x) {
    return std::round(x);
}

double wave(double amplitude, double phase) {
    return amplitude * std::sin(2 * std::numbers::pi * phase);
}

}  // namespace

nlohmann::json sample_codex(std::int64_t now_ms) {
    const SampleClock t(now_ms);
    return {
        {"rateLimits",
         {{"planType", "plus"},
          {"primary",
           {{"usedPercent", percent(40 * t.phase + 12)},
            {"windowDurationMins", 300},
            {"resetsAt", t.slot + kFiveHours}}},
          {"secondary",
           {{"usedPercent", percent(wave(4, t.day_phase) + 38)},
            {"windowDurationMins", 10080},
            {"resetsAt", t.weekly}}}}},
        {"ageSeconds", 40},
        {"demo", true},
    };
}

nlohmann::json sample_claude(std::int64_t now_ms) {
    const SampleClock t(now_ms);
    return {
        {"fiveHour",
         {{"used_percentage", percent(wave(8, t.phase) + 22)}, {"resets_at", t.slot + 14'400}}},
        {"sevenDay",
         {{"used_percentage", percent(wave(3, t.day_phase) + 61)}, {"resets_at", t.weekly + kDay}}},
        {"ageSeconds", 25},
        {"demo", true},
    };
}

QuotaSnapshot sample_snapshot(std::int64_t now_ms, const nlohmann::json& settings) {
    const std::string not_running = "Antigravity is not running";
    CardInputs inputs;
    inputs[index_of(SourceId::codex)].raw = sample_codex(now_ms);
    inputs[index_of(SourceId::claude)].raw = sample_claude(now_ms);
    inputs[index_of(SourceId::antigravity)].error = not_running;

    QuotaSnapshot snapshot;
    snapshot.at = now_ms;
    snapshot.antigravity_error = not_running;
    snapshot.codex = inputs[index_of(SourceId::codex)].raw;
    snapshot.claude = inputs[index_of(SourceId::claude)].raw;
    snapshot.demo = true;
    snapshot.providers =
        build_provider_cards(SOURCE_DEFS, inputs, CardExtras{}, now_ms, DetectionFlags{}, settings);
    return snapshot;
}

}  // namespace gw
