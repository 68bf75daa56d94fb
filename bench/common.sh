# Shared by the benchmark scripts: the build, a scratch folder, the photo-like GeoTIFF
# generator and a measuring function. Source it after setting `size`.
#
# Environment: BUILD (build folder with tilvane-cli, default build), WORK (scratch
# folder, default a new temporary one, removed afterwards unless given), REGENERATE=1
# to make the source image again.

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD:-$top/build}
cli=$build/cli/tilvane-cli
if [ -n "${WORK:-}" ]; then
  work=$WORK
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/tilvane-bench-XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

# Fails with a hint when a reference tool is missing.
require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/setup bench-deps" >&2; exit 1; }
  done
}

[ -x "$cli" ] || cmake --build "$build" --target tilvane-cli >/dev/null

# The generator: from the build when the bench folder is part of it, else compiled here.
generator=$build/bench/make_photo_tiff
if [ ! -x "$generator" ]; then
  generator=$work/make_photo_tiff
  geotiff_include=$(dirname "$(find /usr/include -name geotiff.h -print -quit)")
  c++ -std=c++20 -O2 -I"$geotiff_include" "$top/bench/make_photo_tiff.cpp" -o "$generator" \
    $(pkg-config --cflags --libs libtiff-4) -lgeotiff
fi

source_tif=$work/photo.tif
if [ ! -f "$source_tif" ] || [ "${REGENERATE:-0}" = 1 ]; then
  echo "generating a ${size} x ${size} photo-like GeoTIFF..."
  "$generator" "$source_tif" "$size"
fi
stride=$(( (size + 3) / 4 * 4 ))
buffer_kib=$(( stride * 3 * size / 1024 ))
cat "$source_tif" >/dev/null  # every run starts from the page cache

# Runs a command under /usr/bin/time -v; sets wall, cpu (s) and rss (KiB).
measure() {
  local log=$work/time.log
  /usr/bin/time -v "$@" >/dev/null 2>"$log" || { cat "$log" >&2; exit 1; }
  wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {
      n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }' "$log")
  cpu=$(awk -F': ' '/User time/ {u = $2} /System time/ {s = $2} END {print u + s}' "$log")
  rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$log")
}
