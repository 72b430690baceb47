"""World queries answer exactly as a body-by-body scan would, through every way Python
can move, add or remove bodies between queries (the queries keep an index between calls,
which each of these must bring up to date)."""

import pickle
import random
from array import array

import pytest

import rodoviz as r

CUBE = [(x, y, z) for x in (-0.5, 0.5) for y in (-0.5, 0.5) for z in (-0.5, 0.5)]


def scan_aabb(world, lo, hi):
    lo, hi = r.Vec3(*lo).to_tuple(), r.Vec3(*hi).to_tuple()  # the f32 numbers the engine compares
    found = []
    for i in range(world.body_count):
        body = world.get_body(i)
        bmin, bmax = (v.to_tuple() for v in body.shape.aabb())
        if all(lo[k] <= bmax[k] and hi[k] >= bmin[k] for k in range(3)):
            found.append(body)
    return found


def scan_ray(world, origin, direction, reach):
    hits = []
    for i in range(world.body_count):
        body = world.get_body(i)
        hit = body.shape.raycast(origin, direction, reach)
        if hit is not None:
            hits.append((body, hit.point.to_tuple(), hit.normal.to_tuple(), hit.t))
    return hits


def as_rows(hits):
    return [(body, hit.point.to_tuple(), hit.normal.to_tuple(), hit.t) for body, hit in hits]


def crowd(seed, n=150):
    rng = random.Random(seed)
    w = r.World(gravity=(0, -9.81, 0))
    for i in range(n):
        p = tuple(rng.uniform(-15, 15) for _ in range(3))
        make = [lambda: r.RigidBody(p, (rng.uniform(0.2, 1.5),) * 3, 1.0),
                lambda: r.RigidBody.sphere(p, rng.uniform(0.2, 1.0), 1.0),
                lambda: r.RigidBody.capsule(p, 0.3, rng.uniform(0.2, 1.0), 1.0),
                lambda: r.RigidBody.hull(p, CUBE, 1.0)][i % 4]
        body = w.add_body(make())
        body.orientation = r.Quat.from_axis_angle((rng.random(), 1, rng.random()), rng.uniform(0, 3))
    return w, rng


def check(world, rng, queries=40):
    for _ in range(queries):
        c = [rng.uniform(-18, 18) for _ in range(3)]
        e = rng.uniform(0, 4)
        lo, hi = [x - e for x in c], [x + e for x in c]
        assert world.query_aabb(lo, hi) == scan_aabb(world, lo, hi)
        origin = [rng.uniform(-25, 25) for _ in range(3)]
        direction = [rng.uniform(-20, 20) - o for o in origin]
        reach = rng.choice([float("inf"), 0.5, 1.0, 1.5])
        assert as_rows(world.raycast_all(origin, direction, reach)) == scan_ray(world, origin, direction, reach)


def rows(values, width):
    """An n x width float64 buffer."""
    return memoryview(array("d", values)).cast("B").cast("d", (len(values) // width, width))


MOVES = {
    "position setter": lambda w, rng: setattr(w.get_body(rng.randrange(w.body_count)), "position", (0, 1, 2)),
    "orientation setter": lambda w, rng: setattr(w.get_body(rng.randrange(w.body_count)), "orientation",
                                                 r.Quat.from_axis_angle((1, 0, 0), 1.0)),
    "set_positions": lambda w, rng: w.set_positions(rows([rng.uniform(-15, 15) for _ in range(3 * w.body_count)], 3)),
    "set_orientations": lambda w, rng: w.set_orientations(rows([0.0, 0.0, 0.6, 0.8] * w.body_count, 4)),
    "add_body": lambda w, rng: w.add_body(r.RigidBody.sphere((1, 1, 1), 3.0, 1.0)),
    "remove_body": lambda w, rng: w.remove_body(rng.randrange(w.body_count)),
    "step": lambda w, rng: w.step(1 / 30),
    "step_worlds": lambda w, rng: r.step_worlds([w], 1 / 30, 3),
    "restore": None,  # see the test
}


@pytest.mark.parametrize("move", MOVES, ids=list(MOVES))
def test_queries_follow_every_change(move):
    w, rng = crowd(hash(move) % 1000)
    snap = w.snapshot()
    check(w, rng, 10)
    for _ in range(5):
        if move == "restore":
            w.step(1 / 10)
            check(w, rng, 5)
            w.restore(snap)
        else:
            MOVES[move](w, rng)
        check(w, rng, 15)


def test_a_restored_pickle_answers_like_its_original():
    w, rng = crowd(7)
    check(w, rng, 10)
    twin = pickle.loads(pickle.dumps(w))
    for _ in range(20):
        c = [rng.uniform(-15, 15) for _ in range(3)]
        lo, hi = [x - 3 for x in c], [x + 3 for x in c]
        assert [b.position.to_tuple() for b in w.query_aabb(lo, hi)] == \
            [b.position.to_tuple() for b in twin.query_aabb(lo, hi)]
