#!/usr/bin/env bash
# Makes build-windows/ombrelis-<version>-windows-x64.zip, the folder a Windows 10 or 11 user unzips
# anywhere and starts with a double click: Ombrelis.exe (icon, manifest, version resource), the
# DLLs it loads (Qt and its windows platform and image format plugins, SQLite, ICU, libzip, expat,
# libjpeg, the mingw runtime; qpdf is linked into the program), locales/, art/ and Qt's own French
# and Spanish texts. Builds what is missing first.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$ROOT/scripts/windows/build.sh"
BUILD=${OMBRELIS_WINDOWS_BUILD:-$ROOT/build-windows/build}
OUT="$ROOT/build-windows"

version=$(sed -n 's/^#define OMBRELIS_VERSION_TEXT "\(.*\)"$/\1/p' "$ROOT/packaging/windows/ombrelis.rc")
[ -n "$version" ] || { echo "no version in packaging/windows/ombrelis.rc" >&2; exit 1; }
name="ombrelis-$version-windows-x64"
stage="$OUT/package/$name"
rm -rf "$OUT/package"
mkdir -p "$stage/platforms" "$stage/imageformats"

cp "$BUILD/bin/Ombrelis.exe" "$stage/"
cp -r "$ROOT/locales" "$ROOT/art" "$stage/"
# Qt's own texts (its dialogs' buttons) in the program's languages, read from translations/ beside
# the program; Debian's catalogues are those of the same Qt version, and a .qm is the same file
# on every system.
mkdir -p "$stage/translations"
for code in fr es; do cp "/usr/share/qt6/translations/qtbase_$code.qm" "$stage/translations/"; done
cp "$PREFIX/plugins/platforms/qwindows.dll" "$stage/platforms/"
for format in qjpeg qgif qico; do cp "$PREFIX/plugins/imageformats/$format.dll" "$stage/imageformats/"; done

# Every DLL that the program and its plugins load, found among ours and the mingw runtime's;
# the rest (kernel32, user32...) are Windows' own.
read -r -a runtime_dirs <<<"$PREFIX/bin $(mingw_runtime_dirs)"
imports() { $MINGW-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'; }
queue=("$stage/Ombrelis.exe" "$stage"/platforms/*.dll "$stage"/imageformats/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
  binary=${queue[0]}; queue=("${queue[@]:1}")
  for dll in $(imports "$binary"); do
    [ -e "$stage/$dll" ] && continue
    for dir in "${runtime_dirs[@]}"; do
      found=$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)
      if [ -n "$found" ]; then
        cp "$found" "$stage/$dll"
        queue+=("$stage/$dll")
        break
      fi
    done
  done
done
# Debug sections are most of the size and no use to a user.
find "$stage" -iname '*.dll' -o -iname '*.exe' | xargs $MINGW-strip --strip-unneeded

zip_file="$OUT/$name.zip"
rm -f "$zip_file"
(cd "$OUT/package" && zip -q -r -9 "$zip_file" "$name")
echo "== $zip_file: $(du -h "$zip_file" | cut -f1) ($(du -sh "$stage" | cut -f1) unzipped, $(find "$stage" -iname '*.dll' | wc -l) DLLs)"
