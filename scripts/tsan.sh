#!/usr/bin/env bash
# Builds the whole test suite with ThreadSanitizer into build-tsan/ and runs it headless. Qt's
# mutexes, thread start and end and event delivery are made visible to TSan by tests/tsan, whose
# self-check is part of the same ctest run. Any race, mutex misuse or lock-order inversion fails
# the run; scripts/tsan.supp only keeps Qt's and glib's own C-library calls as unseen as the rest
# of their uninstrumented code.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-tsan"
"$root/scripts/sanitizer-build.sh" "$build" YW3108_TSAN ThreadSanitizer
export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS=suppressions="$root/scripts/tsan.supp":detect_deadlocks=1:second_deadlock_stack=1:print_suppressions=0
# The kernel-labelled tests need /dev/uhid (scripts/kernel-tests.sh); here they would only skip.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" -LE kernel
