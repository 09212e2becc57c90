#!/usr/bin/env bash
# Builds the core, its tests and the fuzz targets' corpus runners with AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-sanitize, and runs them. The interface is left out: its
# tests run in the ordinary build, and Qt's own code is not ours to check. So are the benchmarks,
# which no test runs (the ordinary build keeps them compiling).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --sanitize
BUILD_DIR=${SANITIZE_BUILD_DIR:-build-sanitize}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMBRELIS_SANITIZE=ON -DOMBRELIS_BUILD_UI=OFF -DOMBRELIS_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD_DIR" -- -j"$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
# The Windows compile checks are the same in every build; the ordinary one runs them.
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 1800 -E "^windows_"
