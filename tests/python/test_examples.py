"""Runs every script in examples/ so that none of them can rot.

Examples are found by globbing, so a new script is run automatically. The table below
gives each one its short-run arguments and a piece of output that proves it did what it
claims; a script missing from the table fails until it is added.
"""

from __future__ import annotations

import re
import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES_DIR = Path(__file__).resolve().parents[2] / "examples"

# name -> (extra arguments for a short run, regular expressions the output must match)
EXPECTED: dict[str, tuple[list[str], list[str]]] = {
    "shape_queries.py": (
        [],
        [
            r"box \(axis-aligned\)\s+aabb min=\(-1\.000, -1\.000, -1\.000\) max=\( 1\.000,  1\.000,  1\.000\)",
            r"triangle mesh .*\n\s+contains centre=False",
            r"box 4 m away, max_t=3:\s+None",
            r"box vs sphere 1\.5 m away\s+normal=\( 1\.000,  0\.000,  0\.000\) depth=0\.500",
            r"box vs box, not touching\s+no contact",
        ],
    ),
    "falling_stack.py": (
        ["--steps", "90"],
        [
            r"contact began: ground - box0",
            r"contact began: box2 - box3",
            r"box\d fell asleep",
            r"contact ended: ground - box0",
        ],
    ),
    "joints_showcase.py": (
        ["--steps", "60"],
        [
            r"9 joints",
            r"distance .*stayed in \[(1\.99\d|2\.00\d), 2\.0[01]\d\]",
            r"revolute .*arm spins at 2\.0\d\d rad/s",
            r"prismatic .*travel -1\.00\d m",
            r"wheel .*spinning at 3\.000 rad/s",
            r"parallel .*spin 0\.000 rad/s",
        ],
    ),
    "character_controller.py": (
        ["--steps", "60"],
        [r"is_grounded=False", r"is_grounded=True", r"final position="],
    ),
    "snapshot_rewind.py": (
        ["--steps", "40"],
        [r"recorded 40 snapshots of 7 bodies", r"positions identical=True", r"restitution is still 0\.9"],
    ),
    "dask_sweep.py": (
        ["--tasks", "24", "--seconds", "1"],
        [r"24 drops on 2 workers", r"stable\s+0\.90\s+0\.60\s+1\s+4\.\d\d", r"24 drops in [\d.]+ s"],
    ),
    "lidar_sweep.py": (
        ["--frames", "6", "--no-png"],
        [r"frame 0: rover at \(-14\.0, 1\.82, -10\.0\), ground height 1\.42\d", r"3240 rays in 6 sweeps, \d+ hits"],
    ),
    "raycasts_and_queries.py": (
        ["--steps", "10"],
        [
            r"3 hits\n\s+box A .*\n\s+box B .*\n\s+box C ",
            r"max_distance=4: \['box A'\]",
            r"query_aabb empty sky\s+-> \[\]",
        ],
    ),
}

EXAMPLES = sorted(path.name for path in EXAMPLES_DIR.glob("*.py"))


def test_examples_are_found():
    assert EXAMPLES, f"no examples found in {EXAMPLES_DIR}"


@pytest.mark.parametrize("name", EXAMPLES)
def test_example_runs(name):
    assert name in EXPECTED, f"add {name} to EXPECTED in {Path(__file__).name}"
    args, patterns = EXPECTED[name]
    result = subprocess.run(
        [sys.executable, str(EXAMPLES_DIR / name), *args],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, f"{name} exited with {result.returncode}:\n{result.stderr}"
    for pattern in patterns:
        assert re.search(pattern, result.stdout), f"{name}: no match for {pattern!r} in:\n{result.stdout}"


def test_table_names_only_existing_examples():
    assert sorted(set(EXPECTED) - set(EXAMPLES)) == []
