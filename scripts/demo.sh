#!/usr/bin/env bash
# The main job on a simulated device: read its versions, write a newer image, read them again.
set -euo pipefail
BUILD=${1:-build}
BIN=$(cd "$BUILD" && pwd)
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

echo "== starting the simulated device (model M7 with older firmware)"
"$BIN/ostra-devsim" --model 3 --ui 5 --dsp 40 --gps 120 --sound 3 --db 20140101 \
  --store "$work/device" >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/sim.out")
echo "   device on $port"

echo "== building a newer sample image"
"$BIN/ostra-mkimage" "$work/update.bin" --ui 40000:7 --dsp 20000:42 --gps 10000:123 \
  --sound 8192:17 --db 3:40972:20150312
"$BIN/ostra" info "$work/update.bin"

echo "== the device's versions before"
"$BIN/ostra" versions --port "$port" || true

echo "== downloading"
(cd "$work" && "$BIN/ostra" download "$work/update.bin" --port "$port")

echo "== the device's versions after"
"$BIN/ostra" versions --port "$port"
