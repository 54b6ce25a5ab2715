#!/usr/bin/env bash
# The Windows cross toolchain for the scripts that use it, built first if it is not cached yet
# (scripts/windows-toolchain.sh).
#
#   . scripts/windows-env.sh     exports YW3108_WINDOWS_TOOLCHAIN (the cache entry, which
#                                cmake/toolchain-mingw64.cmake reads); returns non-zero when the
#                                toolchain cannot be had
#   scripts/windows-env.sh       prints the cache entry's path
#
# The DLLs and plugins the programs load are the build's to copy (cmake/WindowsRuntime.cmake).
windows_toolchain_script=$(dirname "${BASH_SOURCE[0]}")/windows-toolchain.sh
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  exec "$windows_toolchain_script"
fi

YW3108_WINDOWS_TOOLCHAIN=$("$windows_toolchain_script") && export YW3108_WINDOWS_TOOLCHAIN
