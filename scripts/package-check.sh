#!/usr/bin/env bash
# Builds the Debian package from build/ into a temporary folder and checks it to Debian's
# conventions: lintian without errors or warnings, the desktop entry and the AppStream metadata
# valid, and one version in the package, its changelog and its metadata. Skipped when one of the
# tools is missing (scripts/packages-test.txt installs them).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${1:-$root/build}"

for tool in cpack dpkg-deb lintian desktop-file-validate appstreamcli; do
  if ! command -v "$tool" >/dev/null; then
    echo "Package check skipped: $tool is not installed."
    exit 0
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
step() { printf '%s: %ss\n' "$1" "$(( $(date +%s) - started ))"; }

started=$(date +%s)
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "Package check: cpack failed" >&2
  exit 1
fi
package=$(ls "$work"/*.deb)
step "Package built ($(basename "$package"))"

failed=0
started=$(date +%s)
# lintian warns that it runs as root (CI does); that line says nothing about the package.
lintian --fail-on error,warning --display-info --pedantic "$package" \
  2> >(grep -v '^running with root privileges' >&2) || failed=1
step "lintian"

started=$(date +%s)
tree="$work/tree"
dpkg-deb -x "$package" "$tree"
desktop-file-validate "$tree"/usr/share/applications/*.desktop || failed=1
# The screenshot and home page live on the project's web site, which tests do not reach.
appstreamcli validate-tree --no-net "$tree" || failed=1

# The AppStream release is taken from the changelog's latest entry; that entry must be this version.
version=$(dpkg-deb -f "$package" Version)
changelog_version=$(zcat "$tree/usr/share/doc/yw3108/changelog.gz" | sed -n '1s/^yw3108 (\([^)]*\)).*/\1/p')
if [ "$changelog_version" != "$version" ]; then
  echo "The package is version $version, but the latest entry of packaging/changelog is" \
       "${changelog_version:-missing}" >&2
  failed=1
fi
step "desktop entry, AppStream metadata, changelog"

# The user unit of the storm watch, as systemd reads it. Its ExecStart names the tool where the
# package puts it, which is not installed here: the check reads a copy that names the packaged
# tool in the tree instead, and finds the manual page of its Documentation= there too.
started=$(date +%s)
unit="$tree/usr/lib/systemd/user/yw3108-watch.service"
if [ ! -f "$unit" ]; then
  echo "The package holds no user unit yw3108-watch.service" >&2
  failed=1
elif command -v systemd-analyze >/dev/null; then
  mkdir -p "$work/unit"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$tree/usr/bin/|" "$unit" >"$work/unit/yw3108-watch.service"
  man_check=yes
  command -v man >/dev/null || man_check=no
  MANPATH="$tree/usr/share/man" systemd-analyze verify --man="$man_check" "$work/unit/yw3108-watch.service" || failed=1
  step "systemd-analyze verify"
else
  echo "systemd-analyze is not installed: the user unit is not verified"
fi

if [ "$failed" -ne 0 ]; then
  echo "Package check failed" >&2
  exit 1
fi
echo "Package check passed"
