#!/usr/bin/env bash
# Fuzzes the readers: builds every fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (clang) into ./build-fuzz, writes each target's seeds into its corpus,
# then runs each target for the given time.
#   scripts/fuzz.sh [SECONDS_EACH] [TARGET...]     (default: 60 seconds, every target)
# Findings are written to build-fuzz/fuzz/findings/<target>-*; replay one with
#   build-fuzz/bin/<target>_corpus FILE
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --fuzz
SECONDS_EACH=${1:-60}
[ $# -gt 0 ] && shift
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DOMBRELIS_FUZZ=ON -DOMBRELIS_BUILD_UI=OFF >/dev/null
fi
build=()
for t in "${targets[@]}"; do build+=("$t" "${t}_corpus"); done
cmake --build "$BUILD_DIR" --target "${build[@]}" -- -j"$(nproc)"

mkdir -p "$BUILD_DIR/fuzz/findings"
status=0
for t in "${targets[@]}"; do
  corpus="$BUILD_DIR/fuzz/corpus/$t"
  "$BUILD_DIR/bin/${t}_corpus" --write-seeds "$corpus"
  echo "== $t: $SECONDS_EACH s"
  # A reading holds at most 192 MiB by its own count; the sanitizers' overhead comes on top.
  "$BUILD_DIR/bin/$t" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD_DIR/fuzz/findings/$t-" "$corpus" || status=1
done
exit $status
