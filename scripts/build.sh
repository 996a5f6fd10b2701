#!/usr/bin/env bash
# Builds the release plug-in DLLs and the release archive into out/ (runs the setup first).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
./scripts/setup.sh
cmake --preset win32 >/dev/null
plugins=(Ravelstone Glimmerward Thornquay)
cmake --build --preset win32 --target "${plugins[@]}" release_archive
rm -rf out
mkdir -p out
for name in "${plugins[@]}"; do
  cp "build/win32/bin/$name.dll" out/
done
cp build/win32/Ravelstone-Glimmerward-Thornquay-*.zip out/
echo "plug-ins and release archive in $(pwd)/out:"
ls out
