# Run by `cmake --install` after the libraries are in place: writes the prefix's command folder
# into each installed library's section zelk_installed_commands (library/load.cpp), whose size
# is fixed: the folder, then zero bytes up to the section's size.
#   ZELK_OBJCOPY, ZELK_COMMAND_FOLDER (below the prefix), ZELK_LIBRARIES (below the prefix)
set(_section_size 4096)
get_filename_component(_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(_folder "${_prefix}/${ZELK_COMMAND_FOLDER}")
string(LENGTH "${_folder}" _length)
if(NOT _length LESS _section_size)
  message(FATAL_ERROR "The command folder ${_folder} is longer than the libraries can keep (${_section_size} bytes)")
endif()
foreach(_library IN LISTS ZELK_LIBRARIES)
  set(_file "$ENV{DESTDIR}${_prefix}/${_library}")
  # The section's new bytes, beside the library, so that installs to other prefixes never share it.
  set(_section "${_file}.commands")
  file(WRITE "${_section}" "${_folder}")
  execute_process(COMMAND truncate -s ${_section_size} "${_section}" RESULT_VARIABLE _failed)
  if(NOT _failed)
    message(STATUS "Command folder ${_folder}: ${_file}")
    execute_process(COMMAND "${ZELK_OBJCOPY}" --update-section "zelk_installed_commands=${_section}" "${_file}"
      RESULT_VARIABLE _failed ERROR_VARIABLE _errors)
  endif()
  file(REMOVE "${_section}")
  if(_failed)
    message(FATAL_ERROR "Could not write the command folder into ${_file}: ${_errors}")
  endif()
endforeach()
