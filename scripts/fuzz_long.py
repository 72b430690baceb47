"""Runs the stateful fuzz machine of tests/python/test_fuzz.py for a long time.

    python scripts/fuzz_long.py --minutes 30

Work is done in child processes of about a minute each, so a crash (which kills the
process) is reported with its exit status and the run goes on. Each chunk prints the
examples it ran; failures print Hypothesis' minimal example. Exit status 1 if anything
failed or crashed.
"""

import argparse
import os
import subprocess
import sys
import time
from pathlib import Path

TESTS = Path(__file__).resolve().parent.parent / "tests" / "python"

CHILD = """
import sys, time, traceback
sys.path.insert(0, {tests!r})
import test_fuzz
from hypothesis.stateful import run_state_machine_as_test
deadline = time.monotonic() + {seconds}
failed = 0
while time.monotonic() < deadline:
    try:
        run_state_machine_as_test(test_fuzz.Machine, settings=test_fuzz.fuzz_settings({batch}, database=None))
    except Exception:
        failed += 1
        traceback.print_exc()
        sys.stdout.flush()
print("CHUNK", test_fuzz.STATS["examples"], test_fuzz.STATS["steps"], failed, flush=True)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--minutes", type=float, default=30.0, help="total run time (default 30)")
    parser.add_argument("--chunk", type=float, default=60.0, help="seconds per child process (default 60)")
    parser.add_argument("--batch", type=int, default=100, help="examples per Hypothesis run (default 100)")
    args = parser.parse_args()

    end = time.monotonic() + args.minutes * 60
    examples = steps = failures = crashes = chunks = 0
    while time.monotonic() < end:
        seconds = max(1.0, min(args.chunk, end - time.monotonic()))
        code = CHILD.format(tests=str(TESTS), seconds=seconds, batch=args.batch)
        proc = subprocess.run([sys.executable, "-X", "faulthandler", "-c", code], capture_output=True, text=True,
                              env=os.environ.copy())
        chunks += 1
        summary = [line for line in proc.stdout.splitlines() if line.startswith("CHUNK ")]
        if summary:
            _, e, s, f = summary[-1].split()
            examples, steps, failures = examples + int(e), steps + int(s), failures + int(f)
            if int(f):
                print(proc.stdout, end="")
        if proc.returncode != 0 or not summary:
            crashes += 1
            print(f"chunk {chunks}: child died with status {proc.returncode}")
            print(proc.stdout[-4000:], proc.stderr[-8000:], sep="\n")
        print(f"[{chunks}] examples {examples}, steps {steps}, failures {failures}, crashes {crashes}", flush=True)
    print(f"done: {examples} examples, {steps} steps, {failures} failures, {crashes} crashes")
    return 1 if failures or crashes else 0


if __name__ == "__main__":
    sys.exit(main())
