# Run after a test binary is built: lists its test suites and writes one test per suite, so that a
# suite's cases share one process (a process start costs more than most cases under the sanitizers).
#   BIN: the binary; OUT: the file written; PREFIX: the test name's prefix; DIR: working directory;
#   TIMEOUT: seconds per suite; LOCK: a resource lock, or empty.
execute_process(COMMAND "${BIN}" --gtest_list_tests WORKING_DIRECTORY "${DIR}" TIMEOUT 120
  RESULT_VARIABLE rc OUTPUT_VARIABLE listing ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${BIN} --gtest_list_tests failed (${rc}):\n${listing}${err}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(body "")
foreach(line IN LISTS lines)
  # Suite lines start at the margin and end with a dot, a typed suite's parameter after it.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(name "${PREFIX}.${suite}")
    string(APPEND body "add_test([=[${name}]=] [=[${BIN}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${name}]=] PROPERTIES WORKING_DIRECTORY [=[${DIR}]=] TIMEOUT ${TIMEOUT}")
    if(LOCK)
      string(APPEND body " RESOURCE_LOCK ${LOCK}")
    endif()
    string(APPEND body ")\n")
  endif()
endforeach()
file(WRITE "${OUT}" "${body}")
