"""rodoviz against its peers (pybullet, MuJoCo, python-fcl), in one run.

    python benchmarks/compare.py            # every scenario, 3 repetitions
    python benchmarks/compare.py --quick    # smaller sizes, fewer calls
    python benchmarks/compare.py --repeat 5 --only step pairs

Every case runs each engine in a fresh subprocess (so the peak RSS printed is that
engine's, for that case alone), alternating rodoviz and the peers within a repetition and
rotating their order between repetitions. The tables give medians over the repetitions
and, per peer row, the ratio rodoviz / peer: below 1 means rodoviz is faster (or smaller).
A peer that cannot be imported is reported as missing in its rows.
"""

from __future__ import annotations

import argparse
import statistics
import sys
import time
from dataclasses import dataclass, field
from importlib import metadata
from pathlib import Path

from tabulate import tabulate

from _workers import lattice_rest_height, pile_rest_height, run_worker

WORKER = Path(__file__).with_name("_workers.py")
TIMEOUT_S = 900


@dataclass
class Case:
    scenario: str  # the worker function (see _workers.CASES)
    table: str  # which printed table the case belongs to
    label: str  # the row label within that table
    engines: list[str]  # rodoviz first, then the peers
    params: dict
    results: dict[str, list[dict]] = field(default_factory=dict)


def build_cases(quick: bool) -> list[Case]:
    cases: list[Case] = []
    step_engines = ["rodoviz", "rodoviz-stable", "pybullet", "pybullet-4it", "mujoco", "mujoco-sleep"]
    for n in (100, 1000) if quick else (100, 1000, 10_000):
        # 300 steps (5 s) at every size: the top layer lands after about 40 steps and the
        # piles are still after 90, so every row times the fall and the pile at rest alike.
        cases.append(Case("step", "step", f"{n:,} pile", step_engines, {"n": n, "steps": 300}))
    for n in (1000,) if quick else (1000, 10_000):
        # Ten layers: each column lands as a stack of ten, which only a solver that holds
        # stacks keeps standing.
        cases.append(Case("step", "step", f"{n:,} lattice", step_engines, {"n": n, "steps": 300, "layout": "lattice"}))
    sparse = {1000: 100, 10_000: 30} if quick else {1000: 100, 10_000: 30, 100_000: 20}
    for n, steps in sparse.items():
        cases.append(Case("sparse", "sparse", f"{n:,}", ["rodoviz", "pybullet"], {"n": n, "steps": steps}))
    cases.append(Case("rays", "queries", "1,000 rays: raycast_all / raycast_closest / rayTestBatch",
                      ["rodoviz", "rodoviz-batch", "pybullet"], {"n_rays": 1000}))
    cases.append(
        Case("aabb", "queries", "1,000 boxes: query_aabb / getOverlappingObjects", ["rodoviz", "pybullet"], {"n_boxes": 1000})
    )
    for n in (1000, 10_000) if quick else (1000, 10_000, 100_000):
        cases.append(Case("qscale", "qscale", f"{n:,} bodies", ["rodoviz", "rodoviz-batch", "pybullet"],
                          {"n": n, "queries": 1000}))
    calls = 10_000 if quick else 100_000
    for pair in ("sphere-box", "box-box", "capsule-hull"):
        cases.append(Case("pair", "pairs", pair, ["rodoviz", "fcl"], {"pair": pair, "calls": calls}))
    cases.append(Case("surface", "surface", "1,000 bodies", ["rodoviz", "pybullet"], {"n": 1000, "steps": 100}))
    for n in (1000,) if quick else (1000, 10_000):
        cases.append(Case("bulk", "bulk", f"{n:,} bodies", ["rodoviz", "pybullet", "mujoco"], {"n": n, "passes": 20}))
    return cases


def run_one(case: Case, engine: str) -> dict:
    return run_worker(WORKER, {"scenario": case.scenario, "engine": engine, **case.params}, TIMEOUT_S)


def run_all(cases: list[Case], repeat: int) -> None:
    for rep in range(repeat):
        for case in cases:
            # Alternate engines within a case; rotate the order each repetition.
            order = case.engines[rep % len(case.engines) :] + case.engines[: rep % len(case.engines)]
            for engine in order:
                runs = case.results.setdefault(engine, [])
                if runs and "missing" in runs[0]:
                    continue
                t0 = time.perf_counter()
                res = run_one(case, engine)
                runs.append(res)
                status = res.get("missing") or res.get("error") or "ok"
                print(
                    f"  [{rep + 1}/{repeat}] {case.table:<8} {case.label:<20.20} {engine:<13} "
                    f"{time.perf_counter() - t0:6.1f} s  {status}",
                    file=sys.stderr,
                    flush=True,
                )


# --------------------------------------------------------------------------- summary


def med(case: Case, engine: str, key: str):
    """Median of `key` over the good runs, a 'missing'/'error' string, or None."""
    runs = case.results.get(engine, [])
    good = [r[key] for r in runs if key in r and r[key] is not None]
    if good:
        if isinstance(good[0], str):
            return good[0]
        return statistics.median(good)
    for r in runs:
        if "missing" in r:
            return "missing"
        if "error" in r:
            return f"error ({r['error'][:60]})"
    return None


def fmt(v, digits: int = 1) -> str:
    if v is None:
        return "-"
    if isinstance(v, str):
        return v
    if isinstance(v, int):
        return f"{v:,}"
    return f"{v:,.{digits}f}"


def ratio(a, b) -> str:
    if isinstance(a, (int, float)) and isinstance(b, (int, float)) and b > 0:
        return f"{a / b:.2f}"
    return "-"


def mib(case: Case, engine: str) -> str:
    v = med(case, engine, "peak_rss_kib")
    return fmt(v / 1024.0) if isinstance(v, (int, float)) else "-"


def runs_of(case: Case, engine: str) -> int:
    return sum(1 for r in case.results.get(engine, []) if "missing" not in r and "error" not in r)


def print_tables(cases: list[Case]) -> None:
    by_table: dict[str, list[Case]] = {}
    for c in cases:
        by_table.setdefault(c.table, []).append(c)

    if "step" in by_table:
        rows = []
        for c in by_table["step"]:
            base = med(c, "rodoviz", "us_step")
            stable = med(c, "rodoviz-stable", "us_step")
            for e in c.engines:
                us = med(c, e, "us_step")
                points, pairs = med(c, e, "contact_points"), med(c, e, "contact_pairs")
                if isinstance(points, (int, float)):
                    contacts = f"{fmt(points, 0)} / {fmt(pairs, 0)}"
                elif isinstance(pairs, (int, float)):
                    contacts = f"{fmt(points)} / {fmt(pairs, 0)}"
                else:
                    contacts = fmt(points)
                peer = not e.startswith("rodoviz")
                rows.append([
                    c.label, c.params["steps"], e, fmt(us), fmt(med(c, e, "us_body_step"), 3),
                    ratio(base, us) if peer else "(baseline)" if e == "rodoviz" else ratio(us, base),
                    ratio(stable, us) if peer else "", fmt(med(c, e, "mean_height"), 3),
                    contacts, fmt(med(c, e, "asleep"), 0), mib(c, e), runs_of(c, e),
                ])
        print("\nStep: N unit boxes dropped on a static ground, dt 1/60 (time per step, and the state after the "
              "last step). pile: columns of up to four, 0.5 m apart; lattice: ten layers, 0.2 m apart every way")
        print(tabulate(rows, ["N", "steps", "engine", "us/step", "us/body/step", "rodoviz/peer", "stable/peer",
                              "mean height m", "contacts / pairs", "asleep", "peak RSS MiB", "runs"],
                       disable_numparse=True, colalign=("right", "right", "left")))
        # pybullet documents no default warm-starting factor; its results match those with
        # setPhysicsEngineParameter(warmStartingFactor=0.1) bit for bit. MuJoCo's contact counts
        # are the ones the table shows; its documentation gives the box-box maximum of 8.
        rest = ", ".join(
            f"{(lattice_rest_height if c.params.get('layout') == 'lattice' else pile_rest_height)(c.params['n']):.3f} m "
            f"({c.label})" for c in by_table["step"])
        print(f"mean height: mean centre height of the boxes; resting face to face without overlap: {rest}.\n"
              "contacts / pairs: contact points and the body pairs they join, after the last step. "
              "asleep: bodies asleep at the end.\n"
              "The contact models differ, and so do the final states:\n"
              "  rodoviz: one contact point per body pair, 4 solver iterations (the default), no warm starting;\n"
              "    its row for rodoviz-stable gives stable/simple time. rodoviz-stable: World(solver=\"stable\"),\n"
              "    manifolds of up to 4 points per pair (not counted by the API: n/a), warm-started soft contacts\n"
              "    over 4 sub-steps, island sleeping.\n"
              "  pybullet: a manifold of up to 4 points per body pair, kept from step to step and warm-started\n"
              "    (pybullet's default factor, 0.1); 50 iterations by default, 4 in pybullet-4it. It cannot report\n"
              "    whether a body sleeps (n/a).\n"
              "  mujoco: soft contacts (a small overlap remains under load), several points per pair (4 for a face\n"
              "    on a face here; its box-box test makes up to 8), warm-started Newton solver; sleeping off by default.\n"
              "  mujoco-sleep: the same with sleeping on; sleeping bodies are not collided, so no contacts remain.")

    if "sparse" in by_table:
        rows = []
        for c in by_table["sparse"]:
            base_t, base_m = med(c, "rodoviz", "us_body_step"), med(c, "rodoviz", "bytes_body")
            for e in c.engines:
                t, m = med(c, e, "us_body_step"), med(c, e, "bytes_body")
                rows.append([
                    c.label, c.params["steps"], e, fmt(med(c, e, "us_step")), fmt(t, 3), fmt(m, 0),
                    "(baseline)" if e == "rodoviz" else ratio(base_t, t),
                    "(baseline)" if e == "rodoviz" else ratio(base_m, m), mib(c, e),
                ])
        print("\nSparse scaling: N unit boxes far apart, falling together under gravity with no ground (never touching)")
        print(tabulate(rows, ["N", "steps", "engine", "us/step", "us/body/step", "bytes/body", "time rodoviz/peer",
                              "memory rodoviz/peer", "peak RSS MiB"], disable_numparse=True, colalign=("right", "right", "left")))
        print("bytes/body: peak RSS at the end minus the RSS just before the world is built, divided by N "
              "(memory freed earlier in the process is reused first, so small N reads low).")

    if "queries" in by_table:
        rows = []
        for c in by_table["queries"]:
            base = med(c, "rodoviz", "us_total")
            for e in c.engines:
                us = med(c, e, "us_total")
                if c.scenario == "rays":
                    found = f"{fmt(med(c, e, 'rays_hit'))} rays hit, {fmt(med(c, e, 'hits'))} hits"
                else:
                    found = f"{fmt(med(c, e, 'found'))} bodies found"
                rows.append([c.label, e, fmt(us), fmt(med(c, e, "us_each"), 2),
                             "(baseline)" if e == "rodoviz" else ratio(base, us), found, mib(c, e)])
        print("\nQueries in a world of 1,000 unit boxes (10 x 10 x 10 grid, 3 apart)")
        print(tabulate(rows, ["query", "engine", "us total", "us/query", "rodoviz/peer", "results", "peak RSS MiB"],
                       disable_numparse=True))
        print("raycast_all reports every body hit (one Python call per ray); rayTestBatch the closest hit only, "
              "for all rays in one call (numThreads=1).")

    if "qscale" in by_table:
        rows = []
        for c in by_table["qscale"]:
            box_base, ray_base = med(c, "rodoviz", "us_box"), med(c, "rodoviz", "us_ray")
            for e in c.engines:
                box, ray = med(c, e, "us_box"), med(c, e, "us_ray")
                rows.append([c.label, e, fmt(box, 2), "(baseline)" if e == "rodoviz" else ratio(box_base, box),
                             fmt(ray, 2), "(baseline)" if e == "rodoviz" else ratio(ray_base, ray),
                             f"{fmt(med(c, e, 'found'))} found, {fmt(med(c, e, 'hits'))} rays hit", mib(c, e)])
        print("\nQuery cost as the world grows: N static unit boxes at random orientations, the same density at every N "
              "(a 50 m cube at 1,000); 1,000 box queries of half-size 1.5 and 1,000 rays 10 m long")
        print(tabulate(rows, ["bodies", "engine", "us/box query", "rodoviz/peer", "us/ray", "rodoviz/peer", "results",
                              "peak RSS MiB"], disable_numparse=True))
        print("rodoviz: query_aabb, and raycast_all per ray (every hit); rodoviz-batch: query_aabb, and raycast_closest "
              "for all rays in one call (the nearest hit); pybullet: getOverlappingObjects, rayTestBatch(numThreads=1).")

    if "pairs" in by_table:
        rows = []
        for c in by_table["pairs"]:
            base = med(c, "rodoviz", "ns_each")
            for e in c.engines:
                ns = med(c, e, "ns_each")
                rows.append([c.label, e, f"{c.params['calls']:,}", fmt(ns, 0),
                             "(baseline)" if e == "rodoviz" else ratio(base, ns), fmt(med(c, e, "depth"), 4), mib(c, e)])
        print("\nPair tests: stand-alone overlaps() against fcl.collide(CollisionRequest(enable_contact=True)), same geometry")
        print(tabulate(rows, ["pair", "engine", "calls", "ns/call", "rodoviz/peer", "depth", "peak RSS MiB"], disable_numparse=True))

    if "surface" in by_table:
        rows = []
        for c in by_table["surface"]:
            base = med(c, "rodoviz", "ns_read")
            for e in c.engines:
                ns = med(c, e, "ns_read")
                rows.append([c.label, c.params["steps"], e, fmt(med(c, e, "us_step")), fmt(ns, 0),
                             "(baseline)" if e == "rodoviz" else ratio(base, ns), mib(c, e)])
        print("\nPython surface: position and orientation of every body read after each step (reads timed only)")
        print(tabulate(rows, ["bodies", "steps", "engine", "us per step (all reads)", "ns per body", "rodoviz/peer",
                              "peak RSS MiB"], disable_numparse=True))
        print("rodoviz: body.position and body.orientation on world-backed handles; "
              "pybullet: getBasePositionAndOrientation(id).")

    if "bulk" in by_table:
        print_bulk_table(by_table["bulk"])


def print_bulk_table(cases: list[Case]) -> None:
    # (engine, the worker's path key, the row's label)
    paths = [
        ("rodoviz", "arrays", "rodoviz get_/set_positions + orientations"),
        ("rodoviz", "out", "rodoviz get_positions + orientations (out=)"),
        ("rodoviz", "get_body", "rodoviz w.get_body(i).position / .orientation"),
        ("rodoviz", "handles", "rodoviz handles kept in a list"),
        ("pybullet", "", "pybullet get/resetBasePositionAndOrientation"),
        ("mujoco", "", "mujoco data.qpos slices (numpy)"),
    ]

    def per_body(v, n):
        return fmt(v * 1e3 / n) if isinstance(v, (int, float)) else fmt(v)

    def times(v, base):
        return f"{ratio(v, base)}x" if isinstance(v, (int, float)) and isinstance(base, (int, float)) else "-"

    rows = []
    for c in cases:
        n = c.params["n"]
        base_read, base_write = med(c, "rodoviz", "us_read_arrays"), med(c, "rodoviz", "us_write_arrays")
        for engine, path, label in paths:
            suffix = f"_{path}" if path else ""
            read = med(c, engine, f"us_read{suffix}")
            write = None if path == "out" else med(c, engine, f"us_write{suffix}")
            baseline = path == "arrays"
            rows.append([c.label, label, fmt(read), per_body(read, n), fmt(write), per_body(write, n),
                         "(baseline)" if baseline else times(read, base_read),
                         "(baseline)" if baseline else times(write, base_write), runs_of(c, engine)])
    print("\nBulk state: the position and orientation of every body read into Python, and written back with the "
          "values read (time per pass over all bodies)")
    print(tabulate(rows, ["bodies", "path", "read us", "read ns/body", "write us", "write ns/body",
                          "read time / rodoviz arrays", "write time / rodoviz arrays", "runs"],
                   disable_numparse=True))
    print("rodoviz arrays: a new float32 memoryview per call (or the caller's buffer, out=); the writes take those\n"
          "  float32 rows and, as the per-body setters do, re-pose each body's shape and wake it.\n"
          "pybullet: one call per body. mujoco: copies of the qpos slices of 7-float free joints (quaternions w\n"
          "  first) and slice assignment; its derived poses are recomputed only by the next mj_forward/mj_step.")


def versions() -> str:
    out = []
    for dist in ("rodoviz", "pybullet", "mujoco", "python-fcl"):
        try:
            out.append(f"{dist} {metadata.version(dist)}")
        except metadata.PackageNotFoundError:
            out.append(f"{dist} not installed")
    return ", ".join(out)


def main() -> None:
    tables = ["step", "sparse", "queries", "qscale", "pairs", "surface", "bulk"]
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quick", action="store_true", help="smaller sizes and fewer calls, for a short run")
    ap.add_argument("--repeat", type=int, default=3, metavar="N", help="repetitions per case (default 3)")
    ap.add_argument("--only", nargs="+", choices=tables, metavar="TABLE", help=f"run only these: {', '.join(tables)}")
    args = ap.parse_args()
    if args.repeat < 1:
        ap.error("--repeat must be at least 1")

    cases = [c for c in build_cases(args.quick) if not args.only or c.table in args.only]
    print(f"{versions()}; Python {sys.version.split()[0]}; {args.repeat} repetition(s)"
          f"{', quick' if args.quick else ''}. Medians; ratio < 1: rodoviz is faster.", flush=True)
    t0 = time.perf_counter()
    run_all(cases, args.repeat)
    print_tables(cases)
    print(f"\nTotal wall time {time.perf_counter() - t0:.0f} s.")


if __name__ == "__main__":
    main()
