#!/usr/bin/env bash
# packaging/help-to-roff.sh on a made-up program whose help has every layout the generator reads,
# a command that fails with its usage on standard error, and one that never answers.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
gen=$here/../../packaging/help-to-roff.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat >"$tmp/demo" <<'PROGRAM'
#!/bin/sh
case "$1" in
  --help) cat <<'HELP'
usage: demo COMMAND [--json] [--port PORT]
            [-v|-vv]...
       demo --version
Talks to devices. A back\slash stays.
.a line that starts with a dot

Options:
  -v, --verbose      say more;
                     -vv says even more
  --port=PORT        the port
  --a-long-option-name-that-fills-the-column
                     its text on the next line
  --                 ends the options
Faults:
  tag[:ui|dsp]       wrong tag
  version0[:ui|dsp] version 0
Exit status: 0 done, 1 failed.
Examples:
  demo run fw.bin --port /dev/ttyUSB0
HELP
    exit 0 ;;
  run) echo "demo run: unknown option '--help'" >&2; echo "usage: demo run IMAGE [--dry-run]" >&2; exit 2 ;;
  hang) exec sleep 30 ;;
esac
exit 2
PROGRAM
chmod +x "$tmp/demo"

failures=0
started=$(date +%s)
HELP_TIMEOUT=2 SOURCE_DATE_EPOCH=0 sh "$gen" --out "$tmp/demo.1" --summary "a demonstration" --version "demo 1.0" \
  --see-also "other" -- "$tmp/demo" run hang 2>"$tmp/warnings" || { echo "FAIL: generator exited $?"; cat "$tmp/warnings"; exit 1; }
elapsed=$(( $(date +%s) - started ))

# Each case: what it shows | a line the page must hold exactly.
cases=(
  "title with the date of SOURCE_DATE_EPOCH|.TH DEMO 1 \"1970-01-01\" \"demo 1.0\" \"User Commands\""
  "name line|demo \\- a demonstration"
  "wrapped usage line joined, options bold, placeholders italic|\\fBdemo\\fR \\fICOMMAND\\fR [\\fB\\-\\-json\\fR] [\\fB\\-\\-port\\fR \\fIPORT\\fR] [\\fB\\-v\\fR|\\fB\\-vv\\fR]..."
  "second usage line of its own|\\fBdemo\\fR \\fB\\-\\-version\\fR"
  "backslash escaped|Talks to devices. A back\\eslash stays."
  "line starting with a dot kept as text|\\&.a line that starts with a dot"
  "heading|.SS Options"
  "item with two option names|\\fB\\-v\\fR, \\fB\\-\\-verbose\\fR"
  "deeper lines continue the item|\\-vv says even more"
  "option with =VALUE|\\fB\\-\\-port\\fR=\\fIPORT\\fR"
  "long option alone on its line|\\fB\\-\\-a\\-long\\-option\\-name\\-that\\-fills\\-the\\-column\\fR"
  "its text from the next line|its text on the next line"
  "bare -- as an item|\\fB\\-\\-\\fR"
  "list entry with one space before its text|version0[:ui|dsp]"
  "labelled paragraph|\\fBExit status:\\fR 0 done, 1 failed."
  "example kept as it is|demo run fw.bin \\-\\-port /dev/ttyUSB0"
  "command section|.SS run"
  "usage of a command that complained on standard error|\\fBdemo\\fR \\fBrun\\fR \\fIIMAGE\\fR [\\fB\\-\\-dry\\-run\\fR]"
  "command that never answered still has its section|.SS hang"
  "see also|.BR other (1)"
)
for c in "${cases[@]}"; do
  what=${c%%|*}; want=${c#*|}
  if grep -qxF -- "$want" "$tmp/demo.1"; then echo "ok: $what"; else echo "FAIL: $what: no line '$want'"; failures=$((failures + 1)); fi
done

# What must not be there, and how the page reads.
checks=(
  "the complaint of the failing command is dropped|! grep -q 'unknown option' '$tmp/demo.1'"
  "the example is kept preformatted|grep -B1 -xF 'demo run fw.bin \\-\\-port /dev/ttyUSB0' '$tmp/demo.1' | grep -qx .nf"
  "warnings name the failing and the silent command|grep -q \"'demo run --help' exited with status 2\" '$tmp/warnings' && grep -q \"'demo hang --help' exited with status 124\" '$tmp/warnings'"
  "the silent command is given up after the time limit|[ $elapsed -lt 10 ]"
  "groff reads the page without a warning|[ -z \"\$(groff -man -Tutf8 -ww -z '$tmp/demo.1' 2>&1)\" ]"
  "a missing program is an error, not an empty page|! sh '$gen' --out '$tmp/none.1' --summary x -- '$tmp/no-such-program' 2>/dev/null && [ ! -e '$tmp/none.1' ]"
  "bad usage of the generator exits 2|sh '$gen' --bogus 2>/dev/null; [ \$? -eq 2 ]"
)
for c in "${checks[@]}"; do
  what=${c%%|*}; test=${c#*|}
  if bash -c "$test"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
done

if [ $failures -ne 0 ]; then
  echo "--- page:"; cat "$tmp/demo.1"
  exit 1
fi
