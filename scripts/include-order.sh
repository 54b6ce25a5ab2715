#!/usr/bin/env bash
# Checks that the core library's folders include one another in one direction only: a file may
# include headers of its own folder and of the folders listed before it, never of one after it.
# A folder of core/ missing from the list fails the check, so a new folder takes its place in it.
#
#   scripts/include-order.sh [ROOT]
set -euo pipefail
root="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
core="$root/core"

# Lowest first. The telegram rendering lives with the protocol objects it renders, so the trace
# core below the communication only receives rows.
order=(
  base           # files, settings, logging, pauses
  trace          # the trace core: rows of operations, telegrams and messages
  comm           # the communication base, vendor ID, device change helpers
  comm/protocol  # protocol objects, their factory, the stream and the telegram rendering
  comm/hid       # HID backends, device, driver, generic USB HID communication, board list
  program        # register program files and their player
  regmap         # the register description
  firmware       # bootloaders and the firmware update
  sensor         # the chip's communication and objects
  tuning         # the antenna tuning sweep and its report
  watch          # the storm watch: watcher, journal, tracker, settings decoding
  survey         # the site survey and the watch's auto settings
  publish        # MQTT, Prometheus textfile and the station feed
  verify         # the journal checked against a reference lightning network
  service        # the board service's wire format
)

declare -A rank
for i in "${!order[@]}"; do
  rank[${order[$i]}]=$i
done

failed=0
while IFS= read -r dir; do
  folder=${dir#"$core"/}
  if [[ -z ${rank[$folder]+set} ]]; then
    echo "include order: core/$folder is not in the folder order of ${BASH_SOURCE[0]}" >&2
    failed=1
  fi
done < <(find "$core" -mindepth 2 \( -name '*.cpp' -o -name '*.h' \) -printf '%h\n' | sort -u)

while IFS= read -r file; do
  folder=$(dirname "${file#"$core"/}")
  own=${rank[$folder]:-}
  [[ -n $own ]] || continue
  while IFS= read -r header; do
    [[ -f $core/$header ]] || continue
    target=$(dirname "$header")
    theirs=${rank[$target]:-}
    if [[ -n $theirs && $theirs -gt $own ]]; then
      echo "include order: core/${file#"$core"/} (in $folder) includes $header (in $target, above it)" >&2
      failed=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$core" -name '*.cpp' -o -name '*.h')

if [[ $failed -ne 0 ]]; then
  exit 1
fi
echo "include order: the core folders include downwards only"
