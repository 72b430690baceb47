"""Pickling, copying and checkpoints: every type round-trips exactly, a restored world
steps bit for bit like the original, handles come back naming the same bodies, and
damaged saved state is refused with a ValueError."""

import copy
import pickle
import random
import struct
import zlib

import pytest

import rodoviz as r
from rodoviz import _rodoviz

O = (0.0, 0.0, 0.0)
CUBE = [(x, y, z) for x in (-0.5, 0.5) for y in (-0.5, 0.5) for z in (-0.5, 0.5)]
HEADER = 32


def state(obj):
    """The saved-state bytes behind an object's pickle: equal bytes, equal state."""
    return obj.__reduce__()[1][0]


def reseal(data):
    """Rewrites the header's length and checksum (a standard CRC-32) to fit the payload."""
    data = bytearray(data)
    data[16:24] = (len(data) - HEADER).to_bytes(8, "little")
    data[24:28] = zlib.crc32(bytes(data[HEADER:])).to_bytes(4, "little")
    return bytes(data)


def rich_world(solver):
    """Every shape kind, joints of several kinds, a freed and a reused slot, sleeping and
    warm-start state, stepped until contacts began."""
    w = r.World(solver=solver)
    w.add_body(r.RigidBody((0, -0.5, 0), (20, 0.5, 20)))
    w.add_body(r.RigidBody.heightfield((10, 0, 0), [[0.0, 0.2, 0.1], [0.3, 0.0, 0.2], [0.1, 0.1, 0.0]], 1.0))
    w.add_body(r.RigidBody.mesh((-10, 0, 0), [((-2, 0, -2), (2, 0, -2), (0, 0, 2))]))
    bodies = [w.add_body(r.RigidBody((0, 0.5 + 1.05 * i, 0), (0.5, 0.5, 0.5), 1.0)) for i in range(4)]
    bodies.append(w.add_body(r.RigidBody.sphere((2, 1, 0), 0.5, 1.0)))
    bodies.append(w.add_body(r.RigidBody.capsule((-2, 1, 0), 0.3, 0.5, 1.0)))
    bodies.append(w.add_body(r.RigidBody.hull((4, 1, 0), CUBE, 1.0)))
    bodies.append(w.add_body(r.RigidBody.compound((-4, 1, 0), [((0.4, 0, 0), r.Sphere(O, 0.3)),
                                                              ((-0.4, 0, 0), r.Cubol(O, (0.2, 0.2, 0.2)))], 2.0)))
    gone = w.add_body(r.RigidBody.sphere((30, 3, 0), 0.5, 1.0))
    w.remove_body(w.body_count - 1)
    bodies[4].restitution = 0.7
    bodies[5].friction = 0.1
    joints = [w.add_joint(bodies[4], bodies[5]), w.add_revolute_joint(bodies[6], bodies[7], (0, 0, 1)),
              w.add_prismatic_joint(bodies[0], bodies[6], (1, 0, 0), min_translation=-1, max_translation=1)]
    w.remove_joint(0)
    for _ in range(45):
        w.step(1 / 60)
    return w, bodies, joints, gone


def shapes():
    return [r.Cubol(O, (1, 2, 3)), r.Cubol((1, 0, 0), (1, 1, 1), r.Quat.from_axis_angle((0, 1, 0), 0.3)),
            r.Sphere((1, 2, 3), 0.5), r.Capsule(O, 0.5, 1.0), r.ConvexHull(O, CUBE),
            r.Compound(O, [((0, 1, 0), r.Sphere(O, 0.5)), ((0, 0, 0), (0, 0, 0.3826834, 0.9238795), r.Capsule(O, 0.2, 1.0))]),
            r.TriangleMesh(O, [((0, 0, 0), (1, 0, 0), (0, 0, 1))]),
            r.HeightField(O, [[0.0, 1.0], [2.0, float("nan")]], 0.5)]


def standalone_objects():
    body = r.RigidBody.hull((1, 2, 3), CUBE, 3.0)
    body.linear_velocity = (1, float("inf"), -0.0)
    body.restitution = 0.9
    mover = r.CharacterMover((1, 1, 1), r.Capsule(O, 0.3, 0.6))
    mover.skin_width = 0.05
    mover.max_slide_iterations = 7
    return [r.Vec3(1.5, float("nan"), -0.0), r.Quat(0.1, 0.2, 0.3, 0.9), *shapes(), body, mover]


@pytest.mark.parametrize("how", ["pickle", "copy", "deepcopy"])
@pytest.mark.parametrize("obj", standalone_objects(), ids=lambda o: type(o).__name__)
def test_standalone_objects_round_trip_exactly(obj, how):
    twin = {"pickle": lambda o: pickle.loads(pickle.dumps(o, protocol=pickle.HIGHEST_PROTOCOL)),
            "copy": copy.copy, "deepcopy": copy.deepcopy}[how](obj)
    assert type(twin) is type(obj) and twin is not obj
    assert repr(twin) == repr(obj)
    if isinstance(obj, (r.Vec3, r.Quat)):
        fields = "xyzw"[:4 if isinstance(obj, r.Quat) else 3]
        bits = lambda v: struct.pack("<4f", *(getattr(v, f) for f in fields), *[0.0] * (4 - len(fields)))  # noqa: E731
        assert bits(twin) == bits(obj)
    else:
        assert state(twin) == state(obj)


def test_a_copy_is_independent_of_its_original():
    body = r.RigidBody.sphere(O, 0.5, 1.0)
    twin = copy.copy(body)
    twin.position = (5, 5, 5)
    assert body.position == r.Vec3(0, 0, 0)
    v = r.Vec3(1, 2, 3)
    copy.copy(v).x = 9
    assert v.x == 1


@pytest.mark.parametrize("solver", ["simple", "stable"])
def test_a_restored_world_steps_bit_for_bit_like_the_original(solver):
    w, *_ = rich_world(solver)
    for twin in (pickle.loads(pickle.dumps(w)), copy.copy(w), copy.deepcopy(w)):
        assert state(twin) == state(w)
        assert repr(twin) == repr(w)
        assert (twin.gravity, twin.solver, twin.solver_iterations, twin.sleeping_enabled) == \
            (w.gravity, w.solver, w.solver_iterations, w.sleeping_enabled)
        assert [(a.position, b.position) for a, b in twin.contacts_began] == \
            [(a.position, b.position) for a, b in w.contacts_began]
    twin = pickle.loads(pickle.dumps(w))
    for _ in range(120):
        w.step(1 / 60)
        twin.step(1 / 60)
        assert state(twin) == state(w)
    # Slots and generations came along: new bodies get the same handles in both.
    handle_id = lambda body: body.__reduce__()[1][2]  # noqa: E731
    assert handle_id(twin.add_body(r.RigidBody.sphere(O, 1, 1))) == handle_id(w.add_body(r.RigidBody.sphere(O, 1, 1)))
    assert state(twin) == state(w)


def test_handles_pickled_with_their_world_name_its_bodies():
    w, bodies, joints, gone = rich_world("stable")
    w2, bodies2, joints2, gone2 = pickle.loads(pickle.dumps((w, bodies, joints, gone)))
    index = {w2.get_body(i): i for i in range(w2.body_count)}
    assert [index[b] for b in bodies2] == [index[w2.get_body(i)] for i in range(3, 3 + len(bodies))]
    assert set(joints2[1:]) == {w2.get_joint(0), w2.get_joint(1)}
    assert type(joints2[0]) is r.DistanceJoint and type(joints2[1]) is r.Joint
    for stale in (gone2, joints2[0]):
        with pytest.raises(ValueError, match="no longer valid"):
            stale.position if isinstance(stale, r.RigidBody) else stale.rest_length
    # The slot the removed sphere had is reused, under a new generation.
    newcomer = w2.add_body(r.RigidBody.sphere(O, 1, 1))
    assert newcomer != gone2 and gone2 != newcomer
    assert all(b2.position == b.position for b, b2 in zip(bodies, bodies2))
    bodies2[0].position = (7, 7, 7)
    assert w2.get_body(3).position == r.Vec3(7, 7, 7) and bodies[0].position != r.Vec3(7, 7, 7)


def test_a_handle_pickled_alone_brings_a_copy_of_its_world():
    w, bodies, _, _ = rich_world("simple")
    lone = pickle.loads(pickle.dumps(bodies[2]))
    assert lone.position == bodies[2].position and lone != bodies[2]
    # copy.copy keeps the handle pointing into the same world; deepcopy copies the world.
    assert copy.copy(bodies[2]) == bodies[2]
    deep = copy.deepcopy({"world": w, "body": bodies[2]})
    assert deep["body"] == deep["world"].get_body(5) and deep["body"] != bodies[2]


def test_snapshots_keep_working_after_a_round_trip():
    w, bodies, _, _ = rich_world("stable")
    snap = pickle.loads(pickle.dumps(w.snapshot()))
    before = state(w)
    for _ in range(30):
        w.step(1 / 60)
    w.restore(snap)
    replay = pickle.loads(pickle.dumps(w))
    w.restore(w.snapshot())
    assert len(snap) == w.body_count
    w.restore(snap)
    assert state(w) == state(replay)
    assert before != state(w)  # restoring a snapshot wakes bodies and clears forces


def test_checkpoint_to_a_file_and_resume(tmp_path):
    w, *_ = rich_world("stable")
    path = tmp_path / "checkpoint.pkl"
    with open(path, "wb") as f:
        pickle.dump(w, f)
    for _ in range(60):
        w.step(1 / 60)
    with open(path, "rb") as f:
        resumed = pickle.load(f)
    for _ in range(60):
        resumed.step(1 / 60)
    assert state(resumed) == state(w)


DAMAGE = [
    ("empty", lambda s: b"", "not rodoviz saved state"),
    ("a pickle, not state", lambda s: pickle.dumps(1), "not rodoviz saved state"),
    ("header cut", lambda s: s[:20], "truncated"),
    ("payload cut", lambda s: s[:-3], "truncated"),
    ("trailing bytes", lambda s: s + b"\0", "extra bytes"),
    ("other version", lambda s: s[:8] + (2).to_bytes(4, "little") + s[12:], "version 2; this build reads version 1"),
    ("flipped payload bit", lambda s: s[:60] + bytes([s[60] ^ 4]) + s[61:], "checksum mismatch"),
    ("unknown kind", lambda s: s[:12] + (99).to_bytes(4, "little") + s[16:], "unknown kind"),
    ("negative body count", lambda s: reseal(s[:HEADER + 44] + b"\xff\xff\xff\xff" + s[HEADER + 48:]), "corrupted"),
    ("cut and resealed", lambda s: reseal(s[:-40]), "corrupted"),
]


@pytest.mark.parametrize("name, damage, message", DAMAGE, ids=[d[0] for d in DAMAGE])
def test_damaged_state_is_refused_with_a_clear_message(name, damage, message):
    w, *_ = rich_world("stable")
    with pytest.raises(ValueError, match="cannot load rodoviz state: .*" + message.replace("(", r"\(")):
        _rodoviz._restore(damage(state(w)))


def test_restore_and_handle_reject_what_they_cannot_use():
    with pytest.raises(TypeError, match="bytes-like object, not int"):
        _rodoviz._restore(3)
    assert _rodoviz._restore(bytearray(state(r.Sphere(O, 2)))).radius == 2  # any bytes-like object
    with pytest.raises(TypeError):
        _rodoviz._handle(object(), 0, 0)
    with pytest.raises(ValueError, match="kind must be 0, 1 or 2"):
        _rodoviz._handle(r.World(), 3, 0)
    stale = _rodoviz._handle(r.World(), 0, 12345)
    with pytest.raises(ValueError, match="no longer valid"):
        stale.position


def test_mutated_state_never_crashes_the_loader():
    """Byte mutations, resealed so they pass the checksum and reach every check behind
    it; whatever still loads must be usable. (The sanitized run watches the reads.)"""
    w, *_ = rich_world("stable")
    samples = [state(w), state(w.snapshot()), state(r.CharacterMover(O, r.Sphere(O, 1))),
               state(r.RigidBody.compound(O, [((0, 0, 0), r.Sphere(O, 1))], 1.0)), *map(state, shapes())]
    rng = random.Random(20261213)
    loaded = 0
    for _ in range(1500):
        data = bytearray(rng.choice(samples))
        for _ in range(rng.randint(1, 3)):
            data[rng.randrange(HEADER, len(data))] = rng.randrange(256)
        if rng.random() < 0.2:
            del data[rng.randrange(HEADER, len(data)):]
        try:
            obj = _rodoviz._restore(reseal(data))
        except ValueError as e:
            assert str(e).startswith("cannot load rodoviz state: ")
            continue
        loaded += 1
        if isinstance(obj, r.World) and obj.solver_iterations <= 16:
            obj.step(1 / 60)
            obj.query_aabb((-50, -50, -50), (50, 50, 50))
        elif isinstance(obj, r.CharacterMover) and obj.max_slide_iterations <= 16:
            obj.move(w, (0.1, -0.1, 0))
        repr(obj)
    assert 0 < loaded < 1500
