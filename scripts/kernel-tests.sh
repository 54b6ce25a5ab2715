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

# The Python client's tests against yw3108d serving the virtual board over hidraw (the tests
# that need the emulated board skip there; the plugin's own tests start emulated services).
python_tests() {
  local work board_pid service_pid node="" status=0
  work=$(mktemp -d)
  "$build/yw3108-virtual-board" >"$work/board.out" 2>"$work/board.log" &
  board_pid=$!
  # It prints the hidraw node once the node exists.
  for _ in $(seq 400); do
    node=$(head -n 1 "$work/board.out")
    [ -n "$node" ] && break
    sleep 0.05
  done
  if [ -z "$node" ]; then
    say "the virtual board made no hidraw node: $(cat "$work/board.log")"
    kill "$board_pid" 2>/dev/null || true
    rm -rf "$work"
    return 1
  fi
  say "the Python client's tests: yw3108d on the virtual board at $node"
  "$build/yw3108d" --board real --socket "$work/yw3108/service.sock" 2>"$work/service.log" &
  service_pid=$!
  for _ in $(seq 100); do [ -S "$work/yw3108/service.sock" ] && break; sleep 0.05; done
  "$root/scripts/python-tests.sh" "$build" --yw3108-service "$work/yw3108/service.sock" || status=1
  kill "$service_pid" "$board_pid" 2>/dev/null || true
  wait "$service_pid" "$board_pid" 2>/dev/null || true
  [ "$status" = 0 ] || cat "$work/service.log"
  rm -rf "$work"
  return "$status"
}

# In the guest, started with udevd: everything, then the detection once more without udevd. Its
# control socket stays behind when it exits (on the guest's own /run), and the program takes that
# socket as the sign that udev runs.
in_guest() {
  local status=0
  say "with systemd-udevd: all kernel tests"
  ctest_kernel -L kernel || status=1
  python_tests || status=1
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
  status=0
  ctest_kernel -L kernel || status=1
  python_tests || status=1
  exit "$status"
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
