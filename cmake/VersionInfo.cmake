# Compiled-in version data; the repository identifiers are taken from git at configure time.
set(YW3108_PRODUCT_VERSION "1.1.2.0" CACHE STRING "Product version of the build")
set(YW3108_PRODUCT_NAME "YW3108 Evaluation Software")
set(YW3108_COMPANY_NAME "Yellow Wire Sensors")

find_package(Git QUIET)
function(yw3108_git_hash out)
  set(hash "unknown")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%H -- ${ARGN}
                    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                    OUTPUT_VARIABLE h OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    if(rc EQUAL 0 AND NOT h STREQUAL "")
      set(hash ${h})
    endif()
  endif()
  set(${out} ${hash} PARENT_SCOPE)
endfunction()
# parent: the whole tree; common: the framework subsystems; project: the chip application.
yw3108_git_hash(YW3108_REPO_PARENT .)
yw3108_git_hash(YW3108_REPO_COMMON core/base core/comm core/regmap core/trace core/firmware gui/framework gui/comm gui/regmap gui/trace)
yw3108_git_hash(YW3108_REPO_PROJECT core/sensor gui/sensor resources)

# The copyright's year and holder are the LICENSE's: in the program, its Windows version resource
# and the installer's.
file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE yw3108_copyright REGEX "^Copyright \\(c\\) [0-9]+ " LIMIT_COUNT 1)
string(REPLACE "(c)" "(C)" yw3108_copyright "${yw3108_copyright}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE)

set(YW3108_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/yw3108_version.h)
configure_file(${CMAKE_SOURCE_DIR}/cmake/yw3108_version.h.in ${YW3108_VERSION_HEADER} @ONLY)

# On Windows, a program's icon, version resource and manifest (packaging/windows/program.rc.in).
function(yw3108_windows_resources target description)
  enable_language(RC)
  set(YW3108_ICON ${CMAKE_SOURCE_DIR}/resources/art/kovWindowIcon.ico)
  set(YW3108_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/program.manifest)
  set(YW3108_FILE_DESCRIPTION "${description}")
  set(YW3108_INTERNAL_NAME ${target})
  set(YW3108_COPYRIGHT "${yw3108_copyright}")
  string(REPLACE "." "," YW3108_VERSION_COMMAS ${YW3108_PRODUCT_VERSION})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES
                              OBJECT_DEPENDS "${YW3108_ICON};${YW3108_MANIFEST}")
endfunction()
