#!/usr/bin/env bash
# Every layout users deliver, one screen: for each file, the window's first pixels on
# screen and its peak memory, and `convert` to JPEG with its peak memory against
# gdal_translate of the same file, same run.
#
#   grey and YCbCr JPEG-compressed 256² tiles without overviews (LAYOUT_SIZE²), one LZW
#   strip (STRIP_SIZE²), an untiled JPEG 2000 (J2K_SIZE²), a progressive JPEG
#   (J2K_SIZE²) and a 1 KB run-length BMP declaring 60000².
#   Goals: first pixels <= 1.5 s and peak <= 256 MiB in the window; convert peak
#   <= 512 MiB beyond the output's buffers (progressive JPEG: <= 1.1 x the decoder's
#   coefficient buffer), the run-length file <= 256 MiB.
#
#   bench/layouts_bench.sh
#
# Environment: LAYOUT_SIZE (default 20000; 100352 as delivered orthophotos), STRIP_SIZE
# (default 12000), J2K_SIZE (default 8000), RUNS (default 1), and those of
# bench/common.sh. Needs /usr/bin/time, xvfb-run, vips and gdal_translate (scripts/setup
# bench-deps). Files are made once in WORK; give WORK to keep them between runs.
set -euo pipefail

size=2048
runs=${RUNS:-1}
layout=${LAYOUT_SIZE:-20000}
strip=${STRIP_SIZE:-12000}
j2k=${J2K_SIZE:-8000}
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools /usr/bin/time xvfb-run vips gdal_translate
app=$build/app/tilvane
[ -x "$app" ] || cmake --build "$build" --target tilvane >/dev/null

# A photo-like picture of n², made from the generated 2048² one.
picture() {  # n out
  vips replicate "$source_tif" "$2" $(( ($1 + size - 1) / size )) $(( ($1 + size - 1) / size ))
  vips crop "$2" "$2.crop.v" 0 0 "$1" "$1" && mv "$2.crop.v" "$2"
}
made() { [ -f "$1" ] && [ -s "$1" ]; }

grey=$work/grey_jpeg_tiles.tif
ycbcr=$work/ycbcr_jpeg_tiles.tif
lzw=$work/one_strip_lzw.tif
jp2=$work/untiled.jp2
progressive=$work/progressive.jpg
rle=$work/rle8_60000.bmp
if ! made "$ycbcr" || ! made "$grey"; then
  echo "making ${layout}² JPEG-tiled TIFFs (slow)..." >&2
  picture "$layout" "$work/layout.v"
  vips colourspace "$work/layout.v" "$work/grey.v" b-w
  tiles="compression=jpeg,Q=85,tile,tile-width=256,tile-height=256,bigtiff"
  vips copy "$work/layout.v" "$ycbcr[$tiles]"
  vips copy "$work/grey.v" "$grey[$tiles]"
  rm -f "$work/layout.v" "$work/grey.v"
fi
if ! made "$lzw"; then
  picture "$strip" "$work/strip.v"
  vips copy "$work/strip.v" "$work/strip.tif"
  gdal_translate -q -co COMPRESS=LZW -co BLOCKYSIZE="$strip" -co BIGTIFF=YES "$work/strip.tif" "$lzw"
  rm -f "$work/strip.v" "$work/strip.tif"
fi
if ! made "$jp2" || ! made "$progressive"; then
  picture "$j2k" "$work/j2k.v"
  vips copy "$work/j2k.v" "$work/j2k.tif"
  gdal_translate -q -of JP2OpenJPEG -co QUALITY=25 "$work/j2k.tif" "$jp2"
  vips jpegsave "$work/j2k.v" "$progressive" --Q 85 --interlace
  rm -f "$work/j2k.v" "$work/j2k.tif"
fi
if ! made "$rle"; then
  # 60000 x 60000, 8 bits run-length: one run on the bottom row, then end of bitmap.
  python3 - "$rle" <<'PYEOF'
import struct, sys
palette = b"".join(struct.pack("<BBBB", i, i, i, 0) for i in range(256))
codes = bytes([200, 7, 0, 1])
data_at = 14 + 40 + len(palette)
header = struct.pack("<2sIHHI", b"BM", data_at + len(codes), 0, 0, data_at)
info = struct.pack("<IiiHHIIiiII", 40, 60000, 60000, 1, 8, 1, len(codes), 0, 0, 256, 0)
open(sys.argv[1], "wb").write(header + info + palette + codes)
PYEOF
fi
# vips drops the GeoTIFF tags, and an image opened without a geo-reference stops at a
# message box that nobody closes under Xvfb: give every file a world file.
for f in "$grey:tfw" "$ycbcr:tfw" "$lzw:tfw" "$jp2:j2w" "$progressive:jgw" "$rle:bpw"; do
  file=${f%:*}
  printf '0.5\n0\n0\n-0.5\n500000.25\n4500000.25\n' >"${file%.*}.${f##*:}"
done

first_pixels() {  # file: sets mwall (s, less the screenshot's fixed wait) and mrss (KiB)
  local peak=0 best=
  for ((i = 0; i < runs; i++)); do
    measure timeout 300 xvfb-run -a -s "-screen 0 1600x1000x24" "$app" --screenshot "$work/shot.png" "$1"
    local w
    w=$(awk -v w="$wall" 'BEGIN { printf "%.2f", w - 0.3 }')
    [ -z "$best" ] || awk -v a="$w" -v b="$best" 'BEGIN { exit !(a < b) }' && best=$w
    ((rss > peak)) && peak=$rss
  done
  mwall=$best mrss=$peak
}

printf '%-30s %9s %9s | %9s %9s | %11s %11s\n' "" "window" "" "convert" "" "gdal_trans." ""
printf '%-30s %9s %9s | %9s %9s | %11s %11s\n' "file" "first s" "peak MiB" "wall s" "peak MiB" "wall s" "peak MiB"
for case in "${layout}² grey JPEG tiles:$grey" "${layout}² YCbCr JPEG tiles:$ycbcr" "${strip}² one LZW strip:$lzw" \
    "${j2k}² JPEG 2000:$jp2" "${j2k}² progressive JPEG:$progressive" "60000² run-length BMP (1 KB):$rle"; do
  label=${case%%:*} file=${case#*:}
  cat "$file" >/dev/null
  first_pixels "$file"
  window_wall=$mwall window_rss=$((mrss / 1024))
  # A JPEG holds at most 65500 pixels a side: larger files are converted at half size,
  # by both tools, keeping every other pixel.
  reduce=() outsize=()
  if [ "$file" = "$grey" ] || [ "$file" = "$ycbcr" ] && [ "$layout" -gt 65500 ]; then
    reduce=(--reduce 2) outsize=(-outsize 50% 50% -r nearest)
  fi
  measure "$cli" convert "$file" "$work/out.jpg" "${reduce[@]}"
  ours_wall=$wall ours_rss=$((rss / 1024))
  rm -f "$work/out.jpg"
  if [ "$file" = "$rle" ]; then
    ref_wall=- ref_rss=-  # GDAL refuses run-length BMPs
  else
    measure gdal_translate -q -of JPEG -co QUALITY=75 "${outsize[@]}" "$file" "$work/ref.jpg"
    ref_wall=$wall ref_rss=$((rss / 1024))
    rm -f "$work/ref.jpg" "$work/ref.jpg.aux.xml"
  fi
  printf '%-30s %9s %9s | %9s %9s | %11s %11s\n' "$label" "$window_wall" "$window_rss" "$ours_wall" "$ours_rss" \
    "$ref_wall" "$ref_rss"
done
echo "goals: window first pixels <= 1.5 s, peak <= 256 MiB; convert peak <= 512 MiB beyond its output buffers"
