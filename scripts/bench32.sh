#!/usr/bin/env bash
# The decode, 24-bit conversion, digest and math benchmarks built as 32-bit x86 code (native
# i386 build with the multilib compiler and Debian's i386 libsquish, OpenSSL and Google
# Benchmark, the DLLs' code generation flags) beside the same benchmarks built as 64-bit code;
# each program measures the project's code and its reference side by side in one run.
#   scripts/bench32.sh [repetitions]      (default 5; medians are printed)
#   scripts/bench32.sh --list-targets     (what it builds, "preset target" a line; nothing else)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
benches=(texture_bench shadercache_bench engine_math_bench)
presets=(host32 host)
if [ "${1:-}" = --list-targets ]; then
  for preset in "${presets[@]}"; do printf "$preset %s\n" "${benches[@]}"; done
  exit 0
fi
repetitions="${1:-5}"
scripts/setup.sh bench32
for preset in "${presets[@]}"; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target "${benches[@]}"
done
for b in "${benches[@]}"; do
  for preset in "${presets[@]}"; do
    echo "=== $b, $preset ($( [ $preset = host32 ] && echo '32-bit x86' || echo 'x86-64'))"
    "build/$preset/bin/$b" --benchmark_repetitions="$repetitions" \
      --benchmark_report_aggregates_only=true --benchmark_color=false
  done
done
