#!/bin/sh
# Save Image File and Add Image to Image Set of an image read by region, after a
# brightness change, against tilvane-cli convert and tile on the same file.
#   bench/large_outputs_bench.sh [build-folder] [size]
# The image is SIZE x SIZE pixels (40000 by default), written once into the build folder.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
size=${2:-40000}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target large_outputs_bench tilvane-cli make_photo_tiff
image="$build/bench_photo_$size.tif"
[ -f "$image" ] || "$build/bench/make_photo_tiff" "$image" "$size"
cat "$image" >/dev/null
QT_QPA_PLATFORM=offscreen /usr/bin/time -f "peak %M KiB" "$build/bench/large_outputs_bench" "$image" \
    "$build/cli/tilvane-cli"
