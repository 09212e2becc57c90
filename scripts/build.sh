#!/usr/bin/env bash
# Configures and builds into ./build (Ninja, ccache when present): everything, or only the targets
# given (scripts/build.sh ombrelis builds the program alone). The program and the tests share the
# one build folder and its options, so building one never makes the other start over.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$BUILD_DIR" "${targets[@]}" -- -j"$(nproc)"
