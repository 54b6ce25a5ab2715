# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads) against the Qt, Qwt
# and hidapi that scripts/windows-toolchain.sh caches. YW3108_WINDOWS_TOOLCHAIN (a CMake variable
# or the environment variable) names that cache entry, the path the script prints:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DYW3108_WINDOWS_TOOLCHAIN="$(scripts/windows-toolchain.sh)"
# Qt is found through its CMake files, Qwt (Qt5Qwt6) and hidapi through pkg-config.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT YW3108_WINDOWS_TOOLCHAIN)
  set(YW3108_WINDOWS_TOOLCHAIN "$ENV{YW3108_WINDOWS_TOOLCHAIN}")
endif()
if(NOT EXISTS "${YW3108_WINDOWS_TOOLCHAIN}/lib/cmake/Qt5/Qt5Config.cmake")
  message(FATAL_ERROR "YW3108_WINDOWS_TOOLCHAIN ('${YW3108_WINDOWS_TOOLCHAIN}') is no Windows toolchain entry: set it to the path scripts/windows-toolchain.sh prints")
endif()
set(YW3108_WINDOWS_TOOLCHAIN "${YW3108_WINDOWS_TOOLCHAIN}" CACHE PATH "Cached Windows libraries (scripts/windows-toolchain.sh)")
# try_compile projects read this file again; they get the entry only through this list.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES YW3108_WINDOWS_TOOLCHAIN)

# Libraries, headers and packages only from the entry and the MinGW runtime; programs (moc, uic,
# rcc, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH "${YW3108_WINDOWS_TOOLCHAIN}" /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The host's pkg-config, seeing none of the host's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "${YW3108_WINDOWS_TOOLCHAIN}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
