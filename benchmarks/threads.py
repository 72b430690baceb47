"""Stepping many worlds at once: throughput of step_worlds and of a ThreadPoolExecutor
over World.step, from one thread to the number of cores, against stepping the same worlds
one after another in one thread (measured in the same run).

    python benchmarks/threads.py [--worlds 64] [--boxes 100] [--steps 300] [--solver simple]

Every configuration steps fresh copies of the same worlds and checks that they end
bit for bit where the serial run ended.
"""

from __future__ import annotations

import argparse
import copy
import os
import time
from concurrent.futures import ThreadPoolExecutor

import rodoviz as r


def falling_boxes(seed: int, boxes: int, solver: str) -> r.World:
    w = r.World(solver=solver)
    w.add_body(r.RigidBody((0, -0.5, 0), (30, 0.5, 30)))
    for i in range(boxes):
        x = (i % 10) * 1.2 - 6 + 0.01 * seed
        z = (i // 10 % 10) * 1.2 - 6
        y = 1 + (i // 100) * 1.2 + 0.05 * (i % 7)
        w.add_body(r.RigidBody((x, y, z), (0.4, 0.4, 0.4), 1.0))
    return w


def saved(w: r.World) -> bytes:
    return w.__reduce__()[1][0]


def timed(run, worlds) -> float:
    start = time.perf_counter()
    run(worlds)
    return time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--worlds", type=int, default=64)
    parser.add_argument("--boxes", type=int, default=100)
    parser.add_argument("--steps", type=int, default=300)
    parser.add_argument("--solver", choices=["simple", "stable"], default="simple")
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else (os.cpu_count() or 1)
    dt = 1 / 60
    template = [falling_boxes(seed, args.boxes, args.solver) for seed in range(args.worlds)]

    def serial(worlds):
        for w in worlds:
            for _ in range(args.steps):
                w.step(dt)

    def batch(threads):
        return lambda worlds: r.step_worlds(worlds, dt, args.steps, threads=threads)

    def pool(threads):
        def run(worlds):
            def one(w):
                for _ in range(args.steps):
                    w.step(dt)
            with ThreadPoolExecutor(threads) as executor:
                list(executor.map(one, worlds))
        return run

    reference = copy.deepcopy(template)
    base = timed(serial, reference)
    expected = [saved(w) for w in reference]
    world_steps = args.worlds * args.steps
    print(f"{args.worlds} worlds x {args.boxes} falling boxes ({args.solver} solver), {args.steps} steps each, "
          f"{cores} cores")
    print(f"{'how':<34}{'threads':>8}{'seconds':>10}{'world-steps/s':>15}{'vs serial':>11}")
    print(f"{'World.step, one after another':<34}{1:>8}{base:>10.3f}{world_steps / base:>15.0f}{1.0:>10.2f}x")
    for name, make in (("step_worlds", batch), ("ThreadPoolExecutor + World.step", pool)):
        for threads in range(1, cores + 1):
            worlds = copy.deepcopy(template)
            seconds = timed(make(threads), worlds)
            same = [saved(w) for w in worlds] == expected
            print(f"{name:<34}{threads:>8}{seconds:>10.3f}{world_steps / seconds:>15.0f}{base / seconds:>10.2f}x"
                  + ("" if same else "  RESULTS DIFFER"))


if __name__ == "__main__":
    main()
