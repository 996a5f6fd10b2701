#!/usr/bin/env bash
# Runs the demo (already built) and checks that its output shows every plug-in at work.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# The crash report's dump, module and save lines need the process to read its own memory, which
# Wine under QEMU's user-mode emulator refuses: there the demo is not checked (exit 77: skipped).
if [ -n "${RS_WINE_UNDER_QEMU:-}" ]; then
  echo "[  SKIPPED ] Wine under QEMU user mode: ReadProcessMemory cannot read the own process, so"
  echo "            the crash report has no module, call stack, minidump or save to show"
  exit 77
fi
output=$("$here/../../scripts/demo.sh" --no-build 2>&1)
printf '%s\n' "$output"
# Without a Direct3D 9 device (no X server for Wine) the demo leaves out the texture and the
# shader effect: what it shows is then incomplete and the demo counts as skipped, not passed.
if grep -qF "no Direct3D 9 device here" <<<"$output"; then
  echo "[  SKIPPED ] no Direct3D 9 device here: the texture and shader parts of the demo did not run"
  exit 77
fi
status=0
expect() {
  if ! grep -qF -- "$1" <<<"$output"; then
    echo "check_demo: missing from the demo's output: $1"
    status=1
  fi
}
for plugin in Glimmerward Ravelstone Thornquay; do
  expect "$plugin.dll"
done
[ "$(grep -c 'SKSEPlugin_Query -> true (name .*), SKSEPlugin_Load -> true' <<<"$output")" = 3 ] ||
  { echo "check_demo: not all three plug-ins were queried and loaded"; status=1; }
expect "74 10 before the load, EB 10 now"
expect "through Ravelstone: 2048x2048"
expect "Rebuild"
expect "first D3DXCreateEffect -> 0x00000000: compiler calls so far 1, cache files 1"
expect "second D3DXCreateEffect -> 0x00000000: compiler calls so far 1, cache files 1"
expect "ERROR: Fatal error occured"
expect "ERROR: AccessViolation, try to write 0x00000010 failed"
expect "ERROR: 	stand_in_game : 0x00a00005" # the faulting frame names the game's module
expect "ERROR: Minidump saved in Ravelstone.dmp"
expect "ERROR: Game saved"
# The last sections: the actor in ECX by its class, the mesh path in EDX, Ravelstone by its version.
expect "ERROR: Registers:"
expect " class Character"
expect '"meshes\actors\dragon\dragonbody.nif"'
expect "ERROR: Stack (words from ESP that point at something):"
expect "ERROR: Modules:"
grep -qE $'ERROR: \t0x[0-9a-f]{8}-0x[0-9a-f]{8} [0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+ +Ravelstone\\.dll' <<<"$output" ||
  { echo "check_demo: Ravelstone.dll is not listed with its version"; status=1; }
expect "the game saved: Ravelstone Autosave"
expect "signature MDMP"
if [ "$status" = 0 ]; then echo "check_demo: every plug-in shown at work"; fi
exit $status
