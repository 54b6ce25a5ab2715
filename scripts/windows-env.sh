#!/usr/bin/env bash
# The Windows cross toolchain for the scripts that use it, built first if it is not cached yet
# (scripts/windows-toolchain.sh).
#
#   . scripts/windows-env.sh     exports YW3108_WINDOWS_TOOLCHAIN (the cache entry, which
#                                cmake/toolchain-mingw64.cmake reads) and defines windows_deploy;
#                                returns non-zero when the toolchain cannot be had
#   scripts/windows-env.sh       prints the cache entry's path
#
#   windows_deploy DIR           copies beside the programs in DIR the DLLs they load: Qt's, Qwt's,
#                                hidapi's, the MinGW runtime's, and the plugins: platforms
#                                (windows, offscreen), image formats, icon engines, styles
windows_toolchain_script=$(dirname "${BASH_SOURCE[0]}")/windows-toolchain.sh
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  exec "$windows_toolchain_script"
fi

windows_deploy() {
  local dest=$1 plugins=$YW3108_WINDOWS_TOOLCHAIN/plugins kind
  cp "$YW3108_WINDOWS_TOOLCHAIN"/bin/*.dll "$dest/"
  mkdir -p "$dest/platforms"
  cp "$plugins/platforms/qwindows.dll" "$plugins/platforms/qoffscreen.dll" "$dest/platforms/"
  for kind in imageformats iconengines styles; do
    mkdir -p "$dest/$kind"
    cp "$plugins/$kind"/*.dll "$dest/$kind/"
  done
}

YW3108_WINDOWS_TOOLCHAIN=$("$windows_toolchain_script") && export YW3108_WINDOWS_TOOLCHAIN
