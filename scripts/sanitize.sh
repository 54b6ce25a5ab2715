#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs it headless. Leaks reported inside system libraries are suppressed
# (scripts/lsan.supp); any report from our code fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-asan"
"$root/scripts/sanitizer-build.sh" "$build" YW3108_SANITIZE Sanitizer
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions="$root/scripts/lsan.supp":print_suppressions=0
# The kernel-labelled tests need /dev/uhid (scripts/kernel-tests.sh); here they would only skip.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE kernel
