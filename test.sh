#!/usr/bin/env bash
# Installs what is missing, builds into build/, runs the whole test suite headless, checks the
# Debian package, then runs the fuzz targets for a short fixed number of runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/ensure-packages.sh" packages.txt packages-test.txt
"$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"
"$root/scripts/package-check.sh"
"$root/scripts/fuzz.sh"
