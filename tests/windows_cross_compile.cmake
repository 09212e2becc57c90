# Compiles the Windows-only sources (and the portable sources of the platform layer that they
# build on) with the mingw-w64 cross compiler, so Windows code that no longer compiles fails here.
# Run as: cmake -DSOURCE_DIR=<repo> -DOUT_DIR=<folder> -P windows_cross_compile.cmake
find_program(MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT MINGW_CXX)
  message(FATAL_ERROR "x86_64-w64-mingw32-g++-posix not found (scripts/install-deps.sh installs it)")
endif()
file(GLOB_RECURSE WIN32_SOURCES ${SOURCE_DIR}/src/core/*_win32.cpp ${SOURCE_DIR}/src/ui/*_win32.cpp)
file(GLOB PLATFORM_SOURCES ${SOURCE_DIR}/src/core/windows/*.cpp)
list(FILTER PLATFORM_SOURCES EXCLUDE REGEX ".*_(linux|win32)\\.cpp$")
set(SOURCES ${WIN32_SOURCES} ${PLATFORM_SOURCES} ${SOURCE_DIR}/src/core/sessions.cpp)
list(REMOVE_DUPLICATES SOURCES)
file(MAKE_DIRECTORY ${OUT_DIR})
set(FAILED "")
foreach(source ${SOURCES})
  file(RELATIVE_PATH name ${SOURCE_DIR} ${source})
  string(REPLACE "/" "_" object ${name})
  execute_process(
    COMMAND ${MINGW_CXX} -std=c++20 -Wall -Wextra -DUNICODE -D_UNICODE -I${SOURCE_DIR}/src
            -c ${source} -o ${OUT_DIR}/${object}.o
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message("${name}:\n${output}")
    list(APPEND FAILED ${name})
  elseif(output)
    message("${name}:\n${output}")
  endif()
endforeach()
list(LENGTH SOURCES count)
if(FAILED)
  message(FATAL_ERROR "Windows sources that do not compile: ${FAILED}")
endif()
message("${count} sources compiled for Windows")
