"""The stub file must describe the built module exactly: stubtest compares the two."""

import pathlib
import subprocess
import sys

ALLOWLIST = pathlib.Path(__file__).with_name("stubtest_allowlist.txt")


def test_stubs_match_runtime(tmp_path, need_tool):
    need_tool("mypy")
    # Run from an empty directory so the installed package, not the source tree, is seen.
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "rodoviz._rodoviz", "--allowlist", str(ALLOWLIST)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_examples_type_check_against_the_stubs(tmp_path, need_tool):
    need_tool("mypy")
    # The examples are what users copy: they must type-check strictly against the stubs.
    examples = pathlib.Path(__file__).parents[2] / "examples"
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", str(examples)],
        cwd=tmp_path,
        capture_output=True,
        text=True,
    )
    assert result.returncode == 0, result.stdout + result.stderr
