#!/usr/bin/env bash
# Builds every configuration and runs every test: the host build (native), the sanitizer build
# (AddressSanitizer, UBSan and a short run of each fuzzer) and the win32 build under Wine, then
# the win32 tests that create a real Direct3D 9 device once more on DXVK (scripts/test-dxvk.sh,
# its own result line; skipped with its reason where DXVK or Vulkan is missing); last, that the
# READMEs' commands still find the presets and targets they name.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
. scripts/wine-env.sh
rs_ensure_32bit_exec
rs_ensure_display
rs_ensure_prefix
rs_keep_server

status=0
for preset in host host-asan win32; do
  echo "== $preset =="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" || status=1
  scripts/ctest-skips.sh "build/$preset"
done
echo "== win32 on DXVK =="
scripts/test-dxvk.sh || status=1

# The commands the READMEs give (benchmarks, fuzzing campaign) find their presets and targets.
echo "== documented commands =="
scripts/setup.sh bench32 >/dev/null # configuring preset host32 needs its i386 libraries
scripts/check-commands.sh || status=1
exit $status
