#!/usr/bin/env bash
# Installs the Python package (python/) as a user would without the network, into a temporary
# folder, checks its type hints with mypy, and runs its tests there: the pytest plugin loads
# through its entry point, and every test starts the build's yw3108d on an emulated board of
# its own.
# Usage: scripts/python-tests.sh [BUILD_DIR] [PYTEST_ARGUMENTS...]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
shift || true
# Debian's Python, the one python3-pytest belongs to, whatever else is first on PATH.
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# pip builds in the folder it is given: a copy keeps the build's leftovers out of the tree.
cp -r "$root/python" "$work/source"
"$python" -m pip install --quiet --no-index --no-build-isolation --no-warn-script-location \
  --root-user-action=ignore --target "$work/site" "$work/source"
cd "$work"
# The type hints checked as the package's pyproject.toml says, where mypy is installed.
if "$python" -m mypy --version >/dev/null 2>&1; then
  "$python" -m mypy --config-file "$work/source/pyproject.toml" --cache-dir "$work/mypy" "$work/source/yw3108"
fi
YW3108D="$build/yw3108d" YW3108_REGISTERS="$build/register_map.xml" PYTHONPATH="$work/site" \
  "$python" -m pytest -q -p no:cacheprovider "$@" "$root/python/tests"
