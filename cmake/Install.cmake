# Installation. The program runs from its data directory, where it finds register_map.xml; a small
# launcher changes there first. The package's documentation and CPack come last (Package.cmake).
# On Windows everything lies in one folder, as Windows programs do: the programs, their DLLs and
# plugins, register_map.xml; the Start menu entry starts the program there.
include(GNUInstallDirs)
if(WIN32)
  set(YW3108_DATA_REL .)
  install(TARGETS YW3108 RUNTIME DESTINATION .)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/register_map.xml DESTINATION .)
  include(cmake/WindowsRuntime.cmake)
  return()
endif()
set(YW3108_DATA_REL ${CMAKE_INSTALL_DATADIR}/yw3108)
set(YW3108_PROGRAM_REL ${CMAKE_INSTALL_LIBEXECDIR}/yw3108/YW3108)
configure_file(${CMAKE_SOURCE_DIR}/packaging/yw3108.in ${CMAKE_BINARY_DIR}/yw3108 @ONLY)

install(TARGETS YW3108 RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/yw3108)
install(PROGRAMS ${CMAKE_BINARY_DIR}/yw3108 DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/register_map.xml DESTINATION ${YW3108_DATA_REL})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/yw3108.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/art/kovWindowIcon.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME yw3108.svg)
install(FILES ${CMAKE_SOURCE_DIR}/resources/art/kovWindowIcon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps RENAME yw3108.png)

# udev reads rules only from its own directories, and Debian 12 keeps those of packages in
# /lib/udev/rules.d. The prefix is known only at install time (cpack and --prefix set it), so the
# choice is made then; an install under another prefix keeps the rule beside its own files.
install(CODE "
  set(yw3108_rules_dir \"\${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(yw3108_rules_dir /lib/udev/rules.d)
  endif()
  file(INSTALL DESTINATION \"\${yw3108_rules_dir}\" TYPE FILE
       FILES \"${CMAKE_SOURCE_DIR}/packaging/70-yw3108.rules\")")

# The storm watch as a systemd user service. ExecStart needs the absolute path of the tool, which
# is known only at install time, like the rule's directory above.
# The board service's units too: its socket, and the service that the socket starts.
install(CODE "
  foreach(yw3108_unit_name yw3108-watch.service yw3108d.service)
    file(READ \"${CMAKE_SOURCE_DIR}/packaging/\${yw3108_unit_name}.in\" yw3108_unit)
    string(REPLACE \"@YW3108_BINDIR@\" \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\" yw3108_unit \"\${yw3108_unit}\")
    file(WRITE \"${CMAKE_BINARY_DIR}/packaging/unit/\${yw3108_unit_name}\" \"\${yw3108_unit}\")
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
         FILES \"${CMAKE_BINARY_DIR}/packaging/unit/\${yw3108_unit_name}\")
  endforeach()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
       FILES \"${CMAKE_SOURCE_DIR}/packaging/yw3108d.socket\")")
