#!/bin/sh
# Builds and runs the image-set benchmark on the offscreen platform.
#   bench/image_set_bench.sh [build-folder] [side]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
shift || true
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target image_set_bench tilvane-cli
QT_QPA_PLATFORM=offscreen "$build/bench/image_set_bench" "$build/cli/tilvane-cli" "$@"
