#!/usr/bin/env bash
# Pictures of the Windows window (ostra-tool.exe under wine on a virtual display), saved into out/:
#   windows-window.png       start-up with no device
#   windows-window-144dpi.png the same on a display of 144 DPI (150 %)
#   windows-device*.png      start-up against the simulated device on COM7 with a sample image
#                            remembered, then during a download (-download), its final message
#                            (-message) and the window at that moment (-done)
# Usage: screenshot-windows.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
if [ -z "${OSTRA_WINDOWS_SHOT_DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" env OSTRA_WINDOWS_SHOT_DISPLAY=1 bash "$0" "$@"
fi
LINUX=$(cd "${1:-build}" && pwd)
WIN=$(cd "${2:-build-windows}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
OUT="$ROOT/out"
COM=COM7
mkdir -p "$OUT"
for f in "$LINUX/ostra-mkimage" "$LINUX/ostra-devsim" "$WIN/ostra-tool-shot.exe"; do
  [ -f "$f" ] || { echo "screenshot-windows: $f is missing; build first" >&2; exit 1; }
done

export WINEPREFIX="$WIN/wineprefix-screenshot"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Wine draws the window frames itself on a desktop of its own, as Windows would.
show() {  # limit, then the environment and the program
  local limit=$1
  shift
  timeout "$limit" env "$@" wine explorer /desktop=ostra,"${DESKTOP:-640x720}" "$work/ostra-tool.exe" >/dev/null 2>&1
}

# The window with its screenshot hook, under the shipped program's name: message boxes take their
# title from it.
cp "$WIN/ostra-tool-shot.exe" "$work/ostra-tool.exe"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
timeout 120 wineboot -i >/dev/null 2>&1
# Wine's own faces (Marlett draws the caption buttons, Tahoma is the Windows UI face) where
# programs find the system's fonts.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
rm -f "$WINEPREFIX"/dosdevices/com*
wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /va /f >/dev/null 2>&1

mkdir "$work/alone"
(cd "$work/alone" && show 60 OSTRA_SCREENSHOT="$(winepath -w "$OUT/windows-window")")
DPI_KEY='HKCU\Control Panel\Desktop'
wine reg add "$DPI_KEY" /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
(cd "$work/alone" && DESKTOP=960x1000 show 60 OSTRA_SCREENSHOT="$(winepath -w "$OUT/windows-window-144dpi")")
wine reg add "$DPI_KEY" /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1

mkdir "$work/device"
"$LINUX/ostra-devsim" --model 3 --ui 90 --dsp 90 --gps 90 --sound 3 --db 20140101 --pace >"$work/sim.out" &
sim_pid=$!
for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
ln -sfn "$(head -n 1 "$work/sim.out")" "$WINEPREFIX/dosdevices/${COM,,}"
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\Serial7' /t REG_SZ /d "$COM" /f >/dev/null 2>&1
"$LINUX/ostra-mkimage" "$work/device/update.bin" --ui 40000:120 --dsp 20000:95 --gps 10000:130 \
  --sound 8192:17 --db 3:40972:20150312 >/dev/null
printf '[latest_file]\r\nFILE_PATH=%s\r\nFILE_NAME=update.bin\r\n' "$(winepath -w "$work/device/update.bin")" \
  >"$work/device/VantrelOstraToolv00.ini"
(cd "$work/device" && show 180 OSTRA_SCREENSHOT="$(winepath -w "$OUT/windows-device")" OSTRA_SCREENSHOT_DOWNLOAD=1)
ls -1 "$OUT"/windows-window*.png "$OUT"/windows-device*.png
