#!/usr/bin/env bash
# Installs the system packages the project needs; does nothing when they are already there.
set -euo pipefail
# What each job needs, so that the demo and the unit tests do not wait for everything:
#   core  - the programs: compiler, CMake, JSON (header only, the Windows build uses it too), udev's word
#           on ports that come and go, the board's HTTP library, the database record's client library.
#   unit  - core and GoogleTest: make test-fast.
#   all   - every test (the default): Qt 6 and Xvfb for the window; clang and its runtime for the fuzz
#           targets; dpkg-dev and groff for the package and its man pages (dpkg-dev also unpacks the
#           HTTP library's source package, whose single header the Windows build compiles); mingw-w64,
#           wine (with its own fonts) and socat for the Windows build and its tests, nsis for its
#           installer, icoutils for the test that reads the programs' resources; qemu-system-x86,
#           busybox-static and cpio for the guest on real kernel drivers; chromium, chromium-driver
#           and python3-selenium for the board in a real browser; postgresql for the shared record
#           against a server of its own.
core=(cmake g++ make pkg-config nlohmann-json3-dev libudev-dev libcpp-httplib-dev libpq-dev)
unit=("${core[@]}" libgtest-dev googletest)
all=("${unit[@]}" qt6-base-dev xvfb xauth clang libclang-rt-14-dev dpkg-dev groff-base
     g++-mingw-w64-x86-64-posix wine wine64 fonts-wine socat nsis icoutils qemu-system-x86 busybox-static cpio
     chromium chromium-driver python3-selenium postgresql)
case "${1:-all}" in
  core) pkgs=("${core[@]}") ;;
  unit) pkgs=("${unit[@]}") ;;
  all) pkgs=("${all[@]}") ;;
  *) echo "usage: $0 [core|unit|all]" >&2; exit 2 ;;
esac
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
