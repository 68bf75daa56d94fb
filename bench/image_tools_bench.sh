#!/bin/sh
# Change Resolution and Crop through the window's dialogs against tilvane-cli convert
# on one large GeoTIFF; prints the times and their ratio.
#   bench/image_tools_bench.sh [build-folder] [size]
# The image is SIZE x SIZE pixels (16000 by default), written once into the build folder.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
size=${2:-16000}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target image_tools_bench tilvane-cli make_photo_tiff
image="$build/bench_photo_$size.tif"
[ -f "$image" ] || "$build/bench/make_photo_tiff" "$image" "$size"
QT_QPA_PLATFORM=offscreen "$build/bench/image_tools_bench" "$image" "$build/cli/tilvane-cli"
