#!/usr/bin/env bash
# The Debian package and `make install`, from an existing build: what the package holds and depends
# on, and that the programs run once unpacked or installed somewhere else than the build.
#   scripts/test-package.sh [BUILD_DIR]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
# check WHAT COMMAND...: one finding per line, the command's own output kept for a failure.
check() {
  local what=$1; shift
  if "$@" >"$tmp/out" 2>&1; then ok "$what"; else fail "$what"; sed 's/^/    /' "$tmp/out" >&2; fi
}
# none WHAT TEXT: passes when TEXT, the list of offending things, is empty.
none() {
  if [ -z "$2" ]; then ok "$1"; else fail "$1"; sed 's/^/    /' <<<"$2" >&2; fi
}

gui=0
[ -x "$build/ostra-tool" ] && gui=1
programs=(ostra ostra-mkimage)
[ $gui = 1 ] && programs+=(ostra-tool)
commands=(info versions watch download station ports doctor records)
icon_sizes=(16 22 24 32 48 64 128 256)

# --- the package --------------------------------------------------------------------------------
cmake --build "$build" -j"${JOBS:-2}" >"$tmp/build.log" 2>&1 || { cat "$tmp/build.log" >&2; exit 1; }
if ! (cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1); then
  cat "$tmp/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
debs=("$tmp"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

dpkg-deb -c "$deb" >"$tmp/listing"
# Paths without the leading "./", directories without their trailing slash.
awk '{ p = $6; sub(/^\.\//, "", p); sub(/\/$/, "", p); if (p != "") print p }' "$tmp/listing" >"$tmp/files"

expected=(usr/share/bash-completion/completions/ostra usr/lib/udev/rules.d/60-ostra.rules)
for p in "${programs[@]}"; do expected+=("usr/bin/$p" "usr/share/man/man1/$p.1.gz"); done
if [ $gui = 1 ]; then
  expected+=(usr/share/applications/ostra-tool.desktop)
  for s in "${icon_sizes[@]}"; do expected+=("usr/share/icons/hicolor/${s}x${s}/apps/ostra-tool.png"); done
fi
none "the package holds the ${#expected[@]} expected files" \
  "$(for f in "${expected[@]}"; do grep -qxF "$f" "$tmp/files" || echo "missing: $f"; done)"
none "no test tools, build files or paths outside /usr in the package" \
  "$(grep -vE '^usr(/|$)' "$tmp/files"; grep -E '^usr/bin/(ostra-devsim|ostra-icon-png|ostra-tool-shot|ostra_)|^usr/local|CMakeFiles' "$tmp/files")"
none "every file belongs to root" "$(awk '$2 != "root/root"' "$tmp/listing")"
for p in "${programs[@]}"; do
  check "usr/bin/$p is executable" grep -qE "^-rwxr-xr-x .* \./usr/bin/$p\$" "$tmp/listing"
done
rule_order=$(sed -n 's|^usr/lib/udev/rules.d/\([0-9]*\)-.*|\1|p' "$tmp/files")
check "the udev rule ($rule_order-) runs before the seat rules that act on uaccess (73-)" test "${rule_order:-99}" -lt 73

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Package names alone, alternatives included.
depends_names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ :(].*//' | sort -u)
for field in Package Version Architecture Maintainer Description; do
  check "control field $field" test -n "$(dpkg-deb -f "$deb" "$field")"
done
# Versioned library dependencies mean dpkg-shlibdeps looked at the programs.
check "libc6 with a minimum version" grep -qE '(^|, )libc6 \(>= [0-9]' <<<"$depends"
if command -v apt-get >/dev/null; then
  # apt resolves the declared dependencies against this system's package lists; nothing is installed.
  apt-get install -s --no-install-recommends "$deb" >"$tmp/apt" 2>&1
  check "apt can install it (simulated)" grep -q '^Inst ostra-tool ' "$tmp/apt"
fi
declare -a needed_pkgs=(libc6 libstdc++6)
[ $gui = 1 ] && needed_pkgs+=(libqt6core6 libqt6gui6 libqt6widgets6)

# --- the unpacked package -----------------------------------------------------------------------
unpacked=$tmp/unpacked
dpkg-deb -x "$deb" "$unpacked"
for p in "${programs[@]}"; do
  bin=$unpacked/usr/bin/$p
  none "$p: every library found" "$(ldd "$bin" | grep 'not found')"
  none "$p: no run path (into the build or elsewhere)" "$(readelf -d "$bin" | grep -E 'R(UN)?PATH')"
  none "$p: stripped" "$(readelf -S "$bin" | grep -o '\.debug_[a-z]*')"
  # The packages of the libraries the program links directly must all be declared.
  ldd "$bin" >"$tmp/ldd"
  for soname in $(readelf -d "$bin" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    lib=$(awk -v s="$soname" '$1 == s && $2 == "=>" { print $3 }' "$tmp/ldd")
    owner=
    # Merged /usr: dpkg may know the library under /lib or /usr/lib, or only its real file.
    for path in "$lib" "${lib#/usr}" "/usr$lib" "$(readlink -f "$lib")"; do
      owner=$(dpkg -S "$path" 2>/dev/null | head -1 | cut -d: -f1) && [ -n "$owner" ] && break
    done
    if [ -n "$owner" ]; then needed_pkgs+=("$owner"); else fail "$p: no package owns $soname ($lib)"; fi
  done
done
for pkg in $(printf '%s\n' "${needed_pkgs[@]}" | sort -u); do
  check "Depends names $pkg" grep -qxF "$pkg" <<<"$depends_names"
done

run_dir=$tmp/run
mkdir -p "$run_dir"
cd "$run_dir"
"$unpacked/usr/bin/ostra" --help >"$tmp/help" 2>&1
check "unpacked ostra --help" grep -qi usage "$tmp/help"
check "unpacked ostra-mkimage writes a sample image" "$unpacked/usr/bin/ostra-mkimage" "$run_dir/sample.bin"
"$unpacked/usr/bin/ostra" info "$run_dir/sample.bin" --json >"$tmp/info" 2>&1
check "unpacked ostra info finds the sample image correct" grep -q '"correct": true' "$tmp/info"
tool_help=0
if [ $gui = 1 ]; then
  # Without a display of its own: --help where the window knows it, else it has to stay up.
  if QT_QPA_PLATFORM=offscreen timeout 10 "$unpacked/usr/bin/ostra-tool" --help >"$tmp/tool-help" 2>&1; then
    tool_help=1
    check "unpacked ostra-tool --help prints its help" test -s "$tmp/tool-help"
  else
    OSTRA_PORTS=$run_dir/no-port QT_QPA_PLATFORM=offscreen timeout 3 "$unpacked/usr/bin/ostra-tool" >/dev/null 2>&1
    check "unpacked ostra-tool starts (offscreen) and keeps running" test $? -eq 124
  fi
fi
cd "$root"

# --- manual pages --------------------------------------------------------------------------------
# help_options COMMAND...: the options that "COMMAND... --help" lists: in its usage lines and as
# items of its option lists (prose that mentions an option in passing does not count).
help_options() {
  "$@" --help 2>&1 | awk '
    tolower($0) ~ /^usage:/ { u = 1; print; next }
    u && /^ +[^ ]/ { print; next }
    { u = 0 }
    /^ +-/ { sub(/^ +/, ""); sub(/  .*/, ""); print }' |
    grep -oE '(^|[][ ,|(])--?[a-zA-Z][a-zA-Z-]*' | grep -oE -- '--?[a-zA-Z][a-zA-Z-]*' | sort -u
}
for p in "${programs[@]}"; do
  page=$unpacked/usr/share/man/man1/$p.1.gz
  [ -f "$page" ] || continue
  zcat "$page" >"$tmp/$p.1"
  if command -v groff >/dev/null; then
    none "$p.1: groff finds nothing to warn about" "$(groff -man -Tutf8 -ww -z "$tmp/$p.1" 2>&1)"
  fi
  none "$p.1: title and name" "$(grep -q '^\.TH ' "$tmp/$p.1" || echo "no .TH"; grep -qx '\.SH NAME' "$tmp/$p.1" || echo "no NAME")"
  [ "$p" = ostra-tool ] && [ $tool_help = 0 ] && {
    echo "note: ostra-tool has no --help yet; its page holds only the summary"; continue; }
  opts=$(cd "$run_dir" && QT_QPA_PLATFORM=offscreen help_options timeout 10 "$build/$p")
  none "$p.1: names every option of '$p --help' ($(echo $opts | wc -w))" \
    "$(for o in $opts; do grep -qF -- "${o//-/\\-}" "$tmp/$p.1" || echo "missing: $o"; done)"
done
for c in "${commands[@]}"; do
  opts=$(cd "$run_dir" && help_options "$build/ostra" "$c")
  awk -v c="$c" '$0 == ".SS " c { on = 1; print; next } /^\.S[SH] / { on = 0 } on' "$tmp/ostra.1" >"$tmp/section"
  none "ostra.1: a section on '$c' with every option of its help ($(echo $opts | wc -w))" \
    "$([ -s "$tmp/section" ] || echo "no section"
       for o in $opts; do grep -qF -- "${o//-/\\-}" "$tmp/section" || echo "missing: $o"; done)"
done

# --- bash completion -----------------------------------------------------------------------------
completion=$unpacked/usr/share/bash-completion/completions/ostra
# complete_words WORDS...: what the completion offers for the last word (the one being typed).
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _ostra; printf "%s\n" "${COMPREPLY[@]}"' \
    complete "$completion" "$@" | sort
}
# Each case: the words typed (the last one being completed) | words that must be offered | words that must not.
completion_cases=(
  "ostra ''|info versions watch download station ports doctor records --help --version|--json"
  "ostra d|download|info"
  "ostra download fw.bin --d|--dry-run|--no-downgrade --json"
  "ostra download fw.bin -|--json --port --each --recovery --log --dry-run --no-downgrade -v --verbose --help|--version"
  "ostra download fw.bin --|--verbose|-v -vv"
  "ostra versions -|--json --port --each -v --verbose --help|--recovery --dry-run --log"
  "ostra watch -|--port -v --verbose --help|--recovery --json"
  "ostra info x.bin --|--json --help|--port --each"
  "ostra ports --|--json --help|--port"
  "ostra station fw.bin -|--json --port --record --recovery --no-downgrade -v --help|--each --dry-run --log"
  "ostra records r.jsonl -|--json --csv --since --until --usb --position --result --help|--port --each"
  "ostra records r.jsonl --result f|failed|completed"
  "ostra versions --port /tmp/ostra-a|/tmp/ostra-a1 /tmp/ostra-a2|/tmp/ostra-b1"
)
for case in "${completion_cases[@]}"; do
  IFS='|' read -r typed want refuse <<<"$case"
  eval "words=($typed)"
  offered=$(OSTRA_PORTS=/tmp/ostra-a1:/tmp/ostra-a2:/tmp/ostra-b1 complete_words "${words[@]}")
  none "completion of '$typed'" \
    "$(for w in $want; do grep -qxF -- "$w" <<<"$offered" || echo "missing $w"; done
       for w in $refuse; do grep -qxF -- "$w" <<<"$offered" && echo "offers $w"; done)"
done
check "completion of an image name offers files" test "$(cd "$run_dir" && complete_words ostra info sam)" = sample.bin
# Every option a command's help names is offered for it.
for c in "${commands[@]}"; do
  offered=$(complete_words ostra "$c" -)
  none "completion offers every option of 'ostra $c --help'" \
    "$(for o in $(cd "$run_dir" && help_options "$build/ostra" "$c"); do
         grep -qxF -- "$o" <<<"$offered" || echo "missing $o"; done)"
done

# --- desktop entry, icons, udev rule ------------------------------------------------------------
if [ $gui = 1 ]; then
  desktop=$unpacked/usr/share/applications/ostra-tool.desktop
  if command -v desktop-file-validate >/dev/null; then
    check "desktop entry validates" desktop-file-validate "$desktop"
  fi
  none "desktop entry: an application in the menu" \
    "$(for l in '\[Desktop Entry\]' 'Type=Application' 'Name=.+' 'Categories=.+;'; do
         grep -qxE "$l" "$desktop" || echo "no line $l"; done)"
  exec_prog=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  check "desktop entry starts a packaged program ($exec_prog)" test -x "$unpacked/usr/bin/$exec_prog"
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  for s in "${icon_sizes[@]}"; do
    png=$unpacked/usr/share/icons/hicolor/${s}x${s}/apps/$icon.png
    # Signature, then the header's width and height (big-endian, bytes 16 to 23).
    read -r -a b < <(od -An -tu1 -N24 "$png" 2>/dev/null | tr -s ' \n' ' ')
    w=$(( (${b[16]:-0} << 24) | (${b[17]:-0} << 16) | (${b[18]:-0} << 8) | ${b[19]:-0} ))
    h=$(( (${b[20]:-0} << 24) | (${b[21]:-0} << 16) | (${b[22]:-0} << 8) | ${b[23]:-0} ))
    check "icon ${s}x${s}: a PNG of that size" test "${b[1]:-}${b[2]:-}${b[3]:-}" = 807871 -a "$w" = "$s" -a "$h" = "$s"
  done
fi

rules=$unpacked/usr/lib/udev/rules.d/60-ostra.rules
# Every rule line is a list of KEY op "value" pairs; a lost quote or comma would make udev skip it.
none "udev rule: every line well formed" "$(grep -vE '^\s*(#|$)' "$rules" |
  grep -vE '^([A-Z_]+(\{[A-Za-z_]+\})?(==|!=|=|\+=|-=|:=)"[^"]*"(, |$))+$')"
check "udev rule: the matched adapters get uaccess and stay away from ModemManager" \
  grep -qxF 'TAG+="uaccess", ENV{ID_MM_DEVICE_IGNORE}="1"' "$rules"
pairs=$(sed -n 's/^ATTRS{idVendor}=="\([^"]*\)", ATTRS{idProduct}=="\([^"]*\)".*/\1:\2/p' "$rules")
check "udev rule: adapters listed" test -n "$pairs"
none "udev rule: ids are four lower-case hex digits, each pair once" \
  "$(grep -vxE '[0-9a-f]{4}:[0-9a-f]{4}' <<<"$pairs"; sort <<<"$pairs" | uniq -d)"
none "udev rule: every jump has its label" \
  "$(for l in $(sed -n 's/.*GOTO="\([^"]*\)".*/\1/p' "$rules" | sort -u); do
       grep -qxF "LABEL=\"$l\"" "$rules" || echo "no label $l"; done)"

# --- make install into a throw-away root ---------------------------------------------------------
dest=$tmp/dest
prefix=/opt/ostra-test
check "make install DESTDIR=... PREFIX=$prefix" \
  make -C "$root" --no-print-directory install BUILD="$build" DESTDIR="$dest" PREFIX="$prefix"
check "nothing installed outside DESTDIR" test ! -e "$prefix"
none "everything installed under the prefix" "$(cd "$dest" && find . ! -type d ! -path ".$prefix/*")"
none "make install puts what the package holds under the prefix" \
  "$(for f in "${expected[@]}"; do [ -e "$dest$prefix/${f#usr/}" ] || echo "missing: $prefix/${f#usr/}"; done)"
cd "$run_dir"
"$dest$prefix/bin/ostra" --help >"$tmp/help" 2>&1
check "installed ostra --help" grep -qi usage "$tmp/help"
check "installed ostra-mkimage writes a sample image" "$dest$prefix/bin/ostra-mkimage" "$run_dir/installed.bin"
"$dest$prefix/bin/ostra" info "$run_dir/installed.bin" --json >"$tmp/info" 2>&1
check "installed ostra info finds it correct" grep -q '"correct": true' "$tmp/info"
cd "$root"

if [ $failures -ne 0 ]; then
  echo "test-package: $failures failed" >&2
  exit 1
fi
echo "test-package: all passed"
