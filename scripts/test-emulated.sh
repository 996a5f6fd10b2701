#!/usr/bin/env bash
# Runs the win32 tests (already built by scripts/test.sh) once more the way they run on a
# machine whose kernel has no 32-bit support: Wine under QEMU's user-mode emulator with the
# project's shim, in private namespaces (scripts/under-qemu.sh), with a Wine prefix and server of
# their own so the native run's server is not shared. Only meaningful where the kernel runs
# 32-bit programs itself; where the private namespaces are unavailable (Linux before 6.7, user
# namespaces switched off) it says so and succeeds.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

if [ -e /proc/sys/fs/binfmt_misc/qemu-i386 ] || ! /lib/ld-linux.so.2 --version >/dev/null 2>&1; then
  echo "test-emulated: Wine already runs under emulation here; the main run covered it"
  exit 0
fi
if ! probe="$(scripts/under-qemu.sh true 2>&1)"; then
  echo "test-emulated: cannot run Wine under emulation on this machine (kernel $(uname -r)," \
    "needs Linux 6.7 or later and user namespaces): ${probe:-no reason given}; not run"
  exit 0
fi

# The DXVK run (scripts/test-dxvk.sh) is not repeated here: Mesa's software Vulkan device compiles
# each shader with LLVM at run time, code the emulator slows down many times over, and the device
# answers the same whatever runs Wine.
echo "test-emulated: the DXVK run is not repeated under emulation (the main run covered it)"
export RS_WINE_ROOT="${RS_QEMU_WINE_ROOT:-${XDG_CACHE_HOME:-$HOME/.cache}/skse-plugins-wine-qemu}"
start=$(date +%s)
status=0
scripts/under-qemu.sh bash -c '. scripts/wine-env.sh && rs_ensure_32bit_exec && rs_ensure_display &&
  rs_ensure_prefix && rs_keep_server && test -n "${RS_WINE_UNDER_QEMU:-}" &&
  ctest --preset win32' || status=$?
echo "test-emulated: win32 tests under emulation took $(($(date +%s) - start)) s"
scripts/ctest-skips.sh build/win32
exit $status
