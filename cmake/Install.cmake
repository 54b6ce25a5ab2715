# Installation and the Debian package. The program runs from its data directory, where it finds
# register_map.xml; a small launcher changes there first.
include(GNUInstallDirs)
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
install(FILES ${CMAKE_SOURCE_DIR}/packaging/70-yw3108.rules DESTINATION lib/udev/rules.d)

set(CPACK_PACKAGE_NAME yw3108)
set(CPACK_PACKAGE_VERSION ${YW3108_PRODUCT_VERSION})
set(CPACK_PACKAGE_VENDOR "${YW3108_COMPANY_NAME}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Evaluation software for the YW3108 lightning sensor demo board")
set(CPACK_PACKAGE_CONTACT "YW3108 support <support@yellowwire-sensors.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
