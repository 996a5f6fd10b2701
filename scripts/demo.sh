#!/usr/bin/env bash
# The demo: the stand-in game under Wine with the three plug-ins installed from the release
# archive as a player would, showing each at work; then the logs, the crash report and the
# minidump it left. One command, no input:  scripts/demo.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)
if [ "${1:-}" != "--no-build" ]; then
  ./scripts/setup.sh >/dev/null
  cmake --preset win32 >/dev/null
  cmake --build --preset win32 --target stand_in_game release_archive stand_in_d3dcompiler_43 \
    >/dev/null
fi
. scripts/wine-env.sh
rs_ensure_32bit_exec
rs_ensure_display
rs_ensure_prefix
rs_keep_server

bin="$root/build/win32/bin"
game="$root/build/demo/game"
rm -rf "$game"
mkdir -p "$game/Data"
# The player's install: the archive unpacked into the game's Data folder.
(cd "$game/Data" && cmake -E tar xf "$(ls "$root"/build/win32/Ravelstone-Glimmerward-Thornquay-*.zip)")
# The demo switches the shader cache on to show it; every other key keeps its shipped default.
sed -i 's/^UseShaderCache=0/UseShaderCache=1/' "$game/Data/SKSE/Plugins/Ravelstone.ini"
cp "$bin/stand_in_game.exe" "$game/"
# Wine's own compiler cannot compile effects ("fx_2_0"): a stand-in one sits beside the game.
cp "$bin/stand_in_d3dcompiler_43.dll" "$game/d3dcompiler_43.dll"
glimmerward_log="$RS_WINE_HOME/My Games/Skyrim/SKSE/Glimmerward.log"
mkdir -p "$(dirname "$glimmerward_log")"
rm -f "$glimmerward_log"

status=0
(cd "$game" && WINEDLLOVERRIDES="d3dcompiler_43=n" wine stand_in_game.exe) || status=$?
printf '\n== The game ended with exit code %s (%s) ==\n' "$status" \
  "$([ "$status" = 0 ] && echo "no crash" || echo "after the crash")"

log="$game/Data/SKSE/Plugins/Ravelstone.log"
printf '\n== Ravelstone.log (Data/SKSE/Plugins/Ravelstone.log) ==\n'
cat "$log" 2>/dev/null || echo "(missing)"
printf '\n== The crash report (the ERROR lines at the end of Ravelstone.log) ==\n'
awk '/ERROR: / { report = 1 } report' "$log" 2>/dev/null || true
printf '\n== The crash save ==\n'
if [ -s "$game/saves.txt" ]; then echo "the game saved: $(cat "$game/saves.txt")"; else echo "(no save)"; fi
printf '\n== Glimmerward.log (My Games/Skyrim/SKSE under the documents folder) ==\n'
if [ -s "$glimmerward_log" ]; then cat "$glimmerward_log"; else echo "(empty: Glimmerward writes nothing to its log)"; fi
printf '\n== Thornquay ==\n(no log: Thornquay has none; its patched byte is shown above)\n'
dump="$game/Data/SKSE/Plugins/Ravelstone.dmp"
printf '\n== The minidump ==\n'
if [ -f "$dump" ]; then
  printf '%s (%s bytes, signature %s)\n' "$dump" "$(stat -c %s "$dump")" "$(head -c 4 "$dump")"
else
  echo "(none written)"
fi
