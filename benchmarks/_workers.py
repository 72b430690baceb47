"""One benchmark case for one engine, run in a fresh process by compare.py.

Usage: python _workers.py '{"scenario": "step", "engine": "rodoviz", "n": 100, ...}'

Prints one JSON object on its last line: the measured figures, the process's peak RSS,
or {"missing": reason} when the engine cannot be imported. Only the engine under test is
imported, so the peak memory is that engine's alone (plus the interpreter).
"""

from __future__ import annotations

import json
import math
import random
import resource
import subprocess
import sys
import time
from pathlib import Path

DT = 1.0 / 60.0
G = 9.81
FRICTION = 0.5  # rodoviz's default body friction, given to every peer body
RESTITUTION = 0.2  # rodoviz's default body restitution


def peak_rss_kib() -> int:
    # ru_maxrss is the process's resident-set high-water mark, in KiB on Linux.
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss


def current_rss_kib() -> float:
    import psutil

    return psutil.Process().memory_info().rss / 1024.0


def run_worker(worker: Path, job: dict, timeout_s: float) -> dict:
    """Runs one job in a fresh process of `worker` (a script taking the job as JSON) and
    returns the JSON object it printed last, or {"error": ...} when it failed or timed out."""
    try:
        proc = subprocess.run([sys.executable, str(worker), json.dumps(job)], capture_output=True, text=True,
                              timeout=timeout_s)
    except subprocess.TimeoutExpired:
        return {"error": f"timeout after {timeout_s} s"}
    lines = proc.stdout.strip().splitlines()
    if proc.returncode != 0 or not lines:
        tail = (proc.stderr.strip().splitlines() or ["no output"])[-1]
        return {"error": f"exit {proc.returncode}: {tail}"}
    return json.loads(lines[-1])


# --------------------------------------------------------------------------- layouts
# Positions are y-up (rodoviz); the z-up peers get (x, z, y).


def pile_positions(n: int) -> tuple[list[tuple[float, float, float]], float]:
    """N unit boxes 1.5 apart in a square grid, stacked in layers; the ground half-size."""
    side = math.ceil(math.sqrt(n / 4.0))
    half_ground = 1.5 * side + 5.0
    out = []
    for i in range(n):
        layer, cell = divmod(i, side * side)
        out.append((1.5 * (cell % side - side // 2), 1.0 + 1.5 * layer, 1.5 * (cell // side - side // 2)))
    return out, half_ground


def pile_rest_height(n: int) -> float:
    """The mean centre height of pile_positions(n) once every box rests face to face on the
    box below it (or on the ground), with no overlap: what a stiff contact model ends at."""
    side = math.ceil(math.sqrt(n / 4.0))
    return sum(0.5 + i // (side * side) for i in range(n)) / n


def lattice_positions(n: int, layers: int = 10, spacing: float = 1.2) -> tuple[list[tuple[float, float, float]], float]:
    """N unit boxes on a lattice `layers` high, 0.2 m apart every way, centred over the
    origin: each column lands as a stack of `layers` boxes. Also the ground's half width."""
    side = math.ceil(math.sqrt(n / layers))
    offset = (side - 1) * spacing / 2
    out = []
    for i in range(n):
        layer, rest = divmod(i, side * side)
        row, col = divmod(rest, side)
        out.append((col * spacing - offset, 0.6 + layer * spacing, row * spacing - offset))
    return out, offset + 2.0


def lattice_rest_height(n: int, layers: int = 10) -> float:
    """The mean centre height of lattice_positions(n) once every column stands face to face."""
    side = math.ceil(math.sqrt(n / layers))
    return sum(0.5 + i // (side * side) for i in range(n)) / n


def sparse_positions(n: int, spacing: float = 4.0) -> list[tuple[float, float, float]]:
    """N positions on a cubic lattice, far enough apart that unit boxes never touch."""
    side = math.ceil(n ** (1.0 / 3.0))
    return [
        (spacing * (i % side), spacing * ((i // side) % side), spacing * (i // (side * side)))
        for i in range(n)
    ]


def grid_positions(n: int = 1000, spacing: float = 3.0) -> list[tuple[float, float, float]]:
    """A cube of n unit boxes centred on the origin (the query world)."""
    side = round(n ** (1.0 / 3.0))
    off = (side - 1) / 2.0
    return [
        (spacing * (i % side - off), spacing * ((i // side) % side - off), spacing * (i // (side * side) - off))
        for i in range(n)
    ]


def zup(p):
    return (p[0], p[2], p[1])


def query_inputs(n_rays: int, n_boxes: int, seed: int = 12345):
    """Deterministic rays (segments from a sphere of radius 40 to points inside the grid)
    and query boxes (half-size 1.5, centred inside the grid), y-up."""
    rng = random.Random(seed)
    rays = []
    for _ in range(n_rays):
        while True:
            d = (rng.gauss(0, 1), rng.gauss(0, 1), rng.gauss(0, 1))
            ln = math.sqrt(sum(c * c for c in d))
            if ln > 1e-6:
                break
        start = tuple(40.0 * c / ln for c in d)
        target = tuple(rng.uniform(-14.0, 14.0) for _ in range(3))
        rays.append((start, target))
    boxes = []
    for _ in range(n_boxes):
        c = tuple(rng.uniform(-14.0, 14.0) for _ in range(3))
        boxes.append((tuple(x - 1.5 for x in c), tuple(x + 1.5 for x in c)))
    return rays, boxes


# --------------------------------------------------------------------------- pybullet


def bullet_connect(gravity: bool = True):
    import pybullet as p

    cid = p.connect(p.DIRECT)
    p.setGravity(0, 0, -G if gravity else 0.0)
    p.setTimeStep(DT)
    return p, cid


def bullet_boxes(p, positions, mass: float):
    """Unit boxes as plain rigid bodies (maximal coordinates), created in batches."""
    shape = p.createCollisionShape(p.GEOM_BOX, halfExtents=[0.5, 0.5, 0.5])
    ids: list[int] = []
    for start in range(0, len(positions), 4096):
        chunk = [list(zup(q)) for q in positions[start : start + 4096]]
        got = p.createMultiBody(mass, shape, batchPositions=chunk, useMaximalCoordinates=True)
        ids.extend(got if isinstance(got, (list, tuple)) else [got])
    return ids


def bullet_material(p, ids):
    for b in ids:
        p.changeDynamics(b, -1, lateralFriction=FRICTION, restitution=RESTITUTION)


# --------------------------------------------------------------------------- scenarios


def step_case(engine: str, n: int, steps: int, layout: str = "pile") -> dict:
    positions, half_ground = pile_positions(n) if layout == "pile" else lattice_positions(n)
    if engine.startswith("rodoviz"):
        import rodoviz as r

        solver = "stable" if engine == "rodoviz-stable" else "simple"
        w = r.World(initial_capacity=n + 1, solver=solver)  # solver_iterations 4, the default
        w.add_body(r.RigidBody((0, -0.5, 0), (half_ground, 0.5, half_ground), 0.0))
        handles = [w.add_body(r.RigidBody(q, (0.5, 0.5, 0.5), 1.0)) for q in positions]
        t0 = time.perf_counter()
        for _ in range(steps):
            w.step(DT)
        elapsed = time.perf_counter() - t0
        asleep: object = sum(1 for h in handles if h.is_sleeping)
        heights = [h.position.y for h in handles]
        # One record per overlapping pair; the simple solver keeps a single contact point
        # per pair, the stable one up to four, which the API does not count.
        pairs = len(w.debug_contacts())
        points = pairs if solver == "simple" else "n/a"
    elif engine.startswith("pybullet"):
        p, _ = bullet_connect()
        if engine == "pybullet-4it":
            p.setPhysicsEngineParameter(numSolverIterations=4)
        ground_shape = p.createCollisionShape(p.GEOM_BOX, halfExtents=[half_ground, half_ground, 0.5])
        ground = p.createMultiBody(0.0, ground_shape, basePosition=[0, 0, -0.5], useMaximalCoordinates=True)
        ids = bullet_boxes(p, positions, 1.0)
        bullet_material(p, [ground, *ids])
        t0 = time.perf_counter()
        for _ in range(steps):
            p.stepSimulation()
        elapsed = time.perf_counter() - t0
        # pybullet can set a body's activation state but offers no call that reads it.
        asleep = "n/a"
        heights = [p.getBasePositionAndOrientation(b)[0][2] for b in ids]
        found = p.getContactPoints()  # every point of every manifold, as of the last step
        points, pairs = len(found), len({(c[1], c[2]) for c in found})
    elif engine.startswith("mujoco"):
        import mujoco

        sleep = engine == "mujoco-sleep"
        if sleep and not hasattr(mujoco.mjtEnableBit, "mjENBL_SLEEP"):
            return {"missing": f"mujoco {mujoco.__version__} has no sleeping"}
        bodies = "".join(
            f'<body pos="{x} {y} {z}"><freejoint/><geom type="box" size=".5 .5 .5" mass="1"/></body>'
            for (x, y, z) in (zup(q) for q in positions)
        )
        # The automatic arena estimate is too small for the largest piles.
        size = f'<size memory="{max(64, n // 10)}M"/>' if n > 2000 else ""
        flag = '<flag sleep="enable"/>' if sleep else ""
        xml = (
            f'<mujoco>{size}<option timestep="{DT!r}" gravity="0 0 {-G}">{flag}</option>'
            f'<default><geom friction="{FRICTION} 0.005 0.0001"/></default>'
            f'<worldbody><geom type="plane" size="{half_ground} {half_ground} 0.1"/>{bodies}</worldbody></mujoco>'
        )
        model = mujoco.MjModel.from_xml_string(xml)
        data = mujoco.MjData(model)
        t0 = time.perf_counter()
        for _ in range(steps):
            mujoco.mj_step(model, data)
        elapsed = time.perf_counter() - t0
        if sleep:
            asleep = int(model.ntree - data.ntree_awake)  # one kinematic tree per free body
        else:
            asleep = "off"  # sleeping exists in this MuJoCo but is disabled by default
        # One free joint per body, in body order: qpos holds (x, y, z, qw, qx, qy, qz) each.
        heights = [float(z) for z in data.qpos[2::7]]
        # Contacts found by the last step; sleeping bodies are not collided, so none for them.
        points = int(data.ncon)
        pairs = len(set(zip(data.contact.geom1.tolist(), data.contact.geom2.tolist())))
    else:
        raise ValueError(engine)
    us_step = elapsed / steps * 1e6
    return {
        "us_step": us_step,
        "us_body_step": us_step / n,
        "asleep": asleep,
        "mean_height": sum(heights) / len(heights),  # up-axis centre height of the boxes, metres
        "contact_points": points,
        "contact_pairs": pairs,
        "steps": steps,
    }


def sparse_case(engine: str, n: int, steps: int) -> dict:
    positions = sparse_positions(n)
    if engine == "rodoviz":
        import rodoviz as r

        base = current_rss_kib()
        w = r.World(initial_capacity=n)  # gravity on, no ground: all fall together, never touching
        for q in positions:
            w.add_body(r.RigidBody(q, (0.5, 0.5, 0.5), 1.0))
        w.step(DT)  # untimed: the first step's first-touch page faults are set-up, not stepping
        t0 = time.perf_counter()
        for _ in range(steps):
            w.step(DT)
        elapsed = time.perf_counter() - t0
    elif engine == "pybullet":
        p, _ = bullet_connect()
        base = current_rss_kib()
        ids = bullet_boxes(p, positions, 1.0)
        bullet_material(p, ids)
        p.stepSimulation()  # untimed, as above
        t0 = time.perf_counter()
        for _ in range(steps):
            p.stepSimulation()
        elapsed = time.perf_counter() - t0
    else:
        raise ValueError(engine)
    us_step = elapsed / steps * 1e6
    return {
        "us_step": us_step,
        "us_body_step": us_step / n,
        "bytes_body": (peak_rss_kib() - base) * 1024.0 / n,
        "steps": steps,
    }


def rays_case(engine: str, n_rays: int) -> dict:
    rays, _ = query_inputs(n_rays, 0)
    positions = grid_positions(1000)
    if engine == "rodoviz":
        import rodoviz as r

        w = r.World(gravity=(0, 0, 0), initial_capacity=len(positions))
        for q in positions:
            w.add_body(r.RigidBody(q, (0.5, 0.5, 0.5), 1.0))
        w.step(DT)
        dirs = [(s, (t[0] - s[0], t[1] - s[1], t[2] - s[2])) for s, t in rays]
        t0 = time.perf_counter()
        results = [w.raycast_all(s, d, 1.0) for s, d in dirs]
        elapsed = time.perf_counter() - t0
        rays_hit = sum(1 for hits in results if hits)
        hits = sum(len(hits) for hits in results)
    elif engine == "rodoviz-batch":
        import rodoviz as r

        w = r.World(gravity=(0, 0, 0), initial_capacity=len(positions))
        for q in positions:
            w.add_body(r.RigidBody(q, (0.5, 0.5, 0.5), 1.0))
        w.step(DT)
        origins, directions = ray_buffers(rays)
        t0 = time.perf_counter()
        bodies = w.raycast_closest(origins, directions, 1.0)[0]
        elapsed = time.perf_counter() - t0
        rays_hit = hits = sum(1 for b in bodies if b >= 0)
    elif engine == "pybullet":
        p, _ = bullet_connect(gravity=False)
        bullet_boxes(p, positions, 1.0)
        p.stepSimulation()
        froms = [list(zup(s)) for s, _ in rays]
        tos = [list(zup(t)) for _, t in rays]
        t0 = time.perf_counter()
        results = p.rayTestBatch(froms, tos, numThreads=1)
        elapsed = time.perf_counter() - t0
        rays_hit = sum(1 for hit in results if hit[0] >= 0)
        hits = rays_hit  # the closest hit per ray only
    else:
        raise ValueError(engine)
    return {"us_total": elapsed * 1e6, "us_each": elapsed * 1e6 / n_rays, "rays_hit": rays_hit, "hits": hits}


def ray_buffers(rays):
    """Origins and start-to-end directions as two n x 3 float64 buffers."""
    from array import array

    flat_o = [c for s, _ in rays for c in s]
    flat_d = [t[k] - s[k] for s, t in rays for k in range(3)]
    shape = (len(rays), 3)
    return (memoryview(array("d", flat_o)).cast("B").cast("d", shape),
            memoryview(array("d", flat_d)).cast("B").cast("d", shape))


def scaled_scene(n: int, queries: int, seed: int = 7):
    """n static unit boxes at random orientations in a cube whose side grows with n (50 m
    at 1,000: the same density at every n), fixed-size query boxes (half-size 1.5) and
    fixed-length rays (10 m) inside it, y-up."""
    rng = random.Random(seed)
    side = 50.0 * (n / 1000.0) ** (1.0 / 3.0)
    boxes = []
    for _ in range(n):
        p = tuple(rng.uniform(-side / 2, side / 2) for _ in range(3))
        boxes.append((p, _axis_angle((rng.random(), rng.random(), 1.0), rng.uniform(0, 3))))
    queries_out = []
    rays = []
    for _ in range(queries):
        c = tuple(rng.uniform(-side / 2, side / 2) for _ in range(3))
        queries_out.append((tuple(x - 1.5 for x in c), tuple(x + 1.5 for x in c)))
        d = [rng.gauss(0, 1) for _ in range(3)]
        ln = math.sqrt(sum(x * x for x in d)) or 1.0
        rays.append((c, tuple(c[k] + 10.0 * d[k] / ln for k in range(3))))
    return boxes, queries_out, rays


def qscale_case(engine: str, n: int, queries: int) -> dict:
    boxes, qboxes, rays = scaled_scene(n, queries)
    if engine.startswith("rodoviz"):
        import rodoviz as r

        w = r.World(gravity=(0, 0, 0), initial_capacity=n)
        for p, q in boxes:
            b = r.RigidBody(p, (0.5, 0.5, 0.5), 0.0)
            b.orientation = q
            w.add_body(b)
        w.query_aabb((0, 0, 0), (0, 0, 0))  # the first query after the build makes the index
        t0 = time.perf_counter()
        found = sum(len(w.query_aabb(lo, hi)) for lo, hi in qboxes)
        t_box = time.perf_counter() - t0
        if engine == "rodoviz":
            dirs = [(s, tuple(t[k] - s[k] for k in range(3))) for s, t in rays]
            t0 = time.perf_counter()
            hits = sum(1 for s, d in dirs if w.raycast_all(s, d, 1.0))
            t_ray = time.perf_counter() - t0
        else:
            origins, directions = ray_buffers(rays)
            t0 = time.perf_counter()
            bodies = w.raycast_closest(origins, directions, 1.0)[0]
            t_ray = time.perf_counter() - t0
            hits = sum(1 for b in bodies if b >= 0)
    elif engine == "pybullet":
        p, _ = bullet_connect(gravity=False)
        shape = p.createCollisionShape(p.GEOM_BOX, halfExtents=[0.5, 0.5, 0.5])
        for pos, q in boxes:
            p.createMultiBody(0, shape, basePosition=list(zup(pos)), baseOrientation=list(zup(q[:3])) + [-q[3]])
        p.stepSimulation()
        zboxes = [(list(zup(lo)), list(zup(hi))) for lo, hi in qboxes]
        t0 = time.perf_counter()
        found = sum(len(x) for x in (p.getOverlappingObjects(lo, hi) for lo, hi in zboxes) if x)
        t_box = time.perf_counter() - t0
        froms = [list(zup(s)) for s, _ in rays]
        tos = [list(zup(t)) for _, t in rays]
        t0 = time.perf_counter()
        results = p.rayTestBatch(froms, tos, numThreads=1)
        t_ray = time.perf_counter() - t0
        hits = sum(1 for hit in results if hit[0] >= 0)
    else:
        raise ValueError(engine)
    return {"us_box": t_box * 1e6 / queries, "us_ray": t_ray * 1e6 / queries, "found": found, "hits": hits}


def aabb_case(engine: str, n_boxes: int) -> dict:
    _, boxes = query_inputs(0, n_boxes)
    positions = grid_positions(1000)
    if engine == "rodoviz":
        import rodoviz as r

        w = r.World(gravity=(0, 0, 0), initial_capacity=len(positions))
        for q in positions:
            w.add_body(r.RigidBody(q, (0.5, 0.5, 0.5), 1.0))
        w.step(DT)
        t0 = time.perf_counter()
        results = [w.query_aabb(lo, hi) for lo, hi in boxes]
        elapsed = time.perf_counter() - t0
        found = sum(len(x) for x in results)
    elif engine == "pybullet":
        p, _ = bullet_connect(gravity=False)
        bullet_boxes(p, positions, 1.0)
        p.stepSimulation()
        zboxes = [(list(zup(lo)), list(zup(hi))) for lo, hi in boxes]
        t0 = time.perf_counter()
        results = [p.getOverlappingObjects(lo, hi) for lo, hi in zboxes]
        elapsed = time.perf_counter() - t0
        found = sum(len(x) for x in results if x)
    else:
        raise ValueError(engine)
    return {"us_total": elapsed * 1e6, "us_each": elapsed * 1e6 / n_boxes, "found": found}


def _axis_angle(axis, angle):
    ln = math.sqrt(sum(c * c for c in axis))
    s = math.sin(angle / 2) / ln
    return (axis[0] * s, axis[1] * s, axis[2] * s, math.cos(angle / 2))  # x, y, z, w


def _qmul(a, b):
    ax, ay, az, aw = a
    bx, by, bz, bw = b
    return (
        aw * bx + ax * bw + ay * bz - az * by,
        aw * by - ax * bz + ay * bw + az * bx,
        aw * bz + ax * by - ay * bx + az * bw,
        aw * bw - ax * bx - ay * by - az * bz,
    )


# The pair geometry, shared by both engines: (kind, pose and size) for each shape.
Q_BOX_A = _axis_angle((1, 1, 0), 0.4)
Q_BOX_B = _axis_angle((0, 1, 1), 0.7)
Q_CAPSULE = _axis_angle((0, 0, 1), 0.5)
Q_HULL = _axis_angle((1, 0, 1), 0.3)
HULL_HALF = (0.6, 0.4, 0.5)
HULL_VERTS = [(sx * HULL_HALF[0], sy * HULL_HALF[1], sz * HULL_HALF[2]) for sx in (-1, 1) for sy in (-1, 1) for sz in (-1, 1)]
# Quads of the hull above, outward winding, as vertex indices (index = 4*ix + 2*iy + iz).
HULL_FACES = [(0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3)]

PAIRS = {
    "sphere-box": (("sphere", (0.9, 0.1, 0.0), 0.5, None), ("box", (0.0, 0.0, 0.0), (0.5, 0.5, 0.5), None)),
    "box-box": (("box", (0.0, 0.0, 0.0), (0.5, 0.5, 0.5), Q_BOX_A), ("box", (0.9, 0.2, 0.1), (0.5, 0.5, 0.5), Q_BOX_B)),
    "capsule-hull": (("capsule", (0.8, 0.1, 0.0), (0.3, 0.5), Q_CAPSULE), ("hull", (0.0, 0.0, 0.0), None, Q_HULL)),
}


def _rodoviz_shape(r, job):
    kind, center, size, q = job
    if kind == "sphere":
        return r.Sphere(center, size)
    if kind == "box":
        return r.Cubol(center, size, q) if q is not None else r.Cubol(center, size)
    if kind == "capsule":
        return r.Capsule(center, size[0], size[1], q)
    return r.ConvexHull(center, HULL_VERTS, q)


def _fcl_object(fcl, np, job):
    kind, center, size, q = job
    if kind == "sphere":
        geom = fcl.Sphere(size)
    elif kind == "box":
        geom = fcl.Box(2 * size[0], 2 * size[1], 2 * size[2])
    elif kind == "capsule":
        geom = fcl.Capsule(size[0], 2 * size[1])
        # fcl's capsule lies along local Z, rodoviz's along local Y: turn Z onto Y first.
        q = _qmul(q, _axis_angle((1, 0, 0), -math.pi / 2))
    else:
        faces = []
        for f in HULL_FACES:
            faces.extend((len(f), *f))
        geom = fcl.Convex(np.array(HULL_VERTS, dtype=float), len(HULL_FACES), np.array(faces, dtype=np.int64))
    q = q if q is not None else (0.0, 0.0, 0.0, 1.0)
    tf = fcl.Transform(np.array([q[3], q[0], q[1], q[2]]), np.array(center, dtype=float))  # fcl: w, x, y, z
    return fcl.CollisionObject(geom, tf)


def pair_case(engine: str, pair: str, calls: int) -> dict:
    shape_a, shape_b = PAIRS[pair]
    if engine == "rodoviz":
        import rodoviz as r

        a, b = _rodoviz_shape(r, shape_a), _rodoviz_shape(r, shape_b)
        t0 = time.perf_counter()
        for _ in range(calls):
            res = a.overlaps(b)
        elapsed = time.perf_counter() - t0
        depth = res.penetration if res is not None else None
    elif engine == "fcl":
        import fcl
        import numpy as np

        a, b = _fcl_object(fcl, np, shape_a), _fcl_object(fcl, np, shape_b)
        req = fcl.CollisionRequest(enable_contact=True)
        t0 = time.perf_counter()
        for _ in range(calls):
            res = fcl.CollisionResult()
            fcl.collide(a, b, req, res)
        elapsed = time.perf_counter() - t0
        depth = max((c.penetration_depth for c in res.contacts), default=None)
    else:
        raise ValueError(engine)
    return {"us_total": elapsed * 1e6, "ns_each": elapsed * 1e9 / calls, "depth": depth}


def surface_case(engine: str, n: int, steps: int) -> dict:
    positions, half_ground = pile_positions(n)
    reads = 0.0
    if engine == "rodoviz":
        import rodoviz as r

        w = r.World(initial_capacity=n + 1)
        w.add_body(r.RigidBody((0, -0.5, 0), (half_ground, 0.5, half_ground), 0.0))
        handles = [w.add_body(r.RigidBody(q, (0.5, 0.5, 0.5), 1.0)) for q in positions]
        for _ in range(steps):
            w.step(DT)
            t0 = time.perf_counter()
            for h in handles:
                pos = h.position
                ori = h.orientation
            reads += time.perf_counter() - t0
    elif engine == "pybullet":
        p, _ = bullet_connect()
        ground_shape = p.createCollisionShape(p.GEOM_BOX, halfExtents=[half_ground, half_ground, 0.5])
        ground = p.createMultiBody(0.0, ground_shape, basePosition=[0, 0, -0.5], useMaximalCoordinates=True)
        ids = bullet_boxes(p, positions, 1.0)
        bullet_material(p, [ground, *ids])
        get = p.getBasePositionAndOrientation
        for _ in range(steps):
            p.stepSimulation()
            t0 = time.perf_counter()
            for b in ids:
                pos, ori = get(b)
            reads += time.perf_counter() - t0
    else:
        raise ValueError(engine)
    del pos, ori
    return {"us_step": reads / steps * 1e6, "ns_read": reads / (steps * n) * 1e9}


def _median_us(samples: list[float]) -> float:
    ordered = sorted(samples)
    return ordered[len(ordered) // 2] * 1e6


def bulk_case(engine: str, n: int, passes: int) -> dict:
    """The position and orientation of every one of n resting free bodies, read into Python
    and written back with the values read, `passes` times per path (paths interleaved);
    medians of the time per pass over all n bodies."""
    positions = sparse_positions(n)
    timings: dict[str, list[float]] = {}

    def timed(path: str, fn) -> None:
        t0 = time.perf_counter()
        fn()
        timings.setdefault(path, []).append(time.perf_counter() - t0)

    if engine == "rodoviz":
        import array

        import rodoviz as r

        w = r.World(gravity=(0, 0, 0), initial_capacity=n)
        handles = [w.add_body(r.RigidBody(q, (0.5, 0.5, 0.5), 1.0)) for q in positions]
        w.step(DT)
        pos_out = memoryview(array.array("f", bytes(12 * n))).cast("B").cast("f", (n, 3))
        ori_out = memoryview(array.array("f", bytes(16 * n))).cast("B").cast("f", (n, 4))
        pos_rows = [h.position.to_tuple() for h in handles]
        ori_rows = [(q.x, q.y, q.z, q.w) for q in (h.orientation for h in handles)]
        get = w.get_body

        def read_arrays():
            w.get_positions()
            w.get_orientations()

        def read_out():
            w.get_positions(out=pos_out)
            w.get_orientations(out=ori_out)

        def read_get_body():
            for i in range(n):
                b = get(i)
                b.position
                b.orientation

        def read_handles():
            for h in handles:
                h.position
                h.orientation

        def write_arrays():
            w.set_positions(pos_out)
            w.set_orientations(ori_out)

        def write_get_body():
            for i in range(n):
                b = get(i)
                b.position = pos_rows[i]
                b.orientation = ori_rows[i]

        def write_handles():
            for h, p, q in zip(handles, pos_rows, ori_rows):
                h.position = p
                h.orientation = q

        paths = {"read_arrays": read_arrays, "read_out": read_out, "read_get_body": read_get_body,
                 "read_handles": read_handles, "write_arrays": write_arrays, "write_get_body": write_get_body,
                 "write_handles": write_handles}
    elif engine == "pybullet":
        p, _ = bullet_connect(gravity=False)
        ids = bullet_boxes(p, positions, 1.0)
        p.stepSimulation()
        get_pose, reset_pose = p.getBasePositionAndOrientation, p.resetBasePositionAndOrientation
        poses = [get_pose(b) for b in ids]

        def read():
            for b in ids:
                get_pose(b)

        def write():
            for b, (pos, orn) in zip(ids, poses):
                reset_pose(b, pos, orn)

        paths = {"read": read, "write": write}
    elif engine == "mujoco":
        import mujoco

        bodies = "".join(
            f'<body pos="{x} {y} {z}"><freejoint/><geom type="box" size=".5 .5 .5" mass="1" contype="0" '
            f'conaffinity="0"/></body>' for (x, y, z) in (zup(q) for q in positions)
        )
        size = f'<size memory="{max(64, n // 10)}M"/>' if n > 2000 else ""
        model = mujoco.MjModel.from_xml_string(f"<mujoco>{size}<worldbody>{bodies}</worldbody></mujoco>")
        data = mujoco.MjData(model)
        mujoco.mj_forward(model, data)
        # One free joint per body: qpos holds (x, y, z, qw, qx, qy, qz) each, a numpy view.
        qpos = data.qpos.reshape(n, 7)
        pos, quat = qpos[:, :3].copy(), qpos[:, 3:].copy()

        def read():
            qpos[:, :3].copy()
            qpos[:, 3:].copy()

        def write():
            qpos[:, :3] = pos
            qpos[:, 3:] = quat

        paths = {"read": read, "write": write}
    else:
        raise ValueError(engine)
    for fn in paths.values():  # untimed: first-touch page faults and interpreter warm-up
        fn()
    for _ in range(passes):
        for path, fn in paths.items():
            timed(path, fn)
    return {f"us_{path}": _median_us(samples) for path, samples in timings.items()}


CASES = {"step": step_case, "sparse": sparse_case, "rays": rays_case, "aabb": aabb_case, "pair": pair_case,
         "surface": surface_case, "bulk": bulk_case, "qscale": qscale_case}
IMPORTS = {"rodoviz": "rodoviz", "pybullet": "pybullet", "mujoco": "mujoco", "fcl": "fcl"}


def main() -> None:
    job = json.loads(sys.argv[1])
    scenario = job.pop("scenario")
    engine = job["engine"]
    module = IMPORTS[engine.split("-")[0]]
    try:
        __import__(module)
    except Exception as exc:  # any import failure means the peer cannot be measured
        print(json.dumps({"missing": f"{module}: {type(exc).__name__}: {exc}"}))
        return
    result = CASES[scenario](**job)
    result["peak_rss_kib"] = peak_rss_kib()
    print(json.dumps(result))


if __name__ == "__main__":
    main()
