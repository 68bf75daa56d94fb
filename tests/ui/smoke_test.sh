#!/bin/sh
# Installs the build into a temporary prefix and checks its desktop entry, then
# starts the real desktop application under a virtual X server, once with a
# generated GeoTIFF and once with an image database that does not exist yet, and
# keeps a screenshot of each window.
# Usage: smoke_test.sh TILVANE MAKE_TEST_GEOTIFF OUTPUT_DIR BUILD_DIR
# Exit 77 (skipped) when xvfb-run is not installed.
set -eu
tilvane=$1
make_geotiff=$2
out=$3
build=$4

if ! command -v xvfb-run >/dev/null 2>&1; then
    echo "xvfb-run not found: smoke test skipped"
    exit 77
fi

# The window runs on the virtual X server, not on an offscreen platform a caller set.
unset QT_QPA_PLATFORM

mkdir -p "$out"
rm -rf "$out/screenshot.png" "$out/new-set.png" "$out/prefix" "$out/sets"

# The install: both programs, the desktop entry, its icon, the database type, the
# manual pages and the completion.
cmake --install "$build" --prefix "$out/prefix" >/dev/null
for file in bin/tilvane bin/tilvane-cli share/applications/tilvane.desktop \
    share/icons/hicolor/scalable/apps/tilvane.svg share/mime/packages/tilvane.xml \
    share/man/man1/tilvane.1 share/man/man1/tilvane-cli.1 share/bash-completion/completions/tilvane-cli; do
    if [ ! -s "$out/prefix/$file" ]; then
        echo "not installed: $file"
        exit 1
    fi
done
desktop-file-validate "$out/prefix/share/applications/tilvane.desktop"
"$make_geotiff" "$out/smoke.tif" 1200 900

# Runs PROGRAM on FILE under the virtual X server and checks that it quit cleanly
# after saving a picture of its window as SCREENSHOT.
# Usage: show_window PROGRAM SCREENSHOT FILE
show_window() {
    status=0
    timeout 60 xvfb-run -a -s "-screen 0 1280x1024x24" "$1" --screenshot "$2" "$3" || status=$?
    if [ "$status" -ne 0 ]; then
        echo "tilvane exited with status $status on $3"
        exit 1
    fi
    if [ ! -s "$2" ]; then
        echo "no screenshot written for $3"
        exit 1
    fi
    echo "screenshot: $2"
}

# No world file beside the GeoTIFF: its UTM citation geo-references it, so it opens
# without a message box.
rm -f "$out/smoke.tfw"
show_window "$tilvane" "$out/screenshot.png" "$out/smoke.tif"

# The installed program, on a database named on the command line that does not exist
# yet: it is created empty.
show_window "$out/prefix/bin/tilvane" "$out/new-set.png" "$out/sets/north.idb"
if [ ! -f "$out/sets/north.idb" ]; then
    echo "the new database was not created"
    exit 1
fi
