# The Windows packages: an installer made by NSIS (per user, without administrator rights) and a
# portable zip of the same folder. makensis is Debian's native Linux program; the installer's
# stubs are its 64-bit ones, so the installer runs under wine64 as well.
set(yw3108_generated ${CMAKE_BINARY_DIR}/packaging)

# help2man would have to run the Windows tool. The manual page of the Linux build is the same
# text; the build takes it from there when told where it is (scripts/windows-tests.sh does).
set(YW3108_CTL_MANUAL_PAGE "" CACHE FILEPATH "yw3108ctl.1 made by a Linux build of the same tree")
if(YW3108_CTL_MANUAL_PAGE)
  add_custom_command(OUTPUT ${yw3108_generated}/yw3108ctl.1
                     COMMAND ${CMAKE_COMMAND} -E copy ${YW3108_CTL_MANUAL_PAGE} ${yw3108_generated}/yw3108ctl.1
                     DEPENDS ${YW3108_CTL_MANUAL_PAGE} VERBATIM)
  add_custom_target(yw3108-package-docs ALL DEPENDS ${yw3108_generated}/yw3108ctl.1)
else()
  message(WARNING "YW3108_CTL_MANUAL_PAGE is not set: the Windows build has no manual page of yw3108ctl")
  add_custom_target(yw3108-package-docs)
endif()

# The installer's pictures, drawn from the program's icon at the sizes NSIS shows unscaled: the
# header's 150x57 (the icon on white) and the welcome and finish pages' 164x314 (the icon on the
# icon's slate). Debian's rsvg-convert and ImageMagick make the same bytes on each build (BMP 3
# carries no date).
find_program(YW3108_RSVG_CONVERT rsvg-convert)
# ImageMagick 6 by its Debian name: another convert may come first in PATH.
find_program(YW3108_IMAGEMAGICK NAMES convert-im6.q16 convert)
if(NOT YW3108_RSVG_CONVERT OR NOT YW3108_IMAGEMAGICK)
  message(FATAL_ERROR "rsvg-convert or ImageMagick not found: install the Debian packages 'librsvg2-bin' and 'imagemagick'")
endif()
set(yw3108_icon_svg ${CMAKE_SOURCE_DIR}/resources/art/kovWindowIcon.svg)
add_custom_command(
  OUTPUT ${yw3108_generated}/installer-header.bmp ${yw3108_generated}/installer-welcome.bmp
  COMMAND ${YW3108_RSVG_CONVERT} -w 48 -h 48 ${yw3108_icon_svg} -o ${yw3108_generated}/installer-icon-48.png
  COMMAND ${YW3108_RSVG_CONVERT} -w 112 -h 112 ${yw3108_icon_svg} -o ${yw3108_generated}/installer-icon-112.png
  COMMAND ${YW3108_IMAGEMAGICK} -size 150x57 xc:white ${yw3108_generated}/installer-icon-48.png -gravity east
          -geometry +6+0 -composite -type TrueColor BMP3:${yw3108_generated}/installer-header.bmp
  COMMAND ${YW3108_IMAGEMAGICK} -size 164x314 gradient:\#46555f-\#232b31 ${yw3108_generated}/installer-icon-112.png
          -gravity north -geometry +0+48 -composite -type TrueColor BMP3:${yw3108_generated}/installer-welcome.bmp
  DEPENDS ${yw3108_icon_svg} VERBATIM)
add_custom_target(yw3108-installer-pictures ALL DEPENDS ${yw3108_generated}/installer-header.bmp
                                                        ${yw3108_generated}/installer-welcome.bmp)

# Text for Notepad and the installer's licence page: CR LF.
configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${yw3108_generated}/LICENSE.txt NEWLINE_STYLE CRLF)
install(FILES ${yw3108_generated}/LICENSE.txt DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/resources/art/kovWindowIcon.ico DESTINATION . RENAME yw3108.ico)

# Notepad's line ends, CR LF, for a text the package carries in licenses\; copied as it is
# otherwise (configure_file would expand what looks like a variable in it).
function(yw3108_crlf_text source name)
  file(READ ${source} text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE ${yw3108_generated}/licenses/${name} "${text}")
endfunction()

# The libraries the package carries come with their terms: Debian's copyright files of the
# packages built from the same sources (on this machine for the Linux build and the MinGW
# toolchain), the licence texts they refer to, and which Debian source packages were built.
set(yw3108_licenses Qt libqt5core5a QtSvg libqt5svg5 Qwt libqwt-qt5-6 hidapi libhidapi-hidraw0
    mosquitto libmosquitto1 OpenSSL libssl3 MinGW-runtime gcc-mingw-w64-base MinGW-w64 mingw-w64-common)
while(yw3108_licenses)
  list(POP_FRONT yw3108_licenses name package)
  if(NOT EXISTS /usr/share/doc/${package}/copyright)
    message(FATAL_ERROR "/usr/share/doc/${package}/copyright not found: install the Debian package '${package}'")
  endif()
  yw3108_crlf_text(/usr/share/doc/${package}/copyright ${name}.txt)
endwhile()
foreach(license LGPL-3 GPL-3 Apache-2.0)
  yw3108_crlf_text(/usr/share/common-licenses/${license} ${license}.txt)
endforeach()
file(STRINGS ${YW3108_WINDOWS_TOOLCHAIN}/key.txt yw3108_sources REGEX "\\.dsc ")
list(TRANSFORM yw3108_sources REPLACE " .*" "")
string(REPLACE ";" "\r\n  " yw3108_sources "${yw3108_sources}")
file(WRITE ${yw3108_generated}/licenses/SOURCES.txt
     "Qt, Qwt, hidapi, libmosquitto and OpenSSL in this package were built for Windows from these source packages of\r\n"
     "Debian 12, with Debian's patches, as the Debian archive has them; the MinGW-w64 runtime is\r\n"
     "Debian's own build:\r\n  ${yw3108_sources}\r\n")
install(DIRECTORY ${yw3108_generated}/licenses/ DESTINATION licenses)

# Signed when the packaging environment gives a certificate and key (packaging/windows/sign.sh):
# the programs here, after they are stripped; the installer and the uninstaller it writes in the
# installer's script.
set(yw3108_sign ${CMAKE_SOURCE_DIR}/packaging/windows/sign.sh)
install(CODE "execute_process(COMMAND sh ${yw3108_sign} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/YW3108.exe\"
                                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/yw3108ctl.exe\"
                                      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/yw3108d.exe\" COMMAND_ERROR_IS_FATAL ANY)")
set(CPACK_YW3108_SIGN ${yw3108_sign})
# Reproducible packages: with SOURCE_DATE_EPOCH (scripts/windows-tests.sh takes the commit's) every
# file staged for them has that time, so that the zip's entries do not carry the build's times.
install(CODE "if(DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND find \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\" -exec touch -h -d @\$ENV{SOURCE_DATE_EPOCH} {} +
                  COMMAND_ERROR_IS_FATAL ANY)
endif()")

set(CPACK_GENERATOR NSIS ZIP)
set(CPACK_PACKAGE_NAME yw3108)
set(CPACK_PACKAGE_VERSION ${YW3108_PRODUCT_VERSION})
set(CPACK_PACKAGE_VENDOR "${YW3108_COMPANY_NAME}")
set(CPACK_PACKAGE_FILE_NAME yw3108-${YW3108_PRODUCT_VERSION}-win64)
set(CPACK_PACKAGE_INSTALL_DIRECTORY YW3108)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY YW3108)
set(CPACK_PACKAGE_HOMEPAGE_URL "${YW3108_HOMEPAGE}")
set(CPACK_RESOURCE_FILE_LICENSE ${yw3108_generated}/LICENSE.txt)
set(CPACK_STRIP_FILES ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# Our own installer script (packaging/windows/NSIS.template.in): CMake's asks for administrator
# rights and installs for all users.
set(CPACK_MODULE_PATH ${CMAKE_SOURCE_DIR}/packaging/windows)
set(CPACK_NSIS_PACKAGE_NAME "${YW3108_PRODUCT_NAME}")
set(CPACK_NSIS_DISPLAY_NAME "${YW3108_PRODUCT_NAME}")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_NSIS_MUI_ICON ${CMAKE_SOURCE_DIR}/resources/art/kovWindowIcon.ico)
set(CPACK_NSIS_MUI_HEADERIMAGE ${yw3108_generated}/installer-header.bmp)
set(CPACK_NSIS_MUI_WELCOMEFINISHPAGE_BITMAP ${yw3108_generated}/installer-welcome.bmp)
set(CPACK_NSIS_CONTACT "${YW3108_CONTACT}")
set(CPACK_YW3108_COPYRIGHT "${yw3108_copyright}")
include(CPack)
