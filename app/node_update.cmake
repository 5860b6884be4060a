# The desktop wallet's local-node manager and signed updater, as a library of their own that the
# wallet program links.
set(ZPHR_UPDATE_ENDPOINT "https://updates.zephyrium.org/nimbo/latest.json" CACHE STRING
    "Built-in update source of the desktop wallet")
set(ZPHR_UPDATE_PUBKEY "" CACHE STRING
    "Base64 of the minisign public-key file that signs the desktop wallet's releases")

# Test builds without a release key get a throw-away pair (no password) made by minisign; its
# secret half stays in the build tree for the tests to sign with.
set(ZPHR_UPDATE_TEST_KEY_DIR ${CMAKE_BINARY_DIR}/update-test-key CACHE INTERNAL "")
if(ZPHR_UPDATE_PUBKEY STREQUAL "" AND ZPHR_TESTS)
  find_program(ZPHR_MINISIGN minisign REQUIRED)
  if(NOT EXISTS ${ZPHR_UPDATE_TEST_KEY_DIR}/test.pub)
    file(MAKE_DIRECTORY ${ZPHR_UPDATE_TEST_KEY_DIR})
    execute_process(COMMAND ${ZPHR_MINISIGN} -G -W -p ${ZPHR_UPDATE_TEST_KEY_DIR}/test.pub
                            -s ${ZPHR_UPDATE_TEST_KEY_DIR}/test.key
                    RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "minisign could not make the test update key")
    endif()
  endif()
  execute_process(COMMAND base64 -w0 ${ZPHR_UPDATE_TEST_KEY_DIR}/test.pub OUTPUT_VARIABLE _key
                  RESULT_VARIABLE _rc)
  set(ZPHR_UPDATE_BUILD_KEY "${_key}")
else()
  set(ZPHR_UPDATE_BUILD_KEY "${ZPHR_UPDATE_PUBKEY}")
endif()

# The key must be base64 of a minisign public-key file: a comment line, then "Ed", an 8-byte key
# id and a 32-byte key in base64 (56 characters beginning "RW").
set(_key_file ${CMAKE_BINARY_DIR}/update-key-check.b64)
file(WRITE ${_key_file} "${ZPHR_UPDATE_BUILD_KEY}")
execute_process(COMMAND base64 -d ${_key_file} OUTPUT_VARIABLE _decoded RESULT_VARIABLE _rc ERROR_QUIET)
if(NOT _rc EQUAL 0 OR NOT _decoded MATCHES "^untrusted comment: [^\n]*\nRW[A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/][A-Za-z0-9+/]")
  message(FATAL_ERROR "ZPHR_UPDATE_PUBKEY must be base64 of a minisign public-key file")
endif()
string(REGEX REPLACE "^untrusted comment: [^\n]*\n([^\n]*).*$" "\\1" _key_line "${_decoded}")
if(NOT _key_line MATCHES "^RW[A-Za-z0-9+/]+$")
  message(FATAL_ERROR "ZPHR_UPDATE_PUBKEY must be base64 of a minisign public-key file")
endif()
string(LENGTH "${_key_line}" _key_len)
if(NOT _key_len EQUAL 56)
  message(FATAL_ERROR "ZPHR_UPDATE_PUBKEY must be base64 of a minisign public-key file")
endif()

set(ZPHR_UPDATE_PUBKEY_SAVED "${ZPHR_UPDATE_PUBKEY}")
set(ZPHR_UPDATE_PUBKEY "${ZPHR_UPDATE_BUILD_KEY}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/update_key.hpp.in ${CMAKE_BINARY_DIR}/generated/app/update_key.hpp @ONLY)
set(ZPHR_UPDATE_PUBKEY "${ZPHR_UPDATE_PUBKEY_SAVED}")

add_library(nimbo_node_update STATIC
  ${CMAKE_CURRENT_LIST_DIR}/node_task.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp
  ${CMAKE_CURRENT_LIST_DIR}/updater.cpp)
zphr_batches(nimbo_node_update ZPHR_UNITY_LIBRARIES)
target_include_directories(nimbo_node_update PUBLIC ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(nimbo_node_update PUBLIC nimbo_engine platform CURL::libcurl PkgConfig::SODIUM)
