#!/usr/bin/env bash
# Codec benchmark: reading and writing a large image (TIFF, JPEG, BMP) with
# tilvane-cli convert, side by side with vips copy and gdal_translate on the same
# files, in one run. Prints wall time, CPU time and peak memory of each and the ratio
# of ours to the faster reference; then the peak memory of reading the TIFF alone
# (tilvane-cli info) against the image buffer (goal: within 1.15 x).
#
#   bench/codec_bench.sh [SIZE]     SIZE x SIZE pixels, 16000 by default
#
# Environment: see bench/common.sh. Needs /usr/bin/time, vips, gdal_translate and a
# C++ compiler (scripts/setup bench-deps).
set -euo pipefail

size=${1:-16000}
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools /usr/bin/time vips gdal_translate

export VIPS_WARNING=0 GDAL_CACHEMAX=256
out=$work/out
mkdir -p "$out"

# The inputs of the read tests, written once by the reference tool.
gdal_translate -q -of JPEG -co QUALITY=75 "$source_tif" "$work/photo.jpg"
gdal_translate -q -of BMP "$source_tif" "$work/photo.bmp"
rm -f "$work"/photo.*.aux.xml "$work"/photo.wld

printf '%-22s %-16s %8s %8s %9s\n' "job" "tool" "wall s" "cpu s" "peak MiB"
row() { printf '%-22s %-16s %8.2f %8.2f %9d\n' "$1" "$2" "$wall" "$cpu" $((rss / 1024)); }

# One job: ours, then vips (when it has the format), then GDAL; prints the ratios.
job() {
  local name=$1 input=$2 ext=$3 vips_target=$4 gdal_format=$5 gdal_options=$6
  rm -f "$out"/*
  measure "$cli" convert "$input" "$out/tv.$ext"
  row "$name" "tilvane-cli"
  local ours=$wall best=""
  if [ -n "$vips_target" ]; then
    measure vips copy "$input" "$out/vips.$vips_target"
    row "$name" "vips copy"
    best=$wall
  fi
  # shellcheck disable=SC2086
  measure gdal_translate -q -of "$gdal_format" $gdal_options "$input" "$out/gdal.$ext"
  row "$name" "gdal_translate"
  if [ -z "$best" ] || awk -v a="$wall" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$wall; fi
  awk -v a="$ours" -v b="$best" -v n="$name" 'BEGIN { printf "%-22s wall ratio (ours / faster reference): %.2f\n", n, a / b }'
}

job "TIFF -> TIFF" "$source_tif" tif "tif[compression=packbits]" GTiff "-co COMPRESS=PACKBITS"
job "TIFF -> JPEG" "$source_tif" jpg "jpg[Q=75]" JPEG "-co QUALITY=75"
job "TIFF -> BMP" "$source_tif" bmp "" BMP ""
job "JPEG -> BMP" "$work/photo.jpg" bmp "" BMP ""
job "BMP -> TIFF" "$work/photo.bmp" tif "" GTiff "-co COMPRESS=PACKBITS"

measure "$cli" info "$source_tif"
awk -v r="$rss" -v s="$buffer_kib" -v w="$wall" 'BEGIN {
  printf "TIFF read (info): %.2f s, peak memory / image buffer: %.2f   (goal <= 1.15; buffer %d MiB)\n", w, r / s, s / 1024
}'
