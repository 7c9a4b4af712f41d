#!/usr/bin/env bash
# The desktop window against a simulated device with older firmware, a newer sample image
# already chosen. Closing the window stops the simulator.
set -euo pipefail
BUILD=${1:-build}
if [ -z "${DISPLAY:-}" ]; then
  echo "demo-gui: no display (DISPLAY is not set), so there is no window to show."
  echo "          'make demo' runs the same job on the command line; 'make screenshot' takes pictures."
  exit 0
fi
BIN=$(cd "$BUILD" && pwd)
for tool in ostra-tool ostra-devsim ostra-mkimage; do
  if [ ! -x "$BIN/$tool" ]; then
    echo "demo-gui: $BIN/$tool is missing; build first (make build)" >&2
    exit 1
  fi
done

work=$(mktemp -d)
sim_pid=
tool_pid=
cleanup() {
  for pid in $tool_pid $sim_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$BIN/ostra-devsim" --model 3 --ui 90 --dsp 90 --gps 90 --sound 3 --db 20140101 >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/sim.out")
if [ -z "$port" ]; then
  echo "demo-gui: the simulated device did not start" >&2
  exit 1
fi

"$BIN/ostra-mkimage" "$work/update.bin" --ui 40000:120 --dsp 20000:95 --gps 10000:130 \
  --sound 8192:17 --db 3:40972:20150312 >/dev/null
# Remembered as the last accepted file, so the window shows it at once ("Open" picks another).
printf '[latest_file]\r\nFILE_PATH=%s\r\nFILE_NAME=update.bin\r\n' "$work/update.bin" \
  >"$work/VantrelOstraToolv00.ini"

echo "Simulated device (M7, UI 90, DSP 90, GPS 90, database 2014/01/01) on $port."
echo "Sample image $work/update.bin (UI 120, DSP 95, GPS 130, database 2015/03/12)."
echo "Try \"Read Version\", \"Start Download\", \"auto connect\". Close the window to end the demo."
# In the background, so that a signal to this script ends the window and the simulator too.
(cd "$work" && OSTRA_PORTS="$port" exec "$BIN/ostra-tool") &
tool_pid=$!
wait "$tool_pid" || true
tool_pid=
