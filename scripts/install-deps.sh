#!/usr/bin/env bash
# Installs every Debian package the build and the program need. Options: --tests, also what only
# the tests use (the Windows cross-compiler; the xfs and btrfs tools, for drives whose file system
# ids behave otherwise than ext4's); --sanitize, also GCC's sanitizer runtimes (for
# scripts/sanitize.sh); --fuzz, also what the fuzz targets are built with (clang and its libFuzzer
# and sanitizer runtimes); --windows, also what the Windows cross build, its tests under Wine and its
# package use (scripts/windows/). Idempotent and quiet when everything is already present; otherwise
# apt shows its progress.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-base-private-dev libgl-dev qt6-wayland
  libsqlite3-dev libicu-dev libzip-dev zlib1g-dev libexpat1-dev libqpdf-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth imagemagick fonts-dejavu-core
  qt6-translations-l10n
)
for option in "$@"; do
  case "$option" in
    --tests) PACKAGES+=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 xfsprogs btrfs-progs) ;;
    --sanitize) PACKAGES+=(libasan8 libubsan1) ;;
    --fuzz) PACKAGES+=(clang libclang-rt-14-dev) ;;
    --windows)
      source "$(dirname "$0")/windows/common.sh"
      PACKAGES+=("${WINDOWS_PACKAGES[@]}") ;;
  esac
done

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing ${#missing[@]} Debian packages: ${missing[*]}"
echo "The first time this downloads about 260 MB (330 MB with the test tools) and takes a few minutes."
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
