"""Scale and endurance: a 100,000-body world built, stepped and torn down again and again,
and a small resting scene stepped a million times, with memory flat throughout and every
body finite and where physics puts it at the end.

RODOVIZ_ENDURANCE_STEPS overrides the length of the long run (the sanitized run, several
times slower per step, lowers it). The scale test keeps its full size everywhere.
"""

import ctypes
import gc
import math
import os

import pytest

import rodoviz as r

SCALE_BODIES = 100_000
SCALE_ROUNDS = 5  # the first is a warm-up (allocator pools, type caches), the second the reference
ENDURANCE_STEPS = int(os.environ.get("RODOVIZ_ENDURANCE_STEPS", "1000000"))
DT = 1 / 60

MiB = 1 << 20


def _memory_gauge():
    """(read, name): the process's resident size from /proc/self/statm, or, when an
    AddressSanitizer runtime is loaded, the bytes its allocator has handed out and not
    taken back. Freed blocks sit in the sanitizer's quarantine (hundreds of MiB) before
    they are reused, so under it the resident size swings by far more than any leak."""
    try:
        live = ctypes.CDLL(None).__sanitizer_get_current_allocated_bytes
    except AttributeError:
        page = os.sysconf("SC_PAGE_SIZE")

        def resident():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * page

        return resident, "resident size"
    live.restype = ctypes.c_size_t
    return live, "live heap"


memory_in_use, GAUGE = _memory_gauge()


def _settled_memory():
    gc.collect()
    return memory_in_use()


def _assert_sane(body, what):
    """Finite pose and velocities, and an orientation still of unit length."""
    q = body.orientation
    state = (*body.position.to_tuple(), q.x, q.y, q.z, q.w,
             *body.linear_velocity.to_tuple(), *body.angular_velocity.to_tuple())
    assert all(math.isfinite(v) for v in state), f"{what}: non-finite state {state}"
    assert math.sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w) == pytest.approx(1, abs=1e-5), what


# ---- scale: 100,000 bodies, built and torn down repeatedly -------------------------------------

# A 400 x 250 field of alternating boxes and spheres, each just touching a static floor.
# Each row is shifted along x by a fraction of the spacing, so every body has its own x
# and the sweep over x sees a bounded number of neighbours instead of whole columns.
COLUMNS, ROWS, SPACING, HALF = 400, 250, 1.5, 0.4


def _build_field():
    w = r.World()  # default capacity: the body array doubles its way up to 131,072
    span_x, span_z = COLUMNS * SPACING, ROWS * SPACING
    w.add_body(r.RigidBody((span_x / 2, -0.5, span_z / 2), (span_x / 2 + 2, 0.5, span_z / 2 + 2)))
    box, sphere = r.RigidBody, r.RigidBody.sphere
    for i in range(SCALE_BODIES - 1):
        row, col = divmod(i, COLUMNS)
        x = col * SPACING + row * (SPACING / ROWS)
        z = row * SPACING
        if i % 2:
            w.add_body(box((x, HALF, z), (HALF, HALF, HALF), 1.0))
        else:
            w.add_body(sphere((x, HALF, z), HALF, 1.0))
    return w


def test_hundred_thousand_bodies_build_step_teardown_with_flat_memory():
    stepped, torn_down = [], []
    for _ in range(SCALE_ROUNDS):
        w = _build_field()
        assert w.body_count == SCALE_BODIES
        for _ in range(3):
            w.step(DT)
        stepped.append(memory_in_use())
        # Bodies sampled across the field have fallen onto the floor and stayed there,
        # finite; the two box queries check that none at all was thrown upwards or sank
        # through the floor (whose bottom is at y = -1).
        for index in (1, 2, SCALE_BODIES // 2, SCALE_BODIES // 2 + 1, SCALE_BODIES - 1):
            b = w.get_body(index)
            _assert_sane(b, f"body {index}")
            assert b.position.y == pytest.approx(HALF, abs=0.02)
            assert b.linear_velocity.length() < 0.5
        far_x, far_z = COLUMNS * SPACING + 5, ROWS * SPACING + 5
        assert w.query_aabb((-5, 2 * HALF + 0.1, -5), (far_x, 1e6, far_z)) == []
        assert w.query_aabb((-5, -1e6, -5), (far_x, -1.1, far_z)) == []
        del w, b
        torn_down.append(_settled_memory())
    # A stepped world holds some 400 MiB; a few dozen bytes kept per body or per step
    # would add several MiB a round.
    for k in range(2, SCALE_ROUNDS):
        assert torn_down[k] - torn_down[1] < 8 * MiB, f"{GAUGE} after teardown, by round: {torn_down}"
        assert stepped[k] - stepped[1] < 16 * MiB, f"{GAUGE} of the stepped world, by round: {stepped}"


# ---- endurance: a small resting scene, a million steps ----------------------------------------


FLOOR = 200  # half extent: room for the ball's roll (see the end of the test)
ROLLING_START = (-60, 0.5, -60)


def _resting_scene():
    """A floor and, on it: a stack of two boxes, a cube hull, a two-box compound, two boxes
    welded side by side, and a lone sphere; plus a sphere hanging at rest below a static
    anchor from a spherical joint. Sleeping is off, so every step runs the whole solver."""
    w = r.World()
    w.sleeping_enabled = False
    w.add_body(r.RigidBody((0, -0.5, 0), (FLOOR, 0.5, FLOOR)))
    cube = [(x, y, z) for x in (-0.5, 0.5) for y in (-0.5, 0.5) for z in (-0.5, 0.5)]
    fixed = {
        "stack bottom": w.add_body(r.RigidBody((0, 0.5, 0), (0.5, 0.5, 0.5), 1.0)),
        "stack top": w.add_body(r.RigidBody((0, 1.5, 0), (0.5, 0.5, 0.5), 1.0)),
        "hull": w.add_body(r.RigidBody.hull((4, 0.5, 0), cube, 1.0)),
        "compound": w.add_body(r.RigidBody.compound(
            (8, 0.5, 0), [((-0.5, 0, 0), r.Cubol((0, 0, 0), (0.5, 0.5, 0.5))),
                          ((0.5, 0, 0), r.Cubol((0, 0, 0), (0.5, 0.5, 0.5)))], 2.0)),
        "weld left": w.add_body(r.RigidBody((0, 0.5, 4), (0.5, 0.5, 0.5), 1.0)),
        "weld right": w.add_body(r.RigidBody((1.5, 0.5, 4), (0.5, 0.5, 0.5), 1.0)),
    }
    w.add_weld_joint(fixed["weld left"], fixed["weld right"], anchor_a=(0.75, 0, 0), anchor_b=(-0.75, 0, 0))
    anchor = w.add_body(r.RigidBody((-4, 5, 0), (0.1, 0.1, 0.1)))
    fixed["pendulum bob"] = w.add_body(r.RigidBody.sphere((-4, 3, 0), 0.25, 1.0))
    w.add_spherical_joint(anchor, fixed["pendulum bob"], anchor_a=(0, 0, 0), anchor_b=(0, 2, 0))
    # Far from the rest: it creeps (see the end of the test), and whatever it hit would be
    # knocked off its rest for good.
    rolling = w.add_body(r.RigidBody.sphere(ROLLING_START, 0.5, 1.0))
    return w, fixed, rolling, anchor


def test_million_steps_keep_memory_flat_and_bodies_resting():
    w, fixed, rolling, anchor = _resting_scene()
    start = {name: b.position.to_tuple() for name, b in fixed.items()}
    step = w.step
    warmup = max(ENDURANCE_STEPS // 10, 1)
    for _ in range(warmup):
        step(DT)
    before = _settled_memory()
    for _ in range(ENDURANCE_STEPS - warmup):
        step(DT)
    grown = _settled_memory() - before
    # Each step allocates and frees its scratch; eight bytes kept per step would be
    # megabytes by now.
    assert grown < 1 * MiB, f"{GAUGE} grew by {grown} bytes over {ENDURANCE_STEPS - warmup} steps"

    for i in range(w.body_count):
        _assert_sane(w.get_body(i), f"body {i}")
    for name, b in fixed.items():
        x, y, z = b.position.to_tuple()
        # Resting contacts settle a few millimetres into the floor (within the solver's
        # slop and correction), and nothing may slide, tip, climb or fall through.
        assert (x, z) == pytest.approx((start[name][0], start[name][2]), abs=1e-3), name
        assert y == pytest.approx(start[name][1], abs=0.03), name
        assert abs(b.orientation.w) > 0.9999, name
        assert b.linear_velocity.length() < 0.05 and b.angular_velocity.length() < 0.05, name
    left, right = fixed["weld left"].position, fixed["weld right"].position
    assert (right - left).length() == pytest.approx(1.5, abs=1e-3)
    assert (anchor.position - fixed["pendulum bob"].position).length() == pytest.approx(2, abs=0.01)
    # The lone sphere's contact normal comes out of the iterative convex search a few 1e-7
    # rad off vertical, so each step feeds it a little sideways energy: measured, it creeps
    # at about 1e-4 m/s until some 900,000 steps, then rolls at 8e-4 m/s (0.92 m in all by
    # 1,000,000 steps, about 1.37 m per 100,000 steps once rolling). Bounded at 0.15 m per
    # 100,000 steps on average and 1e-3 m/s, so a faster creep fails.
    x, y, z = rolling.position.to_tuple()
    drift = math.hypot(x - ROLLING_START[0], z - ROLLING_START[2])
    assert y == pytest.approx(0.5, abs=0.01)
    assert drift <= 0.15 * ENDURANCE_STEPS / 100_000, f"the resting sphere drifted {drift} m"
    assert rolling.linear_velocity.length() < 1e-3
