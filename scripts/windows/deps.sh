#!/usr/bin/env bash
# Cross-builds the libraries Ombrelis needs on Windows from Debian's own source packages, into a
# prefix outside the checkout keyed by their versions (see common.sh). What is built is skipped.
# Usage: deps.sh [STEP...]   (no step: all of them; e.g. deps.sh sqlite3 expat)
# The core needs Qt too (its covers decode images with Qt Gui), so there is no smaller set.
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$ROOT/scripts/install-deps.sh" --windows

# apt-get source needs the source twin of the Debian archive stanza.
SOURCES_LIST=/etc/apt/sources.list.d/ombrelis-deb-src.sources
if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ /etc/apt/sources.list; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$SOURCES_LIST" >/dev/null
  $SUDO apt-get update -qq
fi

mkdir -p "$SOURCES" "$WORK" "$PREFIX/bin" "$PREFIX/lib/pkgconfig" "$PREFIX/include" "$PREFIX/.built"

version_of() {
  local p
  for p in "${PINNED[@]}"; do [ "${p%%=*}" = "$1" ] && { echo "${p#*=}"; return; }; done
  echo "no pinned version for $1" >&2; return 1
}

# Unpacks a pinned source package (Debian's patches applied) and prints its folder.
unpack() {
  local name=$1 version dsc dir
  version=$(version_of "$name")
  dsc="$SOURCES/${name}_${version#*:}.dsc"
  if [ ! -f "$dsc" ]; then
    (cd "$SOURCES" && apt-get source --download-only -qq "$name=$version" >/dev/null 2>&1) || {
      echo "cannot fetch $name $version" >&2; return 1; }
  fi
  dir="$WORK/$name"
  if [ ! -d "$dir" ]; then
    dpkg-source --no-check -x "$dsc" "$dir.tmp" >/dev/null
    mv "$dir.tmp" "$dir"
  fi
  echo "$dir"
}

cmake_cross() {
  nice -n 19 cmake -G Ninja -Wno-dev -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DOMBRELIS_WINDOWS_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
}
# The Windows libraries CMake links every mingw program with, for a step that adds to them.
cmake_windows_libraries() {
  echo "-lkernel32 -luser32 -lgdi32 -lwinspool -lshell32 -lole32 -loleaut32 -luuid -lcomdlg32 -ladvapi32"
}
build_install() {
  local dir=$1; shift
  nice -n 19 cmake --build "$dir" -j"$JOBS" "$@" >"$dir/build.log" 2>&1 || { tail -40 "$dir/build.log"; return 1; }
}

build_sqlite3() {
  local src; src=$(unpack sqlite3)
  # The amalgamation is generated natively (with tclsh), then compiled as one DLL.
  if [ ! -f "$src/native/sqlite3.c" ]; then
    mkdir -p "$src/native"
    (cd "$src/native" && ../configure --disable-tcl >/dev/null && nice -n 19 make -j"$JOBS" sqlite3.c >/dev/null)
  fi
  local flags=(-O2 -DSQLITE_THREADSAFE=1 -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -DSQLITE_ENABLE_FTS5 -DSQLITE_ENABLE_RTREE
               "-DSQLITE_API=__declspec(dllexport)")
  nice -n 19 $MINGW-gcc-posix "${flags[@]}" -shared "$src/native/sqlite3.c" -o "$PREFIX/bin/libsqlite3-0.dll" \
    -Wl,--out-implib,"$PREFIX/lib/libsqlite3.dll.a"
  cp "$src/native/sqlite3.h" "$src/native/sqlite3ext.h" "$PREFIX/include/"
  local version; version=$(version_of sqlite3); version=${version%%-*}
  cat >"$PREFIX/lib/pkgconfig/sqlite3.pc" <<PC
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine
Version: $version
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
PC
}

build_expat() {
  local src; src=$(unpack expat)
  local dir="$WORK/build-expat"
  # Debian's security patches test "XML_DTD == 1", as autoconf defines it; CMake defines it empty.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/; s/^#cmakedefine XML_NS$/#cmakedefine XML_NS 1/' \
    "$src/expat/expat_config.h.cmake"
  cmake_cross -S "$src/expat" -B "$dir" -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
    -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_SHARED_LIBS=ON
  build_install "$dir" --target install
}

build_libzip() {
  local src; src=$(unpack libzip)
  local dir="$WORK/build-libzip"
  # Windows' own CNG does libzip's encryption; zlib is mingw's static one (Debian ships no DLL).
  cmake_cross -S "$src" -B "$dir" -DBUILD_SHARED_LIBS=ON -DENABLE_WINDOWS_CRYPTO=ON \
    -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY=/usr/$MINGW/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$MINGW/include
  build_install "$dir" --target install
  # Its .pc names zlib, which pkg-config must then find in our prefix.
  cp /usr/$MINGW/lib/pkgconfig/zlib.pc "$PREFIX/lib/pkgconfig/zlib.pc"
  sed -i "s|^prefix=.*|prefix=/usr/$MINGW|; s|-lz|/usr/$MINGW/lib/libz.a|" "$PREFIX/lib/pkgconfig/zlib.pc"
}

build_libjpeg_turbo() {
  local src; src=$(unpack libjpeg-turbo)
  local dir="$WORK/build-libjpeg-turbo"
  # No nasm here, so no SIMD; qpdf only uses it for the rare DCT-recompressing paths.
  cmake_cross -S "$src" -B "$dir" -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DENABLE_STATIC=OFF -DWITH_JPEG8=OFF
  build_install "$dir" --target install
}

build_qpdf() {
  local src; src=$(unpack qpdf)
  local dir="$WORK/build-qpdf"
  # mingw's headers do not bring <cstdint> in through <string> as glibc's do: the header that
  # every other one includes brings it for C++ (once: a rewritten header rebuilds everything).
  grep -q '#include <cstdint>' "$src/include/qpdf/Types.h" ||
    sed -i 's|^#define QPDFTYPES_H$|&\n#ifdef __cplusplus\n#include <cstdint>\n#endif|' "$src/include/qpdf/Types.h"
  # Its sources, too, take uint32_t and the like from <cstdint> without including it. It takes
  # zlib's libraries from pkg-config's -l names, and our zlib.pc names the static archive by
  # path, so that archive is given at the end of its link line instead.
  # Static: the program counts every allocation of a book's reading against its budget through
  # its own operator new, which a DLL's allocations would escape (a DLL binds to the runtime's).
  # A shared library built before is removed, else the linker would still prefer it.
  rm -f "$PREFIX"/bin/qpdf*.dll "$PREFIX/lib/libqpdf.dll.a"
  cmake_cross -S "$src" -B "$dir" -DCMAKE_CXX_FLAGS="-include cstdint" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DBUILD_DOC=OFF -DREQUIRE_CRYPTO_NATIVE=ON \
    -DUSE_IMPLICIT_CRYPTO=OFF -DREQUIRE_CRYPTO_OPENSSL=OFF -DREQUIRE_CRYPTO_GNUTLS=OFF \
    -DZLIB_LIBRARY=/usr/$MINGW/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$MINGW/include \
    -DCMAKE_CXX_STANDARD_LIBRARIES="/usr/$MINGW/lib/libz.a $(cmake_windows_libraries)"
  build_install "$dir" --target libqpdf
  # Its library's install also copies the mingw runtime that its command-line tool gathers, which
  # is not built here (the package gathers that runtime itself): an empty folder stands for it.
  mkdir -p "$dir/qpdf/extra-dlls"
  nice -n 19 cmake --install "$dir" --component lib >/dev/null
  nice -n 19 cmake --install "$dir" --component dev >/dev/null
}

build_icu() {
  local src; src=$(unpack icu)
  local dir="$WORK/build-icu"
  # Only the libraries: the catalogue uses case folding, NFC and white space, whose data ICU
  # compiles into its common library, so the data library is ICU's empty stub (a few KB instead
  # of 31 MB). ICU's cross configure wants a native build tree; only its settings file is read
  # for what is built here, so Debian's icu-devtools stand in for the native tools.
  local native="$WORK/icu-native"
  mkdir -p "$native/config" "$native/bin" "$native/lib"
  for tool in icupkg pkgdata genrb gencnval gencfu makeconv genbrk gensprep gendict gennorm2 gencmn gensprep; do
    [ -x /usr/bin/$tool ] && ln -sf /usr/bin/$tool "$native/bin/$tool"
  done
  : >"$native/config/icucross.mk"
  : >"$native/config/icucross.inc"
  mkdir -p "$dir"
  (cd "$dir" && nice -n 19 "$src/source/configure" --host=$MINGW --prefix="$PREFIX" --with-cross-build="$native" \
     --enable-shared --disable-static --disable-tools --disable-extras --disable-tests --disable-samples \
     --disable-icuio --disable-layoutex --with-data-packaging=library \
     CC=$MINGW-gcc-posix CXX=$MINGW-g++-posix CFLAGS=-O2 CXXFLAGS=-O2 >configure.log 2>&1) || {
       tail -30 "$dir/configure.log"; return 1; }
  # ICU's top-level make makes the folders the libraries are linked into; only the parts are made here.
  mkdir -p "$dir/lib" "$dir/bin"
  local sub
  for sub in stubdata common i18n; do
    nice -n 19 make -C "$dir/$sub" -j"$JOBS" >"$dir/$sub.log" 2>&1 || { tail -30 "$dir/$sub.log"; return 1; }
    nice -n 19 make -C "$dir/$sub" install >>"$dir/$sub.log" 2>&1 || { tail -30 "$dir/$sub.log"; return 1; }
  done
  nice -n 19 make -C "$dir" install-headers install-pkgconfig >/dev/null 2>&1 || true
  # ICU installs its DLLs into lib/; Windows finds them beside the program or on the PATH.
  mv -f "$PREFIX"/lib/icu*.dll "$PREFIX/bin/" 2>/dev/null || true
}

build_googletest() {
  local src; src=$(unpack googletest)
  local dir="$WORK/build-googletest"
  cmake_cross -S "$src" -B "$dir" -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF
  build_install "$dir" --target install
}

build_nlohmann_json() {
  local src; src=$(unpack nlohmann-json3)
  local dir="$WORK/build-nlohmann-json"
  cmake_cross -S "$src" -B "$dir" -DJSON_BuildTests=OFF -DJSON_Install=ON
  build_install "$dir" --target install
}

build_qtbase() {
  local src; src=$(unpack qt6-base)
  local dir="$WORK/build-qtbase"
  # Debian's tarball drops Wintab's headers; Wine's are the same interface, once Wine's A/W
  # naming macros are spelt with mingw's and the calling convention has the name Qt uses.
  local wintab="$src/src/3rdparty/wintab"
  if ! grep -q __MINGW_NAME_AW "$wintab/wintab.h" 2>/dev/null; then
    mkdir -p "$wintab"
    cp /usr/include/wine/wine/windows/pktdef.h "$wintab/"
    { printf '%s\n' '#include <windows.h>' '#define WINELIB_NAME_AW(name) __MINGW_NAME_AW(name)' \
        '#define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;' '#define API WINAPI'
      cat /usr/include/wine/wine/windows/wintab.h; } > "$wintab/wintab.h"
  fi
  # Qt Gui compiles its DirectWrite font database only with Direct2D, which is left out; the
  # windows platform asks only for DirectWrite 3. Ask for the same as Gui (the default font
  # database, GDI's, is what the program uses anyway).
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    "$src/src/plugins/platforms/windows/qwindowsintegration.cpp"
  # Only what the program and its tests use: Core, Gui, Widgets, Test, the windows and offscreen
  # platforms and the image formats, with Qt's own copies of the image and text libraries.
  [ -f "$dir/CMakeCache.txt" ] || cmake_cross -S "$src" -B "$dir" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DQT_GENERATE_SBOM=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
    -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF -DFEATURE_printsupport=OFF \
    -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_icu=OFF -DFEATURE_openssl=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF \
    -DFEATURE_system_jpeg=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_freetype=OFF -DFEATURE_fontconfig=OFF \
    -DFEATURE_pdf=OFF -DFEATURE_textodfwriter=OFF -DFEATURE_sessionmanager=OFF \
    -DFEATURE_tuiotouch=OFF -DFEATURE_direct2d=OFF -DFEATURE_dxguid=OFF
  build_install "$dir"
  nice -n 19 cmake --install "$dir" >/dev/null
  # Qt's own texts in the program's languages, where this Qt looks for them (its prefix's
  # translations/): Debian's catalogues are those of the same Qt version.
  mkdir -p "$PREFIX/translations"
  cp /usr/share/qt6/translations/qtbase_fr.qm /usr/share/qt6/translations/qtbase_es.qm "$PREFIX/translations/"
}

ALL=(sqlite3 expat libzip libjpeg_turbo qpdf icu googletest nlohmann_json qtbase)
# A library whose recipe changed since it was built into this prefix is built again (its marker
# holds the recipe it was built with; an empty one is the first recipe).
declare -A LIBRARY_RECIPE=([qpdf]=static)
wanted=()
for a in "$@"; do case "$a" in --*) ;; *) wanted+=("${a//-/_}") ;; esac; done
[ ${#wanted[@]} -eq 0 ] && wanted=("${ALL[@]}")

echo "Windows libraries: $PREFIX"
total=$SECONDS
for name in "${wanted[@]}"; do
  marker="$PREFIX/.built/$name"
  recipe=${LIBRARY_RECIPE[$name]:-}
  if [ -f "$marker" ] && [ "$(cat "$marker")" = "$recipe" ]; then
    echo "== $name: already built"
    continue
  fi
  step "$name" "build_$name"
  printf '%s' "$recipe" > "$marker"
done
echo "== all Windows libraries: $((SECONDS - total)) s"
