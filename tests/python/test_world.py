"""World: construction, settings, bodies, events, stepping, handle lifetimes, re-entrancy."""

import gc
import math
import sys
import tracemalloc

import pytest

import rodoviz as r
from rodoviz import RigidBody, Vec3, World

STALE_BODY = r"^this RigidBody is no longer valid: it was removed from its World"
NAN, INF = float("nan"), float("inf")
G = -9.8100004196167  # the default gravity's y, -9.81 as stored (f32)


# ---- construction and settings -----------------------------------------------------------


def test_defaults():
    w = World()
    assert w.gravity == Vec3(0, -9.81, 0) and w.gravity.y == float.fromhex("-0x1.39eb86p+3")
    assert (w.body_count, w.joint_count, w.solver_iterations) == (0, 0, 4)
    assert w.sleeping_enabled is True
    assert (w.sleep_linear_threshold, w.sleep_angular_threshold, w.sleep_time_threshold) == (
        pytest.approx(0.05), pytest.approx(0.05), 0.5)
    assert w.contacts_began == [] and w.contacts_ended == []
    assert repr(w) == "World(body_count=0)"
    assert World(gravity=(0, 0, 0), initial_capacity=0, solver_iterations=1).solver_iterations == 1


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        ({"solver_iterations": 0}, ValueError, "^solver_iterations must be >= 1$"),
        # The iteration check comes before the gravity conversion.
        ({"solver_iterations": -1, "gravity": "bad"}, ValueError, "^solver_iterations must be >= 1$"),
        ({"initial_capacity": -1}, ValueError, r"^World\(\): invalid argument$"),
        ({"gravity": None}, TypeError, "^expected a Vec3 or a sequence of 3 numbers$"),
        ({"gravity": (0, 1)}, ValueError, "got length 2"),
        ({"initial_capacity": 2**40}, OverflowError, None),
        ({"bogus": 1}, TypeError, None),
    ],
)
def test_constructor_errors(kwargs, exc, message):
    with pytest.raises(exc, match=message):
        World(**kwargs)


@pytest.mark.parametrize(
    "name, bad, exc, message",
    [
        ("solver_iterations", 0, ValueError, "^solver_iterations must be >= 1$"),
        ("solver_iterations", 1.5, TypeError, None),
        ("sleep_linear_threshold", -0.1, ValueError, "^sleep_linear_threshold must be >= 0$"),
        ("sleep_angular_threshold", -1, ValueError, "^sleep_angular_threshold must be >= 0$"),
        ("sleep_time_threshold", -1, ValueError, "^sleep_time_threshold must be >= 0$"),
        ("sleep_time_threshold", "x", TypeError, None),
        ("gravity", (1, 2), ValueError, "got length 2"),
    ],
)
def test_setting_errors_leave_value_unchanged(name, bad, exc, message):
    w = World()
    before = repr(getattr(w, name))
    with pytest.raises(exc, match=message):
        setattr(w, name, bad)
    assert repr(getattr(w, name)) == before
    with pytest.raises(AttributeError, match=f"^cannot delete {name}$"):
        delattr(w, name)


def test_settings_round_trip():
    w = World()
    w.gravity = (0, -1, 0)
    w.solver_iterations = 10
    w.sleeping_enabled = 0
    w.sleep_time_threshold = 2
    assert (w.gravity, w.solver_iterations, w.sleeping_enabled, w.sleep_time_threshold) == (Vec3(0, -1, 0), 10, False, 2.0)
    for name in ("body_count", "joint_count", "contacts_began", "contacts_ended"):
        with pytest.raises(AttributeError):
            setattr(w, name, 1)


# ---- bodies ---------------------------------------------------------------------------------


def test_add_body_copies(world):
    template = RigidBody((0, 5, 0), (1, 1, 1), 1)
    a, b = world.add_body(template), world.add_body(template)
    template.position = (9, 9, 9)
    assert a.position == b.position == Vec3(0, 5, 0)
    a.position = (1, 1, 1)
    assert b.position == Vec3(0, 5, 0)
    assert repr(a) == "RigidBody(position=(1, 1, 1), mass=1, world-backed)"
    # A handle of this or another world is copied too.
    copy = world.add_body(world.get_body(3))
    assert copy.position == Vec3(1, 1, 1) and world.body_count == 6
    other = World()
    moved = other.add_body(a)
    moved.position = (7, 7, 7)
    assert a.position == Vec3(1, 1, 1)
    with pytest.raises(TypeError, match="^add_body\\(\\) argument must be a RigidBody$"):
        world.add_body(r.Sphere((0, 0, 0), 1))


def test_get_and_remove_body_indices(world):
    assert world.get_body(1).position == Vec3(0, 2, 0)
    with pytest.raises(IndexError, match=r"^World.get_body: index 3 out of range$"):
        world.get_body(3)
    with pytest.raises(IndexError, match=r"^World.get_body: index -1 out of range$"):
        world.get_body(-1)
    with pytest.raises(IndexError, match=r"^World.remove_body: index out of range$"):
        world.remove_body(5)
    with pytest.raises(TypeError):
        world.get_body(1.0)
    with pytest.raises(OverflowError):
        world.get_body(2**31)
    with pytest.raises(OverflowError):
        world.remove_body(-(2**31) - 1)


def test_swap_remove_keeps_handles_on_their_bodies(world):
    first, last = world.get_body(1), world.get_body(2)
    world.remove_body(1)
    assert world.body_count == 2
    assert last.position == Vec3(3, 2, 0)  # moved from index 2 to index 1, same handle
    assert world.get_body(1).position == Vec3(3, 2, 0)
    with pytest.raises(ValueError, match=STALE_BODY):
        first.position
    with pytest.raises(ValueError, match=STALE_BODY):
        first.wake()
    with pytest.raises(ValueError, match=STALE_BODY):
        first.mass = 3
    with pytest.raises(ValueError, match=STALE_BODY):
        world.add_body(first)
    assert repr(first) == "<RigidBody (stale World reference)>"
    # A new body in the freed slot does not revive the stale handle.
    world.add_body(RigidBody((0, 0, 0), (1, 1, 1)))
    with pytest.raises(ValueError, match=STALE_BODY):
        first.position


# ---- stepping -------------------------------------------------------------------------------


def test_box_comes_to_rest_on_the_ground(world):
    for _ in range(240):
        world.step(1 / 60)
    for i in (1, 2):
        body = world.get_body(i)
        assert body.position.y == pytest.approx(0.5, abs=0.01)
        assert body.linear_velocity.length() < 1e-3
        assert body.is_sleeping


def test_contact_events_across_steps():
    w = World(gravity=(0, 0, 0))
    ground = w.add_body(RigidBody((0, 0, 0), (1, 1, 1)))
    mover = w.add_body(RigidBody((3, 0, 0), (0.5, 0.5, 0.5), 1))
    w.sleeping_enabled = False
    mover.linear_velocity = (-6, 0, 0)
    seen = []
    for _ in range(60):
        w.step(1 / 60)
        seen.append((len(w.contacts_began), len(w.contacts_ended)))
        if w.contacts_began:
            a, b = w.contacts_began[0]
            assert (a.position, b.position) == (ground.position, mover.position)  # lower slot first
            mover.linear_velocity = (6, 0, 0)
    assert seen.count((1, 0)) == 1 and seen.count((0, 1)) == 1
    assert seen.index((1, 0)) < seen.index((0, 1))
    began_twice = (w.contacts_began, w.contacts_began)
    assert began_twice[0] is not began_twice[1]


# The two boxes start at rest 2 above the ground, at x = 0 and 3; `moved` is how far.
@pytest.mark.parametrize(
    "dt, moved, velocity",
    [
        (0.0, (0, 0, 0), (0, 0, 0)),
        # Run backwards: v = g dt = +0.981, then y moves by v dt = -0.0981.
        (-0.1, (0, G * 0.01, 0), (0, -G * 0.1, 0)),
        (NAN, (NAN, NAN, NAN), (NAN, NAN, NAN)),
        # 0 * inf is NaN on x and z; on y, v = g dt = ∓inf and v dt = -inf either way.
        (INF, (NAN, -INF, NAN), (NAN, -INF, NAN)),
        (-INF, (NAN, -INF, NAN), (NAN, INF, NAN)),
        # v = g dt = -9.81e30 is finite; v dt overflows f32.
        (1e30, (0, -INF, 0), (0, G * 1e30, 0)),
    ],
)
def test_step_uses_any_dt_as_given(world, dt, moved, velocity):
    world.step(dt)
    assert (world.get_body(0).position, world.get_body(0).linear_velocity) == (Vec3(0, -0.5, 0), Vec3())
    for index, start in ((1, (0, 2, 0)), (2, (3, 2, 0))):
        body = world.get_body(index)
        want = tuple(s + m for s, m in zip(start, moved))
        assert body.position.to_tuple() == pytest.approx(want, rel=1e-6, nan_ok=True)
        assert body.linear_velocity.to_tuple() == pytest.approx(velocity, rel=1e-6, nan_ok=True)
    assert world.contacts_began == []  # nothing came near the ground
    with pytest.raises(TypeError):
        world.step("fast")


def test_a_nan_body_neither_collides_nor_spreads_nan(world):
    # A NaN x puts the box at the ground's height (its lower half inside it) but outside every
    # pair test: it falls freely; an infinite velocity carries the other box off along x.
    world.get_body(1).position = (NAN, 0, 0)
    world.get_body(2).linear_velocity = (INF, 0, 0)
    for _ in range(5):
        world.step(1 / 60)
        assert world.contacts_began == []
    # Five steps of semi-implicit Euler: v = 5 g dt, y = (1 + 2 + ... + 5) g dt².
    fallen, speed = 15 * G / 3600, 5 * G / 60
    nan_box, fast_box = world.get_body(1), world.get_body(2)
    assert nan_box.position.to_tuple() == pytest.approx((NAN, fallen, 0), rel=1e-5, nan_ok=True)
    assert nan_box.linear_velocity.to_tuple() == pytest.approx((0, speed, 0), rel=1e-5)
    assert fast_box.position.to_tuple() == pytest.approx((INF, 2 + fallen, 0), rel=1e-5)
    assert fast_box.linear_velocity.to_tuple() == pytest.approx((INF, speed, 0), rel=1e-5)
    assert world.get_body(0).position == Vec3(0, -0.5, 0)


def test_sleep_and_wake_as_seen_from_python(world):
    world.sleep_time_threshold = 0.1
    for _ in range(120):
        world.step(1 / 60)
    body = world.get_body(1)
    assert body.is_sleeping
    body.apply_impulse((0, 0, 0))  # any apply wakes
    assert not body.is_sleeping
    for _ in range(30):
        world.step(1 / 60)
    assert body.is_sleeping
    body.restitution = 0.5  # material writes do not wake
    assert body.is_sleeping
    body.wake()
    assert not body.is_sleeping


# ---- lifetimes ------------------------------------------------------------------------------


def test_handles_keep_their_world_alive():
    w = World()
    handle = w.add_body(RigidBody((0, 0, 0), (1, 1, 1), 1))
    before = sys.getrefcount(w)
    extra = w.get_body(0)
    assert sys.getrefcount(w) == before + 1
    del extra
    del w
    gc.collect()
    assert handle.position == Vec3(0, 0, 0)


def test_dropping_worlds_and_handles_frees_them():
    def cycle():
        w = World()
        a = w.add_body(RigidBody((0, 0, 0), (1, 1, 1), 1))
        b = w.add_body(RigidBody((0, 3, 0), (1, 1, 1), 1))
        w.add_spherical_joint(a, b)
        w.step(1 / 60)
        return w.contacts_began, w.get_joint(0)

    for _ in range(200):
        cycle()
    gc.collect()
    tracemalloc.start()
    start = tracemalloc.get_traced_memory()[0]
    for _ in range(3000):
        cycle()
    gc.collect()
    growth = tracemalloc.get_traced_memory()[0] - start
    tracemalloc.stop()
    assert growth < 20_000


# ---- re-entrancy: conversions that run code which changes the world --------------------


class RemovesBody:
    """A number whose conversion removes body `index` from `world`."""

    def __init__(self, world, index, value=1.0):
        self.world, self.index, self.value = world, index, value

    def __float__(self):
        self.world.remove_body(self.index)
        return self.value


class GrowsWorld:
    """A number whose conversion adds enough bodies to move the world's storage."""

    def __init__(self, world, value=1.0):
        self.world, self.value = world, value

    def __float__(self):
        for _ in range(200):
            self.world.add_body(RigidBody((0, 50, 0), (0.1, 0.1, 0.1), 1))
        return self.value


def test_setter_whose_value_removes_the_body_reports_staleness(world):
    body = world.get_body(2)  # the last body: removing it frees its record
    with pytest.raises(ValueError, match=STALE_BODY):
        body.position = (RemovesBody(world, 2), 0, 0)
    body = world.get_body(1)
    with pytest.raises(ValueError, match=STALE_BODY):
        body.mass = RemovesBody(world, 1)


@pytest.mark.parametrize("attribute", ["position", "linear_velocity", "angular_velocity", "orientation"])
def test_setter_whose_value_grows_the_world_writes_the_right_body(world, attribute):
    body = world.get_body(1)
    value = (GrowsWorld(world), 0, 0) if attribute != "orientation" else (GrowsWorld(world), 0, 0, 1)
    setattr(body, attribute, value)
    assert world.body_count == 203
    assert getattr(body, attribute).x == pytest.approx(1 if attribute != "orientation" else math.sqrt(0.5))


def test_apply_whose_argument_changes_the_world(world):
    body = world.get_body(1)
    body.apply_impulse((GrowsWorld(world), 0, 0), point=(0, GrowsWorld(world), 0))
    assert body.linear_velocity.x == pytest.approx(1.0)
    victim = world.get_body(world.body_count - 1)
    with pytest.raises(ValueError, match=STALE_BODY):
        victim.apply_force((RemovesBody(world, world.body_count - 1), 0, 0))


def test_joint_method_whose_argument_removes_a_body(world):
    a, b = world.get_body(1), world.get_body(2)
    with pytest.raises(ValueError, match=STALE_BODY):
        world.add_spherical_joint(a, b, anchor_a=(RemovesBody(world, 2), 0, 0))
    assert world.joint_count == 0
    a, c = world.get_body(0), world.get_body(1)
    joint = world.add_joint(a, c, anchor_b=(GrowsWorld(world), 0, 0))
    assert joint.body_b.position == Vec3(0, 2, 0) and joint.anchor_b == Vec3(1, 0, 0)


@pytest.mark.parametrize(
    "add, count",
    [
        (lambda w: w.add_body(r.RigidBody((0, 5, 0), (0.5, 0.5, 0.5), 1.0)), "body_count"),
        (lambda w: w.add_joint(w.get_body(1), w.get_body(2), 1.0), "joint_count"),
        (lambda w: w.add_revolute_joint(w.get_body(1), w.get_body(2), (0, 0, 1)), "joint_count"),
    ],
    ids=["add_body", "add_joint", "add_revolute_joint"],
)
def test_an_add_that_runs_out_of_memory_adds_nothing(world, add, count, need_tool):
    # Python's allocators fail from the n-th request on, while the engine's allocations
    # still succeed: whatever raises MemoryError must leave the world as it was.
    testcapi = need_tool("_testcapi")
    outcomes = set()
    for start in range(12):
        before = getattr(world, count)
        testcapi.set_nomemory(start, 0)
        try:
            add(world)
            added = True
        except MemoryError:
            added = False
        finally:
            testcapi.remove_mem_hooks()
        outcomes.add(added)
        assert getattr(world, count) == before + added
    assert outcomes == {True, False}


# ---- handle identity --------------------------------------------------------------------


def test_handles_are_equal_exactly_when_they_name_the_same_body(world):
    a = world.get_body(1)
    assert a == world.get_body(1) and hash(a) == hash(world.get_body(1))
    assert a != world.get_body(2)
    other = r.World()
    other.add_body(r.RigidBody((0, -0.5, 0), (20, 0.5, 20)))
    twin = other.add_body(r.RigidBody((0, 2, 0), (0.5, 0.5, 0.5), 1.0))
    assert twin != a  # the same slot and generation in another world
    body = r.RigidBody((0, 0, 0), (1, 1, 1))
    assert body == body and body != r.RigidBody((0, 0, 0), (1, 1, 1)) and body != world.add_body(body)
    assert (a == 1) is False and (a != "a") is True
    with pytest.raises(TypeError):
        a < a  # noqa: B015


def test_a_removed_body_never_equals_the_body_reusing_its_slot(world):
    gone = world.get_body(2)
    world.remove_body(2)
    reuse = world.add_body(r.RigidBody((5, 2, 0), (0.5, 0.5, 0.5), 1.0))
    assert gone != reuse and not (gone == reuse)  # comparing a stale handle never raises
    assert gone == gone and isinstance(hash(gone), int)
    assert reuse == world.get_body(2)


def test_event_pairs_can_be_looked_up_by_the_users_handles(world):
    names = {world.get_body(0): "ground", world.get_body(1): "box a", world.get_body(2): "box b"}
    seen = set()
    for _ in range(90):
        world.step(1 / 60)
        seen.update((names[a], names[b]) for a, b in world.contacts_began)
    assert seen == {("ground", "box a"), ("ground", "box b")}


def test_joint_handles_are_equal_exactly_when_they_name_the_same_joint(world):
    a, b, g = world.get_body(1), world.get_body(2), world.get_body(0)
    rod = world.add_joint(a, b)
    hinge = world.add_revolute_joint(a, g, (0, 0, 1))
    assert rod == world.get_joint(0) and hash(rod) == hash(world.get_joint(0))
    assert hinge == world.get_joint(1) and hinge != rod and hinge != a
    world.remove_joint(0)
    again = world.add_joint(a, b)
    assert rod != again  # stale: the slot was reused with a new generation
    assert {hinge: 1}[world.get_joint(0)] == 1
