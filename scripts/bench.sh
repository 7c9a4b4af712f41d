#!/usr/bin/env bash
# Runs every benchmark binary of a build directory: scripts/bench.sh BUILD_DIR
set -euo pipefail
build="${1:-build}"
if [ ! -d "$build" ]; then
    echo "bench.sh: no build directory '$build'" >&2
    exit 2
fi
shopt -s nullglob
benches=("$build"/bench_*)
if [ ${#benches[@]} -eq 0 ]; then
    echo "bench.sh: no bench_* binaries in '$build'" >&2
    exit 1
fi
status=0
for b in "${benches[@]}"; do
    [ -x "$b" ] && [ -f "$b" ] || continue
    echo "== $(basename "$b")"
    "$b" || { echo "$(basename "$b") failed" >&2; status=1; }
done
exit $status
