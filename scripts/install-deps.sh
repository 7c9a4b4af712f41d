#!/usr/bin/env bash
# Installs the system packages the project needs; does nothing when they are already there.
set -euo pipefail
# clang and its runtime: the fuzz targets (libFuzzer with the sanitizers).
# dpkg-dev and groff: the package and its man pages.
# nlohmann-json3-dev: JSON (header only, the Windows build uses it too).
# mingw-w64, wine (with its own fonts) and socat: the Windows build and its tests; nsis: its
# installer; icoutils: the test that reads the programs' resources.
# libudev-dev: udev's word on ports that come and go.
# qemu-system-x86, busybox-static and cpio: the guest that runs the tool on real kernel drivers.
# libcpp-httplib-dev: the station's board over HTTP; chromium, chromium-driver and python3-selenium:
# the test that opens the board in a real browser.
pkgs=(cmake g++ make pkg-config libgtest-dev googletest nlohmann-json3-dev qt6-base-dev xvfb xauth clang
      libclang-rt-14-dev dpkg-dev groff-base g++-mingw-w64-x86-64-posix wine wine64 fonts-wine socat
      nsis icoutils qemu-system-x86 busybox-static cpio libcpp-httplib-dev chromium chromium-driver
      python3-selenium libudev-dev)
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
