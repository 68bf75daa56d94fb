#!/bin/sh
# Every C++ file of the repository follows .clang-format: prints the files that do not
# and fails. Run from anywhere; the repository is the folder above this script.
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top" || exit 1
command -v clang-format >/dev/null || { echo "clang-format not found"; exit 1; }
files=$(git ls-files '*.cpp' '*.h' 2>/dev/null || find base raster geo imageset cli app ui resources tests bench -name '*.cpp' -o -name '*.h')
if clang-format --dry-run --Werror $files >/dev/null 2>&1; then
  echo "format: ok"
  exit 0
fi
clang-format --dry-run $files 2>&1 | grep 'warning:' | cut -d: -f1 | sort -u | sed 's/^/not formatted: /'
exit 1
