# What `cmake --install` puts for programs that build against the Zk API outside this tree: the
# shared Zelkapi32, the static zelkapi, the public headers, a CMake package (Zelkapi32::Zelkapi32
# and Zelkapi32::zelkapi) and the pkg-config files zelkapi32.pc and zelkapi.pc. Both libraries
# find the command files the same install put in the program folder.
include(CMakePackageConfigHelpers)

set(ZELKAPI_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/zelk)
set(ZELKAPI_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zelkapi32)
set(ZELKAPI_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The static libraries of this project that `target` links, directly or not.
function(zelk_linked_archives target out)
  set(found "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(links ${current} INTERFACE_LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(link IN LISTS links)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
      if(NOT TARGET "${link}" OR link IN_LIST found)
        continue()
      endif()
      get_target_property(imported ${link} IMPORTED)
      if(imported)
        continue()
      endif()
      list(APPEND found ${link})
      list(APPEND pending ${link})
    endforeach()
  endwhile()
  set(archives "")
  foreach(link IN LISTS found)
    get_target_property(type ${link} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      list(APPEND archives ${link})
    endif()
  endforeach()
  set(${out} ${archives} PARENT_SCOPE)
endfunction()

# The installed static library is one object: the Zk API, its boot code and every member of the
# project's archives they need, joined by a relocatable link. A program that links it gets the
# boot code with the first Zk function it calls and needs only the outside libraries below.
zelk_linked_archives(zelkapi _zelkapi_archives)
list(REMOVE_ITEM _zelkapi_archives zelkapi)
set(_joined_inputs $<TARGET_OBJECTS:zelkapi_objects>)
if(TARGET zelk_boot)
  list(APPEND _joined_inputs $<TARGET_OBJECTS:zelk_boot>)
endif()
foreach(_archive IN LISTS _zelkapi_archives)
  list(APPEND _joined_archive_files $<TARGET_FILE:${_archive}>)
endforeach()
set(_joined ${CMAKE_CURRENT_BINARY_DIR}/zelkapi-joined.o)
add_custom_command(
  OUTPUT ${_joined}
  COMMAND ${CMAKE_LINKER} -r -o ${_joined} ${_joined_inputs} --start-group ${_joined_archive_files} --end-group
  DEPENDS ${_joined_inputs} ${_zelkapi_archives}
  COMMAND_EXPAND_LISTS VERBATIM
  COMMENT "Joining the Zk API and what it runs on into one object")
set_source_files_properties(${_joined} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)

add_library(zelkapi_package STATIC ${_joined})
# The outside libraries (as zelkapi.pc and the package's configuration file name them too); a C
# program links the C++ runtime as well.
find_package(Threads REQUIRED)
find_package(pugixml REQUIRED)
target_link_libraries(zelkapi_package INTERFACE pugixml::pugixml Threads::Threads
  $<$<LINK_LANGUAGE:C>:stdc++> $<$<LINK_LANGUAGE:C>:m>)
target_include_directories(zelkapi_package INTERFACE $<INSTALL_INTERFACE:${ZELKAPI_INCLUDEDIR}>)
# Its own folder, since the build tree's zelkapi has the same file name; the language is named
# because CMake compiles none of its sources.
set_target_properties(zelkapi_package PROPERTIES
  OUTPUT_NAME zelkapi EXPORT_NAME zelkapi LINKER_LANGUAGE CXX
  ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/package)

install(TARGETS Zelkapi32 zelkapi_package EXPORT Zelkapi32Targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES include/zkapi.h ${PROJECT_SOURCE_DIR}/contract/zkdefs.h DESTINATION ${ZELKAPI_INCLUDEDIR})
# The installed libraries' command folder (load.cpp) is written into them at the end of the
# install, when pyzelk is there too: cmake/ZelkInstall.cmake runs command_folder.cmake.

install(EXPORT Zelkapi32Targets NAMESPACE Zelkapi32:: DESTINATION ${ZELKAPI_CMAKEDIR})
configure_package_config_file(package/Zelkapi32Config.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/Zelkapi32Config.cmake
  INSTALL_DESTINATION ${ZELKAPI_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/Zelkapi32ConfigVersion.cmake
  VERSION ${ZELKAPI_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Zelkapi32Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/Zelkapi32ConfigVersion.cmake
  DESTINATION ${ZELKAPI_CMAKEDIR})

# The pkg-config files find the prefix from their own place, so an installed tree can be moved.
file(RELATIVE_PATH ZELKAPI_PC_PREFIX /${ZELKAPI_PKGCONFIGDIR} /)
string(REGEX REPLACE "/$" "" ZELKAPI_PC_PREFIX "${ZELKAPI_PC_PREFIX}")
foreach(_pc IN ITEMS zelkapi32 zelkapi)
  configure_file(package/${_pc}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${_pc}.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${_pc}.pc DESTINATION ${ZELKAPI_PKGCONFIGDIR})
endforeach()
