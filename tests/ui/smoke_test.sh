#!/bin/sh
# Starts the real desktop application under a virtual X server with a generated
# GeoTIFF on its command line and keeps a screenshot of the window.
# Usage: smoke_test.sh TILVANE MAKE_TEST_GEOTIFF OUTPUT_DIR
# Exit 77 (skipped) when xvfb-run is not installed.
set -eu
tilvane=$1
make_geotiff=$2
out=$3

if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run not found: smoke test skipped"
    exit 77
fi

mkdir -p "$out"
rm -f "$out/screenshot.png"
"$make_geotiff" "$out/smoke.tif" 1200 900

# No world file beside the GeoTIFF: its UTM citation geo-references it, so it opens
# without a message box.
rm -f "$out/smoke.tfw"
status=0
timeout 60 xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$tilvane" --screenshot "$out/screenshot.png" "$out/smoke.tif" || status=$?
if [ "$status" -ne 0 ]; then
    echo "tilvane exited with status $status"
    exit 1
fi
if [ ! -s "$out/screenshot.png" ]; then
    echo "no screenshot written"
    exit 1
fi
echo "screenshot: $out/screenshot.png"
