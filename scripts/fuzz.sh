#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (with AddressSanitizer and UBSan) and runs each for
# FUZZ_SECONDS (default 60) from its committed corpus: scripts/fuzz.sh [target ...].
# New inputs go to build-fuzz/corpus/<target>, crashes to build-fuzz/crashes/<target>/. Once the
# fault is mended, add the crashing input to tests/fuzz/corpus/<target>/ so the replay test keeps
# it mended.
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian 12's default clang (14) cannot compile libstdc++'s std::source_location; clang 16 with its
# libFuzzer runtime can: apt-get install clang-16 libclang-rt-16-dev (done here when missing).
compiler=clang++-16
packages=(clang-16 libclang-rt-16-dev)
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' && continue
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${packages[@]}"
  break
done
seconds=${FUZZ_SECONDS:-60}
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DGW_TEST_BUILD=ON -DGW_FUZZ=ON >/dev/null
targets=("$@")
if ((${#targets[@]} == 0)); then
  for corpus in tests/fuzz/corpus/*/; do targets+=("$(basename "$corpus")"); done
fi
cmake --build build-fuzz --target "${targets[@]/%/_fuzz}"
status=0
for target in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$target" "build-fuzz/crashes/$target"
  echo "== $target: ${seconds} s"
  build-fuzz/tests/fuzz/"${target}_fuzz" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 \
    -artifact_prefix="build-fuzz/crashes/$target/" "build-fuzz/corpus/$target" "tests/fuzz/corpus/$target" \
    2>&1 | grep -E '^#[0-9]+[[:space:]]+DONE|ERROR|SUMMARY|Test unit written' || true
  # A slow unit is only reported: the "*N*" inputs stand for texts of megabytes.
  for fault in crash leak timeout oom; do
    if compgen -G "build-fuzz/crashes/$target/$fault-*" >/dev/null; then status=1; fi
  done
done
exit $status
