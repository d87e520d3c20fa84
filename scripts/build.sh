#!/usr/bin/env bash
# Configures and builds one test build folder (tests, benchmarks and the program in its test
# configuration): scripts/build.sh [folder] [extra cmake arguments]. The program a user runs is
# built by scripts/run.sh instead.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
# Cache hits across clones and worktrees: paths are hashed relative to the checkout.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
shift || true
cmake -S . -B "$dir" -G Ninja -DGW_TEST_BUILD=ON "$@" >/dev/null
cmake --build "$dir"
