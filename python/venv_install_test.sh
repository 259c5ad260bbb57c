#!/bin/sh
# Installs the package into a new venv (with the system's site packages, as Debian's Python
# wants), offline and without build isolation, from a copy of the source; then imports it from
# elsewhere, checks that it loads the library installed inside it, and runs the tests on it.
#   sh venv_install_test.sh PYTHON PACKAGE_SOURCE SHARED_LIBRARY
set -eu
python=$1 source=$2 library=$3
"$python" -c 'import pytest, venv' 2>/dev/null || { echo "$python lacks pytest or venv (Debian: python3-pytest, python3-venv)"; exit 77; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp -R "$source" "$scratch/source"
rm -rf "$scratch/source/build" "$scratch/source"/*.egg-info
"$python" -m venv --system-site-packages "$scratch/venv"
K4Z_SHARED_LIBRARY=$library "$scratch/venv/bin/pip" install --quiet --no-build-isolation --no-index \
  "$scratch/source" >"$scratch/pip.log" 2>&1 || { cat "$scratch/pip.log"; exit 1; }
unset K4Z_LIBRARY PYTHONPATH
mkdir "$scratch/elsewhere"
cd "$scratch/elsewhere"
"$scratch/venv/bin/python" - <<'END'
import os, k4z, k4z._native
assert "/venv/lib/" in k4z.__file__, k4z.__file__
loaded = k4z._native.lib._name
assert loaded == os.path.join(os.path.dirname(k4z.__file__), "libk4z.so.0"), loaded
for name in ("py.typed", "__init__.pyi"):
    assert os.path.isfile(os.path.join(os.path.dirname(k4z.__file__), name)), name
assert k4z.verify(b"{}").status == 3
print("k4z", k4z.__version__, "from", os.path.dirname(k4z.__file__))
END
cp -R "$source/tests" "$scratch/tests"
"$scratch/venv/bin/python" -m pytest -q -p no:cacheprovider "$scratch/tests/test_verify.py"
