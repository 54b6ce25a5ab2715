#!/bin/sh
# Renders every drawing of this folder to the PNG beside it (at the drawing's own size), and the
# window icon to the Windows icon kovWindowIcon.ico (the program's and the installer's).
set -e
cd "$(dirname "$0")"
for svg in *.svg; do
    png="${svg%.svg}.png"
    rsvg-convert "$svg" -o "$png.tmp"
    convert "$png.tmp" -strip -define png:compression-level=9 "$png"
    rm -f "$png.tmp"
done
rsvg-convert -w 256 -h 256 kovWindowIcon.svg -o kovWindowIcon.png.tmp
convert kovWindowIcon.png.tmp -define icon:auto-resize=256,64,48,32,16 kovWindowIcon.ico
rm -f kovWindowIcon.png.tmp
