# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread and
# std::mutex). Libraries are looked for in the mingw sysroot and in the prefix that
# scripts/windows/deps.sh fills; programs (moc, windres helpers, tclsh) come from the build machine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MINGW_TRIPLE}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLE}-gcc-ranlib-posix CACHE FILEPATH "")

# The dependency prefix: given on the command line, else from the environment (try_compile
# projects see only the environment, so it is passed on through it).
if(NOT OMBRELIS_WINDOWS_PREFIX AND DEFINED ENV{OMBRELIS_WINDOWS_PREFIX})
  set(OMBRELIS_WINDOWS_PREFIX $ENV{OMBRELIS_WINDOWS_PREFIX})
endif()
if(OMBRELIS_WINDOWS_PREFIX)
  set(ENV{OMBRELIS_WINDOWS_PREFIX} ${OMBRELIS_WINDOWS_PREFIX})
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRELIS_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${OMBRELIS_WINDOWS_PREFIX})
set(CMAKE_PREFIX_PATH ${OMBRELIS_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the Windows libraries, never the build machine's.
if(OMBRELIS_WINDOWS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${OMBRELIS_WINDOWS_PREFIX}/lib/pkgconfig:${OMBRELIS_WINDOWS_PREFIX}/share/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()

# Tests and tools built here run under Wine, with the libraries of the prefix on their search path.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh)

# Debian ships zlib for mingw as a static library and a DLL that lies outside our prefix; the
# static one is linked, as libzip and qpdf link it, so no zlib1.dll is needed beside the program.
set(ZLIB_USE_STATIC_LIBS ON)
