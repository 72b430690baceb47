"""Determinism of whole simulations: the same scene stepped in two fresh interpreters, and
twice in one, gives bit-identical trajectories; a scene one ulp or one body away does not.

Each step's state (every body's position, orientation and velocities as the engine's f32
values, plus the number of contacts that began and ended) is hashed, so a mismatch names
the first step that differs. The file doubles as the script the subprocesses run.
"""

import hashlib
import json
import math
import os
import struct
import subprocess
import sys

import pytest

import rodoviz as r

STEPS = 300
DT = 1 / 60


def next_f32(x):
    """The next single-precision value above x: the smallest change the engine can see."""
    (bits,) = struct.unpack("<I", struct.pack("<f", x))
    (up,) = struct.unpack("<f", struct.pack("<I", bits + 1 if x >= 0 else bits - 1))
    return up


def build_scene(variant="base", solver="simple"):
    """A floor, a static ramp mesh and a height-field patch; tumbling boxes, spheres,
    capsules, a hull and a compound dropped onto them and onto each other; a pendulum
    chain, a motorised hinge, a slider with limits, a spring, a weld and a filtered pair."""
    w = r.World(solver=solver)
    w.add_body(r.RigidBody((0, -0.5, 0), (30, 0.5, 30)))
    ramp = [[(-2, 0, -2), (2, 0, -2), (2, 2, 2)], [(-2, 0, -2), (2, 2, 2), (-2, 0, 2)]]
    w.add_body(r.RigidBody.mesh((6, 0, 0), ramp))
    w.add_body(r.RigidBody.heightfield((-8, 0.01, -8), [[0.0, 0.2, 0.0, 0.3], [0.1, 0.4, 0.2, 0.0],
                                                        [0.0, 0.3, 0.5, 0.1], [0.2, 0.0, 0.1, 0.0]], 1.5))

    first_x = 0.25 if variant != "ulp" else next_f32(0.25)
    falling = [
        r.RigidBody((first_x, 1.2, 0.1), (0.5, 0.4, 0.3), 2.0),
        r.RigidBody((0.3, 2.4, -0.2), (0.4, 0.4, 0.4), 1.0),
        r.RigidBody.sphere((-0.6, 3.5, 0.3), 0.45, 1.5),
        r.RigidBody.capsule((0.8, 4.6, 0.4), 0.3, 0.5, 1.0),
        r.RigidBody.hull((-0.2, 5.8, -0.5), [(0, 0.6, 0), (0.5, -0.3, 0.5), (-0.5, -0.3, 0.5),
                                              (0.5, -0.3, -0.5), (-0.5, -0.3, -0.5)], 1.2),
        r.RigidBody.compound((0.4, 7.0, 0.2), [((-0.4, 0, 0), r.Sphere((0, 0, 0), 0.3)),
                                               ((0.4, 0, 0), None, r.Cubol((0, 0, 0), (0.3, 0.2, 0.3))),
                                               ((0, 0.4, 0), r.Quat.from_axis_angle((1, 0, 0), 0.7),
                                                r.Capsule((0, 0, 0), 0.15, 0.3))], 2.5),
        r.RigidBody.sphere((6.3, 3.0, 0.2), 0.35, 0.8),  # rolls down the ramp
        r.RigidBody((-7.5, 2.0, -7.0), (0.3, 0.3, 0.3), 1.0),  # lands on the height field
        r.RigidBody.sphere((-6.0, 2.5, -6.5), 0.4, 1.0),
    ]
    for i, b in enumerate(falling):
        b.orientation = r.Quat.from_axis_angle((1, 2 - i, 0.5 * i), 0.3 * i + 0.1)
        b.angular_velocity = (0.5 * i - 1, 0.3, -0.2 * i)
        b.linear_velocity = (0.1 * (i % 3) - 0.1, 0, 0.05 * i)
        b.friction = 0.3 + 0.05 * i
        b.restitution = 0.1 * (i % 4)
    bodies = [w.add_body(b) for b in falling]

    # A three-link chain hanging from a static post, swinging in from the side.
    post = w.add_body(r.RigidBody((-4, 6, 3), (0.1, 0.1, 0.1)))
    links = [w.add_body(r.RigidBody((-4 + 0.9 * (k + 1), 6, 3), (0.35, 0.1, 0.1), 0.5)) for k in range(3)]
    w.add_spherical_joint(post, links[0], anchor_b=(-0.9, 0, 0))
    w.add_joint(links[0], links[1], rest_length=0.9)
    w.add_joint(links[1], links[2], rest_length=0.9, stiffness=40.0, damping=0.5)
    # A motorised hinge spinning a paddle that sweeps the edge of the falling pile; the hub
    # sits behind the paddle, clear of it.
    hub = w.add_body(r.RigidBody((1.9, 1.5, -0.6), (0.1, 0.1, 0.1)))
    paddle = w.add_body(r.RigidBody((1.9, 1.5, 0), (1.2, 0.1, 0.3), 1.0))
    w.add_revolute_joint(hub, paddle, (0, 0, 1), anchor_a=(0, 0, 0.6), enable_motor=True, motor_speed=2.0,
                         max_motor_effort=30.0)
    # A slider with limits and a welded pair riding it, and two overlapping boxes whose
    # collision a filter joint switches off.
    rail = w.add_body(r.RigidBody((-3, 0.6, -3), (0.2, 0.2, 0.2)))
    slider = w.add_body(r.RigidBody((-2, 0.6, -3), (0.3, 0.3, 0.3), 1.0))
    w.add_prismatic_joint(rail, slider, (1, 0, 0), min_translation=0.5, max_translation=2.0)
    welded = w.add_body(r.RigidBody((-2, 1.3, -3), (0.2, 0.2, 0.2), 0.5))
    w.add_weld_joint(slider, welded, anchor_a=(0, 0.35, 0), anchor_b=(0, -0.35, 0))
    ghost_a = w.add_body(r.RigidBody((3, 3, 3), (0.5, 0.5, 0.5), 1.0))
    ghost_b = w.add_body(r.RigidBody((3.3, 3.2, 3), (0.5, 0.5, 0.5), 1.0))
    w.add_filter_joint(ghost_a, ghost_b)
    slider.linear_velocity = (3, 0, 0)

    if variant == "extra_body":
        w.add_body(r.RigidBody.sphere((0.1, 9.0, 0.0), 0.2, 0.3))
    return w, {"falling": bodies, "chain": links, "paddle": paddle, "others": [slider, welded, ghost_a, ghost_b]}


def step_digests(variant="base", solver="simple"):
    """Hex SHA-256 of the state after each step."""
    w, _ = build_scene(variant, solver)
    digests = []
    for _ in range(STEPS):
        w.step(DT)
        h = hashlib.sha256()
        for i in range(w.body_count):
            b = w.get_body(i)
            q = b.orientation
            # Every value is an f32 widened to a double, so packing it back as f32 is exact.
            h.update(struct.pack("<13f", *b.position.to_tuple(), q.x, q.y, q.z, q.w,
                                 *b.linear_velocity.to_tuple(), *b.angular_velocity.to_tuple()))
        h.update(struct.pack("<2i", len(w.contacts_began), len(w.contacts_ended)))
        digests.append(h.hexdigest())
    return digests


def _first_difference(a, b):
    return next((k for k, (x, y) in enumerate(zip(a, b)) if x != y), None)


def _run_in_subprocess(hash_seed, ballast, solver):
    env = dict(os.environ, PYTHONHASHSEED=str(hash_seed))
    result = subprocess.run([sys.executable, __file__, "--ballast", str(ballast), "--solver", solver],
                            env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


@pytest.fixture(scope="module", params=["simple", "stable"])
def solver(request):
    return request.param


@pytest.fixture(scope="module")
def in_process(solver):
    return step_digests(solver=solver)


def test_same_scene_twice_in_one_process(in_process, solver):
    assert step_digests(solver=solver) == in_process


def test_two_fresh_interpreters_agree_bit_for_bit(in_process, solver):
    # Different string-hash seeds, and a heap laid out differently (other worlds made and
    # dropped, ballast kept alive) in the second run: neither may reach the numbers.
    first = _run_in_subprocess(hash_seed=1, ballast=0, solver=solver)
    second = _run_in_subprocess(hash_seed=2, ballast=5000, solver=solver)
    assert len(first) == len(second) == STEPS
    assert _first_difference(first, second) is None, f"diverged at step {_first_difference(first, second)}"
    assert _first_difference(first, in_process) is None, f"diverged at step {_first_difference(first, in_process)}"


@pytest.mark.parametrize("variant", ["ulp", "extra_body"])
def test_a_nearby_scene_gives_another_trajectory(in_process, variant, solver):
    other = step_digests(variant, solver)
    # The change is seen from the first step and is never washed out.
    assert other[0] != in_process[0] and other[-1] != in_process[-1]


def test_scene_is_lively_and_finite(solver):
    """The comparisons above mean something only while the scene really moves: everything
    dropped lands, contacts come and go, the motor turns the paddle, the chain swings."""
    w, parts = build_scene(solver=solver)
    began, spin = 0, []
    for _ in range(STEPS):
        w.step(DT)
        began += len(w.contacts_began)
        spin.append(parts["paddle"].angular_velocity.z)
    # The stable solver's bodies settle sooner, so fewer contacts come and go.
    assert began >= (50 if solver == "simple" else 30) and w.joint_count == 7
    everything = parts["falling"] + parts["chain"] + [parts["paddle"]] + parts["others"]
    for b in everything:
        q = b.orientation
        assert all(math.isfinite(v) for v in (*b.position.to_tuple(), q.x, q.y, q.z, q.w,
                                               *b.linear_velocity.to_tuple(), *b.angular_velocity.to_tuple()))
    # Everything dropped (from up to 7 m) has landed; one box may end stacked on another.
    assert all(b.position.y < 1.5 for b in parts["falling"])
    # The motor brings the paddle to its speed; under the stable solver the pile it sweeps
    # into later stalls it (the motor's torque is limited) and it comes to rest.
    assert spin[60] == pytest.approx(2, abs=0.1)
    if solver == "simple":
        assert spin[-1] == pytest.approx(2, abs=0.1)
    assert max(b.linear_velocity.length() for b in parts["chain"]) > 0.1


def _main(argv):
    ballast = int(argv[argv.index("--ballast") + 1]) if "--ballast" in argv else 0
    solver = argv[argv.index("--solver") + 1] if "--solver" in argv else "simple"
    keep = []
    for k in range(ballast // 1000):
        w = r.World(initial_capacity=64 + k)
        for i in range(20):
            w.add_body(r.RigidBody((i, 0, 0), (0.5, 0.5, 0.5), 1.0))
        w.step(DT)
        keep.append(bytearray(ballast + 97 * k))
    keep.extend(object() for _ in range(ballast))
    print(json.dumps(step_digests(solver=solver)))


if __name__ == "__main__":
    _main(sys.argv)
