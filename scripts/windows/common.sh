# Shared settings of the Windows scripts (sourced, not run).
# The pinned Debian source packages the Windows libraries are built from, and where they go.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
TOOLCHAIN="$ROOT/cmake/windows-x86_64-mingw.cmake"
MINGW=x86_64-w64-mingw32
JOBS=${JOBS:-2}

# name=version of each Debian source package; changing one rebuilds into a new prefix.
PINNED=(
  qt6-base=6.4.2+dfsg-10
  sqlite3=3.40.1-2+deb12u2
  expat=2.5.0-1+deb12u2
  libzip=1.7.3-1
  libjpeg-turbo=1:2.1.5-2
  qpdf=11.3.0-1+deb12u1
  icu=72.1-3+deb12u1
  googletest=1.12.1-0.2
  nlohmann-json3=3.11.2-2
)
# Bumped when the way the libraries are built changes.
RECIPE=1

CACHE=${OMBRELIS_WINDOWS_CACHE:-$HOME/.cache/ombrelis-windows}
KEY=$( (printf '%s\n' "${PINNED[@]}" "recipe $RECIPE") | sha256sum | cut -c1-12)
PREFIX="$CACHE/prefix-$KEY"
SOURCES="$CACHE/src"
WORK="$CACHE/work-$KEY"
export OMBRELIS_WINDOWS_PREFIX="$PREFIX"

# Wine always gets a prefix of ours: without one it quietly makes ~/.wine.
WINE64=/usr/lib/wine/wine64

# Prints a step's name, runs it, and prints how long it took.
step() {
  local name=$1; shift
  local start=$SECONDS
  echo "== $name"
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}

# The host packages the Windows build and its tests use.
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  dpkg-dev tcl icu-devtools libwine-dev wine wine64 fonts-wine xvfb xauth imagemagick zip unzip
  qt6-translations-l10n locales
)

# Where mingw-w64 keeps its runtime DLLs (libstdc++, libgcc_s, libwinpthread), which every
# program and library built here loads.
mingw_runtime_dirs() {
  echo "$(dirname "$($MINGW-g++-posix -print-file-name=libstdc++-6.dll)")" "/usr/$MINGW/lib"
}

# A folder of this machine as Wine names it (Wine maps / to drive Z:).
winepath_of() { local p=${1//\//\\}; echo "Z:$p"; }

# Wine names drive C:'s volume \\?\Volume{00000000-0000-0000-0000-000000000043}\ (the last byte is
# the drive letter) but opens nothing below that root unless its prefix's dosdevices folder links
# the name, in lower case, to the drive. Windows opens every path below a volume GUID path; with
# the link Wine does too, and the program reads its sources through the volume as it does there.
wine_volume_links() {
  local drive target letter
  for drive in "$WINEPREFIX"/dosdevices/?:; do
    [ -d "$drive" ] || continue
    target=$(readlink "$drive")
    letter=$(basename "$drive"); letter=${letter%:}
    ln -sfn "$target" "$WINEPREFIX/dosdevices/$(printf 'volume{00000000-0000-0000-0000-0000000000%02x}' "'${letter^^}")"
  done
}

# Wine takes the system's language from LC_ALL, and from the same locale the code page of the Unix
# file names. A locale the machine has not generated leaves Wine in another code page than the
# one the names were written with: no name with an accent is found again. Generates the named
# UTF-8 locale (fr_FR.UTF-8, say) in the cache when the system lacks it, for Wine alone.
wine_locale() {
  local name=$1 dir="$CACHE/locales"
  locale -a 2>/dev/null | grep -qix "${name/UTF-8/utf8}" && return 0
  [ -f "$dir/$name/LC_CTYPE" ] || { mkdir -p "$dir"; localedef -i "${name%%.*}" -f UTF-8 "$dir/$name" || true; }
  [ -f "$dir/$name/LC_CTYPE" ] || { echo "cannot generate the locale $name (Debian package: locales)" >&2; return 1; }
  export LOCPATH="$dir"
}
