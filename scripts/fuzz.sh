#!/usr/bin/env bash
# Runs every fuzz target for FUZZ_SECONDS each from the committed seeds; a finding stops the run
# with the input kept under <build>/findings. Prints executions per second per target.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-build-fuzz}" && pwd)
seconds=${FUZZ_SECONDS:-60}
targets=(fuzz_image fuzz_profile fuzz_queries fuzz_transfer fuzz_board fuzz_records fuzz_db_record)
mkdir -p "$build/corpus" "$build/findings"
status=0
for t in "${targets[@]}"; do
  name=${t#fuzz_}
  mkdir -p "$build/corpus/$name"
  log="$build/findings/$name.log"
  # New inputs go to the build's corpus; the seeds in the tree stay as committed.
  if (cd "$build/findings" && "$build/fuzz/$t" "$build/corpus/$name" "$root/fuzz/seeds/$name" \
        -max_total_time="$seconds" -malloc_limit_mb=256 -rss_limit_mb=1024 -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$name-" >"$log" 2>&1); then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    printf '%-14s %10s runs %8s exec/s  ok\n' "$t" "$runs" "$rate"
  else
    printf '%-14s FAILED, see %s\n' "$t" "$log"
    grep -m3 -E 'property broken|ERROR' "$log" || true
    status=1
  fi
done
exit $status
