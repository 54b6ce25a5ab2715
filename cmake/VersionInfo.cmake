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

set(YW3108_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/yw3108_version.h)
configure_file(${CMAKE_SOURCE_DIR}/cmake/yw3108_version.h.in ${YW3108_VERSION_HEADER} @ONLY)
