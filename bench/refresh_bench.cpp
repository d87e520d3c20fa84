// One refresh with all fourteen sources answering at once from injected readers: the engine's
// own cost (tasks, watchdogs, schedules, caches, cards, snapshot writing), with no tool run.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/clock.hpp"
#include "refresh/refresh_engine.hpp"
#include "refresh/sample_data.hpp"

namespace {

using gw::SourceId;
using nlohmann::json;

// Gives a source a plausible reading in its own shape; those without a case share a plain balance
// that carries their id.
json reading_of(SourceId id, std::int64_t now_ms) {
    switch (id) {
        case SourceId::codex:
            return gw::sample_codex(now_ms);
        case SourceId::grok:
            // Period bounds are in seconds, one day either side of now, so the present time falls
            // inside the period.
            return {{"period", "monthly"},
                    {"usedPercent", 41.5},
                    {"tier", "SuperGrok"},
                    {"periodStart", now_ms / 1000 - 86'400},
                    {"periodEnd", now_ms / 1000 + 86'400}};
        case SourceId::manus:
            return {{"total_credits", 1000},
                    {"refresh_credits", 150},
                    {"max_refresh_credits", 300},
                    {"refresh_interval", "daily"}};
        case SourceId::kiro:
            return {{"plan", "Pro"},   {"used", 120.5},     {"limit", 1000},
                    {"bonus_used", 3}, {"bonus_limit", 50}, {"overage_used", 0}};
        default:
            return {{"balance", 12.5}, {"currency", "USD"}, {"source", gw::source_def(id).id}};
    }
}

gw::RefreshServices answering_services() {
    gw::RefreshServices s;
    gw::DetectionFlags all;
    all.present.fill(true);
    // The flags are captured by copy, because these functions outlive this call.
    s.detect_all = [all] { return all; };
    s.last_detection = [all] { return std::optional(all); };
    s.missing_tool = [](SourceId) { return std::optional<std::string>(); };
    // A key for every source, so that none is skipped for lacking one.
    s.stored_key = [](SourceId) { return std::optional<std::string>("key"); };
    s.read_source = [](SourceId id, const std::optional<std::string>&,
                       const std::filesystem::path&) -> gw::ReadOutcome {
        return reading_of(id, gw::system_clock().now_ms());
    };
    s.read_local = [](SourceId id, const std::filesystem::path&) -> gw::ReadOutcome {
        return reading_of(id, gw::system_clock().now_ms());
    };
    s.report = [](std::string_view, std::string_view) {};
    s.clean_output = [](std::string_view text) { return std::string(text); };
    s.poll_log = [](std::string_view) {};
    s.emit_snapshot = [](const std::string& snapshot_json) {
        benchmark::DoNotOptimize(snapshot_json);
    };
    // Claude has its own step and does not go through reading_of. Its sample uses the run's time,
    // while the other readers ask the clock.
    s.claude_step = [](const gw::RunContext& run) {
        return gw::ClaudeStepResult{gw::sample_claude(run.now_ms), std::nullopt, std::nullopt};
    };
    return s;
}

void BM_RefreshAllSourcesAnswering(benchmark::State& state) {
    // Created once outside the loop, so its construction is not timed and its state carries over
    // from one run to the next.
    auto engine = gw::RefreshEngine::create(answering_services(), gw::system_clock());
    for (auto _ : state) {
        // Every scheduled source is due in every measured run, as on a first refresh.
        for (std::size_t i = 0; i < gw::kSourceCount; ++i) {
            auto& guarded = engine->source_state(SourceId(i));
            // The flag is set under the source's own mutex, which guards its state. This loop is
            // part of the measured time.
            std::lock_guard lock(guarded.mutex);
            guarded.state.force = true;
        }
        engine->refresh_all();
    }
    // On Linux this is the peak in KiB since the process started, not the growth caused by the
    // loop.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_kib"] = double(usage.ru_maxrss);
}
// Wall time is used because work done on other threads would be missing from the main thread's CPU
// time.
BENCHMARK(BM_RefreshAllSourcesAnswering)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

// Written out instead of using BENCHMARK_MAIN, because the environment has to be set before any
// benchmark creates an engine.
int main(int argc, char** argv) {
    // The run writes its caches under the data folder: keep them out of the user's home.
    std::string home = (std::filesystem::temp_directory_path() / "gw-bench-XXXXXX").string();
    // mkdtemp fills in the name inside the string itself, so `home` then holds the real path. On
    // failure nothing has run yet.
    if (!::mkdtemp(home.data())) return 1;
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_STATE_HOME");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Comes after the benchmarks have finished writing there.
    std::filesystem::remove_all(home);
    return 0;
}
