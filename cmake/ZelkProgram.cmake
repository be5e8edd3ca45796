# The program folder, build/<preset>/bin: everything a user runs, laid out as the programs
# expect to find it beside them: the programs, the plug-ins (*.zkt), the command files in
# Zelk/ and the help pages. Tests stay in their own folders.
set(ZELK_PROGRAM_DIR ${CMAKE_BINARY_DIR}/bin)

# zelk_program(target): builds the program into the program folder.
function(zelk_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZELK_PROGRAM_DIR})
endfunction()

# zelk_add_plugin(NAME target SOURCES ... [LIBS ...] [OUTPUT_NAME name] [DIRECTORY folder])
# A plug-in: the loadable module <OUTPUT_NAME>.zkt (default: the target's name) in the program
# folder (or DIRECTORY). It exports the contract's functions (plugins/contract.h) and nothing
# else: its own code is hidden, and so is all it takes from static libraries.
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
