# zelk_add_fuzzer(NAME name SOURCES ... LIBS ...)
# A libFuzzer target whose seed corpus is the folder `corpus/<name>` beside its sources. Every
# target joins `zelk_fuzzers` and a line of `fuzzers.txt` in the build folder (name, program,
# corpus), which scripts/fuzz reads.
function(zelk_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fuzz target ${F_NAME} has no seed corpus ${corpus}")
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(zelk_fuzzers ${F_NAME})
  set_property(GLOBAL APPEND PROPERTY ZELK_FUZZERS "${F_NAME}\t$<TARGET_FILE:${F_NAME}>\t${corpus}")
endfunction()

# Called once every fuzz folder is in.
function(zelk_write_fuzzer_list)
  get_property(lines GLOBAL PROPERTY ZELK_FUZZERS)
  list(JOIN lines "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${text}\n")
endfunction()
