# Run by `cmake --install`: writes a program's desktop entry with the start script of the prefix
# installed into as its Exec, quoted as desktop entries quote a program's path.
#   ZELK_DESKTOP_ENTRY        the entry, with @ZELK_DESKTOP_EXEC@ where the command goes
#   ZELK_DESKTOP_PROGRAM      the start script below the prefix
#   ZELK_DESKTOP_DESTINATION  the entry's place below the prefix
get_filename_component(_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(_program "${_prefix}/${ZELK_DESKTOP_PROGRAM}")
# Inside the quotes a backslash, double quote, backquote and dollar sign are escaped with a
# backslash; then the entry's own string escapes double each backslash, and "%" is "%%".
string(REGEX REPLACE "([\\\\\"`$])" "\\\\\\1" _program "${_program}")
string(REPLACE "\\" "\\\\" _program "${_program}")
string(REPLACE "%" "%%" _program "${_program}")
set(ZELK_DESKTOP_EXEC "\"${_program}\"")
set(_destination "$ENV{DESTDIR}${_prefix}/${ZELK_DESKTOP_DESTINATION}")
message(STATUS "Installing: ${_destination}")
configure_file("${ZELK_DESKTOP_ENTRY}" "${_destination}" @ONLY)
