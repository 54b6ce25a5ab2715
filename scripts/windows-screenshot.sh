#!/usr/bin/env bash
# Takes docs/windows-mainwindow.png: the main window of the Windows build (build-windows/, made by
# scripts/windows-tests.sh) under Wine with the emulated board plugged in, on Qt's windows
# platform in a Wine desktop on a virtual X server, as Windows would draw it: Wine's frames, and
# Wine's Tahoma and Marlett, which Windows programs expect and which Wine 8 does not load from
# Debian's fonts-wine by itself.
#   scripts/windows-screenshot.sh [PICTURE [DPI]]   DPI: Windows' text scale, 96 (100 %) unless given,
#                                                    144 for 150 %
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
program=$root/build-windows/YW3108.exe
picture=${1:-$root/docs/windows-mainwindow.png}
dpi=${2:-96}
if ! [[ $dpi =~ ^[0-9]+$ ]] || ((dpi < 96 || dpi > 288)); then
  echo "DPI is 96 to 288, not $dpi" >&2
  exit 64
fi
# The desktop grows with the scale, so that the window fits it as on a screen of that density.
desktop=$((1100 * dpi / 96))x$((720 * dpi / 96))
# The window shows the identified board after about 5 s under Wine.
readonly settle_seconds=10

[ -f "$program" ] || { echo "$program is missing: run scripts/windows-tests.sh first" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/yw3108-screenshot.XXXXXX")
xvfb=""
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot -i >"$work/wine.log" 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >>"$work/wine.log" 2>&1
wineserver -w
cp /usr/share/wine/fonts/tahoma.ttf /usr/share/wine/fonts/tahomabd.ttf /usr/share/wine/fonts/marlett.ttf \
  "$WINEPREFIX/drive_c/windows/Fonts/"

Xvfb -displayfd 3 -screen 0 ${desktop}x24 -nolisten tcp 3>"$work/display" 2>>"$work/wine.log" &
xvfb=$!
for _ in $(seq 50); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
DISPLAY=:$(cat "$work/display")
export DISPLAY

# The program finds its register description in its working directory.
cp "$root/resources/register_map.xml" "$work/"
(cd "$work" && YW3108_BOARD=emulated wine explorer /desktop=YW3108,$desktop "$program" >>"$work/wine.log" 2>&1 &)
sleep "$settle_seconds"
# What is not the desktop's plain background is the window.
import -window root -trim +repage "$picture"
echo "$picture"
