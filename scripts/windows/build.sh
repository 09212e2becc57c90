#!/usr/bin/env bash
# Builds Ombrelis for 64-bit Windows into build-windows/build: the program, the core tests and the
# interface tests, through the same CMake files as the Linux build, with warnings as errors.
# Builds the Windows libraries first when they are missing (scripts/windows/deps.sh).
# -O2 as on Linux: at -O3 GCC 12 inlines std::string's concatenation far enough to warn falsely
# of overlapping copies (-Wrestrict) wherever a literal is added to a string.
# --core: only the core library and its tests (no program, no interface tests).
set -euo pipefail
source "$(dirname "$0")/common.sh"

ui=ON
for a in "$@"; do case "$a" in --core) ui=OFF ;; esac; done

"$ROOT/scripts/windows/deps.sh"

BUILD=${OMBRELIS_WINDOWS_BUILD:-$ROOT/build-windows/build}
start=$SECONDS
echo "== configure ($BUILD)"
# qpdf's library is looked up afresh each time: it was a DLL before it became a static library.
cmake -G Ninja -S "$ROOT" -B "$BUILD" -Wno-dev -U '__pkg_config_checked_QPDF' -U 'pkgcfg_lib_QPDF_*' \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DOMBRELIS_WINDOWS_PREFIX="$PREFIX" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DOMBRELIS_BUILD_UI=$ui -DOMBRELIS_BUILD_TESTS=ON >/dev/null
echo "== build"
nice -n 19 cmake --build "$BUILD" -j"$JOBS"
echo "== Windows build: $((SECONDS - start)) s"
