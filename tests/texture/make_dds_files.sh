#!/bin/sh
# Writes the DDS files the real-device texture tests load, with ImageMagick: each line below is
# one file (name, then the image and the options that shape it). Without ImageMagick nothing is
# written and those tests skip.
set -e
out="$1"
mkdir -p "$out"
convert=convert-im6.q16
command -v "$convert" >/dev/null 2>&1 || { echo "no $convert: no DDS files" >&2; exit 0; }
alpha="-alpha set -channel A -fx i/w +channel"
while read -r name options; do
  [ -n "$name" ] || continue
  # shellcheck disable=SC2086 # the options are words
  "$convert" $options "$out/$name"
done <<TABLE
dxt1_full.dds   -seed 7 -size 256x256 plasma: -define dds:compression=dxt1
dxt1_one.dds    -seed 7 -size 256x256 plasma: -define dds:compression=dxt1 -define dds:mipmaps=0
dxt1_odd.dds    -seed 3 -size 250x130 plasma: -define dds:compression=dxt1 -define dds:mipmaps=0
dxt5_full.dds   -seed 8 -size 128x64 plasma: $alpha -define dds:compression=dxt5
dxt5_one.dds    -seed 8 -size 128x64 plasma: $alpha -define dds:compression=dxt5 -define dds:mipmaps=0
rgb24.dds       -seed 5 -size 64x48 plasma: -define dds:compression=none -define dds:mipmaps=0
argb_full.dds   -seed 9 -size 64x32 plasma: $alpha -define dds:compression=none
TABLE
touch "$out/stamp"
