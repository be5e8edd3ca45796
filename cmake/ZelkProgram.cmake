# The program folder, build/<preset>/bin: everything a user runs, laid out as the programs
# expect to find it beside them: the programs, the plug-ins (*.zkt), the command files in
# Zelk/ and the help pages. Tests stay in their own folders.
set(ZELK_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)

# zelk_shared_stack(target): `target` links the stack the Zk API runs on (the platform services,
# the kernel stand-in, the machine) in its shared form, as the programs and plug-ins do; the
# libraries they are built from link it through zelk_platform (platform/win32), which gives the
# static libraries to every other target. So a process holds either form, never both.
function(zelk_shared_stack target)
  set_target_properties(${target} PROPERTIES ZELK_SHARED_STACK ON)
  set_property(GLOBAL APPEND PROPERTY ZELK_SHARED_STACK_TARGETS ${target})
endfunction()

# zelk_check_one_stack(): the test that no program or plug-in of the program folder, and no
# other target on the shared stack (tests that load plug-ins), defines a symbol of the stack.
# Called once every component is there.
function(zelk_check_one_stack)
  get_property(targets GLOBAL PROPERTY ZELK_SHARED_STACK_TARGETS)
  set(files "")
  foreach(target IN LISTS targets)
    string(APPEND files "$<TARGET_FILE:${target}>\n")
  endforeach()
  set(list ${CMAKE_BINARY_DIR}/shared_stack_binaries.txt)
  file(GENERATE OUTPUT ${list} CONTENT "${files}")
  add_test(NAME one_stack_per_process
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${ZELK_PROGRAM_DIR} -DLIST=${list} -DNM=${CMAKE_NM}
      -P ${PROJECT_SOURCE_DIR}/cmake/check_one_stack.cmake)
endfunction()

# zelk_shared_library(NAME target VERSION version PARTS library... [LIBS library...])
# A shared library of that stack made of the objects of its PARTS (the static and object
# libraries the tests link), with the outside libraries or other shared libraries they need
# (LIBS), and nothing else: an undefined symbol fails its link. Versioned and installed as
# Zelkapi32 is, beside it, finding its siblings there.
function(zelk_shared_library)
  cmake_parse_arguments(L "" "NAME;VERSION" "PARTS;LIBS" ${ARGN})
  set(objects)
  foreach(part IN LISTS L_PARTS)
    list(APPEND objects $<TARGET_OBJECTS:${part}>)
    # The stack's thread-locals (the kernel's level and lock counts, read on every request) are
    # reached without a call: the library loads with its process, or with pyzelk into the room
    # the loader keeps for that.
    target_compile_options(${part} PRIVATE -ftls-model=initial-exec)
  endforeach()
  add_library(${L_NAME} SHARED ${objects})
  target_link_libraries(${L_NAME} PRIVATE ${L_LIBS})
  if(NOT ZELK_FUZZ)
    target_link_options(${L_NAME} PRIVATE LINKER:--no-undefined)
  endif()
  string(REGEX MATCH "^[0-9]+" major ${L_VERSION})
  set_target_properties(${L_NAME} PROPERTIES VERSION ${L_VERSION} SOVERSION ${major} INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${L_NAME} EXPORT Zelkapi32Targets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()

# zelk_program(target): builds the program into the program folder, on the shared stack.
function(zelk_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZELK_PROGRAM_DIR})
  zelk_shared_stack(${target})
endfunction()

# zelk_add_plugin(NAME target SOURCES ... [LIBS ...] [OUTPUT_NAME name] [DIRECTORY folder])
# A plug-in: the loadable module <OUTPUT_NAME>.zkt (default: the target's name) in the program
# folder (or DIRECTORY). It exports the contract's functions (plugins/contract.h) and nothing
# else: its own code is hidden, and so is all it takes from static libraries. It runs on the
# host's shared stack, whose symbols it imports.
function(zelk_add_plugin)
  cmake_parse_arguments(P "" "NAME;OUTPUT_NAME;DIRECTORY" "SOURCES;LIBS" ${ARGN})
  if(NOT P_OUTPUT_NAME)
    set(P_OUTPUT_NAME ${P_NAME})
  endif()
  if(NOT P_DIRECTORY)
    set(P_DIRECTORY ${ZELK_PROGRAM_DIR})
  endif()
  add_library(${P_NAME} MODULE ${P_SOURCES})
  target_link_libraries(${P_NAME} PRIVATE ${P_LIBS})
  target_link_options(${P_NAME} PRIVATE -Wl,--exclude-libs,ALL)
  set_target_properties(${P_NAME} PROPERTIES
    PREFIX "" SUFFIX ".zkt" OUTPUT_NAME ${P_OUTPUT_NAME}
    LIBRARY_OUTPUT_DIRECTORY ${P_DIRECTORY}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  zelk_shared_stack(${P_NAME})
endfunction()

# zelk_help_pages(target folder): copies the HTML help in `folder` (its files and subfolders)
# into the program folder when `target` is built.
function(zelk_help_pages target folder)
  file(GLOB_RECURSE pages CONFIGURE_DEPENDS RELATIVE ${folder} ${folder}/*)
  set(outputs)
  foreach(page IN LISTS pages)
    add_custom_command(OUTPUT ${ZELK_PROGRAM_DIR}/${page}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${folder}/${page} ${ZELK_PROGRAM_DIR}/${page}
      DEPENDS ${folder}/${page})
    list(APPEND outputs ${ZELK_PROGRAM_DIR}/${page})
  endforeach()
  add_custom_target(${target}_help DEPENDS ${outputs})
  add_dependencies(${target} ${target}_help)
endfunction()
