#!/usr/bin/env bash
# Builds Ombrelis for Windows (scripts/windows/build.sh) and runs its tests under Wine, in a fresh
# Wine prefix: every core test program through CTest (the build's emulator is Wine), then the
# interface tests, on a virtual display (Xvfb) that Wine's windows can use.
# --core: only the core (no program, no interface tests), as CI runs it.
set -euo pipefail
source "$(dirname "$0")/common.sh"

core_only=false
for a in "$@"; do case "$a" in --core) core_only=true ;; esac; done

"$ROOT/scripts/windows/build.sh" "$@"
BUILD=${OMBRELIS_WINDOWS_BUILD:-$ROOT/build-windows/build}

# A fresh prefix each run, so nothing of an earlier run (registry, files in its C: drive) counts.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
prefixes=()
display_pid=""
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -n "$display_pid" ] && kill "$display_pid" 2>/dev/null || true
  [ ${#prefixes[@]} -eq 0 ] || rm -rf "${prefixes[@]}"
}
trap cleanup EXIT

# Makes a fresh prefix and keeps its wineserver up between the test programs instead of starting
# it for each.
fresh_prefix() {
  [ ${#prefixes[@]} -eq 0 ] || /usr/lib/wine/wineserver -k 2>/dev/null || true
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/ombrelis-wine-XXXXXX")
  export WINEPREFIX
  prefixes+=("$WINEPREFIX")
  /usr/lib/wine/wineserver -p 600
  step "Wine prefix" "$WINE64" wineboot --init >/dev/null
  wine_volume_links
}

# The core tests without a display, as CI runs them: with one, each of their programs waits for
# Wine's desktop process, which the tests that start and kill many instances at once leave slow
# to answer (a test hung there once).
failed=0
unset DISPLAY
fresh_prefix
step "core tests under Wine" ctest --test-dir "$BUILD" -L core --output-on-failure -j"$JOBS" --timeout 900 || failed=1

if ! $core_only; then
  # Wine draws the interface tests' windows on an X display. It reads the screen's size when the
  # prefix is made, so the interface tests get a prefix of their own made on it: made without a
  # display, it keeps to 1024 x 768 and narrows every wider window.
  display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
  display_pid=$!
  export DISPLAY=$display
  for _ in $(seq 100); do [ -S "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
  fresh_prefix
  # A catalogue without a stored language starts in the system's; the tests expect French, and
  # Wine takes the system's language from LC_ALL. One at a time: the programs share one desktop,
  # where two of them would cover each other's windows and take each other's focus and pointer.
  wine_locale fr_FR.UTF-8
  # Wine ends its desktop process and its service processes when the last program leaves, and a
  # program started then waits 15 to 20 seconds for them to start again (a timeout in the desktop
  # process): one idle console program kept running keeps them up between the test programs.
  "$WINE64" cmd.exe /c "ping -n 86400 127.0.0.1 >nul" >/dev/null 2>&1 &
  LC_ALL=fr_FR.UTF-8 step "interface tests under Wine" \
    ctest --test-dir "$BUILD" -L ui --output-on-failure -j1 --timeout 900 || failed=1
fi
exit $failed
