#!/usr/bin/env bash
# Runs the win32 texture tests that create a real Direct3D 9 device (already built by
# scripts/test.sh) once more on DXVK, the Vulkan-based Direct3D 9 that Proton runs games on:
# ../shared/dxvk/d3d9.dll, in a Wine prefix of its own, loaded instead of Wine's d3d9 through the
# override d3d9=n, on Mesa's software Vulkan device (lavapipe) under the test display.
#
# Ends with one result line, "dxvk: passed ...", "dxvk: FAILED ..." or "dxvk: skipped: <why>",
# and exits non-zero only when it failed. A run that ends up on Wine's own d3d9 or on no device
# fails: every device the tests create must come from DXVK (RS_REQUIRED_D3D9), and DXVK's own log
# must name its version and the Vulkan device.
#
#   scripts/test-dxvk.sh [extra ctest arguments]
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

dxvk="${RS_DXVK_DIR:-../shared/dxvk}"
# The cases that create a real device: the hooks on the device, the no-room loads and the real
# files.
tests='^(RealTextures\.|LargestBlockBelow/NoRoomLeft\.|RealFiles\.)'

skip() {
  echo "dxvk: skipped: $*"
  exit 0
}

[ -f "$dxvk/d3d9.dll" ] || skip "no $dxvk/d3d9.dll (the shared folder beside the checkout)"
expected="$(cut -d' ' -f1 "$dxvk/d3d9.dll.sha256" 2>/dev/null)"
actual="$(sha256sum "$dxvk/d3d9.dll" | cut -d' ' -f1)"
if [ -z "$expected" ] || [ "$expected" != "$actual" ]; then
  echo "dxvk: FAILED: $dxvk/d3d9.dll has SHA-256 $actual, its .sha256 file says '${expected}'"
  exit 1
fi
for p in libvulkan1:i386 mesa-vulkan-drivers:i386; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
    skip "$p is not installed (scripts/setup.sh installs it): no 32-bit Vulkan device"
done
[ -f build/win32/CTestTestfile.cmake ] || skip "no win32 build (scripts/test.sh builds it first)"

# A prefix of its own: the override and the DLL in its system32 must not reach the main run.
export RS_WINE_ROOT="${RS_DXVK_WINE_ROOT:-${RS_WINE_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/skse-plugins-wine}-dxvk}"
. scripts/wine-env.sh
rs_ensure_32bit_exec
if [ -n "${RS_WINE_UNDER_QEMU:-}" ]; then
  # Mesa's software Vulkan device compiles each shader with LLVM at run time, code the emulator
  # slows down many times over; the device answers the same whatever runs Wine, so the run is
  # left to machines that run 32-bit programs themselves.
  skip "Wine runs under QEMU's user-mode emulator here (the DXVK run is left to machines" \
    "that run 32-bit programs themselves)"
fi
rs_ensure_display
display="${DISPLAY#:}"
rs_display_alive "${display%%.*}" || skip "no X display on $DISPLAY: no device to create"
rs_ensure_prefix
system32="$WINEPREFIX/drive_c/windows/system32"
cmp -s "$dxvk/d3d9.dll" "$system32/d3d9.dll" || cp -f "$dxvk/d3d9.dll" "$system32/d3d9.dll"
rs_keep_server

logs="$RS_WINE_ROOT/dxvk-logs"
rm -rf "$logs"
mkdir -p "$logs"
# "n" alone, not "n,b": a DLL that cannot be loaded fails instead of falling back to Wine's.
export WINEDLLOVERRIDES="d3d9=n"
export DXVK_LOG_LEVEL=info DXVK_LOG_PATH="Z:$logs" DXVK_STATE_CACHE=0
export RS_REQUIRED_D3D9=DXVK

start=$(date +%s)
status=0
ctest --preset win32 -R "$tests" --no-tests=error "$@" | tee "$logs/ctest.out" || status=1
seconds=$(($(date +%s) - start))
scripts/ctest-skips.sh build/win32

# DXVK's own log is the proof that the tests ran on it: its version line and the device.
version="$(grep -ho 'DXVK: v[0-9][0-9.]*' "$logs"/*.log 2>/dev/null | sort -u | head -1)"
device="$(grep -h 'Device name' "$logs"/*.log 2>/dev/null | sed 's/^.*Device name[ :]*//' | sort -u |
  head -1)"
count="$(grep -o 'out of [0-9]*' "$logs/ctest.out" | grep -o '[0-9]*$')"
if [ -z "$version" ] || [ -z "$device" ]; then
  echo "dxvk: FAILED: no DXVK log naming its version and device in $logs (the tests did not run" \
    "on DXVK)"
  exit 1
fi
if [ $status = 0 ]; then
  echo "dxvk: passed: ${count:-0} tests on $device ($version) in $seconds s"
else
  echo "dxvk: FAILED: tests on $device ($version) failed (see above), $seconds s"
fi
exit $status
