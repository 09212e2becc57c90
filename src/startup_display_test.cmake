cmake_minimum_required(VERSION 3.25)
# Starts the program (PROGRAM) where no window can open: it must end at once with one plain line
# that says what is missing, never with the toolkit's abort, and create nothing (WORK holds its
# application-data folder).
if(EXISTS /tmp/.X11-unix/X97)
  message(STATUS "a display :97 exists here; nothing to check")
  return()
endif()
set(cases
  "DISPLAY=:97|no X display answers at DISPLAY=:97"
  "WAYLAND_DISPLAY=ombrelis-none|WAYLAND_DISPLAY"
  "DISPLAY=:97 WAYLAND_DISPLAY=ombrelis-none|DISPLAY=:97. .*WAYLAND_DISPLAY"
  "|neither DISPLAY nor WAYLAND_DISPLAY is set")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 variables)
  list(GET parts 1 expected)
  separate_arguments(variables)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=QT_QPA_PLATFORM --unset=DISPLAY --unset=WAYLAND_DISPLAY
            LOCALAPPDATA=${WORK} XDG_DATA_HOME=${WORK} ${variables} ${PROGRAM}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
  string(REGEX MATCHALL "\n" lines "${err}")
  list(LENGTH lines count)
  if(NOT status EQUAL 1 OR NOT count EQUAL 1 OR NOT err MATCHES "^Ombrelis cannot open its window: .*${expected}")
    message(SEND_ERROR "with '${variables}': status ${status}, errors '${err}'")
  endif()
  file(GLOB left RELATIVE ${WORK} ${WORK}/*)
  if(left)
    message(SEND_ERROR "with '${variables}': created ${left}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
