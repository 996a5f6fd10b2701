#!/usr/bin/env bash
# Builds the fuzzers' seed inputs from the real DDS files (../shared/real-dds, or the folder given
# as $1): for each kind of file (pixel format, cube, volume, DX10) the header of up to three files
# and their first 64 bytes of pixel data, so every seed stays a few hundred bytes. The seeds go
# into each fuzzer's kept corpus under fuzz/corpus/.
set -euo pipefail
cd "$(dirname "$0")/.."
real=${1:-../shared/real-dds}
[ -f "$real/CATALOGUE.tsv" ] || { echo "no CATALOGUE.tsv in $real" >&2; exit 1; }
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
# Columns: 1 file, 12 flags (cube, volume, dx10), 14 pixel format, 17 DX10 header.
awk -F'\t' 'NR > 1 && count[$12 "|" $14]++ < 3 { print $1 "\t" ($17 != "" ? 20 : 0) }' \
    "$real/CATALOGUE.tsv" |
    while IFS=$'\t' read -r file extra; do
        head -c $((4 + 124 + extra + 64)) "$real/$file" >"$seeds/seed-${file//\//-}"
    done
for fuzzer in dds_fuzzer texture_builder_fuzzer; do
    mkdir -p "fuzz/corpus/$fuzzer"
    cp "$seeds"/seed-* "fuzz/corpus/$fuzzer/"
done
echo "$(ls "$seeds" | wc -l) seeds, $(cat "$seeds"/* | wc -c) bytes, into fuzz/corpus/*/"
