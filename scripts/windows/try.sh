#!/usr/bin/env bash
# Tries the package as a Windows user would get it: unzips build-windows/ombrelis-*-windows-x64.zip
# into a fresh Wine prefix's C: drive and starts Ombrelis.exe from there, on $DISPLAY (a window
# manager helps: openbox). Prints the prefix; the catalogue is its %LOCALAPPDATA%\Carvenne.
# LC_ALL chooses the system language Wine reports (fr_FR.UTF-8, en_US.UTF-8, es_ES.UTF-8).
# Usage: scripts/windows/try.sh [PREFIX_DIR]   (stop it with: WINEPREFIX=... wineserver -k)
set -euo pipefail
source "$(dirname "$0")/common.sh"

zip_file=$(ls -t "$ROOT"/build-windows/ombrelis-*-windows-x64.zip 2>/dev/null | head -1)
[ -n "$zip_file" ] || { echo "no package: run scripts/windows/package.sh first" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "no DISPLAY: start Xvfb (and a window manager) first" >&2; exit 1; }

export WINEPREFIX=${1:-$(mktemp -d "${TMPDIR:-/tmp}/ombrelis-try-XXXXXX")}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
case "${LC_ALL:-}" in *.UTF-8) wine_locale "$LC_ALL" ;; esac
"$WINE64" wineboot --init >/dev/null 2>&1
wine_volume_links
programs="$WINEPREFIX/drive_c/Program Files"
mkdir -p "$programs"
unzip -q -o "$zip_file" -d "$programs"
folder=$(basename "$zip_file" .zip)
echo "Wine prefix: $WINEPREFIX"
echo "program: C:\\Program Files\\$folder\\Ombrelis.exe"
cd "$programs/$folder"
"$WINE64" Ombrelis.exe &
echo "started (Wine process $!)"
