#!/usr/bin/env bash
# The Windows build under wine, in a throw-away prefix inside the Windows build folder:
#   1. the tests that run on Windows (the gtest .exe);
#   2. `ostra.exe info` on sample images, against the Linux build's output (text and --json);
#   3. `ostra.exe versions`, `ports`, `doctor` and `download` into the Linux simulated device, whose pty is
#      mapped as COM7 and registered in the prefix's serial port list; the device must store what
#      the Linux build's download stores;
#   3b. `ostra.exe station --board` on that COM port: /api/state, the page and 4xx answers fetched
#      over HTTP from the Linux side;
#   4. the same download through the window, pressed by the screenshot hook of ostra-tool-shot.exe
#      (the window with that hook; ostra-tool.exe has none);
#   5. the station's window (tests/win32/station_window.py): simulated devices plugged and pulled as
#      COM ports while it runs, Stop, close during an update, the record, 96 and 144 DPI; its
#      screenshots go into WINDOWS_BUILD/station-shots.
# Usage: test-windows.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
# Everything on a virtual display of its own: wine's desktop process is started once, with the
# first program, and must have a display for the window tests later.
if [ -z "${OSTRA_WINDOWS_TEST_DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "test-windows: xvfb-run is missing" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 1600x1200x24" env OSTRA_WINDOWS_TEST_DISPLAY=1 bash "$0" "$@"
fi
LINUX=$(cd "${1:-build}" && pwd)
WIN=$(cd "${2:-build-windows}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
COM=COM7
STEP_LIMIT=300  # seconds for any one wine run

for f in "$LINUX/ostra" "$LINUX/ostra-mkimage" "$LINUX/ostra-devsim" "$WIN/ostra.exe" "$WIN/ostra_tests.exe"; do
  [ -x "$f" ] || [ -f "$f" ] || { echo "test-windows: $f is missing; build first" >&2; exit 1; }
done

export WINEPREFIX="$WIN/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no offer to install .NET or a browser engine

work=$(mktemp -d)
sim_pid=
pair_pid=
server=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  if [ -n "$pair_pid" ]; then kill "$pair_pid" 2>/dev/null || true; wait "$pair_pid" 2>/dev/null || true; fi
  if [ -n "$server" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

failures=0
passes=0
pass() { passes=$((passes + 1)); echo "  ok   $*"; }
fail() { failures=$((failures + 1)); echo "  FAIL $*"; }
run_wine() { timeout "$STEP_LIMIT" wine "$@"; }

echo "== a fresh wine prefix"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One server for the whole run: the port changes below hold only while it runs (a new one maps
# the machine's own serial ports again). Its helper processes get no pipe of ours to hold open.
server=1
wineserver -p >/dev/null 2>&1
timeout "$STEP_LIMIT" wineboot -i >/dev/null 2>&1
# Keep wine off the machine's real serial ports: no COM link, no value in the registry's list
# (the key itself is volatile and stays).
rm -f "$WINEPREFIX"/dosdevices/com*
run_wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /va /f >/dev/null 2>&1
# Windows of the tests go straight to the display, without waiting for a window manager.
run_wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1

echo "== tests on Windows"
# A linked pty pair as COM12 and COM8 for the serial driver's tests; COM9 is listed but absent.
start_pair() {
  rm -f "$work/pair-a" "$work/pair-b"
  socat pty,raw,echo=0,link="$work/pair-a" pty,raw,echo=0,link="$work/pair-b" 2>/dev/null &
  pair_pid=$!
  for _ in $(seq 50); do [ -e "$work/pair-a" ] && [ -e "$work/pair-b" ] && break; sleep 0.1; done
  ln -sfn "$work/pair-a" "$WINEPREFIX/dosdevices/com12"
  ln -sfn "$work/pair-b" "$WINEPREFIX/dosdevices/com8"
}
stop_pair() { kill "$pair_pid" 2>/dev/null || true; wait "$pair_pid" 2>/dev/null || true; pair_pid=; }
start_pair
for c in COM12 COM9 COM8; do
  run_wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\Test$c" /t REG_SZ /d "$c" /f >/dev/null 2>&1
done
windows_tests() {
  (cd "$work" && OSTRA_TEST_COM_A=COM12 OSTRA_TEST_COM_B=COM8 OSTRA_TEST_COM_LIST=COM8,COM9,COM12 \
    timeout "$STEP_LIMIT" wine "$WIN/ostra_tests.exe" "$@")
}
if windows_tests --gtest_brief=1 >"$work/tests.out" 2>&1; then
  tail -n 3 "$work/tests.out"
  pass "ostra_tests.exe"
else
  cat "$work/tests.out"
  fail "ostra_tests.exe"
fi
# The pty pair ends while a port of it is in use.
(cd "$work" && OSTRA_TEST_VANISH_COM=COM12 timeout "$STEP_LIMIT" wine "$WIN/ostra_tests.exe" \
  --gtest_filter='SerialW32Vanish.*' >"$work/vanish.out" 2>&1) &
vanish=$!
sleep 2
stop_pair
if wait "$vanish" && grep -q 'PASSED.*1 test' "$work/vanish.out"; then
  pass "a vanishing port ends every call"
else
  cat "$work/vanish.out"
  fail "a vanishing port"
fi
rm -f "$WINEPREFIX"/dosdevices/com*
run_wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /va /f >/dev/null 2>&1

echo "== ostra.exe info against the Linux build"
img="$work/images"
mkdir -p "$img"
mk() { local name=$1; shift; "$LINUX/ostra-mkimage" "$img/$name.bin" "$@" >/dev/null; }
mk container
mk m5 --model 1 --gps 0:0 --no-db
mk aurel --model 4 --db 4:2060:20160101
mk db-only --db-only --db 3:2060:20150312
mk bad-tag --break tag:dsp
mk bad-date --break date
mk no-sound-tail --break sound-tail
mk truncated --break truncate
mk tiny --truncate 3
# Windows writes lines with CR LF; apart from that the bytes must be the Linux build's.
same_text() {
  local linux=$1 windows=$2
  [ "$(tr -cd '\n' <"$windows" | wc -c)" = "$(grep -c $'\r$' "$windows" || true)" ] &&
    sed 's/\r$//' "$windows" | cmp -s - "$linux"
}
for f in "$img"/*.bin "$img/absent.bin"; do
  for json in "" --json; do
    name="$(basename "$f") ${json:-text}"
    set +e
    "$LINUX/ostra" info "$f" $json >"$work/linux.out" 2>"$work/linux.err"
    lrc=$?
    run_wine "$WIN/ostra.exe" info "$f" $json >"$work/win.out" 2>"$work/win.err"
    wrc=$?
    set -e
    if [ "$lrc" = "$wrc" ] && same_text "$work/linux.out" "$work/win.out" &&
       same_text "$work/linux.err" "$work/win.err"; then
      pass "info $name (exit $wrc)"
    else
      fail "info $name: exit $lrc on Linux, $wrc on Windows"
      diff <(cat -A "$work/linux.out" "$work/linux.err") <(cat -A "$work/win.out" "$work/win.err") | head -20 || true
    fi
  done
done

echo "== versions and download into the simulated device on $COM"
"$LINUX/ostra-mkimage" "$work/update.bin" --ui 40000:120 --dsp 20000:95 --gps 10000:130 \
  --sound 8192:17 --db 3:40972:20150312 >/dev/null
start_sim() {  # store directory; sets sim_pid and port
  "$LINUX/ostra-devsim" --model 3 --ui 90 --dsp 90 --gps 90 --sound 3 --db 20140101 --store "$1" \
    --trace "$work/sim.trace" >"$work/sim.out" 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
  port=$(head -n 1 "$work/sim.out")
}
stop_sim() { kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; sim_pid=; }

# The reference: the Linux build's download into a device of its own.
start_sim "$work/store-linux"
(cd "$work" && timeout "$STEP_LIMIT" "$LINUX/ostra" download "$work/update.bin" --port "$port" >/dev/null 2>&1) ||
  fail "download by the Linux build"
stop_sim

start_sim "$work/store-windows"
ln -sfn "$port" "$WINEPREFIX/dosdevices/${COM,,}"
run_wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v '\Device\Serial7' /t REG_SZ /d "$COM" /f >/dev/null 2>&1
# Found through the registry's list: no --port.
if run_wine "$WIN/ostra.exe" versions --json >"$work/versions.out" 2>&1 &&
   grep -q '"uiVersion": 90.*"port": "'"$COM"'"' "$work/versions.out"; then
  pass "versions: $(tr -d '\r' <"$work/versions.out")"
else
  fail "versions"; cat "$work/versions.out"
fi
# OSTRA_PORTS (';'-separated here) replaces the registry's list.
if ! OSTRA_PORTS=COM5 run_wine "$WIN/ostra.exe" versions --json >"$work/ports.out" 2>&1 &&
   OSTRA_PORTS='COM5;COM7' run_wine "$WIN/ostra.exe" versions --json >>"$work/ports.out" 2>&1 &&
   grep -q '"port": "COM7"' "$work/ports.out"; then
  pass "OSTRA_PORTS replaces the registry's list"
else
  fail "OSTRA_PORTS"; cat "$work/ports.out"
fi
# Wine's device list has no Ports class: the ports still come from the registry, with nothing known of
# their adapters.
if run_wine "$WIN/ostra.exe" ports >"$work/ports-text.out" 2>&1 &&
   run_wine "$WIN/ostra.exe" ports --json >"$work/ports-json.out" 2>&1 &&
   grep -q "^$COM .*device" "$work/ports-text.out" &&
   grep -q '"port": "'"$COM"'", "position": null, "driver": "", "usbVendor": "", "usbProduct": "", "usbSerial": "", "device": true' \
     "$work/ports-json.out"; then
  pass "ports: $(tr -d '\r' <"$work/ports-text.out" | tr -s ' ')"
  tr -d '\r' <"$work/ports-json.out" | sed 's/^/         /'
else
  fail "ports"; cat "$work/ports-text.out" "$work/ports-json.out"
fi
# The doctor: the registry's ports, whether another program has them, what the device list tells of
# their drivers (nothing under wine: a warning), the claims' folder. Nothing there is a problem.
if run_wine "$WIN/ostra.exe" doctor --json >"$work/doctor.out" 2>&1 &&
   tr -d '\r' <"$work/doctor.out" | COM=$COM python3 -c '
import json, os, sys
doc = json.load(sys.stdin)
com = os.environ["COM"]
by = {(c["check"], c["about"]): c for c in doc["checks"]}
assert all(list(c) == ["check", "about", "status", "saw", "mend"] for c in doc["checks"]), doc
assert doc["problems"] == 0 and doc["warnings"] == sum(c["status"] == "warning" for c in doc["checks"]), doc
assert com in by[("ports", None)]["saw"], by
assert by[("holder", com)]["status"] == "ok" and by[("driver", com)]["status"] == "warning", by
assert [c["status"] for c in doc["checks"] if c["check"] == "lock-folder"] == ["ok"], by
'; then
  pass "doctor: $(tr -d '\r' <"$work/doctor.out")"
else
  fail "doctor"; cat "$work/doctor.out"
fi
if (cd "$work" && run_wine "$WIN/ostra.exe" download "$work/update.bin" >"$work/download.out" 2>&1) &&
   grep -q 'Download completed!' "$work/download.out"; then
  pass "download"
else
  fail "download"; tr '\r' '\n' <"$work/download.out" | tail -n 20; tail -n 30 "$work/sim.trace"
fi
stop_sim
if diff -r "$work/store-linux" "$work/store-windows" >"$work/store.diff" 2>&1 && [ -s "$work/store-linux/ui.bin" ]; then
  pass "device store: $(ls "$work/store-windows" | tr '\n' ' ')"
else
  fail "device store differs from the Linux build's"; head -n 20 "$work/store.diff"
fi

echo "== the station's board from the Linux side"
start_sim "$work/store-board"
ln -sfn "$port" "$WINEPREFIX/dosdevices/${COM,,}"
mkdir -p "$work/board"
(cd "$work/board" && exec timeout "$STEP_LIMIT" wine "$WIN/ostra.exe" station "$work/update.bin" --port "$COM" \
   --board 127.0.0.1:0 --record record.jsonl >"$work/board/out.txt" 2>&1) &
board_pid=$!
if python3 - "$work/board/out.txt" "$COM" <<'PY'
import json, re, sys, time, urllib.error, urllib.request
out, com = sys.argv[1], sys.argv[2]
def until(what, probe, limit=120):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        got = probe()
        if got:
            return got
        time.sleep(0.2)
    sys.exit("no %s within %d s: %s" % (what, limit, open(out, errors="replace").read()))
url = until("board address", lambda: (re.search(r"board: (http://\S+)", open(out, errors="replace").read()) or [None, None])[1])
def get(path):
    with urllib.request.urlopen(url.rstrip("/") + path, timeout=10) as r:
        return r.status, r.headers.get("Content-Type", ""), r.read()
def done():
    state = json.loads(get("/api/state")[2])
    cards = [c for c in state["ports"] if c["port"] == com]
    return (state, cards[0]) if cards and cards[0]["last"] else None
state, card = until("outcome on the card of " + com, done)
if card["last"]["result"] != "completed" or state["totals"]["completed"] != 1 or not card["model"]:
    sys.exit("card: %s totals: %s" % (card, state["totals"]))
status, kind, page = get("/")
if status != 200 or not kind.startswith("text/html") or b"/api/events" not in page:
    sys.exit("page: %d %s" % (status, kind))
for path, want in (("/nothing-here", 404), ("/api/records?since=yesterday", 400)):
    try:
        get(path)
        sys.exit(path + ": no error")
    except urllib.error.HTTPError as e:
        if e.code != want:
            sys.exit("%s: %d, not %d" % (path, e.code, want))
print("card %s: %s, model %s; page and 4xx answers" % (com, card["last"]["result"], card["model"]))
PY
then
  pass "board of ostra.exe station over HTTP"
else
  fail "board of ostra.exe station"; cat "$work/board/out.txt"
fi
kill "$board_pid" 2>/dev/null || true
wait "$board_pid" 2>/dev/null || true
stop_sim

echo "== the shipped window reads no test hook"
if grep -qa -e OSTRA_SCREENSHOT -e OSTRA_STATION_PROBE "$WIN/ostra-tool.exe"; then
  fail "ostra-tool.exe holds a test hook"
else
  pass "ostra-tool.exe holds no screenshot hook nor station probe"
fi

echo "== the window: a download by the window into the simulated device"
start_sim "$work/store-window"
ln -sfn "$port" "$WINEPREFIX/dosdevices/${COM,,}"
mkdir -p "$work/window"
printf '[latest_file]\r\nFILE_PATH=%s\r\nFILE_NAME=update.bin\r\n' "$(winepath -w "$work/update.bin" 2>/dev/null)" \
  >"$work/window/VantrelOstraToolv00.ini"
# The screenshot hook presses "Start Download", answers the final message box and ends the program.
if (cd "$work/window" && OSTRA_SCREENSHOT="$(winepath -w "$work/window/shot" 2>/dev/null)" OSTRA_SCREENSHOT_DOWNLOAD=1 \
      timeout "$STEP_LIMIT" wine "$WIN/ostra-tool-shot.exe" >"$work/window.out" 2>&1) &&
   [ -s "$work/window/shot-message.png" ]; then
  pass "window download ran to its message"
else
  fail "window download"; cat "$work/window.out"
fi
stop_sim
if diff -r "$work/store-linux" "$work/store-window" >"$work/store.diff" 2>&1; then
  pass "device store after the window's download"
else
  fail "device store after the window's download"; head -n 20 "$work/store.diff"
fi

echo "== the station's window"
rm -f "$WINEPREFIX"/dosdevices/com*
run_wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /va /f >/dev/null 2>&1 || true
# Wine's own faces, as on the screenshots of the main window: Tahoma, bold too.
cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
mkdir -p "$work/station" "$WIN/station-shots"
if python3 "$ROOT/tests/win32/station_window.py" "$LINUX" "$WIN" "$work/station" "$WIN/station-shots"; then
  pass "the station's window (screenshots in $WIN/station-shots)"
else
  fail "the station's window"
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
