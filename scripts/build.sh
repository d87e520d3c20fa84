#!/usr/bin/env bash
# Configures and builds one build folder: scripts/build.sh [folder] [extra cmake arguments].
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
# Cache hits across clones and worktrees: paths are hashed relative to the checkout.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
shift || true
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir"
