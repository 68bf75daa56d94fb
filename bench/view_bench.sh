#!/bin/sh
# Builds and runs the view benchmark on the offscreen platform.
#   bench/view_bench.sh [build-folder] [image-file]
# Without an image file the benchmark writes a 16000 x 16000 BMP of its own.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
shift || true
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target view_bench
QT_QPA_PLATFORM=offscreen "$build/bench/view_bench" "$@"
