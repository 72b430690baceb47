"""Physical fidelity: scenes with closed-form answers, in rodoviz and its peers, one table.

    python benchmarks/fidelity.py                          # every scene, every engine
    python benchmarks/fidelity.py --only pendulum bounce   # some scenes
    python benchmarks/fidelity.py --engines simple pybullet
    python benchmarks/fidelity.py --only sliding-box --trace   # and the trajectories
    python benchmarks/fidelity.py --mixing                 # the coefficient mixing rules, measured

Each scene runs at dt 1/60 with each engine's defaults otherwise (rodoviz: 4 solver
iterations) in rodoviz's two solver modes ("simple": one contact point per body pair,
impulses not accumulated; "stable": accumulated, warm-started impulses, soft contacts,
manifolds of up to four points), pybullet and MuJoCo, each run in a fresh process
(_fidelity_scenes.py). Every cell holds the measured figure and a verdict against the
target in the "closed form, target" column. Friction and restitution are set per body so
that every engine sees the same coefficient for each touching pair.
"""

from __future__ import annotations

import argparse
import math
import os
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from importlib import metadata
from pathlib import Path
from typing import Any, Callable

from tabulate import tabulate

from _workers import run_worker

WORKER = Path(__file__).with_name("_fidelity_scenes.py")
TIMEOUT_S = 300
G = 9.81
MU = 0.5

ENGINES = {  # command-line name: (worker name, column heading)
    "simple": ("rodoviz-simple", "rodoviz simple"),
    "stable": ("rodoviz-stable", "rodoviz stable"),
    "pybullet": ("pybullet", "pybullet"),
    "mujoco": ("mujoco", "MuJoCo"),
}
OK, FAIL = "✓", "✗"


@dataclass
class Row:
    scene: str  # the worker's scene name
    key: str  # the measure it returns
    title: str  # the scene, as printed
    measure: str
    closed: str  # the closed-form value and the target, as printed
    passes: Callable[[Any], bool]
    show: Callable[[Any], str]


def metres(digits: int = 3) -> Callable[[float], str]:
    return lambda v: f"{v:.{digits}f} m"


def degrees(v: float) -> str:
    return f"{v:.1f}°"


def accel(v: float) -> str:
    return f"{v:.3f} m/s²"


def within(target: float, tol: float) -> Callable[[float], bool]:
    return lambda v: abs(v - target) <= tol


def at_most(limit: float) -> Callable[[float], bool]:
    return lambda v: v <= limit


def yes_no(v: bool) -> str:
    return "yes" if v else "no"


def pendulum_period(length: float, amplitude_deg: float) -> float:
    """Exact period of a point pendulum: 4 sqrt(L/g) K(k), k = sin(amplitude / 2), with the
    complete elliptic integral K(k) = pi / (2 agm(1, sqrt(1 - k^2)))."""
    k = math.sin(math.radians(amplitude_deg) / 2)
    a, b = 1.0, math.sqrt(1 - k * k)
    while abs(a - b) > 1e-15:
        a, b = (a + b) / 2, math.sqrt(a * b)
    return 4 * math.sqrt(length / G) * math.pi / (2 * a)


def build_rows() -> list[Row]:
    drop = G * 2.0**2 / 2
    fall_y = 100.0 - drop
    slide = G * (math.sin(math.radians(35)) - MU * math.cos(math.radians(35)))
    roll = 5.0 / 7.0 * G * math.sin(math.radians(30))
    period = pendulum_period(1.0, 60.0)
    stop = 5.0**2 / (2 * MU * G)
    rows = [
        Row("free-fall", "y", "free fall", "y at 2 s", f"{fall_y:.2f} m ±1% of drop", within(fall_y, 0.01 * drop),
            metres(2)),
        Row("resting-box", "penetration", "resting box", "depth in floor, last 1 s", "0, ≤ 0.01 m", at_most(0.01),
            metres()),
        Row("resting-box", "drift", "resting box", "sideways drift at 3 s", "0, ≤ 0.001 m", at_most(0.001), metres()),
    ]
    for n in (5, 10, 20):
        s, t = f"column-{n}", f"column of {n}"
        rows += [
            Row(s, "top", t, "top box y at 10 s", f"{n - 0.5:.2f} m ±0.05 m", within(n - 0.5, 0.05), metres(2)),
            Row(s, "drift", t, "largest sideways drift", "0, ≤ 0.05 m", at_most(0.05), metres()),
            Row(s, "asleep", t, "all asleep at 10 s", "yes", bool, yes_no),
        ]
    rows += [
        Row("pyramid", "moved", "pyramid of 55", "farthest box moved, 10 s", "0, ≤ 0.1 m", at_most(0.1), metres()),
        Row("pyramid", "asleep", "pyramid of 55", "all asleep at 10 s", "yes", bool, yes_no),
        Row("slope-20", "moved", "box on 20° slope", "distance moved in 3 s", "0, < 0.05 m", lambda v: v < 0.05,
            metres()),
        Row("slope-35", "accel", "box on 35° slope", "acceleration (fit, 3 s)", f"{slide:.3f} m/s² ±10%",
            within(slide, 0.1 * slide), accel),
        Row("slope-35", "tilt", "box on 35° slope", "largest tilt", "0°, ≤ 5°", at_most(5.0), degrees),
        Row("rolling-sphere", "accel", "sphere on 30° slope", "acceleration (fit, 2.5 s)", f"{roll:.3f} m/s² ±10%",
            within(roll, 0.1 * roll), accel),
        Row("bounce", "apex", "bounce, e 0.5, 1 m", "first rebound apex", "0.250 m ±10%", within(0.25, 0.025), metres()),
        Row("pendulum", "period", "pendulum, 1 m, 60°", "period (mean, 10 s)", f"{period:.3f} s ±1%",
            within(period, 0.01 * period), lambda v: f"{v:.3f} s"),
        Row("pendulum", "energy", "pendulum, 1 m, 60°", "energy at last turn", "100% ±2%", within(1.0, 0.02),
            lambda v: f"{100 * v:.1f}%"),
        Row("pendulum", "rod", "pendulum, 1 m, 60°", "largest rod length error", "0, ≤ 0.01 m", at_most(0.01),
            metres(4)),
        Row("capsule", "penetration", "capsule on its side", "depth in floor, last 1 s", "0, ≤ 0.01 m", at_most(0.01),
            metres()),
        Row("capsule", "moved", "capsule on its side", "distance moved in 3 s", "0, ≤ 0.01 m", at_most(0.01), metres()),
        Row("sliding-box", "distance", "box launched 5 m/s", "distance at 3 s", f"{stop:.3f} m ±5%",
            within(stop, 0.05 * stop), metres(2)),
        Row("sliding-box", "tilt", "box launched 5 m/s", "largest tilt", "0°, ≤ 5°", at_most(5.0), degrees),
        Row("elastic", "velocities", "head-on, e 1", "velocities after", "0, 1 m/s ±0.02",
            lambda v: abs(v[0]) <= 0.02 and abs(v[1] - 1.0) <= 0.02, lambda v: f"{v[0]:.3f}, {v[1]:.3f} m/s"),
    ]
    return rows


SCENES = f"""\
Scenes (y up; the floor's top face is y = 0; heights are of body centres; μ {MU} and e 0 unless given):
  free fall: a sphere from y = 100 m, no floor; the target is 1% of the distance fallen.
  resting box: a unit box (1 m cube, 1 kg) placed on the floor. Columns: unit boxes placed face to face;
    drift: the largest horizontal offset of any box at 10 s. Pyramid: rows of 10, 9, ... 1 unit boxes
    1.05 m apart, each row on the one below.
  slopes: a unit box placed on a static slope; 20°: tan 20° < μ, so it must hold; 35°: a = g (sin θ - μ cos θ)
    from a least-squares fit of its distance down the slope; tilt: the largest angle between the box's own
    up axis and its starting one (the slope's normal). Sphere (r 0.5) on 30°: rolls, a = 5/7 g sin θ.
  bounce: a sphere (r 0.5) whose underside starts 1 m above the floor; the apex of its centre after the
    first bounce, above the height where it comes to rest (e² h).
  pendulum: a sphere (r 0.1, 1 kg) on a rigid 1 m rod to a fixed pivot, released at rest from 60°; period:
    mean time between crossings of the vertical; energy (kinetic + potential) at the last turning point
    over the initial energy; the closed form is the exact period of a point pendulum (a sphere that turns
    with its rod swings 0.2% slower).
  capsule: radius 0.25, segment 1 m, lying along x. Launched box: a unit box at 5 m/s along the floor;
    it should stop after v²/(2 μ g), 1.02 s in. Head-on: spheres r 0.5, 1 kg, centres 2 m apart; the struck one
    at rest (in rodoviz it has fallen asleep by the time it is hit)."""


def run_job(scene: str, engine: str) -> dict:
    return run_worker(WORKER, {"scene": scene, "engine": engine}, TIMEOUT_S)


def run_all(jobs: list[tuple[str, str]]) -> dict[tuple[str, str], dict]:
    # Each job is a separate process; run as many at once as there are cores.
    with ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        futures = {job: pool.submit(run_job, *job) for job in jobs}
        return {job: f.result() for job, f in futures.items()}


def cell(row: Row, res: dict) -> str:
    if "missing" in res:
        reason = res["missing"]
        return "n/a (not available)" if reason.startswith("not available") else f"n/a ({reason[:40]})"
    if "error" in res:
        return f"error: {res['error'][-60:]}"
    if "na" in res and isinstance(res["na"], str):
        return f"n/a ({res['na']})"
    if row.key in res.get("na", {}):
        return f"n/a ({res['na'][row.key]})"
    value = res["measures"].get(row.key)
    if value is None:
        return "n/a"
    return f"{row.show(value)} {OK if row.passes(value) else FAIL}"


def versions() -> str:
    out = []
    for dist in ("rodoviz", "pybullet", "mujoco"):
        try:
            out.append(f"{dist} {metadata.version(dist)}")
        except metadata.PackageNotFoundError:
            out.append(f"{dist} not installed")
    return ", ".join(out) + f"; Python {sys.version.split()[0]}"


NOTES = """\
Coefficients: every touching pair gets the same effective friction and restitution in every engine.
  rodoviz mixes friction as sqrt(μa μb) and restitution as max(ea, eb): each body gets μ and e.
  pybullet multiplies both: each body gets sqrt(μ) and sqrt(e).
  MuJoCo takes the larger friction: each geom gets μ. It has no restitution coefficient (bounce: n/a);
    for e 1 it gets its documented elastic contact, solref "-1000 0".
  `python benchmarks/fidelity.py --mixing` measures the three rules.
rodoviz's simple mode ignores restitution below an approach speed of 1 m/s; the head-on scene is at that speed.
pybullet: plain rigid bodies (useMaximalCoordinates); its pendulum is a point-to-point constraint to a
  static pivot body, and it has no call that reads sleep. MuJoCo: the pendulum is a ball joint (so its rod
  cannot stretch); sleeping exists but is off by default."""


def print_table(rows: list[Row], engines: list[str], results: dict) -> None:
    table = []
    for row in rows:
        table.append([row.title, row.measure, row.closed,
                      *(cell(row, results[(row.scene, ENGINES[e][0])]) for e in engines)])
    print(tabulate(table, ["scene", "measure", "closed form, target", *(ENGINES[e][1] for e in engines)],
                   disable_numparse=True))
    print(SCENES)
    print(NOTES)


def print_traces(scenes: list[str], engines: list[str], results: dict) -> None:
    for scene in scenes:
        for e in engines:
            res = results[(scene, ENGINES[e][0])]
            if "trace" not in res:
                continue
            print(f"\n{scene}, {ENGINES[e][1]}: the watched body every 0.25 s")
            print(tabulate(res["trace"], ["t s", "x m", "y m", "z m", "tilt °", "speed m/s"], disable_numparse=True))


def print_mixing(engines: list[str]) -> None:
    jobs = [(s, ENGINES[e][0]) for s in ("mix-friction", "mix-restitution") for e in engines]
    results = run_all(jobs)
    table = []
    for e in engines:
        fr = results[("mix-friction", ENGINES[e][0])]
        re_ = results[("mix-restitution", ENGINES[e][0])]

        def show(res, key):
            if "measures" in res:
                m = res["measures"]
                return f"{m[key]:.3f}" + (f" (its contacts report {m['reported']:.3f})" if "reported" in m else "")
            return cell(Row("", key, "", "", "", bool, str), res)

        table.append([ENGINES[e][1], show(fr, "mu"), show(re_, "e")])
    print(tabulate(table, ["engine", "friction of the pair, from 0.8 on the body and 0.2 on the floor",
                           "restitution of the pair, from 0.5 and 0.8"], disable_numparse=True))
    print("Friction 0.8 and 0.2 mix to 0.16 as a product, 0.4 as sqrt(μa μb), 0.5 as a mean, 0.8 as the larger.\n"
          "Restitution 0.5 and 0.8: 0.4 as a product, 0.63 as sqrt(ea eb), 0.8 as the larger.\n"
          "Friction: the deceleration of a sphere launched sliding at 5 m/s without spin (MuJoCo: the acceleration of\n"
          "a box sliding down a 45° slope, as its launched sphere hops off the floor at dt 1/60). Restitution: rebound\n"
          "speed over impact speed of a sphere dropped 1 m, from the velocities of the steps either side (a few %).")


def main() -> None:
    rows = build_rows()
    scenes = list(dict.fromkeys(r.scene for r in rows))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--only", nargs="+", choices=scenes, metavar="SCENE", help=f"run only these: {', '.join(scenes)}")
    ap.add_argument("--engines", nargs="+", choices=list(ENGINES), default=list(ENGINES), metavar="ENGINE",
                    help=f"columns to run (default all): {', '.join(ENGINES)}")
    ap.add_argument("--trace", action="store_true", help="also print each run's trajectory of its watched body")
    ap.add_argument("--mixing", action="store_true", help="measure each engine's coefficient mixing rules instead")
    args = ap.parse_args()

    print(versions(), flush=True)
    t0 = time.perf_counter()
    if args.mixing:
        print_mixing(args.engines)
    else:
        chosen = [s for s in scenes if not args.only or s in args.only]
        rows = [r for r in rows if r.scene in chosen]
        # The largest scenes first, so the pool's last jobs are short ones.
        heavy = {"pyramid": 0, "column-20": 1, "column-10": 2}
        jobs = sorted(((s, ENGINES[e][0]) for s in chosen for e in args.engines), key=lambda j: heavy.get(j[0], 9))
        results = run_all(jobs)
        print_table(rows, args.engines, results)
        if args.trace:
            print_traces(chosen, args.engines, results)
    print(f"Total wall time {time.perf_counter() - t0:.0f} s.")


if __name__ == "__main__":
    main()
