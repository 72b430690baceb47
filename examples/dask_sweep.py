"""A parameter sweep on a Dask cluster: many drops of a box stack with varied friction,
restitution and solver, each simulated by a worker and summed up in a few numbers.

    python examples/dask_sweep.py                          # 1,000 drops on a local cluster
    python examples/dask_sweep.py --tasks 200 --workers 4
    python examples/dask_sweep.py --scheduler tcp://host:8786   # any running cluster

The worlds are built here and travel to the workers pickled; each task steps its world
and returns a small tuple, gathered into a table at the end. Needs the `scale` extra
(`pip install "rodoviz[scale]"`) on this machine and on every worker.
"""

from __future__ import annotations

import argparse
import itertools
import math
import time
from typing import Any, Literal, NamedTuple, cast

import rodoviz as r

Solver = Literal["simple", "stable"]

FRICTIONS = (0.05, 0.2, 0.5, 0.9)
RESTITUTIONS = (0.0, 0.3, 0.6)
SOLVERS: tuple[Solver, ...] = ("simple", "stable")


class Drop(NamedTuple):
    """One simulation of the sweep: the stack dropped with these settings."""

    run: int
    friction: float
    restitution: float
    solver: Solver
    tilt: float  # radians about z, so drops differ beyond the grid


class Outcome(NamedTuple):
    run: int
    top_height: float  # where the top box ended (a standing stack keeps it high)
    spread: float  # how far the boxes ended from the stack's axis, at most
    asleep: int  # boxes asleep at the end
    speed: float  # the fastest box at the end


def drops(count: int) -> list[Drop]:
    grid = itertools.cycle(itertools.product(FRICTIONS, RESTITUTIONS, SOLVERS))
    return [Drop(i, f, e, s, 0.02 * math.sin(i)) for i, (f, e, s) in zip(range(count), grid)]


def stack_world(drop: Drop, boxes: int = 5) -> r.World:
    world = r.World(solver=drop.solver)
    ground = world.add_body(r.RigidBody((0, -0.5, 0), (10, 0.5, 10)))
    ground.friction = drop.friction
    tilt = r.Quat.from_axis_angle((0, 0, 1), drop.tilt)
    for level in range(boxes):
        box = world.add_body(r.RigidBody((0.05 * level, 0.55 + 1.02 * level, 0), (0.5, 0.5, 0.5), 1.0))
        box.orientation = tilt
        box.friction = drop.friction
        box.restitution = drop.restitution
    return world


def simulate(world: r.World, run: int, seconds: float = 3.0) -> Outcome:
    """Steps a world (it arrives pickled) and sums it up; runs on a worker."""
    for _ in range(round(seconds * 60)):
        world.step(1 / 60)
    boxes = [world.get_body(i) for i in range(1, world.body_count)]
    return Outcome(
        run=run,
        top_height=max(b.position.y for b in boxes),
        spread=max(math.hypot(b.position.x, b.position.z) for b in boxes),
        asleep=sum(b.is_sleeping for b in boxes),
        speed=max(b.linear_velocity.length() for b in boxes),
    )


def run_serial(plan: list[Drop], seconds: float) -> list[Outcome]:
    return [simulate(stack_world(d), d.run, seconds) for d in plan]


def submit(client: Any, plan: list[Drop], seconds: float) -> list[Any]:
    """One task per drop; the futures come back in plan order."""
    # Run as a script, simulate() lives in __main__ and travels to the workers by value;
    # imported as a module, the workers must be able to import it too.
    futures = client.map(simulate, [stack_world(d) for d in plan], [d.run for d in plan], seconds=seconds, pure=False)
    return cast("list[Any]", futures)


def run_on(client: Any, plan: list[Drop], seconds: float) -> list[Outcome]:
    """Submits the sweep, shows Dask's progress bar, and gathers the outcomes."""
    import distributed

    futures = submit(client, plan, seconds)
    cast(Any, distributed).progress(futures)
    print()
    return cast("list[Outcome]", client.gather(futures))


def table(plan: list[Drop], outcomes: list[Outcome]) -> str:
    """Mean outcome per (solver, friction, restitution)."""
    groups: dict[tuple[str, float, float], list[Outcome]] = {}
    for d, o in zip(plan, outcomes):
        groups.setdefault((d.solver, d.friction, d.restitution), []).append(o)
    lines = [f"{'solver':<8}{'friction':>9}{'restit.':>9}{'runs':>6}{'top y':>8}{'spread':>8}{'asleep':>8}"]
    for (solver, f, e), group in sorted(groups.items()):
        n = len(group)
        lines.append(f"{solver:<8}{f:>9.2f}{e:>9.2f}{n:>6}{sum(o.top_height for o in group) / n:>8.2f}"
                     f"{sum(o.spread for o in group) / n:>8.2f}{sum(o.asleep for o in group) / n:>8.1f}")
    return "\n".join(lines)


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tasks", type=int, default=1000, help="drops to simulate (default 1000)")
    parser.add_argument("--seconds", type=float, default=3.0, help="simulated seconds per drop (default 3)")
    parser.add_argument("--scheduler", help="address of a running scheduler, e.g. tcp://host:8786 "
                                            "(default: start a LocalCluster)")
    parser.add_argument("--workers", type=int, default=2, help="LocalCluster worker processes (default 2)")
    args = parser.parse_args(argv)

    import distributed

    dask: Any = distributed  # Dask's own API is only partly typed
    plan = drops(args.tasks)
    if args.scheduler:
        cluster = None
        client = dask.Client(args.scheduler)
    else:
        cluster = dask.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True)
        client = dask.Client(cluster)
    try:
        print(f"{len(plan)} drops on {len(client.scheduler_info()['workers'])} workers ({client.dashboard_link})")
        start = time.perf_counter()
        outcomes = run_on(client, plan, args.seconds)
        elapsed = time.perf_counter() - start
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    print(table(plan, outcomes))
    print(f"{len(outcomes)} drops in {elapsed:.1f} s ({len(outcomes) / elapsed:.1f} per second)")


if __name__ == "__main__":
    main()
