#!/usr/bin/env bash
# Installs the system packages the project needs; does nothing when they are already there.
set -euo pipefail
# clang and its runtime: the fuzz targets (libFuzzer with the sanitizers).
# zlib, dpkg-dev and groff: the package, its icons and man pages.
# mingw-w64, wine (with its own fonts) and socat: the Windows build and its tests.
# nlohmann-json3-dev: the command line's JSON (header-only; the Windows build uses it as well).
pkgs=(cmake g++ make pkg-config libgtest-dev googletest qt6-base-dev nlohmann-json3-dev xvfb xauth clang libclang-rt-14-dev
      zlib1g-dev dpkg-dev groff-base g++-mingw-w64-x86-64-posix wine wine64 fonts-wine socat)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then SUDO=(); else SUDO=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq "${missing[@]}"
