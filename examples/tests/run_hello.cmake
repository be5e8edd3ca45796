# Runs PROGRAM on the machine MACHINE (none: the built-in one) with its own device state in STATE
# and compares what it did with EXPECTED: a line "== status" and the exit status, a line
# "== output" and one regular expression for each line printed, a line "== errors" and the error
# output as it stands.
file(REMOVE_RECURSE ${STATE})
if(MACHINE)
  set(ENV{ZELK_MACHINE} ${MACHINE})
else()
  unset(ENV{ZELK_MACHINE})
endif()
set(ENV{ZELK_STATE_DIR} ${STATE})
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(READ ${EXPECTED} expected)
string(REGEX MATCH "^== status\n([^\n]*)\n== output\n(.*)== errors\n(.*)$" parts "${expected}")
if(NOT parts)
  message(FATAL_ERROR "${EXPECTED} does not hold the status, the output and the errors")
endif()
set(want_status ${CMAKE_MATCH_1})
set(want_output "^${CMAKE_MATCH_2}$")
set(want_errors "${CMAKE_MATCH_3}")
if(NOT status STREQUAL want_status OR NOT errors STREQUAL want_errors OR NOT output MATCHES "${want_output}")
  message(FATAL_ERROR "zelk-hello gave:\n== status\n${status}\n== output\n${output}== errors\n${errors}\n"
                      "expected:\n${expected}")
endif()
