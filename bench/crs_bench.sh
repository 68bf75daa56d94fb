#!/bin/sh
# Times the coordinate-system lookup on opening an image, for the GDAL-written
# fixtures of every kind of system (EPSG keys, user-defined keys, a ".prj" only).
#   bench/crs_bench.sh [build-folder]
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build-bench}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target crs_bench
fixtures=$here/tests/fixtures/geo
"$build/bench/crs_bench" "$fixtures/utm17_wgs84.tif" "$fixtures/stateplane_ny_ftus.tif" \
    "$fixtures/web_mercator.tif" "$fixtures/geographic.tif" "$fixtures/user_defined.tif" "$fixtures/prj_only.jpg"
