#!/usr/bin/env bash
# Runs a Windows program under Wine with the Windows libraries on its search path. CMake uses it
# as the emulator of the cross build (CTest runs every test through it).
# WINEPREFIX: the caller's, else one kept in the build folder (Wine must never fall back to ~/.wine).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
export WINEPREFIX=${WINEPREFIX:-$ROOT/build-windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing of ours needs them, and Wine would ask to download them.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Our libraries, then mingw's runtime: without it no program built here starts (status 53).
path="$(winepath_of "$PREFIX/bin")"
for dir in $(mingw_runtime_dirs); do path="$path;$(winepath_of "$dir")"; done
export WINEPATH="$path${WINEPATH:+;$WINEPATH}"
exec "$WINE64" "$@"
