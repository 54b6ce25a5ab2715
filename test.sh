#!/usr/bin/env bash
# Installs what is missing, checks the shell scripts with shellcheck, the direction of the core
# library's includes (scripts/include-order.sh) and the layout of the C++ sources
# (scripts/format.sh --check, where clang-format 14 is installed), builds into build/, runs
# the whole test suite headless (the kernel tests in a guest kernel where this one has no uhid),
# the Python client's tests (scripts/python-tests.sh), every benchmark once, checks the Debian
# package, runs the fuzz targets for a short fixed number of runs, then cross-builds for Windows
# into build-windows/ and runs the suites under Wine and checks the installer (the Windows
# toolchain is built first where it is not cached yet).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$root/scripts/ensure-packages.sh" packages.txt packages-test.txt
if command -v shellcheck >/dev/null; then
  shellcheck -x "$root/test.sh" "$root/run.sh" "$root"/scripts/*.sh "$root"/scripts/kernel-guest/*
  echo "shellcheck: the scripts passed"
else
  echo "shellcheck skipped: it is not installed"
fi
"$root/scripts/include-order.sh"
"$root/scripts/format.sh" --check
"$root/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
# The kernel-labelled tests need /dev/uhid; the next line runs them, in a guest kernel if need be.
# They guard the real HID path and the virtual board on it; its fault options are also covered
# without the kernel (tst_uhidboardbridge).
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)" -LE kernel
# The Python client and its pytest plugin, installed as pip installs them, against the build's yw3108d.
"$root/scripts/python-tests.sh" "$root/build"
"$root/scripts/kernel-tests.sh"
"$root/scripts/bench.sh"
"$root/scripts/package-check.sh"
"$root/scripts/fuzz.sh"
"$root/scripts/windows-tests.sh"
