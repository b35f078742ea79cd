#!/usr/bin/env bash
# The wheel as a user installs it: into a fresh venv (the system's site packages seen, for
# pytest), then the package's tests run from there, its plugin found by its entry point.
#   wheel_venv.sh PYTHON WHEEL VENV_DIR TESTS_DIR
set -euo pipefail
python=$1 wheel=$2 venv=$3 tests=$4

rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
"$venv/bin/python" -m pip install -q --no-index --no-deps --disable-pip-version-check "$wheel"
cd "$venv"
installed=$("$venv/bin/python" -c 'import orvelink; print(orvelink.__file__)')
case $installed in
  "$venv"/*) echo "orvelink from $installed" ;;
  *) echo "orvelink imported from $installed, not from the venv" >&2; exit 1 ;;
esac
exec "$venv/bin/python" -m pytest -q -p no:cacheprovider "$tests"
