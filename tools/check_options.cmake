cmake_minimum_required(VERSION 3.25)
# Runs each tool (TOOLS, a list of executables) in an empty folder (WORK): --help must print the
# usage and succeed, an unknown option must be refused with the usage, and neither may leave a
# file behind.
foreach(tool IN LISTS TOOLS)
  get_filename_component(name ${tool} NAME)
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  execute_process(COMMAND ${tool} --help WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0 OR NOT out MATCHES "^usage: ")
    message(SEND_ERROR "${name} --help: status ${status}, output '${out}', errors '${err}'")
  endif()
  execute_process(COMMAND ${tool} --no-such-option catalogue.sqlite3 WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 2 OR NOT err MATCHES "unknown option --no-such-option\nusage: ")
    message(SEND_ERROR "${name} --no-such-option: status ${status}, output '${out}', errors '${err}'")
  endif()
  file(GLOB left RELATIVE ${WORK} ${WORK}/* ${WORK}/.*)
  if(left)
    message(SEND_ERROR "${name} left files behind: ${left}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
