#!/usr/bin/env bash
# Set render benchmark: tilvane-cli set render of a set of many JPEG tiles against
# gdalbuildvrt + gdal_translate of the same tiles (given world files made from their
# records), in one run. Two jobs: the whole set at its coarsest level (32 times the
# tiles' pixel size; tilvane-cli draws the _F files, GDAL reads the tiles), and a
# 10000 x 10000 window at full resolution. Both write PackBits GeoTIFFs. Prints wall
# time, CPU time and peak memory of each and their ratios; the goal is memory at or
# below 512 MiB and a wall-time ratio at or below 1.0.
#
#   bench/set_render_bench.sh [IMAGES] [SIZE] [MAX]
#     IMAGES images (50) of SIZE x SIZE pixels (5000), ten a row, overlapping by 200
#     pixels, tiled at MAX (500): 100 tiles an image by default.
#
# Environment: see bench/common.sh. Needs /usr/bin/time and GDAL's tools (scripts/setup bench-deps).
set -euo pipefail

images=${1:-50}
size=${2:-5000}
max=${3:-500}
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools /usr/bin/time gdalbuildvrt gdal_translate

pixel=0.5
step=$((size - 200))
set_dir=$work/set
if [ ! -f "$set_dir/set.idb" ] || [ "${REGENERATE:-0}" = 1 ]; then
  rm -rf "$set_dir" "$work/images"
  mkdir -p "$work/images"
  list=()
  for ((i = 0; i < images; i++)); do
    name=$(printf 'img%03d' "$i")
    ln -s "$source_tif" "$work/images/$name.tif"
    x=$(awk -v c=$((i % 10)) -v s=$step -v p=$pixel 'BEGIN { printf "%.2f", 500000 + c * s * p + p / 2 }')
    y=$(awk -v r=$((i / 10)) -v s=$step -v p=$pixel 'BEGIN { printf "%.2f", 4400000 - r * s * p - p / 2 }')
    printf '%s\n0\n0\n-%s\n%s\n%s\n' "$pixel" "$pixel" "$x" "$y" >"$work/images/$name.tfw"
    list+=("$work/images/$name.tif")
  done
  echo "tiling $images images of ${size}^2 into tiles of $max..."
  "$cli" tile --set "$set_dir/set.idb" --max "$max" --format jpg "${list[@]}" 2>/dev/null
  # The world file of every tile, from its record, for GDAL; and the list it mosaics,
  # in the order of the set (later on top in both).
  awk -F, 'NR == 1 { images = $1; next } NR == images + 2 { next } NR > images + 2 {
      sub(/\r$/, "")
      tile = $2 "/" $1; world = tile; sub(/\.jpg$/, ".jgw", world)
      printf "%s\n0\n0\n-%s\n%s\n%s\n", $5, $5, $3, $4 > world; close(world)
      print tile > "'"$set_dir"'/tiles.txt"
    }' "$set_dir/set.idb"
fi
tiles=$(wc -l <"$set_dir/tiles.txt")
find "$set_dir" -name "*.jpg" -print0 | xargs -0 cat >/dev/null  # every run starts from the page cache

coarse=$(awk -v p=$pixel 'BEGIN { print p * 32 }')
# The window: 10000 x 10000 pixels from the upper-left corner of the second image.
wx=$(awk -v s=$step -v p=$pixel 'BEGIN { printf "%.2f", 500000 + s * p }')
wy=$(awk -v p=$pixel 'BEGIN { printf "%.2f", 4400000 }')
ex=$(awk -v x="$wx" -v p=$pixel 'BEGIN { printf "%.2f", x + 10000 * p }')
ey=$(awk -v y="$wy" -v p=$pixel 'BEGIN { printf "%.2f", y - 10000 * p }')

row() { printf '%-44s %9.2f %9.2f %10d\n' "$1" "$2" "$3" $(($4 / 1024)); }
printf '%d tiles of %d images; coarsest pixel %s, window %s,%s to %s,%s\n' "$tiles" "$images" "$coarse" "$wx" "$wy" "$ex" "$ey"
printf '%-44s %9s %9s %10s\n' "job" "wall s" "cpu s" "peak MiB"
out=$work/out
rm -rf "$out" && mkdir -p "$out"

measure "$cli" set render "$set_dir/set.idb" "$out/tv_coarse.tif" --pixel-size "$coarse"
tvc_wall=$wall tvc_cpu=$cpu tvc_rss=$rss
measure sh -c "gdalbuildvrt -q -input_file_list '$set_dir/tiles.txt' '$out/coarse.vrt' &&
  gdal_translate -q -tr $coarse $coarse -r nearest -co COMPRESS=PACKBITS '$out/coarse.vrt' '$out/gdal_coarse.tif'"
gc_wall=$wall gc_cpu=$cpu gc_rss=$rss
measure "$cli" set render "$set_dir/set.idb" "$out/tv_window.tif" --extent "$wx,$ey,$ex,$wy"
tvw_wall=$wall tvw_cpu=$cpu tvw_rss=$rss
measure sh -c "gdalbuildvrt -q -input_file_list '$set_dir/tiles.txt' '$out/window.vrt' &&
  gdal_translate -q -projwin $wx $wy $ex $ey -co COMPRESS=PACKBITS '$out/window.vrt' '$out/gdal_window.tif'"
gw_wall=$wall gw_cpu=$cpu gw_rss=$rss

row "set render, whole set at $coarse (_F files)" "$tvc_wall" "$tvc_cpu" "$tvc_rss"
row "gdalbuildvrt + gdal_translate -tr $coarse" "$gc_wall" "$gc_cpu" "$gc_rss"
row "set render, 10000^2 window at $pixel" "$tvw_wall" "$tvw_cpu" "$tvw_rss"
row "gdalbuildvrt + gdal_translate -projwin" "$gw_wall" "$gw_cpu" "$gw_rss"
awk -v a="$tvc_wall" -v b="$gc_wall" -v c="$tvw_wall" -v d="$gw_wall" -v r="$tvc_rss" -v s="$tvw_rss" 'BEGIN {
  printf "wall ratio, coarsest (tilvane / gdal): %.2f   (goal <= 1.00)\n", a / b
  printf "wall ratio, window   (tilvane / gdal): %.2f   (goal <= 1.00)\n", c / d
  printf "peak memory: %d and %d MiB   (goal <= 512)\n", r / 1024, s / 1024
}'
for f in tv_coarse gdal_coarse tv_window gdal_window; do
  printf '%-12s %s\n' "$f" "$(gdalinfo "$out/$f.tif" 2>/dev/null | grep -E '^Size is' | head -1)"
done
