"""Throughput of the Dask sweep (examples/dask_sweep.py) on a local cluster of 1 and 2
worker processes, against the same drops simulated serially in this process, and Dask's
overhead per task (measured with drops of zero simulated seconds).

    python benchmarks/sweep.py [--tasks 400] [--seconds 3]
"""

from __future__ import annotations

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "examples"))

import dask_sweep  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tasks", type=int, default=400)
    parser.add_argument("--seconds", type=float, default=3.0)
    args = parser.parse_args()

    from distributed import Client, LocalCluster

    plan = dask_sweep.drops(args.tasks)
    start = time.perf_counter()
    serial = dask_sweep.run_serial(plan, args.seconds)
    serial_s = time.perf_counter() - start
    print(f"{args.tasks} drops of {args.seconds:g} simulated seconds each")
    print(f"{'how':<28}{'seconds':>9}{'drops/s':>9}{'vs serial':>11}{'overhead/task':>15}")
    print(f"{'serial, this process':<28}{serial_s:>9.2f}{args.tasks / serial_s:>9.1f}{1.0:>10.2f}x{'-':>15}")
    for workers in (1, 2):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
            with Client(cluster) as client:
                client.gather(dask_sweep.submit(client, plan[:workers * 4], 0.0))  # warm up the workers
                start = time.perf_counter()
                empty = client.gather(dask_sweep.submit(client, plan, 0.0))
                empty_s = time.perf_counter() - start
                start = time.perf_counter()
                outcomes = client.gather(dask_sweep.submit(client, plan, args.seconds))
                wall = time.perf_counter() - start
        assert len(empty) == len(plan)
        same = "" if outcomes == serial else "  RESULTS DIFFER"
        overhead_ms = 1000 * empty_s * workers / args.tasks
        print(f"{f'Dask, {workers} worker(s)':<28}{wall:>9.2f}{args.tasks / wall:>9.1f}{serial_s / wall:>10.2f}x"
              f"{overhead_ms:>12.2f} ms{same}")


if __name__ == "__main__":
    main()
