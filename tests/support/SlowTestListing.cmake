# Finds the tests of a test binary as CTest does when a run starts, with the
# binary slow to list them, as a freshly linked one is on a loaded machine:
# the run must still find every test.
#   cmake -DINCLUDE_FILE=<the binary's discovery file> -DWORK_DIR=<scratch folder>
#         -DDELAY=<seconds before the binary runs> -P SlowTestListing.cmake
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/slow-start" "#!/bin/sh\nsleep ${DELAY}\nexec \"$@\"\n")
file(CHMOD "${WORK_DIR}/slow-start" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# The discovery as the build wrote it, run through the slow start and into a
# list of its own (so that the build's list is neither read nor touched).
file(READ "${INCLUDE_FILE}" discovery)
if(NOT discovery MATCHES "CTEST_FILE \\[==\\[([^\n]+)\\]==\\]")
  message(FATAL_ERROR "no test list named in ${INCLUDE_FILE}")
endif()
string(REPLACE "${CMAKE_MATCH_1}" "${WORK_DIR}/tests.cmake" discovery "${discovery}")
string(REPLACE "TEST_EXECUTOR [==[]==]" "TEST_EXECUTOR [==[${WORK_DIR}/slow-start]==]" discovery "${discovery}")
file(WRITE "${WORK_DIR}/CTestTestfile.cmake" "${discovery}")

execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" -N
                WORKING_DIRECTORY "${WORK_DIR}"
                RESULT_VARIABLE result
                OUTPUT_VARIABLE output
                ERROR_VARIABLE errors)
if(NOT result EQUAL 0 OR NOT output MATCHES "Total Tests: ([1-9][0-9]*)")
  message(FATAL_ERROR "CTest found no tests (exit ${result}):\n${output}\n${errors}")
endif()
message(STATUS "CTest found ${CMAKE_MATCH_1} tests")
