# SPDX-License-Identifier: MIT
# Read by CTest with the tests of this folder. Registers every test function
# of tst_jobs, and every row of a data-driven one, as the test
# "tst_jobs:FUNCTION" or "tst_jobs:FUNCTION:ROW", taken from the binary's own
# list (-datatags). When the binary is missing or cannot list its cases, it
# is registered whole as "tst_jobs:all", which then fails or runs every case:
# no case is ever left out unseen.
function(register_whole)
  add_test("tst_jobs:all" "${TST_JOBS}")
  set_tests_properties("tst_jobs:all" PROPERTIES ENVIRONMENT "${TST_JOBS_ENV}" TIMEOUT ${TST_JOBS_TIMEOUT})
endfunction()

if(NOT EXISTS "${TST_JOBS}")
  register_whole()
  return()
endif()
execute_process(
  COMMAND "${TST_JOBS_CMAKE}" -E env QT_QPA_PLATFORM=offscreen "${TST_JOBS}" -datatags
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status
  ERROR_VARIABLE listing_errors
  TIMEOUT 60)
if(NOT status EQUAL 0)
  register_whole()
  return()
endif()

# Lines are "CLASS FUNCTION" or "CLASS FUNCTION ROW"; a row may hold blanks.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(cases "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[^ ]+ ([^ ]+)( (.*))?$")
    set(function "${CMAKE_MATCH_1}")
    set(row "${CMAKE_MATCH_3}")
    if(row STREQUAL "")
      set(name "tst_jobs:${function}")
      set(selector "${function}")
    else()
      set(name "tst_jobs:${function}:${row}")
      set(selector "${function}:${row}")
    endif()
    add_test("${name}" "${TST_JOBS}" "${selector}")
    set_tests_properties("${name}" PROPERTIES ENVIRONMENT "${TST_JOBS_ENV}" TIMEOUT ${TST_JOBS_TIMEOUT})
    list(APPEND cases "${name}")
  endif()
endforeach()
if(NOT cases)
  register_whole()
endif()
