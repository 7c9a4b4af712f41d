#!/usr/bin/env bash
# Puts the distribution's own single-header HTTP library (the source of the very version the Linux
# build links) into DIR/httplib.h for the Windows build: the binary package ships a split header
# and a shared library, which mingw cannot use. apt fetches the source package through a private
# configuration (source entries for the system's own mirrors and suites, its own lists and cache
# beside DIR), so the system's apt setup is left as it is. Nothing of it enters the repository.
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
binary=libcpp-httplib-dev
if ! version=$(dpkg-query -W -f='${source:Version}' "$binary" 2>/dev/null) || [ -z "$version" ]; then
  echo "$binary is not installed: run make deps" >&2; exit 1
fi
source=$(dpkg-query -W -f='${source:Package}' "$binary")
stamp="$dir/httplib.version"
if [ -f "$dir/httplib.h" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$source $version" ]; then exit 0; fi

work="$dir/apt"
rm -rf "$work"
mkdir -p "$work/sources.list.d" "$work/lists/partial" "$work/cache/archives/partial" "$work/get"
# The same mirrors and suites as the system's binary entries, for sources.
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$work/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] || continue
  sed -nE 's/^[[:space:]]*deb[[:space:]]+/deb-src /p' "$f" >"$work/sources.list.d/$(basename "$f")"
done
apt=(apt-get -qq -o "Dir::Etc::SourceList=$work/none.list" -o "Dir::Etc::SourceParts=$work/sources.list.d"
     -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
[ "$(id -u)" -eq 0 ] || apt+=(-o Debug::NoLocking=1)
echo "fetching the source of $source $version for the Windows build"
"${apt[@]}" update
(cd "$work/get" && "${apt[@]}" source --download-only "$source=$version" >/dev/null)
# Unpacked with the distribution's own patches applied; the checksums were checked against the
# signed source index.
(cd "$work/get" && dpkg-source --no-check -x ./*.dsc tree >/dev/null)
[ -f "$work/get/tree/httplib.h" ] || { echo "the source of $source $version holds no httplib.h" >&2; exit 1; }
cp "$work/get/tree/httplib.h" "$dir/httplib.h"
echo "$source $version" >"$stamp"
rm -rf "$work"
