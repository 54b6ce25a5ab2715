#!/bin/sh
# Renders every drawing of this folder to the PNG beside it (at the drawing's own size).
set -e
cd "$(dirname "$0")"
for svg in *.svg; do
    png="${svg%.svg}.png"
    rsvg-convert "$svg" -o "$png.tmp"
    convert "$png.tmp" -strip -define png:compression-level=9 "$png"
    rm -f "$png.tmp"
done
