#!/usr/bin/env bash
# The tool inside a small Linux guest on real kernel drivers (an emulated USB serial adapter and a
# UART), with simulated devices on host pseudo-terminals. The distribution's kernel is fetched once
# into a cache outside the tree.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${OSTRA_DRIVERS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ostra-drivers}

pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
if [ -z "$pkg" ]; then
  echo "test-drivers: apt-cache names no kernel package for linux-image-amd64" >&2
  exit 1
fi
root="$cache/$pkg"
if [ ! -e "$root/.unpacked" ]; then
  echo "test-drivers: fetching $pkg into $cache"
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/fetch.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && apt-get download -q "$pkg" >/dev/null)
  rm -rf "$root"
  dpkg-deb -x "$tmp"/*.deb "$tmp/root"
  mv "$tmp/root" "$root"
  touch "$root/.unpacked"
fi
exec python3 "$here/tests/drivers/rig.py" --build "$build" --kernel-root "$root" "${@:2}"
