#!/usr/bin/env bash
# Builds the program and its pages as a user gets them (the release configuration, which reads no
# test settings from the environment) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --program
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
cmake -S . -B build-release -G Ninja -DGW_TEST_BUILD=OFF >/dev/null
cmake --build build-release --target gaugewatch
exec build-release/src/app/gaugewatch
