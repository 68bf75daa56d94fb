#!/usr/bin/env bash
# The window on images of any size, one screen: the real application under Xvfb, from
# process start until the image's own pixels are on screen (its --screenshot, which
# waits for them, less the fixed 0.3 s it then waits), with its peak memory; and, for a
# huge tiled JPEG-compressed TIFF, zoom to fit in the view benchmark against
# vipsthumbnail making a screen-sized thumbnail of the same file.
#
#   1. first pixels of a 1000² TIFF against 16000² and BIG² TIFFs in strips and in
#      256² tiles; goals: BIG² <= 2.0 x the 1000² time, peak <= 512 MiB.
#   2. HUGE² tiled JPEG TIFF (only when HUGE is set, e.g. 100000; made once with vips,
#      which takes a while): first pixels and peak; zoom to fit until the whole picture
#      is drawn, against vipsthumbnail --size 1280x800; goals: peak <= 512 MiB,
#      fit <= 1.2 x vipsthumbnail.
#
#   bench/window_bench.sh
#
# Environment: BIG (default 40000), HUGE (unset skips case 2), RUNS (default 3), and
# those of bench/common.sh. Needs /usr/bin/time, xvfb-run, vips and gdal_translate
# (scripts/setup bench-deps).
set -euo pipefail

size=1000
big=${BIG:-40000}
runs=${RUNS:-3}
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools /usr/bin/time xvfb-run vips vipsthumbnail gdal_translate
app=$build/app/tilvane
[ -x "$app" ] || cmake --build "$build" --target tilvane >/dev/null
[ -x "$build/bench/view_bench" ] || cmake --build "$build" --target view_bench >/dev/null

# The application's screenshot run, as one measured command: sets wall (less the
# screenshot's own wait) and rss (KiB).
first_pixels() {  # file
  local walls=() peak=0
  for ((i = 0; i < runs; i++)); do
    measure xvfb-run -a -s "-screen 0 1600x1000x24" "$app" --screenshot "$work/shot.png" "$1"
    walls+=("$(awk -v w="$wall" 'BEGIN { printf "%.2f", w - 0.3 }')")
    ((rss > peak)) && peak=$rss
  done
  mwall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  mrss=$peak
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

small=$work/small.tif
mid=$work/mid_strips.tif
big_strips=$work/big_strips.tif
big_tiles=$work/big_tiles.tif
[ -f "$mid" ] || "$generator" "$mid" 16000
[ -f "$big_strips" ] || "$generator" "$big_strips" "$big"
[ -f "$big_tiles" ] || gdal_translate -q -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 -co BIGTIFF=YES \
  "$big_strips" "$big_tiles"
cp "$source_tif" "$small"

printf '%-36s %10s %12s %10s\n' "first pixels on screen" "wall s" "peak MiB" "x 1000²"
first_pixels "$small"
base=$mwall
printf '%-36s %10.2f %12d %10s\n' "1000² TIFF" "$mwall" $((mrss / 1024)) "1.00"
for case in "16000² strips:$mid" "${big}² strips:$big_strips" "${big}² 256² tiles:$big_tiles"; do
  label=${case%%:*} file=${case#*:}
  cat "$file" >/dev/null 2>&1 || true
  first_pixels "$file"
  printf '%-36s %10.2f %12d %10s\n' "$label" "$mwall" $((mrss / 1024)) "$(ratio "$mwall" "$base")"
done
echo "goals: ${big}² <= 2.0 x 1000², peak <= 512 MiB"

if [ -n "${HUGE:-}" ]; then
  huge=$work/huge_jpeg_tiles.tif
  if [ ! -f "$huge" ]; then
    echo "making a ${HUGE}² tiled JPEG TIFF with vips (slow)..." >&2
    vips gaussnoise "$work/noise.v" 2048 2048 --mean 128 --sigma 40
    vips replicate "$work/noise.v" "$huge[compression=jpeg,tile,tile-width=256,tile-height=256,bigtiff]" \
      $(( (HUGE + 2047) / 2048 )) $(( (HUGE + 2047) / 2048 ))
    rm -f "$work/noise.v"
  fi
  first_pixels "$huge"
  printf '%-36s %10.2f %12d\n' "${HUGE}² JPEG tiles: first pixels" "$mwall" $((mrss / 1024))
  measure vipsthumbnail "$huge" --size 1280x800 -o "$work/thumb.jpg"
  vips_wall=$wall
  log=$work/view_bench.log
  WHOLE_IMAGE_MB=64 /usr/bin/time -v "$build/bench/view_bench" "$huge" >"$log" 2>"$work/time.log"
  fit=$(awk '/zoom to fit/ { for (i = 1; i <= NF; i++) if ($i == "picture") { print $(i + 2) / 1000 } }' "$log")
  view_rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.log")
  printf '%-36s %10.2f %12d %10s\n' "zoom to fit, whole picture" "$fit" $((view_rss / 1024)) \
    "$(ratio "$fit" "$vips_wall") x vipsthumbnail ($vips_wall s)"
  echo "goals: peak <= 512 MiB, fit <= 1.2 x vipsthumbnail"
fi
