#!/usr/bin/env bash
# Installs the reference programs that the cover, duplicate, synchronisation and search benchmarks compare
# against (Debian packages, benchmark only: no test needs them), then runs the first two
# (scan_bench is run by hand, see README.md).
#   bench/references.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
missing=()
command -v jdupes >/dev/null || missing+=(jdupes)
command -v rdfind >/dev/null || missing+=(rdfind)
command -v djpeg >/dev/null || missing+=(libjpeg-turbo-progs)
command -v openssl >/dev/null || missing+=(openssl)
command -v exiftool >/dev/null || missing+=(libimage-exiftool-perl)
command -v plocate-build >/dev/null || missing+=(plocate)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
cmake --build "$BUILD_DIR" --target covers_bench duplicates_bench
"$BUILD_DIR/bin/covers_bench"
"$BUILD_DIR/bin/duplicates_bench"
