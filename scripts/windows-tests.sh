#!/usr/bin/env bash
# Cross-builds YW3108 for 64-bit Windows into build-windows/ with the cached toolchain (built first
# when it is missing, scripts/windows-toolchain.sh) and runs every Qt Test suite of that build
# under Wine, in a fresh prefix whose TEMP is a folder on Z:, the GUI suites on Qt's offscreen
# platform. It counts passes, failures and skips from each suite's own output and prints a line per
# suite, the reasons of the skips, the suites the Windows build leaves out (with their reasons) and
# the totals. Fails when a suite fails, crashes, hangs or reports no totals. Then it makes the
# installer and the portable zip (CPack), installs, runs and uninstalls the installer's program in
# the same prefix and prints their sizes.
#
#   windows-tests.sh [-j JOBS]    JOBS: build jobs (default nproc)
#
# The manual page of yw3108ctl, which the Windows build cannot make, is taken from build/ (the
# Linux build of the same tree) when it is there.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-windows
me=windows-tests
# Far beyond any suite's run under Wine (seconds): only a hung suite reaches it.
readonly suite_timeout=300

say() { printf '%s: %s\n' "$me" "$*" >&2; }

jobs=$(nproc)
case ${1:-} in
  -j) jobs=${2:?"usage: $0 [-j JOBS]"} ;;
  -j*) jobs=${1#-j} ;;
  "") ;;
  *) echo "usage: $0 [-j JOBS]" >&2; exit 2 ;;
esac

# shellcheck source=scripts/windows-env.sh
. "$root/scripts/windows-env.sh"

# The commit's time for every date the build writes (ld's PE time stamps, the signatures, the
# packages' files), so that the packages can be built again byte for byte.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && commit_time=$(git -C "$root" log -1 --format=%ct 2>/dev/null); then
  export SOURCE_DATE_EPOCH=$commit_time
fi

mkdir -p "$build"
log=$build/build.log
manual=()
[ -f "$root/build/packaging/yw3108ctl.1" ] && manual=(-DYW3108_CTL_MANUAL_PAGE="$root/build/packaging/yw3108ctl.1")
start=$EPOCHREALTIME
configure() {
  cmake -S "$root" -B "$1" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw64.cmake" \
    -DCMAKE_BUILD_TYPE=Release --log-level=WARNING "${manual[@]}"
}
# Linked again for this commit's time, also when nothing else changed since the last build.
rm -f "$build/YW3108.exe" "$build/yw3108ctl.exe"
if ! { configure "$build" && cmake --build "$build" -j"$jobs"; } >"$log" 2>&1; then
  cat "$log"
  say "the Windows build failed (log: $log)"
  exit 1
fi
say "built in $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s (log: $log)"

# A prefix of this run's own: nothing of an earlier run or of the user's is seen.
work=$(mktemp -d "${TMPDIR:-/tmp}/yw3108-wine.XXXXXX")
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko for .NET and HTML, which nothing here uses and which would be offered.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine keeps QT_* variables from its programs; WINEQT_* reach them without the prefix. QTest logs
# to the debug channel under Wine unless told to use the standard error.
export WINEQT_FORCE_STDERR_LOGGING=1 WINEQT_QPA_FONTDIR='Z:\usr\share\fonts\truetype\dejavu'
export YW3108_SOURCE_DIR=$root
mkdir -p "$work/temp" "$work/out"
start=$EPOCHREALTIME
wineboot -i >"$work/wineboot.log" 2>&1
# Tests name their data by Unix paths, which Windows reads on the current drive: their temporary
# folders must be on Z: too.
temp=$(winepath -w "$work/temp" 2>/dev/null)
for variable in TEMP TMP; do
  wine reg add 'HKCU\Environment' /v "$variable" /t REG_SZ /d "$temp" /f >>"$work/wineboot.log" 2>&1
done
wineserver -w
say "Wine prefix made in $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s"

passed=0 failed=0 skipped=0 suites=0 broken=()
start=$EPOCHREALTIME
while read -r suite kind; do
  out=$work/out/$suite.txt
  platform=()
  [ "$kind" = gui ] && platform=(-platform offscreen)
  set +e
  (cd "$build/tests" && timeout "$suite_timeout" wine "./$suite.exe" "${platform[@]}") >"$out" 2>&1
  code=$?
  set -e
  totals=$(grep -a -m1 '^Totals: ' "$out" || true)
  if [[ $totals =~ ^Totals:\ ([0-9]+)\ passed,\ ([0-9]+)\ failed,\ ([0-9]+)\ skipped ]]; then
    passed=$((passed + BASH_REMATCH[1]))
    failed=$((failed + BASH_REMATCH[2]))
    skipped=$((skipped + BASH_REMATCH[3]))
    printf '%-26s %4d passed, %d failed, %d skipped\n' "$suite" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" \
      "${BASH_REMATCH[3]}"
  else
    printf '%-26s no totals (exit code %d)\n' "$suite" "$code"
  fi
  suites=$((suites + 1))
  if [ "$code" -ne 0 ] || [ -z "$totals" ]; then
    broken+=("$suite")
    grep -a -A4 -E '^(FAIL!|QFATAL|XPASS)' "$out" || tail -n 20 "$out"
  fi
done <"$build/tests/suites.txt"
elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')

echo "Skipped cases, by reason:"
# "SKIP   : Class::function(data row) reason"; a row's name may hold one level of parentheses.
cat "$work"/out/*.txt | sed -n -E 's/^SKIP   : [^ (]+\(([^()]|\([^()]*\))*\) (.*)$/\2/p' | sort | uniq -c | sort -rn
echo "Suites the Windows build leaves out:"
sed 's/^/  /' "$build/tests/suites-left-out.txt"
echo "$suites suites under Wine in $elapsed s: $passed passed, $failed failed, $skipped skipped"
if [ ${#broken[@]} -gt 0 ]; then
  say "failed: ${broken[*]}"
  exit 1
fi

# The packages: CPack's installer and portable zip, tried in the prefix as a user would:
# - an older build that shipped one file more (the project CPack made, with that file added)
#   is installed, then this one over it: the extra file is gone;
# - with the installed tool running, a second installation and an uninstallation are refused
#   (exit code 2) and change nothing;
# - the installer, the programs and the uninstaller it wrote carry valid signatures;
# - a second build of the programs gives the same installer and zip (below);
# - the program it installed reads the chip ID from the emulated board, and the uninstaller takes
#   away everything the installer put there (files, folder, Start menu entry, registry key) while
#   the user's data stays.
start=$EPOCHREALTIME
# Signed as a release is when a certificate and key are given, else with a certificate of this
# run's own; the signatures are checked against it.
if [ -z "${YW3108_SIGN_CERT:-}" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=YW3108 test signing" -days 2 \
    -addext extendedKeyUsage=codeSigning -keyout "$work/sign.key" -out "$work/sign.crt" >/dev/null 2>&1
  export YW3108_SIGN_CERT=$work/sign.crt YW3108_SIGN_KEY=$work/sign.key
fi
if ! (cd "$build" && cpack -G "NSIS;ZIP") >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  say "cpack failed"
  exit 1
fi
installer=$(echo "$build"/yw3108-*-win64.exe)
portable=${installer%.exe}.zip
folder() { winepath -u "$(wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null; }
installed=$(folder LOCALAPPDATA)/Programs/YW3108
shortcut="$(folder APPDATA)/Microsoft/Windows/Start Menu/Programs/YW3108 Evaluation Software.lnk"
readonly uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\YW3108'
check() {
  if ! "$@"; then
    say "installer check failed: $*"
    exit 1
  fi
}
exit_code() { set +e; "$@" >/dev/null 2>&1; echo $?; set -e; }

project=$build/_CPack_Packages/win64/NSIS/project.nsi
older=$work/older-win64.exe
echo "shipped by an older version" >"$work/older-only.txt"
sed -e "s|^OutFile .*|OutFile \"$older\"|" \
    -e "s|^\( *\)SetOutPath \"\$INSTDIR\"$|&\n\1File \"$work/older-only.txt\"|" \
    -e "s|^Section \"Uninstall\"$|&\n  Delete \"\$INSTDIR\\\\older-only.txt\"|" "$project" >"$work/older.nsi"
makensis -V2 "$work/older.nsi" >"$work/makensis.log" 2>&1 || { cat "$work/makensis.log"; say "makensis failed"; exit 1; }
check test "$(exit_code wine "$older" /S)" = 0
check test -f "$installed/older-only.txt"
check test "$(exit_code wine "$installer" /S)" = 0
check test ! -e "$installed/older-only.txt"
for file in YW3108.exe yw3108ctl.exe yw3108d.exe register_map.xml yw3108.ico Uninstall.exe Qt5Core.dll platforms/qwindows.dll; do
  check test -f "$installed/$file"
done
check test -f "$shortcut"
check wine reg query "$uninstall_key" /v DisplayVersion >/dev/null 2>&1
for file in "$installer" "$installed/YW3108.exe" "$installed/yw3108ctl.exe" "$installed/yw3108d.exe" \
  "$installed/Uninstall.exe"; do
  check osslsigncode verify -CAfile "$YW3108_SIGN_CERT" -in "$file" >"$work/verify.log" 2>&1
done
chip=$(wine "$(winepath -w "$installed/yw3108ctl.exe")" --board=emulated read 0x34 2>&1 | tr -d '\r')
check test "$chip" = 0x42
# The service starts from its installed place, finding its DLLs beside it.
check wine "$(winepath -w "$installed/yw3108d.exe")" --version >/dev/null 2>&1
# The program makes a folder beside its settings at its start: the uninstaller takes it when empty.
settings="$(folder APPDATA)/Yellow Wire Sensors"
YW3108_BOARD=emulated wine "$(winepath -w "$installed/YW3108.exe")" -platform offscreen >/dev/null 2>&1 &
program=$!
for _ in $(seq 200); do [ -d "$settings" ] && break; sleep 0.1; done
check test -d "$settings"
wine taskkill /f /im YW3108.exe >/dev/null 2>&1
wait "$program" || true

# The user's data, which the uninstaller leaves.
journal=$(folder LOCALAPPDATA)/yw3108/lightning.jsonl
wine "$(winepath -w "$installed/yw3108ctl.exe")" --board=emulated watch --interval 0.2 --for 600 >/dev/null 2>&1 &
running=$!
for _ in $(seq 100); do [ -e "$journal" ] && break; sleep 0.1; done
check test -e "$journal"
before=$(cd "$installed" && find . -type f -printf '%p %s %T@\n' | sort | sha256sum)
check test "$(exit_code wine "$installer" /S)" = 2
# The uninstaller started as Settings starts it hands over to a copy of itself and exits at once;
# run in place (_?=) it tells its exit code.
check test "$(exit_code wine "$(winepath -w "$installed/Uninstall.exe")" /S "_?=$(winepath -w "$installed")")" = 2
check test "$(cd "$installed" && find . -type f -printf '%p %s %T@\n' | sort | sha256sum)" = "$before"
check test -f "$shortcut"
check wine reg query "$uninstall_key" /v DisplayVersion >/dev/null 2>&1
# Ended as Windows ends a program: a Unix signal to Wine's process would leave the prefix's
# server waiting for it.
wine taskkill /f /im yw3108ctl.exe >/dev/null 2>&1
wait "$running" || true
wineserver -w

wine "$(winepath -w "$installed/Uninstall.exe")" /S
wineserver -w
check test ! -e "$installed"
check test ! -e "$shortcut"
check test "$(wine reg query "$uninstall_key" >/dev/null 2>&1; echo $?)" != 0
check test -s "$journal"
check test ! -e "$settings"
packaged=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')

# Reproducible: the programs built again in a folder of their own (what the packages need, no
# tests) and packaged alike give the same installer and zip, byte for byte.
start=$EPOCHREALTIME
again=$root/build-windows-again
rm -f "$again/YW3108.exe" "$again/yw3108ctl.exe"
if ! { configure "$again" &&
       cmake --build "$again" -j"$jobs" --target YW3108 yw3108ctl yw3108-package-docs &&
       (cd "$again" && cpack -G "NSIS;ZIP"); } >"$work/again.log" 2>&1; then
  cat "$work/again.log"
  say "the second build failed"
  exit 1
fi
check cmp "$installer" "$again/${installer##*/}"
check cmp "$portable" "$again/${portable##*/}"
say "built and packaged again in $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }') s:" \
  "the same installer and zip"
say "installer $(stat -c %s "$installer") bytes, portable zip $(stat -c %s "$portable") bytes;" \
  "made, installed over an older build, refused while running and uninstalled in" \
  "$packaged s"
