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

gui=0
[ -x "$build/ostra-tool" ] && gui=1
programs=(ostra ostra-mkimage)
[ $gui = 1 ] && programs+=(ostra-tool)
commands=(info versions watch download ports)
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
missing=()
for f in "${expected[@]}"; do grep -qxF "$f" "$tmp/files" || missing+=("$f"); done
check "the package holds ${#expected[@]} expected files" test ${#missing[@]} -eq 0 || true
[ ${#missing[@]} -eq 0 ] || printf '    missing: %s\n' "${missing[@]}" >&2

unwanted() { grep -E '^usr/bin/(ostra-devsim|ostra-icon-png|ostra_)|^usr/local|^(etc|home|tmp|opt)(/|$)|CMakeFiles' "$tmp/files"; }
check "no test tools, build files or paths outside /usr in the package" bash -c "! { $(declare -f unwanted); tmp=$tmp; unwanted; }"
check "every file belongs to root" bash -c "awk '\$2 != \"root/root\"' '$tmp/listing' | tee /dev/stderr | grep -q . && exit 1 || exit 0"
for p in "${programs[@]}"; do
  check "usr/bin/$p is executable" grep -qE "^-rwxr-xr-x .* \./usr/bin/$p\$" "$tmp/listing"
done
check "the udev rule runs before the seat rules that act on uaccess (73-seat-late)" \
  bash -c "n=\$(grep -o 'rules.d/[0-9]*' '$tmp/files' | grep -o '[0-9]*\$'); [ \"\$n\" -lt 73 ]"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for field in Package Version Architecture Maintainer Description; do
  check "control field $field" test -n "$(dpkg-deb -f "$deb" "$field")"
done
# Versioned library dependencies mean dpkg-shlibdeps looked at the programs.
check "libc6 with a minimum version" grep -qE '(^|, )libc6 \(>= [0-9]' <<<"$depends"
declare -a needed_pkgs=(libc6 libstdc++6)
[ $gui = 1 ] && needed_pkgs+=(libqt6core6 libqt6gui6 libqt6widgets6)

# --- the unpacked package -----------------------------------------------------------------------
unpacked=$tmp/unpacked
dpkg-deb -x "$deb" "$unpacked"
for p in "${programs[@]}"; do
  bin=$unpacked/usr/bin/$p
  check "$p: every library found" bash -c "! ldd '$bin' | grep 'not found'"
  check "$p: no run path into the build" bash -c "! readelf -d '$bin' | grep -E 'R(UN)?PATH'"
  check "$p: stripped" bash -c "! readelf -S '$bin' | grep -q '\\.debug_info'"
  # The packages of the libraries the program loads must all be declared.
  while read -r lib; do
    owner=$(dpkg -S "$lib" 2>/dev/null | head -1 | cut -d: -f1)
    [ -z "$owner" ] && owner=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null | head -1 | cut -d: -f1)
    [ -n "$owner" ] && needed_pkgs+=("$owner")
  done < <(ldd "$bin" | awk '$2 == "=>" && $3 ~ /^\// { print $3 }')
done
for pkg in $(printf '%s\n' "${needed_pkgs[@]}" | sort -u); do
  check "Depends names $pkg" grep -qE "(^|, )$pkg( |,|\$)" <<<"$depends"
done

run_dir=$tmp/run
mkdir -p "$run_dir"
cd "$run_dir"
check "unpacked ostra --help" bash -c "'$unpacked/usr/bin/ostra' --help | grep -qi usage"
check "unpacked ostra-mkimage writes a sample image" "$unpacked/usr/bin/ostra-mkimage" "$run_dir/sample.bin"
check "unpacked ostra info reads it" bash -c \
  "'$unpacked/usr/bin/ostra' info '$run_dir/sample.bin' --json | grep -q '\"correct\": true'"
if [ $gui = 1 ]; then
  # Without a display of its own: --help where the window knows it, else it has to stay up.
  if QT_QPA_PLATFORM=offscreen timeout 10 "$unpacked/usr/bin/ostra-tool" --help >"$tmp/tool-help" 2>&1; then
    check "unpacked ostra-tool --help" grep -qi usage "$tmp/tool-help"
  else
    OSTRA_PORTS=$run_dir/no-port QT_QPA_PLATFORM=offscreen timeout 3 "$unpacked/usr/bin/ostra-tool" >/dev/null 2>&1
    check "unpacked ostra-tool starts (offscreen) and keeps running" test $? -eq 124
  fi
fi
cd "$root"

# --- manual pages --------------------------------------------------------------------------------
# help_options ARGS...: the long and short options the help of "ostra ARGS..." names.
help_options() {
  "$@" --help 2>&1 | grep -oE '(^|[][ ,|(])--?[a-zA-Z][a-zA-Z-]*' | grep -oE -- '--?[a-zA-Z][a-zA-Z-]*' | sort -u
}
for p in "${programs[@]}"; do
  page=$unpacked/usr/share/man/man1/$p.1.gz
  [ -f "$page" ] || continue
  zcat "$page" >"$tmp/$p.1"
  if command -v groff >/dev/null; then
    check "$p.1: groff finds nothing to warn about" \
      bash -c "[ -z \"\$(groff -man -Tutf8 -ww -z '$tmp/$p.1' 2>&1)\" ] || { groff -man -Tutf8 -ww -z '$tmp/$p.1'; exit 1; }"
  fi
  check "$p.1: NAME and DESCRIPTION" bash -c "grep -qx '.SH NAME' '$tmp/$p.1' && grep -qx '.SH DESCRIPTION' '$tmp/$p.1'"
  [ "$p" = ostra-tool ] && ! QT_QPA_PLATFORM=offscreen timeout 10 "$build/ostra-tool" --help >/dev/null 2>&1 && {
    echo "note: ostra-tool has no --help yet; its page holds only the summary"; continue; }
  opts=$(cd "$run_dir" && QT_QPA_PLATFORM=offscreen timeout 10 bash -c "$(declare -f help_options); help_options '$build/$p'")
  missing=()
  for o in $opts; do grep -qF -- "${o//-/\\-}" "$tmp/$p.1" || missing+=("$o"); done
  check "$p.1: names every option of '$p --help' ($(echo $opts | wc -w))" test ${#missing[@]} -eq 0
  [ ${#missing[@]} -eq 0 ] || echo "    missing: ${missing[*]}" >&2
done
for c in "${commands[@]}"; do
  opts=$(cd "$run_dir" && help_options "$build/ostra" "$c")
  missing=()
  for o in $opts; do
    awk -v c="$c" '$0 == ".SS " c { on = 1; next } /^\.S[SH] / { on = 0 } on' "$tmp/ostra.1" | grep -qF -- "${o//-/\\-}" ||
      missing+=("$o")
  done
  check "ostra.1: a section on '$c' with every option of its help ($(echo $opts | wc -w))" \
    bash -c "grep -qx '.SS $c' '$tmp/ostra.1' && [ ${#missing[@]} -eq 0 ]"
  [ ${#missing[@]} -eq 0 ] || echo "    missing: ${missing[*]}" >&2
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
  "ostra ''|info versions watch download ports --help --version|--json"
  "ostra d|download|info"
  "ostra download fw.bin --d|--dry-run|--no-downgrade --json"
  "ostra download fw.bin --|--json --port --each --recovery --log --dry-run --no-downgrade -v --verbose --help|--version"
  "ostra versions --|--json --port --each -v --verbose --help|--recovery --dry-run --log"
  "ostra watch -|--port -v --verbose --help|--recovery --json"
  "ostra info x.bin --|--json --help|--port --each"
  "ostra ports --|--json --help|--port"
  "ostra versions --port /tmp/ostra-a|/tmp/ostra-a1 /tmp/ostra-a2|/tmp/ostra-b1"
)
for case in "${completion_cases[@]}"; do
  IFS='|' read -r typed want refuse <<<"$case"
  eval "words=($typed)"
  offered=$(OSTRA_PORTS=/tmp/ostra-a1:/tmp/ostra-a2:/tmp/ostra-b1 complete_words "${words[@]}")
  bad=()
  for w in $want; do grep -qxF -- "$w" <<<"$offered" || bad+=("missing $w"); done
  for w in $refuse; do grep -qxF -- "$w" <<<"$offered" && bad+=("offers $w"); done
  check "completion of '$typed'" test ${#bad[@]} -eq 0
  [ ${#bad[@]} -eq 0 ] || echo "    ${bad[*]}; offered: $(echo $offered)" >&2
done
check "completion of an image name offers files" bash -c \
  "cd '$run_dir' && [ \"\$($(declare -f complete_words); completion='$completion'; complete_words ostra info sam)\" = sample.bin ]"
# Every option a command's help names is offered for it.
for c in "${commands[@]}"; do
  offered=$(complete_words ostra "$c" -)
  missing=()
  for o in $(cd "$run_dir" && help_options "$build/ostra" "$c"); do
    grep -qxF -- "$o" <<<"$offered" || missing+=("$o")
  done
  check "completion offers every option of 'ostra $c --help'" test ${#missing[@]} -eq 0
  [ ${#missing[@]} -eq 0 ] || echo "    missing: ${missing[*]}" >&2
done

# --- desktop entry, icons, udev rule ------------------------------------------------------------
if [ $gui = 1 ]; then
  desktop=$unpacked/usr/share/applications/ostra-tool.desktop
  if command -v desktop-file-validate >/dev/null; then
    check "desktop entry validates" desktop-file-validate "$desktop"
  fi
  check "desktop entry: an application in the menu" bash -c \
    "grep -qx '\\[Desktop Entry\\]' '$desktop' && grep -qx 'Type=Application' '$desktop' && grep -qE '^Categories=.+;\$' '$desktop'"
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
check "udev rule: every line well formed" bash -c "! grep -vE '^\s*(#|\$)' '$rules' |
  grep -vE '^([A-Z_]+(\\{[A-Za-z_]+\\})?(==|!=|=|\\+=|-=|:=)\"[^\"]*\"(, |\$))+\$'"
check "udev rule: the matched adapters get uaccess and stay away from ModemManager" bash -c \
  "grep -qx 'TAG+=\"uaccess\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"' '$rules'"
check "udev rule: ids are four lower-case hex digits, each pair once" bash -c "
  pairs=\$(grep -oE 'ATTRS\\{idVendor\\}==\"[^\"]*\", ATTRS\\{idProduct\\}==\"[^\"]*\"' '$rules' | grep -oE '\"[^\"]*\"' | tr -d '\"' | paste -d: - -)
  [ -n \"\$pairs\" ] && ! grep -vxE '[0-9a-f]{4}:[0-9a-f]{4}' <<<\"\$pairs\" && [ -z \"\$(sort <<<\"\$pairs\" | uniq -d)\" ]"
check "udev rule: every jump has its label" bash -c "
  for l in \$(grep -oE 'GOTO=\"[^\"]*\"' '$rules' | cut -d'\"' -f2 | sort -u); do grep -qx \"LABEL=\\\"\$l\\\"\" '$rules' || exit 1; done"

# --- make install into a throw-away root ---------------------------------------------------------
dest=$tmp/dest
prefix=/opt/ostra-test
check "make install DESTDIR=... PREFIX=$prefix" \
  make -C "$root" --no-print-directory install BUILD="$build" DESTDIR="$dest" PREFIX="$prefix"
check "nothing installed outside DESTDIR" test ! -e "$prefix"
check "everything installed under the prefix" bash -c "[ -z \"\$(cd '$dest' && find . -type f ! -path '.$prefix/*')\" ]"
for f in "${expected[@]}"; do
  rel=${f#usr/}
  [ -e "$dest$prefix/$rel" ] || fail "installed: $prefix/$rel missing"
done
ok "installed files checked against the package's list"
cd "$run_dir"
check "installed ostra --help" bash -c "'$dest$prefix/bin/ostra' --help | grep -qi usage"
check "installed ostra info on a sample from the installed ostra-mkimage" bash -c \
  "'$dest$prefix/bin/ostra-mkimage' '$run_dir/installed.bin' && '$dest$prefix/bin/ostra' info '$run_dir/installed.bin' | grep -q ."
cd "$root"

if [ $failures -ne 0 ]; then
  echo "test-package: $failures failed" >&2
  exit 1
fi
echo "test-package: all passed"
