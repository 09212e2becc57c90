#!/usr/bin/env bash
# Installs what is missing, builds the program (not the tests, benchmarks or tools), and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh ombrelis
BUILD_DIR=${BUILD_DIR:-build}
exec "$BUILD_DIR/bin/ombrelis"
