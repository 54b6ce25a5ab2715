#!/usr/bin/env bash
# Configures and builds the whole test suite (Debug, no benchmarks) with one sanitizer option into
# a build folder of its own, for scripts/sanitize.sh and scripts/tsan.sh. The build's output goes
# to build.log there and is shown only when the build fails.
#
#   sanitizer-build.sh BUILD_DIR CMAKE_OPTION NAME     (e.g. build-tsan YW3108_TSAN ThreadSanitizer)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$1
mkdir -p "$build"
log="$build/build.log"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -D"$2"=ON \
         -DYW3108_BUILD_BENCH=OFF --log-level=WARNING &&
       cmake --build "$build" -j"$(nproc)"; } >"$log" 2>&1; then
  cat "$log"
  echo "$3 build failed (log: $log)" >&2
  exit 1
fi
