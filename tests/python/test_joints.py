"""Joint handles and the World joint methods: defaults, validation order, kinds, staleness."""

import math

import pytest

import rodoviz as r
from rodoviz import DistanceJoint, Joint, Quat, RigidBody, Vec3, World

STALE_JOINT = r"^this joint is no longer valid: it was removed from its World"
STALE_DISTANCE = r"^this DistanceJoint is no longer valid: it was removed from its World"
OWNERSHIP = r"^{}\(\) requires body_a and body_b to be world-backed handles already belonging to this World"


@pytest.fixture
def pair():
    w = World(gravity=(0, 0, 0))
    a = w.add_body(RigidBody((0, 0, 0), (0.5, 0.5, 0.5), 1))
    b = w.add_body(RigidBody((3, 0, 0), (0.5, 0.5, 0.5), 1))
    return w, a, b


ADDERS = {
    "add_joint": lambda w, a, b: w.add_joint(a, b),
    "add_spherical_joint": lambda w, a, b: w.add_spherical_joint(a, b),
    "add_revolute_joint": lambda w, a, b: w.add_revolute_joint(a, b, (0, 0, 1)),
    "add_prismatic_joint": lambda w, a, b: w.add_prismatic_joint(a, b, (1, 0, 0)),
    "add_weld_joint": lambda w, a, b: w.add_weld_joint(a, b),
    "add_motor_joint": lambda w, a, b: w.add_motor_joint(a, b),
    "add_wheel_joint": lambda w, a, b: w.add_wheel_joint(a, b, (0, 1, 0), (1, 0, 0)),
    "add_filter_joint": lambda w, a, b: w.add_filter_joint(a, b),
    "add_parallel_joint": lambda w, a, b: w.add_parallel_joint(a, b),
}


def test_direct_construction_is_refused():
    with pytest.raises(TypeError, match=r"^DistanceJoint cannot be constructed directly; use World.add_joint\(\)$"):
        DistanceJoint()
    with pytest.raises(TypeError, match=r"^Joint cannot be constructed directly; use one of World.add_spherical_joint\(\)"):
        Joint()


@pytest.mark.parametrize("method", list(ADDERS))
def test_every_adder_checks_types_ownership_and_identity(pair, method):
    w, a, b = pair
    add = ADDERS[method]
    with pytest.raises(TypeError, match=rf"^{method}\(\) arguments must be RigidBody instances$"):
        add(w, a, r.Sphere((0, 0, 0), 1))
    with pytest.raises(ValueError, match=OWNERSHIP.format(method)):
        add(w, a, RigidBody((0, 0, 0), (1, 1, 1)))
    other = World().add_body(RigidBody((0, 0, 0), (1, 1, 1)))
    with pytest.raises(ValueError, match=OWNERSHIP.format(method)):
        add(w, other, b)
    context = "World.add_joint" if method == "add_joint" else f"World.{method}"
    with pytest.raises(ValueError, match=rf"^{context}: invalid argument$"):
        add(w, a, w.get_body(0))
    assert w.joint_count == 0
    joint = add(w, a, b)
    assert type(joint) is (DistanceJoint if method == "add_joint" else Joint)
    assert w.joint_count == 1 and type(w.get_joint(0)) is type(joint)
    if method != "add_joint":
        assert joint.kind == method[4:-6]
        assert repr(joint) == f"Joint(kind={joint.kind}, body_a_id=0, body_b_id=1)"


def test_distance_joint_defaults_and_rules(pair):
    w, a, b = pair
    j = w.add_joint(a, b)
    assert (j.rest_length, j.has_limits, j.max_length, j.min_length, j.stiffness) == (3.0, False, 3.0, 0.0, 0.0)
    assert repr(j) == "DistanceJoint(body_a_id=0, body_b_id=1, rest_length=3)"
    j = w.add_joint(a, b, rest_length=1, min_length=2)
    assert (j.has_limits, j.max_length) == (True, 2.0)
    j = w.add_joint(a, b, anchor_a=(1, 0, 0), anchor_b=None)
    assert j.rest_length == 2.0 and j.anchor_a == Vec3(1, 0, 0)
    for kwargs, message in [
        ({"max_length": -1}, "^max_length must be >= min_length$"),
        ({"rest_length": -1}, "^rest_length must be >= 0$"),
        ({"min_length": -1}, "^min_length must be >= 0$"),
        ({"stiffness": -1}, "^stiffness must be >= 0$"),
        ({"damping": -1}, "^damping must be >= 0$"),
        ({"min_length": 4, "max_length": 3}, "^max_length must be >= min_length$"),
    ]:
        with pytest.raises(ValueError, match=message):
            w.add_joint(a, b, **kwargs)
    assert w.joint_count == 3


def test_distance_joint_attributes(pair):
    w, a, b = pair
    j = w.add_joint(a, b)
    j.min_length = 5  # no cross check with max_length
    assert j.min_length == 5.0
    for name in ("rest_length", "min_length", "max_length", "stiffness", "damping"):
        with pytest.raises(ValueError, match=f"^{name} must be >= 0$"):
            setattr(j, name, -1)
        with pytest.raises(AttributeError, match=f"^cannot delete {name}$"):
            delattr(j, name)
    j.has_limits = "yes"
    assert j.has_limits is True
    assert j.body_a.position == Vec3(0, 0, 0) and j.body_a is not j.body_a
    with pytest.raises(AttributeError):
        j.body_a = b


def test_translation_limits(pair):
    w, a, b = pair
    for add in (lambda **k: w.add_prismatic_joint(a, b, (1, 0, 0), **k),
                lambda **k: w.add_wheel_joint(a, b, (0, 1, 0), (1, 0, 0), **k)):
        with pytest.raises(ValueError, match="^max_translation must be >= min_translation$"):
            add(min_translation=0.5)
        with pytest.raises(ValueError, match="^max_translation must be >= min_translation$"):
            add(max_translation=-1)
        j = add(min_translation=-1, max_translation=1)
        assert (j.has_limits, j.min_translation, j.max_translation) == (True, -1.0, 1.0)
        assert add().has_limits is False


def test_kind_specific_validation(pair):
    w, a, b = pair
    with pytest.raises(ValueError, match="^max_motor_effort must be >= 0$"):
        w.add_revolute_joint(a, b, (0, 1, 0), max_motor_effort=-1)
    with pytest.raises(ValueError, match="^stiffness/damping values must be >= 0$"):
        w.add_motor_joint(a, b, angular_damping=-1)
    with pytest.raises(ValueError, match="^suspension_stiffness/suspension_damping must be >= 0$"):
        w.add_wheel_joint(a, b, (0, 1, 0), (1, 0, 0), suspension_damping=-1)
    with pytest.raises(TypeError):
        w.add_revolute_joint(a, b)  # axis is required
    motor = w.add_motor_joint(a, b, angular_offset=(0, 0, 0, 2))
    assert motor.angular_offset == Quat(0, 0, 0, 2)
    motor.angular_offset = (0, 0, 0, 3)
    assert motor.angular_offset == Quat(0, 0, 0, 3)
    revolute = w.add_revolute_joint(a, b, (0, 0, 2), enable_motor=True, motor_speed=3, max_motor_effort=4)
    assert (revolute.axis, revolute.enable_motor, revolute.motor_speed, revolute.max_motor_effort) == (
        Vec3(0, 0, 2), True, 3.0, 4.0)


@pytest.mark.parametrize(
    "kind, available, missing",
    [
        ("weld", ["anchor_a", "anchor_b"], ["axis", "max_motor_effort", "linear_offset", "has_limits"]),
        ("spherical", ["anchor_b"], ["max_motor_effort", "suspension_axis"]),
        ("revolute", ["axis", "enable_motor", "motor_speed", "max_motor_effort"], ["has_limits", "axle_axis"]),
        ("prismatic", ["axis", "has_limits", "min_translation", "max_translation", "max_motor_effort"], ["linear_offset"]),
        ("wheel", ["suspension_axis", "axle_axis", "has_limits", "suspension_stiffness", "suspension_damping"], ["axis", "motor_speed"]),
        ("motor", ["linear_offset", "angular_offset", "linear_stiffness", "angular_damping"], ["axis", "has_limits"]),
        ("filter", ["anchor_a"], ["axis", "linear_offset"]),
        ("parallel", ["anchor_a"], ["suspension_stiffness"]),
    ],
)
def test_attributes_by_kind(pair, kind, available, missing):
    w, a, b = pair
    j = ADDERS[f"add_{kind}_joint"](w, a, b)
    for name in available:
        getattr(j, name)
        setattr(j, name, getattr(j, name))
    for name in missing:
        message = f"^'{name}' is not available on a {kind} joint$"
        with pytest.raises(AttributeError, match=message):
            getattr(j, name)
        # The kind check comes before conversion and validation.
        with pytest.raises(AttributeError, match=message):
            setattr(j, name, -1)
    with pytest.raises(AttributeError, match="^cannot delete anchor_a$"):
        del j.anchor_a


def test_negative_values_refused_on_joint_handles(pair):
    w, a, b = pair
    revolute = w.add_revolute_joint(a, b, (0, 1, 0))
    with pytest.raises(ValueError, match="^max_motor_effort must be >= 0$"):
        revolute.max_motor_effort = -1
    motor = w.add_motor_joint(a, b)
    for name in ("linear_stiffness", "linear_damping", "angular_stiffness", "angular_damping"):
        with pytest.raises(ValueError, match=f"^{name} must be >= 0$"):
            setattr(motor, name, -1)
    wheel = w.add_wheel_joint(a, b, (0, 1, 0), (1, 0, 0))
    wheel.min_translation = -5  # no sign check on bounds
    assert wheel.min_translation == -5.0


def test_generations_and_slot_reuse_through_reprs():
    w = World()
    bodies = [w.add_body(RigidBody((i, 0, 0), (0.1, 0.1, 0.1), 1)) for i in range(4)]
    j = w.add_spherical_joint(bodies[2], bodies[3])
    assert repr(j) == "Joint(kind=spherical, body_a_id=2, body_b_id=3)"
    w.remove_body(2)  # body 3 moves to index 2; the joint goes with body 2
    assert w.joint_count == 0 and repr(j) == "<Joint (stale World reference)>"
    fresh = w.add_body(RigidBody((9, 0, 0), (0.1, 0.1, 0.1), 1))  # reuses slot 2
    j2 = w.add_spherical_joint(fresh, bodies[3])
    assert repr(j2) == "Joint(kind=spherical, body_a_id=2, body_b_id=3)"
    with pytest.raises(ValueError, match=STALE_JOINT):
        j.anchor_a


def test_cascade_and_swap_remove_of_joints(pair):
    w, a, b = pair
    c = w.add_body(RigidBody((6, 0, 0), (0.5, 0.5, 0.5), 1))
    ab = w.add_joint(a, b)
    bc = w.add_weld_joint(b, c)
    ac = w.add_spherical_joint(a, c)
    w.remove_joint(0)
    assert repr(ab) == "<DistanceJoint (stale World reference)>"
    with pytest.raises(ValueError, match=STALE_DISTANCE):
        ab.rest_length
    assert ac.kind == "spherical" and bc.kind == "weld"  # handles follow the swap
    w.remove_body(2)  # c: takes both remaining joints with it
    assert w.joint_count == 0
    for stale in (bc, ac):
        with pytest.raises(ValueError, match=STALE_JOINT):
            stale.body_a
    with pytest.raises(IndexError, match=r"^World.get_joint: index 0 out of range$"):
        w.get_joint(0)
    with pytest.raises(IndexError, match=r"^World.remove_joint: index out of range$"):
        w.remove_joint(0)


# ---- physical outcomes -------------------------------------------------------------------


@pytest.mark.parametrize("solver", ["simple", "stable"])
def test_pendulum_keeps_its_length(solver):
    w = World(solver=solver)
    pivot = w.add_body(RigidBody((0, 5, 0), (0.1, 0.1, 0.1)))
    bob = w.add_body(RigidBody.sphere((2, 5, 0), 0.2, 1))
    w.add_spherical_joint(pivot, bob, anchor_b=(-2, 0, 0))
    lowest = 5.0
    for _ in range(300):
        w.step(1 / 120)
        lowest = min(lowest, bob.position.y)
        anchor = bob.position + Quat.rotate_vec3(bob.orientation, (-2, 0, 0))
        assert (anchor - pivot.position).length() < 0.05
    assert lowest < 3.5  # it really swung down


@pytest.mark.parametrize("solver", ["simple", "stable"])
def test_revolute_motor_spins_up_to_its_target(solver):
    w = World(gravity=(0, 0, 0), solver=solver)
    w.sleeping_enabled = False
    base = w.add_body(RigidBody((0, 0, 0), (0.5, 0.5, 0.5)))
    wheel = w.add_body(RigidBody.sphere((0, 0, 0), 1, 1))
    w.add_filter_joint(base, wheel)
    w.add_revolute_joint(base, wheel, (0, 0, 1), enable_motor=True, motor_speed=5, max_motor_effort=10)
    for _ in range(120):
        w.step(1 / 60)
    assert wheel.angular_velocity.z == pytest.approx(5, abs=0.01)
    assert abs(wheel.angular_velocity.x) < 1e-4 and abs(wheel.angular_velocity.y) < 1e-4


@pytest.mark.parametrize("solver", ["simple", "stable"])
def test_filter_joint_lets_bodies_pass_through_each_other(solver):
    w = World(gravity=(0, 0, 0), solver=solver)
    a = w.add_body(RigidBody((0, 0, 0), (0.5, 0.5, 0.5), 1))
    b = w.add_body(RigidBody((3, 0, 0), (0.5, 0.5, 0.5), 1))
    b.linear_velocity = (-3, 0, 0)
    w.add_filter_joint(a, b)
    for _ in range(120):
        w.step(1 / 60)
        assert not w.contacts_began
    assert b.position.x == pytest.approx(-3, abs=1e-3) and a.position == Vec3(0, 0, 0)


def test_joint_setter_whose_value_removes_the_joint(pair):
    w, a, b = pair
    j = w.add_weld_joint(a, b)

    class Removes:
        def __float__(self):
            w.remove_joint(0)
            return 1.0

    with pytest.raises(ValueError, match=STALE_JOINT):
        j.anchor_a = (Removes(), 0, 0)
    d = w.add_joint(a, b)

    class RemovesBody:
        def __float__(self):
            w.remove_body(1)
            return 1.0

    with pytest.raises(ValueError, match=STALE_DISTANCE):
        d.stiffness = RemovesBody()
