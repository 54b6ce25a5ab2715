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
package=$(ls "$work"/yw3108_*.deb)
python_package=$(ls "$work"/python3-yw3108_*.deb 2>/dev/null || true)
step "Packages built ($(cd "$work" && echo *.deb))"

failed=0
started=$(date +%s)
# lintian warns that it runs as root (CI does); that line says nothing about the package.
lintian --fail-on error,warning --display-info --pedantic "$work"/*.deb \
  2> >(grep -v '^running with root privileges' >&2) || failed=1
step "lintian"

# The Python package as installed: its modules import, and pytest finds its plugin.
if [ -n "$python_package" ]; then
  started=$(date +%s)
  dpkg-deb -x "$python_package" "$work/python-tree"
  PYTHONPATH="$work/python-tree/usr/lib/python3/dist-packages" /usr/bin/python3 -c '
import importlib.metadata, yw3108, yw3108.aio, yw3108.pytest_plugin
plugins = [entry.value for entry in importlib.metadata.entry_points(group="pytest11") if entry.name == "yw3108"]
assert plugins == ["yw3108.pytest_plugin"], plugins' || failed=1
  step "python3-yw3108 imports, its pytest plugin registered"
else
  echo "No python3-yw3108 package was built (python3, pip and setuptools are needed)" >&2
  failed=1
fi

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

# The user units (the storm watch, the board service and its socket), as systemd reads them.
# Their ExecStart names the program where the package puts it, which is not installed here: the
# check reads copies that name the packaged program in the tree instead, and finds the manual
# pages of their Documentation= there too.
started=$(date +%s)
units=(yw3108-watch.service yw3108d.service yw3108d.socket)
mkdir -p "$work/unit"
for name in "${units[@]}"; do
  unit="$tree/usr/lib/systemd/user/$name"
  if [ ! -f "$unit" ]; then
    echo "The package holds no user unit $name" >&2
    failed=1
  else
    sed "s|^ExecStart=/usr/bin/|ExecStart=$tree/usr/bin/|" "$unit" >"$work/unit/$name"
  fi
done
if command -v systemd-analyze >/dev/null; then
  man_check=yes
  command -v man >/dev/null || man_check=no
  for name in "${units[@]}"; do
    [ -f "$work/unit/$name" ] || continue
    MANPATH="$tree/usr/share/man" systemd-analyze verify --man="$man_check" "$work/unit/$name" || failed=1
  done
  step "systemd-analyze verify"
else
  echo "systemd-analyze is not installed: the user units are not verified"
fi

if [ "$failed" -ne 0 ]; then
  echo "Package check failed" >&2
  exit 1
fi
echo "Package check passed"
