#!/usr/bin/env bash
# Builds the program as a user gets it (the release configuration) into the folder given, for the
# test that checks the release build reads no test settings: build_release.sh SOURCE BUILD [CXX].
set -euo pipefail
source_dir=$1 build_dir=$2
# The same cache keys as the test build, so nearly every object comes from the cache.
export CCACHE_BASEDIR=$source_dir CCACHE_NOHASHDIR=1
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
cmake -S "$source_dir" -B "$build_dir" -G Ninja -DGW_TEST_BUILD=OFF ${3:+-DCMAKE_CXX_COMPILER="$3"} >/dev/null
cmake --build "$build_dir" --target gaugewatch
