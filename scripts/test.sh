#!/usr/bin/env bash
# Runs every test of the project, installing what the tests need first:
#   1. the engine tests (GoogleTest, via ctest), plain and under ASan + UBSan;
#   2. the embedded-interpreter binding tests;
#   3. the pytest suite against the extension built for python3 and, when one is on
#      the machine, for CPython 3.12 as well (each in its own virtual environment);
#   4. the pytest suite again, against the extension built with AddressSanitizer and
#      UndefinedBehaviorSanitizer (the interpreter preloads the sanitizer runtime).
# Exits non-zero on the first failure. With CI=true a missing tool (CPython 3.12,
# _testcapi, allocator statistics, Chromium, Playwright, mypy) fails the run; elsewhere the
# tests that need it are skipped and listed in one line at the end.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build="$root/build"
jobs=$(nproc 2>/dev/null || echo 2)

step() { printf '\n==> %s\n' "$*"; }

ci=false
[ "${CI:-}" = true ] && ci=true
# The pytest runs append the tools they found missing here (see tests/python/conftest.py).
mkdir -p "$build"
export RODOVIZ_MISSING_TOOLS_LOG="$build/missing-tools.txt"
: >"$RODOVIZ_MISSING_TOOLS_LOG"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# GoogleTest, and Chromium for the browser test of the HTML replay, come from Debian's
# packages when the machine lacks them.
missing=()
[ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
[ -x /usr/bin/chromium ] || missing+=(chromium)
if [ "${#missing[@]}" -gt 0 ]; then
    step "installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -q
    as_root apt-get install -y -q "${missing[@]}"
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
    ctest --test-dir "$build/$dir" --output-on-failure --no-tests=error -j "$jobs"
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
elif [ "$ci" = true ]; then
    echo "error: no CPython 3.12 on this machine; CI runs the pytest suite on it too" >&2
    exit 1
else
    step "no CPython 3.12 on this machine: the pytest suite runs on python3 only"
    echo "CPython 3.12" >>"$RODOVIZ_MISSING_TOOLS_LOG"
fi
for python in "${pythons[@]}"; do run_pytest "$python"; done

# The same Python suite against an instrumented extension: memory errors, undefined
# behaviour and leaks in the extension and engine fail the run. The interpreter itself is
# not instrumented, so for LeakSanitizer to judge reachability right every Python object
# must live in a block it tracks and scans: PYTHONMALLOC=malloc moves them out of
# pymalloc's mmap'ed arenas, where they are neither. What the interpreter itself leaks is
# suppressed in tests/lsan.supp. A leak in a subprocess a test starts fails that test
# (the process exits non-zero); one in pytest's own process fails the run at its exit.
run_sanitized_pytest() {
    local python=$1
    local version
    version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
    local venv="$build/venv-$version"
    local ext="$build/extension-sanitized-$version"
    local pkg="$build/sanitized-package-$version"
    step "pytest on CPython $version against the sanitized extension"
    cmake -S "$root" -B "$ext" "${generator[@]}" -DRODOVIZ_SANITIZE=ON -DRODOVIZ_BUILD_EXTENSION=ON \
        -DRODOVIZ_BUILD_TESTS=OFF -DPython_EXECUTABLE="$venv/bin/python" >/dev/null
    cmake --build "$ext" -j "$jobs" --target _rodoviz
    rm -rf "$pkg" && mkdir -p "$pkg/rodoviz"
    cp "$root"/src/rodoviz/*.py "$root"/src/rodoviz/*.pyi "$root"/src/rodoviz/py.typed "$pkg/rodoviz/"
    cp "$ext"/_rodoviz*.so "$pkg/rodoviz/"
    # The stub checks inspect the installed package and are not about memory safety; the
    # picture and demo tests exercise pure Python over matplotlib, whose own compiled
    # modules abort under the preloaded sanitizer runtime, and the Dask sweep starts a
    # cluster of worker processes that would each carry the runtime (the threaded paths
    # of the extension are exercised here by test_threads.py). Steps run two to four
    # times slower here, so the million-step endurance run is cut to a tenth.
    (cd "$build" && PYTHONPATH="$pkg" PYTHONMALLOC=malloc LD_PRELOAD="$(g++ -print-file-name=libasan.so)" \
        ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
        LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0" \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 RODOVIZ_ENDURANCE_STEPS=100000 \
        "$venv/bin/python" -m pytest -p no:cacheprovider -c "$root/pyproject.toml" --rootdir "$root" \
        "$root/tests/python" --ignore "$root/tests/python/test_stubs.py" \
        --ignore "$root/tests/python/test_viz.py" --ignore "$root/tests/python/test_demo.py" \
        --ignore "$root/tests/python/test_scale_out.py" \
        --deselect "tests/python/test_examples.py::test_example_runs[dask_sweep.py]")
}

run_sanitized_pytest "${pythons[0]}"

step "all tests passed"
if [ -s "$RODOVIZ_MISSING_TOOLS_LOG" ]; then
    echo "skipped for want of a tool: $(sort -u "$RODOVIZ_MISSING_TOOLS_LOG" | paste -sd ',' - | sed 's/,/, /g')"
fi
