# Runs PROGRAM on the machine MACHINE with its own device state in STATE and compares its exit
# status and standard error with EXPECTED: a line "== status", the status, a line "== errors",
# the error output. What it prints on standard output is the device's identity and replies.
file(REMOVE_RECURSE ${STATE})
set(ENV{ZELK_MACHINE} ${MACHINE})
set(ENV{ZELK_STATE_DIR} ${STATE})
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
set(got "== status\n${status}\n== errors\n${errors}")
file(READ ${EXPECTED} expected)
if(NOT got STREQUAL expected)
  message(FATAL_ERROR "zelk-hello gave:\n${got}\nexpected:\n${expected}\nits output:\n${output}")
endif()
