#!/usr/bin/env bash
# The Windows installer and the programs' resources, under wine in a fresh prefix of their own:
#   1. each .exe carries icon 147 (an icon group), a version resource with the project's version
#      and its own description, and a manifest;
#   2. ostra-setup-VERSION.exe /S installs into Program Files: the programs answer, the Start-menu
#      shortcuts (the window, and "Ostra Station" with --station, both in the shared documents) and
#      the Add/Remove Programs entry are there;
#   3. the uninstaller /S removes what was installed and leaves what was not (a settings file);
#   4. /PATH puts the program folder on the PATH, and the uninstaller takes it off again;
#   5. installed through its pages, "Run" on the Finish page starts the window in the shortcut's
#      working folder, where it makes its settings file.
# Usage: test-windows-setup.sh LINUX_BUILD WINDOWS_BUILD
set -euo pipefail
# The installer's pages and the window it starts need a display: a virtual one of their own.
if [ -z "${OSTRA_WINDOWS_SETUP_DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null || { echo "test-windows-setup: xvfb-run is missing" >&2; exit 1; }
  exec xvfb-run -a -s "-screen 0 1024x768x24" env OSTRA_WINDOWS_SETUP_DISPLAY=1 bash "$0" "$@"
fi
LINUX=$(cd "${1:-build}" && pwd)
WIN=$(cd "${2:-build-windows}" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STEP_LIMIT=300  # seconds for any one wine run
UNINSTALL_KEY='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ostra'

version=$("$LINUX/ostra" --version | awk '{print $2}')
setup="$WIN/ostra-setup-$version.exe"
for f in "$setup" "$WIN/ostra.exe" "$WIN/ostra-tool.exe" "$WIN/ostra-mkimage.exe" "$WIN/setup_finish_run.exe"; do
  [ -f "$f" ] || { echo "test-windows-setup: $f is missing; build first" >&2; exit 1; }
done
command -v wrestool >/dev/null || { echo "test-windows-setup: wrestool (icoutils) is missing" >&2; exit 1; }

failures=0
passes=0
pass() { passes=$((passes + 1)); echo "  ok   $*"; }
fail() { failures=$((failures + 1)); echo "  FAIL $*"; }

echo "== resources of each program"
# The version resource's strings are UTF-16.
version_strings() { wrestool -x --raw --type=16 "$1" 2>/dev/null | strings -el; }
declare -A descriptions=()
for exe in ostra ostra-tool ostra-mkimage; do
  f="$WIN/$exe.exe"
  if wrestool -l --type=14 --name=147 "$f" | grep -q 'type=group_icon'; then
    pass "$exe.exe: icon group 147"
  else
    fail "$exe.exe: no icon group 147"; wrestool -l "$f"
  fi
  strings=$(version_strings "$f")
  if grep -qx "$version" <<<"$strings" && grep -qx "$exe.exe" <<<"$strings" &&
     grep -qx "Ostra Download Tool" <<<"$strings"; then
    pass "$exe.exe: version $version, product and file name"
  else
    fail "$exe.exe: version resource"; echo "$strings"
  fi
  description=$(grep -A1 -x FileDescription <<<"$strings" | tail -n 1)
  [ -n "$description" ] && descriptions[$description]=1
  if wrestool -x --raw --type=24 "$f" | grep -q 'asInvoker' && wrestool -x --raw --type=24 "$f" | grep -q 'PerMonitorV2'; then
    pass "$exe.exe: manifest (asInvoker, per-monitor DPI)"
  else
    fail "$exe.exe: manifest"
  fi
done
if wrestool -l --type=14 --name=148 "$WIN/ostra-tool.exe" | grep -q 'type=group_icon'; then
  pass "ostra-tool.exe: the station window's icon group 148, for its shortcut"
else
  fail "ostra-tool.exe: no icon group 148"
fi
[ "${#descriptions[@]}" = 3 ] && pass "a description of its own for each program" || fail "descriptions are not each program's own"
# The window keeps the classic controls; the command line takes the themed ones.
if ! wrestool -x --raw --type=24 "$WIN/ostra-tool.exe" | grep -q 'Common-Controls' &&
   wrestool -x --raw --type=24 "$WIN/ostra.exe" | grep -q 'Common-Controls'; then
  pass "common controls 6 for the command line only"
else
  fail "common controls in the manifests"
fi

echo "== installer $(basename "$setup") ($(stat -c %s "$setup") bytes) in a fresh prefix"
export WINEPREFIX="$WIN/wineprefix-setup"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
timeout "$STEP_LIMIT" wineboot -i >/dev/null 2>&1
run_wine() { timeout "$STEP_LIMIT" wine "$@"; }
reg_value() {  # name: the value's data from the uninstall entry
  run_wine reg query "$UNINSTALL_KEY" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'
}

dir="$WINEPREFIX/drive_c/Program Files/Ostra"
installed=(ostra.exe ostra-tool.exe README.txt uninstall.exe)
if run_wine "$setup" /S >"$work/setup.out" 2>&1; then
  pass "silent install"
else
  fail "silent install"; cat "$work/setup.out"
fi
missing=()
for f in "${installed[@]}"; do [ -f "$dir/$f" ] || missing+=("$f"); done
[ ${#missing[@]} -eq 0 ] && pass "installed: ${installed[*]}" || fail "not installed: ${missing[*]}"
if run_wine 'C:\Program Files\Ostra\ostra.exe' --version 2>&1 | tr -d '\r' | grep -qx "ostra $version"; then
  pass "the installed ostra.exe --version answers $version"
else
  fail "the installed ostra.exe --version"
fi
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
shortcut="$menu/Ostra Download Tool.lnk"
station_shortcut="$menu/Ostra Station.lnk"
# What each shortcut starts: the installed window, with its arguments, in the shared documents.
shortcut_is() {  # file, arguments, icon index
  [ -f "$1" ] && python3 "$ROOT/tests/win32/shortcut.py" "$1" | ARGS="$2" ICON="$3" python3 -c '
import json, os, sys
link = json.load(sys.stdin)
assert link["target"].lower() == r"c:\program files\ostra\ostra-tool.exe", link
assert (link["arguments"] or "") == os.environ["ARGS"], link
assert link["iconIndex"] == int(os.environ["ICON"]), link
assert link["workingDir"].lower() == r"c:\users\public\documents", link
'
}
if shortcut_is "$shortcut" "" 0; then
  pass "Start-menu shortcut to the window, in the shared documents"
else
  fail "Start-menu shortcut"; find "$WINEPREFIX/drive_c" -name '*.lnk' | head
  [ -f "$shortcut" ] && python3 "$ROOT/tests/win32/shortcut.py" "$shortcut"
fi
if shortcut_is "$station_shortcut" "--station" 1; then
  pass "Start-menu shortcut \"Ostra Station\" beside it: ostra-tool.exe --station, the same working folder, the station's icon"
else
  fail "Start-menu shortcut to the station"
  [ -f "$station_shortcut" ] && python3 "$ROOT/tests/win32/shortcut.py" "$station_shortcut"
fi
entry_ok=1
for v in DisplayName DisplayVersion Publisher DisplayIcon EstimatedSize UninstallString; do
  data=$(reg_value "$v")
  [ -n "$data" ] || { entry_ok=0; echo "    $v is missing"; }
done
if [ "$entry_ok" = 1 ] && [ "$(reg_value DisplayVersion)" = "$version" ] &&
   [ "$(reg_value DisplayName)" = "Ostra Download Tool" ] && [ "$(( $(reg_value EstimatedSize) ))" -gt 0 ]; then
  pass "uninstall entry: $(reg_value DisplayName) $(reg_value DisplayVersion), $(reg_value Publisher), $(( $(reg_value EstimatedSize) )) KB"
else
  fail "uninstall entry"; run_wine reg query "$UNINSTALL_KEY" 2>&1 | tr -d '\r'
fi
# The PATH is left alone unless asked for.
if ! run_wine reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v Path 2>/dev/null |
     grep -qi 'Ostra'; then
  pass "PATH unchanged by default"
else
  fail "PATH changed without being asked"
fi

# What the user made stays: the window's settings file in the shortcut's working folder, and a
# file of theirs in the program folder.
settings="$WINEPREFIX/drive_c/users/Public/Documents/VantrelOstraToolv00.ini"
mkdir -p "$(dirname "$settings")"
printf '[latest_file]\r\nFILE_NAME=update.bin\r\n' >"$settings"
printf 'mine\r\n' >"$dir/notes.txt"
run_wine "$dir/uninstall.exe" /S >"$work/uninstall.out" 2>&1 || true
# The uninstaller runs on from a copy of itself in the temporary folder: wait for it to finish.
for _ in $(seq 120); do [ -e "$dir/uninstall.exe" ] || [ -e "$dir/ostra.exe" ] || break; sleep 0.5; done
for _ in $(seq 20); do run_wine reg query "$UNINSTALL_KEY" >/dev/null 2>&1 || break; sleep 0.5; done
left=()
for f in "${installed[@]}"; do [ -e "$dir/$f" ] && left+=("$f"); done
if [ ${#left[@]} -eq 0 ] && [ -f "$dir/notes.txt" ] && [ -f "$settings" ] && [ ! -e "$shortcut" ] &&
   [ ! -e "$station_shortcut" ] && ! run_wine reg query "$UNINSTALL_KEY" >/dev/null 2>&1; then
  pass "silent uninstall: its files, both shortcuts and entry gone; the user's files stay"
else
  fail "uninstall: left ${left[*]:-nothing of its own}; user's file $( [ -f "$dir/notes.txt" ] && echo kept || echo removed);" \
    "settings $( [ -f "$settings" ] && echo kept || echo removed); shortcut $( [ -e "$shortcut" ] && echo left || echo gone);" \
    "station shortcut $( [ -e "$station_shortcut" ] && echo left || echo gone)"
fi
rm -f "$dir/notes.txt"

# /PATH chooses the PATH component; the uninstaller takes the folder off the PATH again, the rest
# of it unchanged.
ENV_KEY='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
path_value() { run_wine reg query "$ENV_KEY" /v Path 2>/dev/null | tr -d '\r' | awk '$1 == "Path" { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }
before=$(path_value)
run_wine "$setup" /S /PATH >/dev/null 2>&1 || true
with=$(path_value)
if [ "$with" = "$before;C:\Program Files\Ostra" ]; then
  pass "/PATH appends the folder to PATH"
else
  fail "/PATH: PATH is '$with'"
fi
run_wine 'C:\Program Files\Ostra\uninstall.exe' /S >/dev/null 2>&1 || true
for _ in $(seq 120); do [ -e "$dir" ] || break; sleep 0.5; done
[ "$(path_value)" = "$before" ] && pass "the uninstaller gives PATH back as it was" || fail "PATH after uninstall: '$(path_value)'"
[ ! -e "$dir" ] && pass "an untouched install leaves no folder behind" || fail "the program folder stays: $(ls "$dir")"

echo "== the Finish page's Run"
# Installed as a user does, through the pages; the window it starts must work where the shortcut
# starts it, not in the program folder. Kept off the machine's serial ports, as in test-windows.sh.
rm -f "$WINEPREFIX"/dosdevices/com*
run_wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
rm -f "$settings"
in_program_folder="$dir/VantrelOstraToolv00.ini"
run_wine "$setup" >"$work/pages.out" 2>&1 &
pages=$!
if run_wine "$WIN/setup_finish_run.exe" 240 >"$work/finish.out" 2>&1; then
  for _ in $(seq 300); do { [ -f "$settings" ] || [ -f "$in_program_folder" ]; } && break; sleep 0.2; done
  if [ -f "$settings" ] && [ ! -e "$in_program_folder" ]; then
    pass "Run on the Finish page: the window works in the shortcut's folder"
  else
    fail "Run on the Finish page: settings file $( [ -f "$in_program_folder" ] && echo "in the program folder" ||
      echo "nowhere" )"
  fi
else
  fail "through the installer's pages"; cat "$work/finish.out"
fi
wait "$pages" || true
# The window it started ends with the wine server (cleanup).

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
