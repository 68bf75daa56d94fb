#!/usr/bin/env bash
# Cloud-optimised TIFF benchmark: a large photo-like image converted to a tiled TIFF
# with averaged overviews, Deflate (with the predictor) and JPEG (quality 75), by
# tilvane-cli convert and by gdal_translate -of COG with the same compression, in one
# run and alternating. Prints wall time, CPU time, peak memory and file size of each,
# the ratio of ours to GDAL's (goal: wall at most 1.0 x), and whether each output passes
# GDAL's cloud-optimised layout validation.
#
#   bench/cog_bench.sh [SIZE] [RUNS]   SIZE x SIZE pixels (16000), RUNS of each (1)
#
# Environment: see bench/common.sh. Needs /usr/bin/time, gdal_translate and Debian's
# python3-gdal (scripts/setup bench-deps).
set -euo pipefail

size=${1:-16000}
runs=${2:-1}
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools /usr/bin/time gdal_translate

out=$work/out
mkdir -p "$out"
validate() {
  if /usr/bin/python3 -m osgeo_utils.samples.validate_cloud_optimized_geotiff --full-check=yes "$1" >/dev/null 2>&1
  then echo valid; else echo INVALID; fi
}

printf '%-8s %-16s %8s %8s %9s %9s  %s\n' "job" "tool" "wall s" "cpu s" "peak MiB" "size MB" "COG check"
row() {
  printf '%-8s %-16s %8.2f %8.2f %9d %9.1f  %s\n' "$1" "$2" "$wall" "$cpu" $((rss / 1024)) \
    "$(awk -v b="$(stat -c %s "$3")" 'BEGIN { print b / 1e6 }')" "$(validate "$3")"
}

job() {
  local name=$1 ours_options=$2 gdal_options=$3 run ours gdal
  for ((run = 0; run < runs; run++)); do
    rm -f "$out"/*
    # shellcheck disable=SC2086
    measure "$cli" convert "$source_tif" "$out/tv.tif" --tiled 512 --overviews $ours_options
    row "$name" "tilvane-cli" "$out/tv.tif"
    ours=$wall
    # shellcheck disable=SC2086
    measure gdal_translate -q -of COG $gdal_options "$source_tif" "$out/gdal.tif"
    row "$name" "gdal_translate" "$out/gdal.tif"
    gdal=$wall
    awk -v a="$ours" -v b="$gdal" -v n="$name" 'BEGIN { printf "%-8s wall ratio (ours / GDAL): %.2f\n", n, a / b }'
  done
}

job deflate "--compress deflate" "-co COMPRESS=DEFLATE -co PREDICTOR=YES"
job jpeg "--compress jpeg --quality 75" "-co COMPRESS=JPEG -co QUALITY=75"
