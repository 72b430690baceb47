#!/usr/bin/env bash
# Runs every test of the project, installing what the tests need first:
#   1. the engine tests (GoogleTest, via ctest), plain and under ASan + UBSan;
#   2. the embedded-interpreter binding tests;
#   3. the pytest suite against the extension built for python3 and, when one is on
#      the machine, for CPython 3.12 as well (each in its own virtual environment).
# Exits non-zero on the first failure.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build="$root/build"
jobs=$(nproc 2>/dev/null || echo 2)

step() { printf '\n==> %s\n' "$*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# GoogleTest comes from Debian's packages when the machine lacks it.
if [ ! -f /usr/include/gtest/gtest.h ]; then
    step "installing GoogleTest (libgtest-dev)"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -q
    as_root apt-get install -y -q libgtest-dev
fi

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

run_ctest() {
    local dir=$1
    shift
    step "engine tests ($dir)"
    cmake -S "$root" -B "$build/$dir" "${generator[@]}" -DRODOVIZ_BUILD_TESTS=ON \
        -DRODOVIZ_BUILD_EXTENSION=OFF -DPython_EXECUTABLE="$(command -v python3)" "$@" >/dev/null
    cmake --build "$build/$dir" -j "$jobs"
    ctest --test-dir "$build/$dir" --output-on-failure -j "$jobs"
}

run_ctest engine-tests
run_ctest engine-tests-sanitized -DRODOVIZ_SANITIZE=ON

# A CPython 3.12 beside the default python3, if the machine has one (pyenv keeps several).
find_python312() {
    local candidate
    for candidate in python3.12 "$(pyenv root 2>/dev/null)"/versions/3.12*/bin/python3.12; do
        if [ -n "$candidate" ] && "$candidate" -c 'import sys; assert sys.version_info[:2] == (3, 12)' \
            >/dev/null 2>&1; then
            command -v "$candidate" || echo "$candidate"
            return 0
        fi
    done
    return 1
}

run_pytest() {
    local python=$1
    local version
    version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    local venv="$build/venv-$version"
    step "pytest on CPython $version ($python)"
    if [ ! -x "$venv/bin/python" ]; then "$python" -m venv "$venv"; fi
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --upgrade pip >/dev/null
    "$venv/bin/python" -m pip install -q --disable-pip-version-check "$root[test]"
    # From the build folder, so the installed package is what is imported.
    (cd "$build" && "$venv/bin/python" -m pytest -c "$root/pyproject.toml" --rootdir "$root" "$root/tests/python")
}

pythons=("$(command -v python3)")
if py312=$(find_python312); then
    if [ "$("${pythons[0]}" -c 'import sys; print(sys.version_info[:2] == (3, 12))')" = False ]; then
        pythons+=("$py312")
    fi
else
    step "no CPython 3.12 on this machine: the pytest suite runs on python3 only"
fi
for python in "${pythons[@]}"; do run_pytest "$python"; done

step "all tests passed"
