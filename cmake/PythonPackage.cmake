# The Python client as the Debian package python3-yw3108, made by the same CPack run as yw3108.
# pip installs python/ into the build folder, from a copy so that its build leaves nothing in the
# source tree; that tree goes to Debian's dist-packages, with its own copyright and changelog.
# Included by Package.cmake before CPack, after the copyright and changelog are made.
find_program(YW3108_PYTHON python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(YW3108_PYTHON)
  execute_process(COMMAND ${YW3108_PYTHON} -m pip --version RESULT_VARIABLE yw3108_no_pip OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${YW3108_PYTHON} -c "import setuptools" RESULT_VARIABLE yw3108_no_setuptools
                  OUTPUT_QUIET ERROR_QUIET)
endif()
if(NOT YW3108_PYTHON OR yw3108_no_pip OR yw3108_no_setuptools)
  message(WARNING "python3 with pip and setuptools not found: no python3-yw3108 package")
  return()
endif()

set(yw3108_python_work ${CMAKE_BINARY_DIR}/python)
file(GLOB yw3108_python_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/python/yw3108/*)
set(yw3108_python_stamp ${yw3108_python_work}/site/yw3108/__init__.py)
# The files pip keeps about its own install (with the build folder's path) are not the package's.
add_custom_command(
  OUTPUT ${yw3108_python_stamp}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${yw3108_python_work}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${yw3108_python_work}/source
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/python/yw3108 ${yw3108_python_work}/source/yw3108
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/python/pyproject.toml ${CMAKE_SOURCE_DIR}/python/README.md
          ${yw3108_python_work}/source
  COMMAND ${YW3108_PYTHON} -m pip install --quiet --no-index --no-build-isolation --no-compile --no-deps
          --root-user-action=ignore --disable-pip-version-check --target ${yw3108_python_work}/site
          ${yw3108_python_work}/source
  COMMAND sh -c "cd '${yw3108_python_work}/site' && rm -rf yw3108/__pycache__ && rm -f */RECORD */INSTALLER */REQUESTED */direct_url.json */top_level.txt"
  DEPENDS ${yw3108_python_sources} ${CMAKE_SOURCE_DIR}/python/pyproject.toml ${CMAKE_SOURCE_DIR}/python/README.md
  VERBATIM)
add_custom_target(yw3108-python-package ALL DEPENDS ${yw3108_python_stamp})

install(DIRECTORY ${yw3108_python_work}/site/ DESTINATION lib/python3/dist-packages COMPONENT python
        PATTERN __pycache__ EXCLUDE)
install(FILES ${yw3108_generated}/copyright ${yw3108_generated}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/python3-yw3108 COMPONENT python)

# Two packages from one run: the default component is yw3108, the python component its own.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified python)
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME yw3108)
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-yw3108)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any (>= 3.11~)")
# The service it talks to, and the test runner its plugin serves.
set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS yw3108)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS python3-pytest)
# Each package's description: its summary line, then the paragraphs. CPack would put the one
# summary it knows before each (not when it is its default), so that one is unset.
set(CPACK_DEBIAN_UNSPECIFIED_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n${CPACK_PACKAGE_DESCRIPTION}")
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python client of the YW3108 lightning sensor demo board service
The package yw3108 talks to the board service yw3108d over its local socket
or, with a token, over TLS: registers by address or name, dumps and restores,
the lightning history, calibration, tuning, firmware upgrades, leases and
events, with an asyncio form of the same calls. It is also a pytest plugin
whose fixtures start the service on an emulated board for each test.")
