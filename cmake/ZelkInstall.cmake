# What `cmake --install` puts for a user besides the library's package (library/package): the
# program folder <prefix>/lib/zelk as the build lays it out (the programs, the plug-ins, the help
# pages; the command files come from commands/), a start script for each program on <prefix>/bin,
# and for each window program a desktop entry and its icon in the hicolor theme.
set(ZELK_INSTALL_DESKTOPDIR ${CMAKE_INSTALL_DATADIR}/applications)
set(ZELK_INSTALL_ICONDIR ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
# The sizes of an icon's pictures; a renderer of SVG files draws them, else the scalable one stays alone.
set(ZELK_ICON_SIZES 16 22 24 32 48 64 128 256)
find_program(ZELK_RSVG_CONVERT rsvg-convert)

# The programs and plug-ins find the shared library from the program folder.
file(RELATIVE_PATH _program_to_lib /${ZELK_INSTALL_PROGRAMDIR} /${CMAKE_INSTALL_LIBDIR})
file(RELATIVE_PATH _bin_to_program /${CMAKE_INSTALL_BINDIR} /${ZELK_INSTALL_PROGRAMDIR})

# zelk_install_icon(name svg): the icon `name` in the hicolor theme, scalable and drawn at each size.
function(zelk_install_icon name svg)
  install(FILES ${svg} DESTINATION ${ZELK_INSTALL_ICONDIR}/scalable/apps RENAME ${name}.svg)
  if(NOT ZELK_RSVG_CONVERT)
    return()
  endif()
  set(pictures)
  foreach(size IN LISTS ZELK_ICON_SIZES)
    set(picture ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${name}.png)
    add_custom_command(OUTPUT ${picture}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${ZELK_RSVG_CONVERT} -w ${size} -h ${size} -o ${picture} ${svg}
      DEPENDS ${svg} VERBATIM)
    install(FILES ${picture} DESTINATION ${ZELK_INSTALL_ICONDIR}/${size}x${size}/apps)
    list(APPEND pictures ${picture})
  endforeach()
  add_custom_target(${name}_icons ALL DEPENDS ${pictures})
endfunction()

# zelk_install_program(target [HELP folder] [DESKTOP NAME n GENERIC g COMMENT c CATEGORIES "c ..." ICON svg])
# The program into the program folder with its help pages, its start script on bin/, and for a
# window program (DESKTOP) its desktop entry, whose Exec names the start script of the prefix the
# install goes to. A missing ICON file leaves the entry's icon to the theme's fallback.
function(zelk_install_program target)
  cmake_parse_arguments(P "DESKTOP" "HELP;NAME;GENERIC;COMMENT;CATEGORIES;ICON" "" ${ARGN})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${_program_to_lib}")
  install(TARGETS ${target} RUNTIME DESTINATION ${ZELK_INSTALL_PROGRAMDIR})
  if(P_HELP)
    install(DIRECTORY ${P_HELP}/ DESTINATION ${ZELK_INSTALL_PROGRAMDIR})
  endif()

  set(ZELK_START_PROGRAM ${target})
  set(ZELK_START_FOLDER ${_bin_to_program})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/start.sh.in ${CMAKE_BINARY_DIR}/start/${target} @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/start/${target} DESTINATION ${CMAKE_INSTALL_BINDIR})

  if(NOT P_DESKTOP)
    return()
  endif()
  set(ZELK_DESKTOP_NAME ${P_NAME})
  set(ZELK_DESKTOP_GENERIC ${P_GENERIC})
  set(ZELK_DESKTOP_COMMENT ${P_COMMENT})
  string(REPLACE " " ";" ZELK_DESKTOP_CATEGORIES "${P_CATEGORIES};")
  set(ZELK_DESKTOP_ICON ${target})
  # The Exec line is written at install time, when the prefix is known.
  set(ZELK_DESKTOP_EXEC @ZELK_DESKTOP_EXEC@)
  set(entry ${CMAKE_BINARY_DIR}/desktop/${target}.desktop.in)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/program.desktop.in ${entry} @ONLY)
  install(CODE "
    set(ZELK_DESKTOP_ENTRY \"${entry}\")
    set(ZELK_DESKTOP_PROGRAM \"${CMAKE_INSTALL_BINDIR}/${target}\")
    set(ZELK_DESKTOP_DESTINATION \"${ZELK_INSTALL_DESKTOPDIR}/${target}.desktop\")
    include(\"${PROJECT_SOURCE_DIR}/cmake/install_desktop_entry.cmake\")")
  # Looked for again at every build, so an icon added later joins the install.
  file(GLOB icon CONFIGURE_DEPENDS ${P_ICON})
  if(icon)
    zelk_install_icon(${target} ${icon})
  endif()
endfunction()

# zelk_install_suite(): the install of every program and plug-in the build has, then the command
# folder written into what carries the Zk API; called once every component is there.
function(zelk_install_suite)
  if(TARGET ZelkProbe32)
    zelk_install_program(ZelkProbe32 HELP ${PROJECT_SOURCE_DIR}/probe/help DESKTOP
      NAME ZelkProbe32 GENERIC "Zelk Device Test"
      COMMENT "Test and verify Zelk data-acquisition devices"
      CATEGORIES "Development Electronics"
      ICON ${PROJECT_SOURCE_DIR}/probe/icons/ZelkProbe32.svg)
    # The plug-in host's examiner, beside the program that runs it.
    install(TARGETS ZelkPluginExaminer RUNTIME DESTINATION ${ZELK_INSTALL_PROGRAMDIR})
  endif()
  if(TARGET Parlix32)
    zelk_install_program(Parlix32 HELP ${PROJECT_SOURCE_DIR}/parlix/help DESKTOP
      NAME Parlix32 GENERIC "Zelk Device Terminal"
      COMMENT "Send commands to a Zelk device and show its memory as graphs and numbers"
      CATEGORIES "Development Electronics"
      ICON ${PROJECT_SOURCE_DIR}/parlix/icons/Parlix32.svg)
  endif()
  foreach(_plugin IN ITEMS outvolt_plugin pulsix_plugin)
    if(TARGET ${_plugin})
      set_target_properties(${_plugin} PROPERTIES INSTALL_RPATH "$ORIGIN/${_program_to_lib}")
      install(TARGETS ${_plugin} LIBRARY DESTINATION ${ZELK_INSTALL_PROGRAMDIR})
    endif()
  endforeach()

  # Last: the installed files that carry the Zk API get the prefix's command folder written into
  # them (library/package/command_folder.cmake).
  if(TARGET Zelkapi32 AND TARGET zelkapi_package)
    set(_carriers ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:Zelkapi32> ${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:zelkapi_package>)
    if(TARGET pyzelk)
      list(APPEND _carriers ${ZELK_INSTALL_PYTHONDIR}/$<TARGET_FILE_NAME:pyzelk>)
    endif()
    install(CODE "
      set(ZELK_OBJCOPY \"${CMAKE_OBJCOPY}\")
      set(ZELK_COMMAND_FOLDER \"${ZELK_INSTALL_PROGRAMDIR}/Zelk\")
      set(ZELK_LIBRARIES \"${_carriers}\")
      include(\"${PROJECT_SOURCE_DIR}/library/package/command_folder.cmake\")")
  endif()
endfunction()
