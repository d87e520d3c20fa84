#!/usr/bin/env bash
# Builds everything and runs every test, in a normal build and again under AddressSanitizer+UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
# Cache hits across clones for every build below, the ThreadSanitizer one included.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1

# Where the time goes: each stage is named as it begins, and its length is printed at the end.
SECONDS=0
stage_name= stage_began=0 stage_times=()
stage() {
  [[ -n $stage_name ]] && stage_times+=("$stage_name: $((SECONDS - stage_began)) s")
  stage_name=$1 stage_began=$SECONDS
  if [[ -n $stage_name ]]; then echo "== $stage_name"; fi
}
# Whatever ends the run, the tests that did not run are named, each with its reason, and the time
# of each stage is printed.
finish() {
  stage ""
  node scripts/list-skipped.mjs build/Testing/Temporary/LastTest.log build/page-tests.log \
    build-asan/Testing/Temporary/LastTest.log
  printf 'time: %s\n' "${stage_times[@]}" "all: $SECONDS s"
}
trap finish EXIT
rm -f build/Testing/Temporary/LastTest.log build/page-tests.log build-asan/Testing/Temporary/LastTest.log

stage "set-up"
scripts/setup.sh
stage "test build"
scripts/build.sh build -DGW_TEST_BUILD=ON
stage "tests"
ctest --test-dir build --output-on-failure --timeout 300 -j "$(nproc)"
stage "benchmarks"
# One bridge round trip and one page served, run briefly: medians printed, nothing asserted.
build/bench/page_host_bench --benchmark_repetitions=5 --benchmark_min_time=0.05 \
  --benchmark_display_aggregates_only=true 2>/dev/null | grep -E '^Benchmark|_median'
# The page host under load: header floods, 7,000 clients that never read their answers (its
# memory before, while they wait and once they left), 2,000
# slow clients, a new page connection's wait while 8,500 clients trickle their heads, the latency
# tail, a chunked body past the limit, and a 90-day history read and rewritten: figures printed,
# nothing asserted.
build/bench/page_host_load_bench
# One refresh with every source answering at once from injected readers: median and peak memory.
build/bench/refresh_bench --benchmark_repetitions=5 --benchmark_min_time=0.05 \
  --benchmark_display_aggregates_only=true 2>/dev/null | grep -E '^Benchmark|_median'
# Scrubbing 1 MB texts made to defeat the patterns: medians printed, nothing asserted.
build/bench/scrub_bench --benchmark_repetitions=3 --benchmark_min_time=0.05 \
  --benchmark_display_aggregates_only=true 2>/dev/null | grep -E '^Benchmark|_median'
# Panel start-up with 90 days of history for 20 cells, then later snapshots to the drawn view: medians printed.
RUNS=3 node bench/ui/startup.bench.mjs
# The token history scan over 100 MB of generated logs, beside ccusage when it is installed
# (SIZES=100,400,1600 for the larger sets).
RUNS=1 node bench/token_scan.mjs
# The program on a desktop session under Xvfb, idle with its panel loaded and its strip shown:
# memory (PSS) of each of its processes, idle CPU, and a tray click to the panel mapped. A short
# idle here; IDLE_SECONDS=300 (the default) for the figure that counts.
IDLE_SECONDS=30 node bench/desktop.bench.mjs
# Start to the tray's first figures in the program's own windows, without history and with 90 days
# x 20 cells of it, side by side (RUNS=3, the default, for medians over more starts).
RUNS=1 node bench/desktop_start.bench.mjs
# 300 tray clicks, each opening or hiding the panel: the web processes' processor use and memory
# before, during and for 30 s after (AFTER_SECONDS).
node bench/desktop_opens.bench.mjs
stage "thread-sanitized refresh tests"
# The refresh engine's tests once more under ThreadSanitizer (only its binary, to keep CI short).
cmake -S . -B build-tsan -G Ninja -DGW_TEST_BUILD=ON -DGW_SANITIZE=thread -DGW_BENCHMARKS=OFF >/dev/null
cmake --build build-tsan --target refresh_tests
TSAN_OPTIONS=halt_on_error=1 build-tsan/tests/refresh/refresh_tests --gtest_brief=1
stage "page tests"
npm test 2>&1 | tee build/page-tests.log

stage "sanitizer build"
scripts/build.sh build-asan -DGW_TEST_BUILD=ON -DGW_SANITIZE=address,undefined -DGW_BENCHMARKS=OFF
stage "sanitizer tests"
# Undefined behaviour fails the test that meets it instead of only printing a line.
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure --timeout 600 -j "$(nproc)"
