#!/usr/bin/env bash
# Pictures of the window for checking its layout, saved into out/:
#   window.png            start-up with no device
#   device*.png           start-up against the simulated device with a sample image remembered,
#                         then during a download (-download), its final message (-message) and
#                         the window at that moment (-done)
#   station-window.png    the station's window with done, failed and updating rows (its window test
#                         takes it)
set -euo pipefail
BUILD=${1:-build}
BIN=$(cd "$BUILD" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT="$ROOT/out"
mkdir -p "$OUT"
if [ ! -x "$BIN/ostra-tool-shot" ]; then
  echo "screenshot: $BIN/ostra-tool-shot is missing; build first (make build)" >&2
  exit 1
fi

# A private X server when one can be had; else Qt's offscreen platform (the pictures are rendered
# by the program itself either way).
# First argument: the time limit in seconds.
run_gui() {
  local limit=$1
  shift
  if command -v xvfb-run >/dev/null 2>&1; then
    timeout "$limit" xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
  else
    echo "screenshot: xvfb-run not found, using the offscreen platform" >&2
    QT_QPA_PLATFORM=offscreen timeout "$limit" "$@"
  fi
}

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# The window with its screenshot hook, under the shipped program's name: message boxes take their
# title from it.
mkdir "$work/bin"
cp "$BIN/ostra-tool-shot" "$work/bin/ostra-tool"

mkdir "$work/alone"
(cd "$work/alone" && OSTRA_PORTS= OSTRA_SCREENSHOT="$OUT/window" run_gui 60 "$work/bin/ostra-tool")

if [ ! -x "$BIN/ostra-devsim" ] || [ ! -x "$BIN/ostra-mkimage" ]; then
  echo "screenshot: no simulator or image builder in $BIN; only window.png taken"
  exit 0
fi
mkdir "$work/device"
"$BIN/ostra-devsim" --model 3 --ui 90 --dsp 90 --gps 90 --sound 3 --db 20140101 --pace >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
port=$(head -n 1 "$work/sim.out")
"$BIN/ostra-mkimage" "$work/device/update.bin" --ui 40000:120 --dsp 20000:95 --gps 10000:130 \
  --sound 8192:17 --db 3:40972:20150312 >/dev/null
printf '[latest_file]\r\nFILE_PATH=%s\r\nFILE_NAME=update.bin\r\n' "$work/device/update.bin" \
  >"$work/device/VantrelOstraToolv00.ini"
(cd "$work/device" && OSTRA_PORTS="$port" OSTRA_SCREENSHOT="$OUT/device" OSTRA_SCREENSHOT_DOWNLOAD=1 \
  run_gui 180 "$work/bin/ostra-tool")
ls -1 "$OUT"/window.png "$OUT"/device*.png

if [ ! -x "$BIN/ostra_ui_tests" ]; then
  echo "screenshot: no window tests in $BIN; no station-window.png"
  exit 0
fi
OSTRA_STATION_SCREENSHOT="$OUT/station-window.png" QT_QPA_PLATFORM=offscreen timeout 300 \
  "$BIN/ostra_ui_tests" rowsBySocketInColourWithTheWholeFailure >"$work/station.log" 2>&1 ||
  { cat "$work/station.log" >&2; exit 1; }
ls -1 "$OUT"/station-window.png
