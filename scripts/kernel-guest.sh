#!/usr/bin/env bash
# Runs a command inside a small guest kernel under QEMU, for machines whose kernel has no uhid
# (CI, containers): Debian's stock kernel boots straight into a busybox initramfs that loads uhid
# and hid-generic, mounts the host's root over 9p and runs the command there as root, in the
# caller's working directory and environment. Nothing is installed on the host but QEMU; the
# kernel, busybox, udev and kmod are unpacked from their packages into a cache.
#
#   kernel-guest.sh --check
#       exit 0 when a guest can run here, else non-zero with the reason in one line on stderr
#   kernel-guest.sh [--udev] [--timeout SECONDS] [--] COMMAND [ARGS...]
#       --udev       start systemd-udevd in the guest and wait for `udevadm settle` first
#       --timeout S  kill the guest after S seconds (default 1200)
#
# Exit code: COMMAND's; 124 when the guest timed out; 125 when the guest could not be prepared
# or booted, or died (kernel panic) before COMMAND finished.
#
# In the guest: the host's / at / over 9p, read-write, with the host's other mounts below it (QEMU's
# 9p export crosses them); cached, so files the host changes during the run may not be seen.
# devtmpfs on /dev (/dev/uhid, /dev/hidraw*), /proc, /sys, /dev/pts, /dev/shm, and fresh tmpfs on
# /run and /tmp (the host's /tmp stays when the working directory is inside it). uhid and
# hid-generic are loaded; udevd runs only with --udev.
# COMMAND's standard output and error go to files in a job directory shared over uncached 9p and
# are followed live on the host; its standard input is /dev/null. The environment is the
# caller's but for the variables in guest_env_skipped below; PATH gets udevadm appended.
set -euo pipefail

# Bumped whenever what the cache holds changes (the guest's init included), so that older caches
# are rebuilt.
readonly cache_layout=2
# The guest's init (built into the initramfs) and the job's script it hands over to.
guest_files=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/kernel-guest
readonly guest_files
readonly cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/yw3108/kernel-guest
# Loaded in the initramfs with their dependencies, in this order: the 9p transport needs the
# virtio PCI device bound first; uhid needs hid.
readonly guest_modules=(virtio_pci 9pnet_virtio 9p uhid hid-generic)
readonly guest_memory_mib=2048
# Not passed to the guest: those tied to the host's terminal, display, session or runtime directory
# (/run/user), none of which the guest has, and bash's own (PWD, SHLVL, ...), set anew there. TERM
# becomes "dumb": the command's output goes to files.
readonly guest_env_skipped=(DISPLAY WAYLAND_DISPLAY XAUTHORITY XDG_RUNTIME_DIR XDG_SESSION_ID
  XDG_SESSION_TYPE XDG_SESSION_CLASS XDG_SEAT XDG_VTNR DBUS_SESSION_BUS_ADDRESS SSH_AUTH_SOCK
  SSH_AGENT_PID SSH_TTY SSH_CONNECTION SSH_CLIENT GPG_TTY TERM COLUMNS LINES TMUX TMUX_PANE STY
  WINDOW WINDOWID PWD OLDPWD SHLVL _ SHELLOPTS BASHOPTS)

say() { printf 'kernel-guest: %s\n' "$*" >&2; }
fail() { say "$*"; exit 125; }

usage() {
  echo "usage: $0 --check | [--udev] [--timeout SECONDS] [--] COMMAND [ARGS...]" >&2
  exit 2
}

# Like scripts/ensure-packages.sh: root installs directly, anyone else through sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# apt drops to the _apt user for downloads when run as root, who may not write the cache.
apt_download() {
  local opts=()
  [ "$(id -u)" -ne 0 ] || opts=(-o APT::Sandbox::User=root)
  apt-get "${opts[@]}" download -q "$@" >/dev/null
}

apt_has_candidate() {
  apt-cache policy "$1" 2>/dev/null | awk '$1 == "Candidate:" && $2 != "(none)" { found = 1 } END { exit !found }'
}

# The stock kernel the archive offers now, as its release name (e.g. 6.1.0-59-amd64).
archive_kernel() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9]/ { print substr($2, 13); exit }'
}

cache_complete() {
  [ "$(cat "$cache_root/$1/complete" 2>/dev/null)" = "$cache_layout" ]
}

# The newest kernel whose guest files are complete in the cache, for use without the archive.
newest_cached_kernel() {
  local kernel
  while read -r kernel; do
    cache_complete "$kernel" && { echo "$kernel"; return; }
  done < <(find "$cache_root" -mindepth 1 -maxdepth 1 -name '[!.]*' -printf '%f\n' 2>/dev/null | sort -rV)
  return 0
}

can_be_root() {
  [ "$(id -u)" -eq 0 ] || sudo -n true 2>/dev/null
}

# A fresh machine may have no package lists yet: apt-cache then knows no package at all.
update_apt_lists() {
  say "updating the package lists"
  as_root apt-get update -qq
}

# --check answers in one line: a failed update shows as the missing package.
quiet_update_apt_lists() {
  as_root apt-get update -qq >/dev/null 2>&1 || true
}

check() {
  local kernel
  if ! command -v qemu-system-x86_64 >/dev/null; then
    can_be_root || { say "no guest: QEMU is missing and installing it needs root or sudo"; exit 1; }
    apt_has_candidate qemu-system-x86 || { quiet_update_apt_lists; apt_has_candidate qemu-system-x86; } ||
      { say "no guest: QEMU is missing and apt offers no qemu-system-x86"; exit 1; }
  fi
  kernel=$(archive_kernel)
  if [ -z "$kernel" ] && [ -z "$(newest_cached_kernel)" ] && can_be_root; then
    quiet_update_apt_lists
    kernel=$(archive_kernel)
  fi
  if [ -n "$kernel" ] && cache_complete "$kernel"; then
    say "a guest can run here (kernel $kernel cached)"
  elif [ -n "$kernel" ]; then
    say "a guest can run here (kernel $kernel to download)"
  elif kernel=$(newest_cached_kernel) && [ -n "$kernel" ]; then
    say "a guest can run here (kernel $kernel cached)"
  else
    say "no guest: apt offers no linux-image-amd64 and no kernel is cached in $cache_root"
    exit 1
  fi
}

ensure_qemu() {
  command -v qemu-system-x86_64 >/dev/null && return
  update_apt_lists
  say "installing qemu-system-x86"
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends qemu-system-x86 >/dev/null
}

# vmlinuz is a boot stub followed by the kernel as one xz stream. Booting the uncompressed ELF
# through QEMU's PVH entry skips the decompressor, which is slow under software emulation.
extract_vmlinux() {
  local vmlinuz=$1 out=$2 offset
  offset=$(LC_ALL=C grep -obUaP '\xFD7zXZ\x00' "$vmlinuz" | awk -F: 'NR == 1 { print $1 }')
  [ -n "$offset" ] || fail "no xz stream in $vmlinuz"
  # --single-stream ignores whatever follows the stream in the image.
  xz -dc --single-stream < <(tail -c +"$((offset + 1))" "$vmlinuz") > "$out" ||
    fail "cannot decompress the kernel in $vmlinuz"
  [ "$(head -c 4 "$out" | od -An -tx1 | tr -d ' ')" = 7f454c46 ] || fail "$vmlinuz holds no ELF kernel"
}

# The modules of guest_modules with their dependencies, dependencies first, each once, as paths.
module_load_order() {
  local root=$1 kernel=$2 module
  for module in "${guest_modules[@]}"; do
    "$root/sbin/modprobe" -d "$root" -S "$kernel" --show-depends "$module"
  done | awk '$1 == "insmod" && !seen[$2]++ { print $2 }'
}

# Builds the initramfs from the unpacked packages with busybox's own cpio, so that the host
# needs no cpio package.
build_initramfs() {
  local root=$1 kernel=$2 out=$3 tree=$1/../initramfs module
  mkdir -p "$tree"/{bin,dev,proc,sys,host,modules,udev}
  cp "$root/bin/busybox" "$tree/bin/"
  # kmod's links are absolute paths of the host: point them at the unpacked kmod.
  ln -sfn ../bin/kmod "$root/sbin/depmod"
  ln -sfn ../bin/kmod "$root/sbin/modprobe"
  "$root/sbin/depmod" -b "$root" "$kernel"
  while read -r module; do
    cp "$module" "$tree/modules/"
    basename "$module" >> "$tree/modules/order"
  done < <(module_load_order "$root" "$kernel")
  cp "$root/bin/udevadm" "$tree/udev/"
  cp -r "$root/lib/udev/rules.d" "$tree/udev/"
  cp "$guest_files/init" "$tree/init"
  chmod 755 "$tree/init"
  (cd "$tree" && find . | LC_ALL=C sort | "$root/bin/busybox" cpio -o -H newc -R 0:0 2>/dev/null) > "$out" ||
    fail "cannot build the initramfs"
}

# Downloads, unpacks and prepares the guest files of one kernel in a scratch directory beside
# the cache entry, then renames it into place: a run never sees a half-built entry, and an
# interrupted build is simply redone. Runs in a subshell of its own (see select_kernel).
build_guest_files() {
  local kernel=$1 entry=$cache_root/$1 deb
  mkdir -p "$cache_root"
  # Not local: the EXIT trap removes it after the function has returned.
  work=$(mktemp -d "$cache_root/.building-$kernel.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  mkdir "$work/debs" "$work/root"
  say "downloading linux-image-$kernel busybox-static udev kmod"
  (cd "$work/debs" && apt_download "linux-image-$kernel" busybox-static udev kmod) ||
    fail "cannot download the guest's packages"
  say "unpacking"
  for deb in "$work"/debs/*.deb; do
    dpkg-deb -x "$deb" "$work/root"
  done
  say "extracting vmlinux"
  extract_vmlinux "$work/root/boot/vmlinuz-$kernel" "$work/vmlinux"
  say "building the initramfs"
  build_initramfs "$work/root" "$kernel" "$work/initramfs.cpio"
  rm -rf "$work/debs" "$work/root" "$work/initramfs"
  echo "$cache_layout" > "$work/complete"
  if ! cache_complete "$kernel"; then  # else a concurrent run finished first
    rm -rf "$entry"
    mv -T "$work" "$entry"
  fi
  say "guest files cached in $entry"
}

# Sets kernel to the archive's current kernel, its guest files prepared; to a cached one when the
# archive cannot be asked or the download fails.
select_kernel() {
  kernel=$(archive_kernel)
  if [ -z "$kernel" ] && [ -z "$(newest_cached_kernel)" ]; then
    update_apt_lists
    kernel=$(archive_kernel)
  fi
  if [ -n "$kernel" ] && ! cache_complete "$kernel"; then
    # A subshell with -e of its own: called in a condition, a function would run without it.
    local status
    set +e
    (set -e; build_guest_files "$kernel")
    status=$?
    set -e
    [ "$status" -eq 0 ] || kernel=""
  fi
  if [ -z "$kernel" ]; then
    kernel=$(newest_cached_kernel)
    [ -n "$kernel" ] || fail "no guest files: apt offers no linux-image-amd64 and no kernel is cached"
    say "using the cached kernel $kernel"
  fi
}

# The caller's exported variables as bash declarations, less guest_env_skipped.
guest_environment() {
  local name skipped=" ${guest_env_skipped[*]} "
  for name in $(compgen -e); do
    [[ $skipped == *" $name "* ]] || declare -p "$name"
  done
  [ -z "${TERM:-}" ] || echo 'declare -x TERM="dumb"'
}

# The job directory: what the guest runs, and where it writes the command's output and status.
write_job() {
  local job=$1 keep_host_tmp=0
  shift
  # A fresh /tmp would hide a working directory inside the host's /tmp.
  [[ $PWD/ != /tmp/* ]] || keep_host_tmp=1
  printf 'keep_host_tmp=%s\n' "$keep_host_tmp" > "$job/guest.conf"
  {
    guest_environment
    local guest_cwd=$PWD guest_udev=$udev guest_argv=("$@")
    declare -p guest_cwd guest_udev guest_argv
  } > "$job/environment"
  cp "$guest_files/run-job" "$job/run"
  : > "$job/stdout"
  : > "$job/stderr"
}

# QEMU's -option values separate fields with commas; a comma in a path is written twice.
qemu_path() {
  echo "${1//,/,,}"
}

# The end of the guest's console (the kernel's errors and the initramfs's messages) and of QEMU's
# own output, for a guest that failed.
show_console() {
  local log
  for log in "$1/console.log" "$1/qemu.log"; do
    [ -s "$log" ] || continue
    say "the end of $(basename "$log"):"
    tail -n 20 "$log" >&2
  done
}

run_guest() {
  local kernel=$1 job=$2 entry=$cache_root/$1 accel=tcg,thread=multi cpus model=passthrough
  # The KVM of some hosts (a paravirtual one without vmx/svm) starts VMs in which a stock kernel
  # never boots: only a processor with hardware virtualisation gets KVM.
  if grep -qwE 'vmx|svm' /proc/cpuinfo && [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    accel=kvm
  fi
  cpus=$(nproc)
  [ "$cpus" -le 4 ] || cpus=4
  # passthrough sets the guest's owners on the host's files, which only root may do.
  [ "$(id -u)" -eq 0 ] || model=none
  say "booting $kernel (${accel%%,*}, $cpus CPUs, $guest_memory_mib MiB)"
  local started=$SECONDS
  timeout --kill-after=10 "$timeout" qemu-system-x86_64 \
    -name yw3108-kernel-guest -accel "$accel" -cpu max -m "$guest_memory_mib" -smp "$cpus" \
    -nodefaults -display none -no-reboot \
    -kernel "$(qemu_path "$entry/vmlinux")" -initrd "$(qemu_path "$entry/initramfs.cpio")" \
    -append 'console=ttyS0 panic=-1 quiet' \
    -chardev "file,id=console,path=$(qemu_path "$job/console.log")" -serial chardev:console \
    -fsdev local,id=root,path=/,security_model=$model,multidevs=remap \
    -device virtio-9p-pci,fsdev=root,mount_tag=root \
    -fsdev "local,id=job,path=$(qemu_path "$job"),security_model=$model" \
    -device virtio-9p-pci,fsdev=job,mount_tag=job \
    </dev/null >"$job/qemu.log" 2>&1 &
  guest_pid=$!
  tail -f -n +1 -s 0.2 --pid="$guest_pid" "$job/stdout" &
  tail -f -n +1 -s 0.2 --pid="$guest_pid" "$job/stderr" >&2 &
  local guest_status=0 status
  wait "$guest_pid" || guest_status=$?
  guest_pid=""
  wait
  # timeout(1) gives 124, or 137 when QEMU needed the KILL signal.
  if [ "$guest_status" -eq 124 ] || [ "$guest_status" -eq 137 ]; then
    say "timed out after $timeout s"
    show_console "$job"
    exit 124
  fi
  if ! [ -f "$job/status" ] || ! read -r status < "$job/status" || ! [[ $status =~ ^[0-9]+$ ]]; then
    local panic
    panic=$(grep -m1 -o 'Kernel panic.*' "$job/console.log" || true)
    say "the guest stopped before the command finished${panic:+: $panic}"
    show_console "$job"
    exit 125
  fi
  say "command exited with $status after $((SECONDS - started)) s in the guest"
  exit "$status"
}

job=""
guest_pid=""
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  [ -z "$guest_pid" ] || kill "$guest_pid" 2>/dev/null || true
  [ -z "$job" ] || rm -rf "$job"
}
trap cleanup EXIT
trap 'say "interrupted"; exit 130' INT
trap 'say "terminated"; exit 143' TERM

udev=0
timeout=1200
case ${1:-} in
  --check) [ $# -eq 1 ] || usage; check; exit 0 ;;
esac
while [ $# -gt 0 ]; do
  case $1 in
    --udev) udev=1; shift ;;
    --timeout) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; timeout=$2; shift 2 ;;
    --) shift; break ;;
    -*) usage ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || usage

ensure_qemu
select_kernel
job=$(mktemp -d "${TMPDIR:-/tmp}/kernel-guest.XXXXXX")
write_job "$job" "$@"
run_guest "$kernel" "$job"
