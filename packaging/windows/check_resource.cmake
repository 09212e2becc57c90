# Compiles the Windows resource script and checks that the version strings made it in.
# Run with -DWINDRES=... -DSOURCE_DIR=... -DOUTPUT=...
execute_process(
  COMMAND ${WINDRES} -I ${SOURCE_DIR}/art -I ${SOURCE_DIR}/packaging/windows
          ${SOURCE_DIR}/packaging/windows/ombrelis.rc -O coff -o ${OUTPUT}
  RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "windres failed: ${errors}")
endif()
file(READ ${OUTPUT} content HEX)
# Version strings are stored as UTF-16LE.
foreach(text "Verdanel" "alpha-0.1.20" "Ombrelis.exe")
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" wide "${hex}")
  string(FIND "${content}" "${wide}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the compiled resource lacks \"${text}\"")
  endif()
endforeach()
