# Runs the training program through the counting copy of the core, which
# writes its counts next to the core's objects (CMakeLists.txt here).
# Variables: PROGRAM, TRAINING, RESOURCES, PROFILE (the core's objects'
# folder), STAMP (touched when done).
file(GLOB stale ${PROFILE}/*.gcda)
if(stale)
  file(REMOVE ${stale})
endif()

file(STRINGS ${TRAINING} expected LIMIT_COUNT 1 REGEX "^; expect ")
# file(STRINGS) keeps the line's semicolon escaped, as in a list.
string(REGEX REPLACE "^\\\\?; expect " "" expected "${expected}")
foreach(library "-n" "-l;${RESOURCES}")
  execute_process(COMMAND ${PROGRAM} ${library} ${TRAINING}
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  string(STRIP "${output}" output)
  string(REGEX REPLACE ".*\n" "" last "${output}")
  if(NOT status EQUAL 0 OR NOT last STREQUAL expected)
    message(FATAL_ERROR "training run (${library}) printed \"${last}\", not \"${expected}\" (status ${status})\n${errors}")
  endif()
endforeach()

file(GLOB counts ${PROFILE}/*.gcda)
if(NOT counts)
  message(FATAL_ERROR "the training run left no counts in ${PROFILE}")
endif()
file(TOUCH ${STAMP})
