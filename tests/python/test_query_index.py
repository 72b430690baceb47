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


# ---- batched rays ------------------------------------------------------------------------------


def columns(values, width):
    return rows([float(v) for row in values for v in row], width)


def nearest_of_raycast_all(world, origin, direction, reach):
    best = None
    for i, (body, hit) in enumerate(world.raycast_all(origin, direction, reach)):
        if best is None or hit.t < best[1].t:
            best = (body, hit)
    return best


def test_batched_rays_equal_the_nearest_raycast_all_hit_for_simple_shapes():
    rng = random.Random(3)
    w = r.World(gravity=(0, 0, 0))
    for i in range(200):
        p = tuple(rng.uniform(-15, 15) for _ in range(3))
        make = [lambda: r.RigidBody(p, (rng.uniform(0.2, 1.5),) * 3, 1.0),
                lambda: r.RigidBody.sphere(p, rng.uniform(0.2, 1.0), 1.0),
                lambda: r.RigidBody.capsule(p, 0.3, rng.uniform(0.2, 1.0), 1.0),
                lambda: r.RigidBody.compound(p, [((0.5, 0, 0), r.Sphere((0, 0, 0), 0.4)),
                                                 ((-0.5, 0, 0), r.Cubol((0, 0, 0), (0.3, 0.3, 0.3)))], 1.0)][i % 4]
        body = w.add_body(make())
        body.orientation = r.Quat.from_axis_angle((rng.random(), 1, rng.random()), rng.uniform(0, 3))
    index = {w.get_body(i): i for i in range(w.body_count)}
    origins = [[rng.uniform(-25, 25) for _ in range(3)] for _ in range(300)]
    directions = [[rng.uniform(-15, 15) - o for o in origin] for origin in origins]
    for reach in (float("inf"), 0.5):
        bodies, ts, points, normals = w.raycast_closest(columns(origins, 3), columns(directions, 3), reach)
        assert (bodies.shape, ts.shape, points.shape, normals.shape) == ((300,), (300,), (300, 3), (300, 3))
        hits = 0
        for k, (origin, direction) in enumerate(zip(origins, directions)):
            best = nearest_of_raycast_all(w, origin, direction, reach)
            if best is None:
                assert bodies[k] == -1 and ts[k] == float("inf") and points[k, 0] != points[k, 0]
                continue
            hits += 1
            body, hit = best
            assert bodies[k] == index[body]
            assert ts[k] == hit.t
            assert (points[k, 0], points[k, 1], points[k, 2]) == hit.point.to_tuple()
            assert (normals[k, 0], normals[k, 1], normals[k, 2]) == hit.normal.to_tuple()
        assert hits > (50 if reach == float("inf") else 10)


def test_batched_rays_meet_the_real_surface_of_a_height_field():
    heights = [[0.0, 1.0, 0.5], [2.0, 3.0, 1.0], [0.0, 0.5, 4.0]]
    w = r.World()
    w.add_body(r.RigidBody.heightfield((10.0, 0.0, -4.0), heights, 2.0))
    box_top = w.get_body(0).shape.aabb()[1].y
    origins = [[x, 20.0, z] for x, z in [(8, -6), (10, -4), (12, -2), (11, -4), (9, -5)]]
    bodies, ts, points, _ = w.raycast_closest(columns(origins, 3), columns([[0, -1, 0]] * 5, 3))
    assert list(bodies) == [0] * 5
    ys = [points[k, 1] for k in range(5)]
    # Samples sit at the corners; a point halfway along an edge lies on that edge's line.
    assert ys[:3] == [0.0, 3.0, 4.0] and ys[3] == pytest.approx(2.0, abs=1e-5)
    assert max(ys[0], ys[1], ys[3], ys[4]) < box_top  # not the top of the bounding box
    hits = w.raycast_all((9, 20, -5), (0, -1, 0))
    assert hits[0][1].point.y == box_top != ys[4]


RAY_ERRORS = [
    ("not a buffer", lambda w, o, d: w.raycast_closest([[0, 0, 0]], d), TypeError, "origins must be .* got list"),
    ("wrong width", lambda w, o, d: w.raycast_closest(rows([0.0] * 4, 4), d), ValueError, r"shape \(n, 3\), got shape \(1, 4\)"),
    ("mismatched count", lambda w, o, d: w.raycast_closest(o, rows([0.0] * 6, 3)), ValueError,
     r"directions must be .* shape \(1, 3\), got shape \(2, 3\)"),
    ("integer format", lambda w, o, d: w.raycast_closest(memoryview(array("i", [0, 0, 0])).cast("B").cast("i", (1, 3)), d),
     TypeError, "format 'i'"),
]


@pytest.mark.parametrize("name, call, error, match", RAY_ERRORS, ids=[e[0] for e in RAY_ERRORS])
def test_batched_rays_refuse_what_they_cannot_read(name, call, error, match):
    w = r.World()
    with pytest.raises(error, match=match):
        call(w, rows([0.0, 0.0, 0.0], 3), rows([1.0, 0.0, 0.0], 3))


def test_no_rays_and_no_bodies(need_tool):
    np = need_tool("numpy")
    bodies, ts, points, normals = r.World().raycast_closest(rows([0.0] * 3, 3), rows([1.0, 0, 0], 3))
    assert list(bodies) == [-1] and list(ts) == [float("inf")]
    w = pile_of_two()
    out = w.raycast_closest(np.zeros((0, 3)), np.zeros((0, 3), dtype=np.float32))
    assert [np.asarray(a).shape for a in out] == [(0,), (0,), (0, 3), (0, 3)]
    assert np.asarray(out[0]).dtype == np.int32 and np.asarray(out[2]).dtype == np.float32


def pile_of_two():
    w = r.World()
    w.add_body(r.RigidBody((0, 0, 0), (1, 1, 1)))
    w.add_body(r.RigidBody.sphere((3, 0, 0), 1.0, 1.0))
    return w
