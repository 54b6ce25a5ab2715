#!/usr/bin/env bash
# Builds, once, the libraries a cross build of YW3108 for 64-bit Windows needs beside Debian's
# MinGW-w64 toolchain: Qt 5.15 (qtbase, qtsvg), Qwt 6.1, hidapi, OpenSSL 3 and libmosquitto 2 for
# x86_64-w64-mingw32, from
# Debian's source packages with Debian's patches. The sources come through a private apt
# configuration whose deb-src lines are the Debian archive entries of this machine's own apt
# sources; the toolchain, Wine and NSIS are Debian's binary packages (scripts/packages-windows.txt).
#
#   windows-toolchain.sh [-j JOBS]   build the entry unless it is cached (JOBS: default nproc);
#                                    print its path
#   windows-toolchain.sh --path      print the entry's path if it is cached, else fail
#
# Entries live in ${XDG_CACHE_HOME:-~/.cache}/yw3108/windows-toolchain/<key>/, the key a hash of
# the source packages' .dsc files, the MinGW packages' versions and the build options (listed in
# the entry's key.txt). An entry is built in a temporary folder beside it and renamed into place
# once complete, so a run that dies leaves none. The steps go to stderr, one line each with its
# times; the entry's path alone goes to stdout. An entry is a relocatable Qt prefix: bin/ (the Qt,
# Qwt, hidapi, OpenSSL, mosquitto and MinGW runtime DLLs, and the host tools qmake, moc, rcc, uic),
# lib/cmake/ (Qt's and hidapi's CMake files), plugins/, include/ (with qwt/, hidapi/, openssl/ and
# mosquitto.h), lib/pkgconfig/ (Qt's, Qt5Qwt6.pc, hidapi.pc, libmosquitto.pc, OpenSSL's), key.txt
# and build.log.xz.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
me=windows-toolchain

# Bumped whenever what an entry holds changes in a way the options below do not show.
readonly recipe=2
readonly cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/yw3108/windows-toolchain
readonly apt_dir=$cache_root/apt
readonly triple=x86_64-w64-mingw32
readonly source_packages=(qtbase-opensource-src qtsvg-opensource-src qwt hidapi openssl mosquitto)
readonly toolchain_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev)
# Debian's +dfsg tarball lacks wintab (tablet events) and SQLite; the program needs neither.
# Desktop OpenGL because Qwt links Qt5::OpenGL.
readonly qtbase_options=(-xplatform win32-g++ -device-option "CROSS_COMPILE=$triple-"
  -opensource -confirm-license -release -shared -nomake examples -nomake tests -opengl desktop
  -no-pkg-config -no-dbus -no-icu -no-openssl -qt-zlib -qt-libpng -qt-libjpeg -qt-freetype
  -qt-pcre -qt-harfbuzz -no-feature-sql -no-sql-sqlite -no-feature-tabletevent)
# Replace Debian's, which asks dpkg-buildflags for Linux flags and installs to C:/ on win32.
# shellcheck disable=SC2016 # qmake's own $$ expressions
readonly qwt_config='QWT_VER_MAJ = 6
QWT_VER_MIN = 1
QWT_VER_PAT = 4
QWT_VERSION = $${QWT_VER_MAJ}.$${QWT_VER_MIN}.$${QWT_VER_PAT}
QWT_INSTALL_PREFIX = $$[QT_INSTALL_PREFIX]
QWT_INSTALL_HEADERS = $${QWT_INSTALL_PREFIX}/include/qwt
QWT_INSTALL_LIBS = $${QWT_INSTALL_PREFIX}/lib
QWT_CONFIG += QwtDll QwtPlot QwtWidgets QwtSvg QwtOpenGL'
# Replaces Qwt's, which builds debug and release on win32.
readonly qwt_build='CONFIG += qt warn_on no_keywords release
MOC_DIR = moc
RCC_DIR = resources
OBJECTS_DIR = obj'
readonly hidapi_options=(-DCMAKE_SYSTEM_NAME=Windows "-DCMAKE_C_COMPILER=$triple-gcc-posix"
  "-DCMAKE_RC_COMPILER=$triple-windres" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DHIDAPI_BUILD_HIDTEST=OFF)
# The libraries alone (no tests, no openssl.exe, no documentation), without the providers as
# modules and the legacy algorithms, which libmosquitto does not use. The prefix is a fixed one
# (installed through DESTDIR) so that the paths compiled in do not name the temporary build folder;
# the configuration folder is OpenSSL's own for Windows.
readonly openssl_options=(mingw64 "--cross-compile-prefix=$triple-" no-tests no-module no-legacy shared
  "--prefix=/usr/$triple" --libdir=lib "--openssldir=C:/Program Files/Common Files/SSL")
# The C client library alone (libmosquitto.dll), with TLS and without cJSON. Two one-line changes
# to its CMake files (mosquitto_patches) make it build with MinGW: the threads of its Windows
# branch are MSVC's pthreads-win32, and its install rule has no destination for the DLL's import
# library.
readonly mosquitto_options=(-DCMAKE_SYSTEM_NAME=Windows "-DCMAKE_C_COMPILER=$triple-gcc-posix"
  "-DCMAKE_RC_COMPILER=$triple-windres" "-DCMAKE_CXX_COMPILER=$triple-g++-posix"
  -DCMAKE_BUILD_TYPE=Release -Wno-dev -DWITH_LIB_CPP=OFF -DWITH_CLIENTS=OFF -DWITH_BROKER=OFF
  -DWITH_APPS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF -DWITH_CJSON=OFF -DWITH_SRV=OFF -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER
  -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY)
# shellcheck disable=SC2016 # CMake's own ${...}
readonly mosquitto_patches=('CMakeLists.txt:s/^\tif (WIN32)$/\tif (MSVC)/'
  'lib/CMakeLists.txt:s/^install(TARGETS libmosquitto RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}"/& ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"/')
# The MinGW runtime every program built here loads, where the compiler finds it.
readonly runtime_dlls=(libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll)

say() { printf '%s: %s\n' "$me" "$*" >&2; }
fail() { say "$*"; exit 1; }

usage() {
  echo "usage: $0 [-j JOBS] | --path" >&2
  exit 2
}

jobs=$(nproc)
path_only=false
while [ $# -gt 0 ]; do
  case $1 in
    -j) [ $# -ge 2 ] || usage; jobs=$2; shift 2 ;;
    -j*) jobs=${1#-j}; shift ;;
    --path) path_only=true; shift ;;
    *) usage ;;
  esac
done
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage

# apt drops to the _apt user for downloads when run as root, who may not write the cache.
apt_opts=(-q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=$(id -un)")

# deb-src lines for the Debian archive entries apt knows on this machine.
debian_source_lines() {
  # shellcheck disable=SC2016 # apt's own $(...) fields
  apt-get indextargets --format '$(ORIGIN)|$(TARGET_OF)|$(REPO_URI)|$(RELEASE)|$(COMPONENT)' \
      'Created-By: Packages' |
    awk -F'|' '$1 == "Debian" && $2 == "deb" { print "deb-src " $3 " " $4 " " $5 }' | sort -u
}

# The private source lists follow the machine's: they are fetched again when the machine's apt
# sources or its releases' signed indexes (InRelease) differ from those they were fetched with.
source_lists_current() {
  local machine_lists="" f
  [ "$(cat "$apt_dir/sources.list" 2>/dev/null)" = "$1" ] || return 1
  eval "$(apt-config shell machine_lists Dir::State::Lists/d)"
  for f in "$apt_dir"/lists/*_InRelease; do
    [ -e "$f" ] && cmp -s "$f" "$machine_lists/${f##*/}" || return 1
  done
}

update_source_lists() {
  local lines
  lines=$(debian_source_lines)
  [ -n "$lines" ] || fail "apt knows no Debian archive here: run apt-get update first"
  source_lists_current "$lines" && return
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  printf '%s\n' "$lines" >"$apt_dir/sources.list"
  apt-get "${apt_opts[@]}" update >"$apt_dir/update.log" 2>&1 ||
    { cat "$apt_dir/update.log" >&2; fail "fetching the source package lists failed"; }
}

# One line per source package: its .dsc file's name and checksum, as apt would fetch it.
source_dscs() {
  apt-get "${apt_opts[@]}" source --print-uris -qq "${source_packages[@]}" |
    awk '$2 ~ /\.dsc$/ { print $2, $4 }'
}

key_inputs() {
  local p dscs
  dscs=$(source_dscs)
  [ "$(wc -l <<<"$dscs")" -eq ${#source_packages[@]} ] ||
    fail "apt offers not all of the source packages ${source_packages[*]}"
  echo "recipe $recipe"
  echo "$dscs"
  for p in "${toolchain_packages[@]}"; do
    echo "$p $(dpkg-query -W -f='${Version}' "$p" 2>/dev/null || echo missing)"
  done
  echo "qtbase ${qtbase_options[*]}"
  echo "qwtconfig.pri ${qwt_config//$'\n'/; }"
  echo "qwtbuild.pri ${qwt_build//$'\n'/; }"
  echo "hidapi ${hidapi_options[*]}"
  echo "openssl ${openssl_options[*]}"
  echo "mosquitto ${mosquitto_options[*]}"
  echo "mosquitto patches ${mosquitto_patches[*]}"
}

# CPU seconds (user + system, in clock ticks) of this shell's finished children.
child_cpu_ticks() {
  local stat fields
  read -r stat </proc/$$/stat
  read -r -a fields <<<"${stat##*) }"
  echo $((fields[13] + fields[14]))
}

# Runs a step with its output in the log, as one line of stderr: its name and its times. The
# subshell keeps -e in force inside the step's functions (a caller's || would switch it off).
step() {
  local name=$1 t0 c0 rc wall cpu
  shift
  printf '%s: %-18s' "$me" "$name" >&2
  printf '\n=== %s\n' "$name" >>"$log"
  t0=$EPOCHREALTIME
  c0=$(child_cpu_ticks)
  set +e
  (set -e; "$@") >>"$log" 2>&1
  rc=$?
  set -e
  wall=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
  cpu=$((($(child_cpu_ticks) - c0) / ticks))
  if [ $rc -ne 0 ]; then
    printf 'failed after %s s; the end of %s:\n' "$wall" "$log" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  printf '%7s s, %6s CPU s\n' "$wall" "$cpu" >&2
}

runtime_dll() {
  "$triple-g++-posix" -print-file-name="$1"
}

check_compilers() {
  local tool
  # Qt's mkspec calls the compilers by their plain names: those must be the posix variant.
  for tool in gcc g++; do
    [[ $("$triple-$tool" -v 2>&1) == *$'\nThread model: posix\n'* ]] ||
      fail "$triple-$tool is not the posix threads variant:" \
        "update-alternatives --config $triple-$tool"
  done
  for tool in "${runtime_dlls[@]}"; do
    [ -f "$(runtime_dll "$tool")" ] || fail "$tool is missing (from the MinGW-w64 packages)"
  done
}

fetch_sources() {
  (cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only "${source_packages[@]}")
}

unpack_sources() {
  local dsc
  while read -r dsc _; do
    dpkg-source -x "$work/src/$dsc" "$work/src/${dsc%%_*}"
    rm "$work/src/${dsc%%_*}"_*
  done <<<"$(source_dscs)"
}

qtbase_configure() {
  mkdir -p "$work/build/qtbase"
  # MAKEFLAGS: configure builds qmake first, with make.
  (cd "$work/build/qtbase" && MAKEFLAGS=-j$jobs \
     "$work/src/qtbase-opensource-src/configure" -prefix "$stage" "${qtbase_options[@]}")
}

make_in() {
  make -C "$1" -j"$jobs"
  make -C "$1" install
}

qmake_module() {
  mkdir -p "$work/build/$1"
  (cd "$work/build/$1" && "$stage/bin/qmake" "$2")
  make_in "$work/build/$1"
}

qwt_build() {
  local qwt=$work/src/qwt
  printf '%s\n' "$qwt_config" >"$qwt/qwtconfig.pri"
  printf '%s\n' "$qwt_build" >"$qwt/qwtbuild.pri"
  qmake_module qwt "$qwt/src/src.pro"
  # With the other DLLs, where Windows looks for them: beside the program.
  mv "$stage/lib/qwt-qt5.dll" "$stage/bin/"
  cat >"$stage/lib/pkgconfig/Qt5Qwt6.pc" <<'EOF'
prefix=${pcfiledir}/../..
libdir=${prefix}/lib
includedir=${prefix}/include/qwt

Name: Qwt6
Description: Qt Widgets for Technical Applications
Version: 6.1.4
Libs: -L${libdir} -lqwt-qt5
Cflags: -I${includedir} -DQWT_DLL
Requires: Qt5Widgets Qt5Concurrent Qt5PrintSupport Qt5Svg Qt5OpenGL
EOF
}

hidapi_build() {
  cmake -S "$work/src/hidapi" -B "$work/build/hidapi" "${hidapi_options[@]}" \
    -DCMAKE_INSTALL_PREFIX="$stage"
  cmake --build "$work/build/hidapi" -j"$jobs"
  cmake --install "$work/build/hidapi"
}

openssl_build() {
  mkdir -p "$work/build/openssl"
  (cd "$work/build/openssl" && "$work/src/openssl/Configure" "${openssl_options[@]}")
  make -C "$work/build/openssl" -j"$jobs" build_libs
  make -C "$work/build/openssl" DESTDIR="$work/openssl-root" install_dev
  cp -a "$work/openssl-root/usr/$triple/." "$stage/"
}

# Each patch must change its file: a source that no longer has the line fails here.
mosquitto_build() {
  local patch file
  for patch in "${mosquitto_patches[@]}"; do
    file=$work/src/mosquitto/${patch%%:*}
    cp "$file" "$file.orig"
    sed -i "${patch#*:}" "$file"
    if cmp -s "$file" "$file.orig"; then return 1; fi
  done
  cmake -S "$work/src/mosquitto" -B "$work/build/mosquitto" "${mosquitto_options[@]}" \
    -DCMAKE_FIND_ROOT_PATH="$stage" -DOPENSSL_ROOT_DIR="$stage" -DCMAKE_INSTALL_PREFIX="$stage"
  grep -q "^OPENSSL_INCLUDE_DIR:PATH=$stage/include\$" "$work/build/mosquitto/CMakeCache.txt"
  cmake --build "$work/build/mosquitto" -j"$jobs"
  cmake --install "$work/build/mosquitto"
}

# Makes the entry relocatable (qmake and the .pc files otherwise keep the temporary prefix) and
# self-contained. Debian ships the MinGW runtime DLLs with their debugging symbols (libstdc++
# 23 MB, 2 MB without).
finish_entry() {
  local dll
  printf '[Paths]\nPrefix=..\nHostPrefix=..\n' >"$stage/bin/qt.conf"
  [ "$("$stage/bin/qmake" -query QT_INSTALL_PREFIX)" = "$stage" ]
  # shellcheck disable=SC2016 # pkg-config's own ${pcfiledir} and ${prefix}
  sed -i -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' -e "s|$stage|\${prefix}|g" \
    "$stage"/lib/pkgconfig/*.pc
  if grep -rn "$work" "$stage/lib/pkgconfig" "$stage/lib/cmake"; then return 1; fi
  for dll in "${runtime_dlls[@]}"; do
    cp "$(runtime_dll "$dll")" "$stage/bin/"
    "$triple-strip" --strip-unneeded "$stage/bin/$dll"
  done
  "$triple-strip" --strip-unneeded "$stage/bin/libhidapi.dll" "$stage/bin/libmosquitto.dll" \
    "$stage"/bin/lib{crypto,ssl}-3-x64.dll
  printf '%s\n' "$inputs" >"$stage/key.txt"
}

mkdir -p "$cache_root"
exec 9>"$cache_root/.lock"
flock 9
$path_only || "$here/ensure-packages.sh" packages.txt packages-windows.txt
update_source_lists
inputs=$(key_inputs)
key=$(sha256sum <<<"$inputs" | cut -c1-16)
entry=$cache_root/$key
if [ -d "$entry" ]; then
  say "cached in $entry"
  echo "$entry"
  exit 0
fi
$path_only && fail "not built yet for key $key: run $0"

check_compilers
rm -rf "$cache_root"/.build-*
work=$(mktemp -d "$cache_root/.build-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
stage=$work/stage
log=$cache_root/$key.log
ticks=$(getconf CLK_TCK)
: >"$log"
mkdir -p "$work/src" "$stage"
say "building $entry with $jobs jobs (log: $log)"
start=$EPOCHREALTIME
step "fetch sources" fetch_sources
step "unpack sources" unpack_sources
step "qtbase configure" qtbase_configure
step "qtbase build" make_in "$work/build/qtbase"
step "qtsvg build" qmake_module qtsvg "$work/src/qtsvg-opensource-src/qtsvg.pro"
step "qwt build" qwt_build
step "hidapi build" hidapi_build
step "openssl build" openssl_build
step "mosquitto build" mosquitto_build
step "finish entry" finish_entry
xz -T1 -c "$log" >"$stage/build.log.xz"
rm "$log"
mv "$stage" "$entry"
say "built in $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s," \
  "$(($(child_cpu_ticks) / ticks)) CPU s; $(du -sh "$entry" | cut -f1) in $entry"
echo "$entry"
