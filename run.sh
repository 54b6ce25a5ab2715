#!/usr/bin/env bash
# Installs what is missing, builds into build/ and starts the program there (its working
# directory holds register_map.xml).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/ensure-packages.sh"
"$root/scripts/build.sh"
if [ -z "${YW3108_BOARD+x}" ]; then
  export YW3108_BOARD=emulated
  echo "Starting with the emulated demo board (set YW3108_BOARD=real to use a real board)."
fi
cd "$root/build"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running under Xvfb."
  exec xvfb-run -a ./YW3108 "$@"
fi
exec ./YW3108 "$@"
