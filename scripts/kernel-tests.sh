#!/usr/bin/env bash
# Runs the tests of the real HID path (CTest label "kernel": hidraw, sysfs, udev and hidapi
# against the virtual demo board on /dev/uhid): directly where /dev/uhid can be opened, else in a
# guest kernel through scripts/kernel-guest.sh where one can run, else says why they were
# skipped. In the guest the detection tests run twice: with systemd-udevd (the udev monitor) and
# without it (the one-second enumeration).
#
#   kernel-tests.sh [--guest] [BUILD_DIR]     (default BUILD_DIR: build/ of the checkout)
#       --guest   use the guest even where /dev/uhid can be opened here
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
say() { printf 'kernel-tests: %s\n' "$*"; }

ctest_kernel() {
  QT_QPA_PLATFORM=offscreen ctest --test-dir "$build" --output-on-failure -j1 "$@"
}

# In the guest, started with udevd: everything, then the detection once more without udevd. Its
# control socket stays behind when it exits (on the guest's own /run), and the program takes that
# socket as the sign that udev runs.
in_guest() {
  local status=0
  say "with systemd-udevd: all kernel tests"
  ctest_kernel -L kernel || status=1
  udevadm control --exit
  rm -f /run/udev/control
  say "without udevd: device detection"
  ctest_kernel -L kernel -R '^tst_kerneldetection$' || status=1
  return "$status"
}

guest=0
inside=0
while [ $# -gt 0 ]; do
  case $1 in
    --guest) guest=1; shift ;;
    --in-guest) inside=1; shift ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) break ;;
  esac
done
build=$(cd "${1:-$root/build}" && pwd)

if [ "$inside" = 1 ]; then
  in_guest
  exit
fi
if [ ! -x "$build/yw3108-virtual-board" ]; then
  say "SKIPPED: $build/yw3108-virtual-board is not built"
  exit 0
fi

# Only a character device is tried: bash's <> would create a missing file.
if [ "$guest" = 0 ] && [ -c /dev/uhid ] && (exec 3<>/dev/uhid) 2>/dev/null; then
  say "/dev/uhid opens here: running the kernel tests on this kernel"
  say "(device detection runs with this machine's udev state only; --guest runs both cases)"
  ctest_kernel -L kernel
  exit
fi

reason="/dev/uhid cannot be opened here"
[ -e /dev/uhid ] || reason="this kernel has no /dev/uhid"
guest_script=$root/scripts/kernel-guest.sh
if [ ! -x "$guest_script" ]; then
  say "SKIPPED: $reason and $guest_script is missing"
  exit 0
fi
if ! check=$("$guest_script" --check 2>&1); then
  say "SKIPPED: $reason and no guest kernel can run: ${check#kernel-guest: }"
  exit 0
fi
say "$reason: running the kernel tests in a guest kernel"
start=$SECONDS
status=0
"$guest_script" --udev -- "$root/scripts/kernel-tests.sh" --in-guest "$build" || status=$?
say "the guest took $((SECONDS - start)) s"
exit "$status"
