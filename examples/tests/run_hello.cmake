# Runs PROGRAM on the machine MACHINE with device state in a new temporary folder of its own
# (so that runs side by side never share it) and compares its exit status and standard error
# with EXPECTED: a line "== status", the status, a line "== errors", the error output. What it
# prints on standard output is the device's identity and replies.
execute_process(COMMAND mktemp -d -t zelk-hello-XXXXXX OUTPUT_VARIABLE state OUTPUT_STRIP_TRAILING_WHITESPACE
  RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "no temporary state folder: ${made}")
endif()
set(ENV{ZELK_MACHINE} ${MACHINE})
set(ENV{ZELK_STATE_DIR} ${state})
execute_process(COMMAND ${PROGRAM} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${state})
set(got "== status\n${status}\n== errors\n${errors}")
file(READ ${EXPECTED} expected)
if(NOT got STREQUAL expected)
  message(FATAL_ERROR "zelk-hello gave:\n${got}\nexpected:\n${expected}\nits output:\n${output}")
endif()
