"""The Dask sweep example on a two-worker local cluster: the same outcomes as a serial
run, bit for bit, even when a worker dies in the middle of the sweep."""

import importlib
import os
import signal
import sys
import time
from pathlib import Path

import pytest

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "dask_sweep.py"


@pytest.fixture(scope="module")
def sweep(need_tool):
    need_tool("distributed")
    # Imported by name from its folder, as a user's own module would be: the worker
    # processes start with this process's sys.path, so they import it the same way.
    sys.path.insert(0, str(EXAMPLE.parent))
    try:
        yield importlib.import_module("dask_sweep")
    finally:
        sys.path.remove(str(EXAMPLE.parent))
        sys.modules.pop("dask_sweep", None)


@pytest.fixture(scope="module")
def client(sweep):
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as cluster:
        with Client(cluster) as client:
            yield client


def worker_pids(client):
    return client.run(os.getpid)


def test_a_sweep_on_two_workers_equals_a_serial_run(sweep, client):
    plan = sweep.drops(24)
    assert len(worker_pids(client)) == 2
    outcomes = client.gather(sweep.submit(client, plan, seconds=1.0))
    assert outcomes == sweep.run_serial(plan, seconds=1.0)
    assert {d.solver for d in plan} == {"simple", "stable"}


def test_a_worker_killed_mid_sweep_is_replaced_and_its_tasks_run_again(sweep, client):
    plan = sweep.drops(40)
    seconds = 12.0  # long enough per task that the kill lands mid-sweep
    futures = sweep.submit(client, plan, seconds)
    deadline = time.monotonic() + 120
    while sum(f.done() for f in futures) < 4 and time.monotonic() < deadline:
        time.sleep(0.01)
    pids = worker_pids(client)
    victim_address, victim = sorted(pids.items())[0]
    running_there = client.processing(workers=[victim_address])[victim_address]
    os.kill(victim, signal.SIGKILL)
    assert running_there, "the killed worker had no task to lose"
    assert not all(f.done() for f in futures), "the sweep finished before the kill"
    outcomes = client.gather(futures)
    assert outcomes == sweep.run_serial(plan, seconds)
    client.wait_for_workers(2, timeout=60)
    assert victim not in worker_pids(client).values()  # the nanny started a new one
