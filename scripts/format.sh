#!/usr/bin/env bash
# Lays out the C++ sources by .clang-format, or with --check fails naming every file whose layout
# differs. Needs clang-format 14 (Debian 12's; scripts/packages-test.txt installs it): other
# releases lay some constructs out otherwise, so without it the script says so and does nothing.
#
#   scripts/format.sh           format the tree in place
#   scripts/format.sh --check   change nothing; fail when a file is not laid out so
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

check=0
case ${1:-} in
  --check) check=1 ;;
  "") ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

tool=
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" >/dev/null && [[ $("$candidate" --version) =~ version\ 14\. ]]; then
    tool=$candidate
    break
  fi
done
if [[ -z $tool ]]; then
  echo "format check skipped: clang-format 14 is not installed"
  exit 0
fi

cd "$root"
mapfile -d '' sources < <(find cmake core gui ctl program emulator virtualboard tests bench fuzz \
  \( -name '*.cpp' -o -name '*.h' \) -print0 | sort -z)
if ((check)); then
  if ! printf '%s\0' "${sources[@]}" | xargs -0 -n 25 -P "$(nproc)" "$tool" --dry-run --Werror; then
    echo "format check: the files above differ from .clang-format (scripts/format.sh lays them out)" >&2
    exit 1
  fi
  echo "format check: ${#sources[@]} files laid out by .clang-format"
else
  printf '%s\0' "${sources[@]}" | xargs -0 -n 25 -P "$(nproc)" "$tool" -i
fi
