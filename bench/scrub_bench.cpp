// Scrubbing of reported and logged text on 1 MB inputs built to make patterns retry from every
// character of a long run: the time grows with the text's length, not with its square.
#include <benchmark/benchmark.h>

#include <string>

#include "errreport/scrub.hpp"

namespace {

std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes)
        text += unit;
    return text;
}

void scrub_megabyte(benchmark::State& state, std::string_view unit, bool mask_numbers) {
    const std::string text = repeated(unit, 1024 * 1024);
    const gw::ScrubOptions options{
        .home = "/home/dev", .user = "dev", .mask_numbers = mask_numbers};
    for (auto _ : state)
        benchmark::DoNotOptimize(gw::report_scrub(text, options));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(scrub_megabyte, dotted_words, "a.", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scrub_megabyte, scheme_characters, "a+", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scrub_megabyte, addresses_without_query, "a://", false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scrub_megabyte, digits, "\u0663", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scrub_megabyte, error_output, "error: /home/dev/x failed at 12:30 (42%)\n", true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
