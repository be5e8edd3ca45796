# zelk_test_code(target): marks a test executable. Its own code (fixtures, assertions) is compiled
# unoptimised, which costs the tests little time and the build about half its compiling; the code
# under test keeps the build's level.
function(zelk_test_code target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# zelk_add_test(NAME name SOURCES ... LIBS ... [TIMEOUT seconds] [SANITIZED_TIMEOUT seconds])
# A GoogleTest executable whose cases are registered with CTest one by one, each given 120 s, or
# TIMEOUT where a case does that much work that a busy machine (two suites at once on two
# cores) takes longer, or SANITIZED_TIMEOUT in a sanitizer build where its cases are known to
# run that long.
function(zelk_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;SANITIZED_TIMEOUT" "SOURCES;LIBS" ${ARGN})
  set(timeout 120)
  if(T_TIMEOUT)
    set(timeout ${T_TIMEOUT})
  endif()
  if(ZELK_SANITIZE AND T_SANITIZED_TIMEOUT)
    set(timeout ${T_SANITIZED_TIMEOUT})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  zelk_test_code(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${timeout})
endfunction()
