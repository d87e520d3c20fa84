#!/usr/bin/env bash
# Runs the test command, or a part of it, several times while every core is kept busy by other
# work, and prints each run's result and failures: tests must pass on a loaded machine too.
#   scripts/stress-tests.sh                          # scripts/test.sh, 3 runs
#   RUNS=5 scripts/stress-tests.sh npm test          # only the page tests, 5 runs
#   scripts/stress-tests.sh ctest --test-dir build -R e2e --output-on-failure
# LOAD (default: the number of cores) sets how many busy workers run beside the tests; LOAD=0 runs
# them on the machine as it is. Each run's whole output is kept in build-stress/run-N.log.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v stress-ng >/dev/null; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends stress-ng
fi
runs=${RUNS:-3}
load=${LOAD:-$(nproc)}
command=("$@")
((${#command[@]})) || command=(scripts/test.sh)
mkdir -p build-stress

stress_pid=
stop_load() {
  [[ -n $stress_pid ]] && kill "$stress_pid" 2>/dev/null && wait "$stress_pid" 2>/dev/null
  stress_pid=
}
trap stop_load EXIT
if ((load > 0)); then
  # Processor and memory work, as parallel builds make: half the workers spin, half touch memory.
  stress-ng --cpu "$(((load + 1) / 2))" --vm "$((load / 2))" --vm-bytes 256M --quiet &
  stress_pid=$!
fi

# The lines that name what failed, from ctest, GoogleTest and node's test runner.
failures_of() {
  grep -E '^[[:space:]]*[0-9]+ - .*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Child aborted|Exception)\)|^\[  FAILED  \] [^0-9]|^not ok |^[[:space:]]+not ok |^✖ ' "$1" |
    sed -E 's/^[[:space:]]+//' | sort -u || true
}

passed=0
for ((run = 1; run <= runs; run++)); do
  log=build-stress/run-$run.log
  started=$(date +%s)
  status=0
  "${command[@]}" >"$log" 2>&1 || status=$?
  seconds=$(($(date +%s) - started))
  read -r load_now _ </proc/loadavg
  if ((status == 0)); then
    passed=$((passed + 1))
    echo "run $run: passed in ${seconds} s (load $load_now)"
  else
    echo "run $run: FAILED (exit $status) in ${seconds} s (load $load_now); output in $log"
    failures_of "$log" | sed 's/^/  /'
  fi
done
echo "$passed of $runs runs passed under load ($load busy workers beside: ${command[*]})"
((passed == runs))
