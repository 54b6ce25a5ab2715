# The Debian package: its documentation (copyright, changelog, manual pages, AppStream metadata)
# and CPack. Included last, so that it sees every program target, yw3108ctl among them.
set(YW3108_HOMEPAGE "https://yellowwire-sensors.example/yw3108/")
set(YW3108_CONTACT "YW3108 support <support@yellowwire-sensors.example>")
set(YW3108_APPSTREAM_ID example.yellowwire_sensors.yw3108)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Evaluation software for the YW3108 lightning sensor demo board")
if(WIN32)
  include(cmake/WindowsPackage.cmake)
  return()
endif()
set(yw3108_generated ${CMAKE_BINARY_DIR}/packaging)
set(yw3108_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/yw3108)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE
             ${CMAKE_SOURCE_DIR}/packaging/changelog ${CMAKE_SOURCE_DIR}/packaging/description.txt)

# Debian wants documentation compressed with gzip -9n (no name, no time: reproducible).
set(yw3108_gzipped)
function(yw3108_gzip source output)
  add_custom_command(OUTPUT ${output} COMMAND gzip -9nc ${source} > ${output} DEPENDS ${source} VERBATIM)
  set(yw3108_gzipped ${yw3108_gzipped} ${output} PARENT_SCOPE)
endfunction()

# The machine-readable copyright file carries LICENSE: its copyright line and its terms (Debian
# calls the MIT license "Expat").
file(READ ${CMAKE_SOURCE_DIR}/LICENSE yw3108_license)
if(NOT yw3108_license MATCHES "Copyright \\(c\\) ([^\n]+)\n+(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE has no \"Copyright (c)\" line followed by the terms")
endif()
set(YW3108_COPYRIGHT "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" yw3108_terms "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " YW3108_LICENSE_TERMS " ${yw3108_terms}")
configure_file(${CMAKE_SOURCE_DIR}/packaging/copyright.in ${yw3108_generated}/copyright @ONLY)
install(FILES ${yw3108_generated}/copyright DESTINATION ${yw3108_doc_dir})

# The changelog's latest entry is this release: the AppStream metadata takes its version and date.
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog yw3108_latest LIMIT_COUNT 1)
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog yw3108_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT yw3108_latest MATCHES "^yw3108 \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with an entry of yw3108")
endif()
set(YW3108_RELEASE_VERSION ${CMAKE_MATCH_1})
string(REGEX REPLACE "^ -- [^>]*>  " "" yw3108_date "${yw3108_trailer}")
execute_process(COMMAND date -u -d "${yw3108_date}" +%F RESULT_VARIABLE yw3108_date_failed
                OUTPUT_VARIABLE YW3108_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(yw3108_date_failed OR yw3108_date STREQUAL "")
  message(FATAL_ERROR "packaging/changelog: the latest entry has no date in its trailer line")
endif()
# A package whose packaging lives in the project's own tree is native: its Debian changelog is
# changelog.gz.
yw3108_gzip(${CMAKE_SOURCE_DIR}/packaging/changelog ${yw3108_generated}/changelog.gz)
install(FILES ${yw3108_generated}/changelog.gz DESTINATION ${yw3108_doc_dir})

# One description for the package and the AppStream metadata (paragraphs apart by an empty line).
file(READ ${CMAKE_SOURCE_DIR}/packaging/description.txt yw3108_description)
string(STRIP "${yw3108_description}" yw3108_description)
string(REPLACE "&" "&amp;" yw3108_paragraphs "${yw3108_description}")
string(REPLACE "<" "&lt;" yw3108_paragraphs "${yw3108_paragraphs}")
string(REPLACE "\n\n" "</p>\n    <p>" yw3108_paragraphs "${yw3108_paragraphs}")
set(YW3108_METAINFO_DESCRIPTION "    <p>${yw3108_paragraphs}</p>")
configure_file(${CMAKE_SOURCE_DIR}/packaging/yw3108.metainfo.xml.in
               ${yw3108_generated}/${YW3108_APPSTREAM_ID}.metainfo.xml @ONLY)
install(FILES ${yw3108_generated}/${YW3108_APPSTREAM_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages: the program's is written by hand, the command-line tool's is made from its --help.
set(YW3108_MAN_SEE_ALSO ".BR udev (7),\n.BR udevadm (8)")
if(TARGET yw3108ctl)
  string(PREPEND YW3108_MAN_SEE_ALSO ".BR yw3108ctl (1),\n")
  string(APPEND yw3108_description "\n\nThe package also holds yw3108ctl, a command-line tool that drives the demo
board from scripts and test benches: registers by address or name, dumps and
restores, the lightning history, calibration, register programs and firmware
upgrades, on the same code as the program.")
  find_program(HELP2MAN help2man)
  if(HELP2MAN)
    # help2man makes a section of its own only of the titles it knows, or of one in asterisks:
    # it reads the help through this, which marks the exit status title so.
    set(yw3108ctl_help ${yw3108_generated}/help2man/yw3108ctl)
    file(GENERATE OUTPUT ${yw3108ctl_help}
         CONTENT "#!/bin/sh\n\"$<TARGET_FILE:yw3108ctl>\" \"$@\" | sed 's/^Exit status:$/*Exit status*/'\n"
         FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    # Leaks are the sanitizer suite's to find; in a sanitizer build this run only reads the help.
    # Each command's own help becomes a section of the page, from the command table.
    add_custom_command(OUTPUT ${yw3108_generated}/yw3108ctl.1
                       COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
                               sh ${CMAKE_SOURCE_DIR}/packaging/yw3108ctl-commands.sh $<TARGET_FILE:yw3108ctl>
                               > ${yw3108_generated}/yw3108ctl-commands.h2m
                       COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${HELP2MAN} --no-info
                               --name "command-line tool for the YW3108 lightning sensor demo board"
                               --include ${yw3108_generated}/yw3108ctl-commands.h2m
                               --include ${CMAKE_SOURCE_DIR}/packaging/yw3108ctl.h2m
                               --output ${yw3108_generated}/yw3108ctl.1 ${yw3108ctl_help}
                       DEPENDS yw3108ctl ${yw3108ctl_help} ${CMAKE_SOURCE_DIR}/packaging/yw3108ctl.h2m
                               ${CMAKE_SOURCE_DIR}/packaging/yw3108ctl-commands.sh VERBATIM)
    yw3108_gzip(${yw3108_generated}/yw3108ctl.1 ${yw3108_generated}/yw3108ctl.1.gz)
    install(FILES ${yw3108_generated}/yw3108ctl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    message(WARNING "help2man not found: yw3108ctl is built without its manual page")
  endif()
endif()
configure_file(${CMAKE_SOURCE_DIR}/packaging/yw3108.1.in ${yw3108_generated}/yw3108.1 @ONLY)
yw3108_gzip(${yw3108_generated}/yw3108.1 ${yw3108_generated}/yw3108.1.gz)
install(FILES ${yw3108_generated}/yw3108.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The board service's, by hand, and its protocol beside the package's other documentation.
if(TARGET yw3108d)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/yw3108d.1.in ${yw3108_generated}/yw3108d.1 @ONLY)
  yw3108_gzip(${yw3108_generated}/yw3108d.1 ${yw3108_generated}/yw3108d.1.gz)
  install(FILES ${yw3108_generated}/yw3108d.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  yw3108_gzip(${CMAKE_SOURCE_DIR}/docs/service-protocol.md ${yw3108_generated}/service-protocol.md.gz)
  install(FILES ${yw3108_generated}/service-protocol.md.gz DESTINATION ${yw3108_doc_dir})
endif()
add_custom_target(yw3108-package-docs ALL DEPENDS ${yw3108_gzipped})

set(CPACK_PACKAGE_NAME yw3108)
set(CPACK_PACKAGE_VERSION ${YW3108_PRODUCT_VERSION})
set(CPACK_PACKAGE_VENDOR "${YW3108_COMPANY_NAME}")
set(CPACK_PACKAGE_DESCRIPTION "${yw3108_description}")
set(CPACK_PACKAGE_CONTACT "${YW3108_CONTACT}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${YW3108_HOMEPAGE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Opened at run time by the MQTT publisher, so not among the libraries the shlibdeps find.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libmosquitto1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(cmake/PythonPackage.cmake)
include(CPack)
