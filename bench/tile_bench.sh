#!/usr/bin/env bash
# Tiling benchmark: tilvane-cli tile against vips dzsave on the same photo-like
# GeoTIFF, 1000-pixel JPEG tiles at quality 75 with one tile per level, in one run.
# Prints wall time, CPU time and peak memory of both and their ratios; the goal is a
# wall-time ratio at or below 1.0 and a peak memory within 1.2 x the source image
# buffer (the width rounded up to 4 pixels, times 3 bytes, times the height).
#
#   bench/tile_bench.sh [SIZE]     SIZE x SIZE pixels, 16000 by default
#
# Environment: see bench/common.sh. Needs /usr/bin/time, vips and a C++ compiler (scripts/setup bench-deps).
set -euo pipefail

size=${1:-16000}
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools /usr/bin/time vips

rm -rf "$work/tilvane" "$work/vips"
mkdir -p "$work/vips"
measure "$cli" tile --set "$work/tilvane/set.idb" --max 1000 --format jpg "$source_tif"
tv_wall=$wall tv_cpu=$cpu tv_rss=$rss
tv_files=$(find "$work/tilvane" -name '*.jpg' | wc -l)
VIPS_WARNING=0 measure vips dzsave "$source_tif" "$work/vips/out" --tile-size 1000 --overlap 0 \
  --depth onetile --suffix '.jpg[Q=75]'
vips_wall=$wall vips_cpu=$cpu vips_rss=$rss
vips_files=$(find "$work/vips" -name '*.jpg' | wc -l)

printf '%-28s %9s %9s %12s %7s\n' "tool" "wall s" "cpu s" "peak MiB" "files"
printf '%-28s %9.2f %9.2f %12d %7d\n' "tilvane-cli tile" "$tv_wall" "$tv_cpu" $((tv_rss / 1024)) "$tv_files"
printf '%-28s %9.2f %9.2f %12d %7d\n' "vips dzsave" "$vips_wall" "$vips_cpu" $((vips_rss / 1024)) "$vips_files"
awk -v a="$tv_wall" -v b="$vips_wall" -v c="$tv_cpu" -v d="$vips_cpu" -v r="$tv_rss" -v s="$buffer_kib" 'BEGIN {
  printf "wall ratio (tilvane / vips): %.2f   (goal <= 1.00)\n", a / b
  printf "cpu ratio  (tilvane / vips): %.2f\n", c / d
  printf "peak memory / source buffer: %.2f   (goal <= 1.20; buffer %d MiB)\n", r / s, s / 1024
}'
