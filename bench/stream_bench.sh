#!/usr/bin/env bash
# Streaming benchmark, one screen: every figure is a ratio of two runs made in this one
# run of the script, so a loaded machine slows both sides alike.
#
#   1. tile SIZE² TIFF (one-row strips), JPEG tiles of 1000 with levels, against
#      vips dzsave --tile-size 1000 --overlap 0 --depth onetile: wall (median of RUNS)
#      and peak memory; goals wall <= 0.5, peak <= 1.0.
#   2. BIG² TIFF in strips and in 256 x 256 tiles (only when BIG is set, e.g. 40000):
#      the same against vips on each file; goals wall <= 0.6, peak <= 1.0.
#   3. PHOTOS JPEG photos of 6000 x 4000 with world files: tile --jobs 2 against
#      --jobs 1; goal <= 0.6.
#   4. convert SIZE² TIFF to JPEG against the faster of vips copy and gdal_translate;
#      goals wall <= 1.0, peak <= 300 MiB.
#
#   bench/stream_bench.sh [SIZE]        SIZE x SIZE pixels, 16000 by default
#
# Environment: RUNS (runs per median, default 5), BIG (size of case 2; unset skips it),
# PHOTOS (photos in case 3, default 40; 0 skips it), and those of bench/common.sh.
# Needs /usr/bin/time, vips and gdal_translate (scripts/setup bench-deps).
set -euo pipefail

size=${1:-16000}
runs=${RUNS:-5}
photos=${PHOTOS:-40}
. "$(dirname "${BASH_SOURCE[0]}")/common.sh"
require_tools /usr/bin/time vips gdal_translate

# Median of `runs` measurements of a command: sets mwall, mrss (KiB, the largest peak).
median_measure() {
  local walls=() peak=0
  for ((i = 0; i < runs; i++)); do
    [ -n "${before_run:-}" ] && eval "$before_run"
    measure "$@"
    walls+=("$wall")
    ((rss > peak)) && peak=$rss
  done
  mwall=$(printf '%s\n' "${walls[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
  mrss=$peak
}

rows=()
row() { rows+=("$(printf '%-44s %8.2f %8.2f %9.2f %9.2f  %s' "$@")"); }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

tile_against_vips() {  # label source
  local label=$1 tif=$2
  before_run="rm -rf '$work/tilvane'"
  median_measure "$cli" tile --set "$work/tilvane/set.idb" --max 1000 --format jpg --jobs 1 "$tif"
  local tw=$mwall tr=$mrss
  before_run="rm -rf '$work/vips'; mkdir -p '$work/vips'"
  VIPS_WARNING=0 median_measure vips dzsave "$tif" "$work/vips/out" --tile-size 1000 --overlap 0 \
    --depth onetile --suffix '.jpg[Q=75]'
  local vw=$mwall vr=$mrss
  before_run=""
  row "$label" "$tw" "$vw" "$(ratio "$tw" "$vw")" "$(ratio "$tr" "$vr")" \
    "tilvane $((tr / 1024)) MiB, vips $((vr / 1024)) MiB"
}

echo "case 1: tile ${size}² TIFF" >&2
tile_against_vips "tile ${size}² strips vs vips dzsave" "$source_tif"

if [ -n "${BIG:-}" ]; then
  echo "case 2: tile ${BIG}² TIFF in strips and tiles" >&2
  big_strips=$work/big_strips.tif big_tiles=$work/big_tiles.tif
  [ -f "$big_strips" ] || "$generator" "$big_strips" "$BIG"
  [ -f "$big_tiles" ] || gdal_translate -q -co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256 \
    -co BIGTIFF=YES "$big_strips" "$big_tiles"
  saved_runs=$runs runs=1
  tile_against_vips "tile ${BIG}² strips vs vips (1 run)" "$big_strips"
  tile_against_vips "tile ${BIG}² 256² tiles vs vips (1 run)" "$big_tiles"
  runs=$saved_runs
fi

if ((photos > 0)); then
  echo "case 3: $photos JPEG photos, --jobs 2 against --jobs 1" >&2
  mkdir -p "$work/photos"
  if [ ! -f "$work/photos/p1.jpg" ]; then
    vips crop "$source_tif" "$work/photos/p1.jpg[Q=90]" 0 0 6000 4000
    for ((p = 1; p <= photos; p++)); do
      [ "$p" = 1 ] || cp "$work/photos/p1.jpg" "$work/photos/p$p.jpg"
      printf '0.5\n0\n0\n-0.5\n%d\n5000000\n' $((500000 + p * 4000)) >"$work/photos/p$p.jgw"
    done
  fi
  list=("$work"/photos/p*.jpg)
  before_run="rm -rf '$work/jobs1'"
  median_measure "$cli" tile --set "$work/jobs1/set.idb" --max 1000 --jobs 1 "${list[@]}"
  j1=$mwall
  before_run="rm -rf '$work/jobs2'"
  median_measure "$cli" tile --set "$work/jobs2/set.idb" --max 1000 --jobs 2 "${list[@]}"
  j2=$mwall
  before_run=""
  row "tile $photos photos --jobs 2 vs --jobs 1" "$j2" "$j1" "$(ratio "$j2" "$j1")" 0 "goal <= 0.60"
fi

echo "case 4: convert ${size}² TIFF to JPEG" >&2
median_measure "$cli" convert "$source_tif" "$work/tilvane.jpg"
cw=$mwall cr=$mrss
median_measure vips copy "$source_tif" "$work/vips.jpg[Q=75]"
vw=$mwall
median_measure gdal_translate -q -of JPEG -co QUALITY=75 "$source_tif" "$work/gdal.jpg"
gw=$mwall
best=$(awk -v a="$vw" -v b="$gw" 'BEGIN { print (a < b ? a : b) }')
row "convert ${size}² TIFF to JPEG vs best peer" "$cw" "$best" "$(ratio "$cw" "$best")" 0 \
  "vips $vw s, gdal $gw s; tilvane peak $((cr / 1024)) MiB (goal <= 300)"

echo
printf '%-44s %8s %8s %9s %9s  %s\n' "case (median of $runs)" "ours s" "peer s" "wall" "peak" "notes"
printf '%s\n' "${rows[@]}"
echo "goals: tile wall <= 0.50 and peak <= 1.00 of vips (0.60 wall for BIG); jobs <= 0.60; convert <= 1.00"
