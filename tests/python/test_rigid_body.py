"""Standalone RigidBody: construction, class methods and their limits, attributes, forces."""

import math

import pytest

from rodoviz import Capsule, ConvexHull, Cubol, HeightField, Quat, RigidBody, Sphere, TriangleMesh, Vec3

TRI = [(0, 0, 0), (1, 0, 0), (0, 0, 1)]


def all_kinds():
    """One standalone body of every shape kind."""
    return [
        RigidBody((0, 0, 0), (1, 1, 1), 1.0),
        RigidBody.sphere((0, 0, 0), 1, mass=1),
        RigidBody.capsule((0, 0, 0), 0.5, 1, 1),
        RigidBody.hull((0, 0, 0), [(x, y, z) for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)], 1),
        RigidBody.compound((0, 0, 0), [((1, 0, 0), Sphere((0, 0, 0), 0.5)), ((-1, 0, 0), Sphere((0, 0, 0), 0.5))], 2),
        RigidBody.mesh((0, 0, 0), [TRI]),
        RigidBody.heightfield((0, 0, 0), [[0, 0], [0, 0]]),
    ]


def test_repr_and_debug_lines():
    b = RigidBody((1, 2, 3), (1, 1, 1), 2.0)
    assert repr(b) == "RigidBody(position=(1, 2, 3), mass=2)"
    assert len(b.debug_lines()) == 12
    assert [len(k.debug_lines()) for k in all_kinds()] == [12, 48, 36, 12, 96, 3, 4]
    start, end = RigidBody.sphere((1, 1, 1), 2).debug_lines()[0]
    assert start == Vec3(3, 1, 1) and isinstance(end, Vec3)
    assert RigidBody.compound((0, 0, 0), []).debug_lines() == []


@pytest.mark.parametrize(
    "body, shape_type, inertia",
    [
        (RigidBody((0, 0, 0), (1, 2, 3), 12), Cubol, (52, 40, 20)),
        (RigidBody.sphere((0, 0, 0), 2, 5), Sphere, (8, 8, 8)),
        (RigidBody.capsule((0, 0, 0), 1, 1, 10), Capsule, (12.1, 4.6, 12.1)),
        (RigidBody.hull((0, 0, 0), [(-1, -2, -3), (1, 2, 3)], 12), ConvexHull, (52, 40, 20)),
        (RigidBody.mesh((0, 0, 0), [TRI]), TriangleMesh, None),
        (RigidBody.heightfield((0, 0, 0), [[0, 0], [0, 0]], cell_size=2), HeightField, None),
    ],
)
def test_kinds_and_mass_properties(body, shape_type, inertia):
    assert type(body.shape) is shape_type
    if inertia is None:
        assert body.is_static and body.mass == 0.0 and body.inv_mass == 0.0
        return
    assert not body.is_static and body.inv_mass == pytest.approx(1 / body.mass)
    # An impulse at the body's position spins nothing.
    body.apply_impulse((1, 1, 1))
    assert body.angular_velocity == Vec3(0, 0, 0)
    # An off-centre impulse gives an angular velocity of lever x impulse / moment.
    body.angular_velocity = (0, 0, 0)
    body.linear_velocity = (0, 0, 0)
    body.apply_impulse((0, 0, 1), point=(1, 0, 0))
    assert body.linear_velocity.z == pytest.approx(1 / body.mass)
    assert body.angular_velocity.y == pytest.approx(-1 / inertia[1], rel=1e-5)


def test_defaults_and_position_moves_the_shape():
    b = RigidBody((0, 0, 0), (1, 1, 1), 1)
    assert (b.restitution, b.friction) == (pytest.approx(0.2), 0.5)
    assert b.orientation == Quat() and b.linear_velocity == Vec3() and not b.is_sleeping
    b.position = (5, 6, 7)
    assert b.shape.center == Vec3(5, 6, 7)
    b.orientation = Quat.from_axis_angle((0, 1, 0), math.pi / 2)
    assert b.shape.orientation == b.orientation
    snapshot = b.shape
    snapshot.center = (0, 0, 0)
    assert b.position == Vec3(5, 6, 7)


@pytest.mark.parametrize("given, stored", [((0, 0, 0, 0), (0, 0, 0, 1)), ((0, 0, 0, 2), (0, 0, 0, 1))])
def test_orientation_is_normalised(given, stored):
    b = RigidBody((0, 0, 0), (1, 1, 1))
    b.orientation = given
    assert b.orientation == Quat(*stored)


def test_mass_rules():
    b = RigidBody((0, 0, 0), (1, 1, 1), mass=-5)
    assert (b.mass, b.inv_mass, b.is_static) == (0.0, 0.0, True)
    b.mass = 2
    assert (b.mass, b.inv_mass, b.is_static) == (2.0, 0.5, False)
    with pytest.raises(ValueError, match=r"^mass must be >= 0 \(0 means static\)$"):
        b.mass = -1
    assert b.mass == 2.0
    b.mass = 0
    assert b.is_static
    for terrain in (RigidBody.mesh((0, 0, 0), [TRI]), RigidBody.heightfield((0, 0, 0), [[0]])):
        with pytest.raises(ValueError, match=r"^TriangleMesh/HeightField bodies are always static \(mass must be 0\)$"):
            terrain.mass = 1
        terrain.mass = 0
        assert terrain.is_static


@pytest.mark.parametrize(
    "make, exc, message",
    [
        (lambda: RigidBody.hull((0, 0, 0), [(0, 0, 0)] * 33), ValueError, "^hull supports at most 32 vertices, got 33$"),
        (lambda: RigidBody.hull((0, 0, 0), 5), TypeError, "^vertices must be a sequence of Vec3-like values$"),
        (lambda: RigidBody.mesh((0, 0, 0), [TRI] * 65), ValueError, "^mesh supports at most 64 triangles, got 65$"),
        (lambda: RigidBody.mesh((0, 0, 0), [[(0, 0, 0), (1, 0, 0)]]), ValueError, "^each triangle must have exactly 3 points$"),
        (lambda: RigidBody.mesh((0, 0, 0), [5]), TypeError, "^each triangle must be a 3-point sequence$"),
        (lambda: RigidBody.heightfield((0, 0, 0), []), ValueError, "^heightfield supports 1-16 rows, got 0$"),
        (lambda: RigidBody.heightfield((0, 0, 0), [[0]] * 17), ValueError, "^heightfield supports 1-16 rows, got 17$"),
        (lambda: RigidBody.heightfield((0, 0, 0), [[0] * 17]), ValueError, "^heightfield supports at most 16 columns, got 17$"),
        (lambda: RigidBody.heightfield((0, 0, 0), [[0, 0, 0], [0, 0]]), ValueError, "^every heights row must have the same length$"),
        (lambda: RigidBody.heightfield((0, 0, 0), 1), TypeError, "^heights must be a sequence of rows$"),
        (lambda: RigidBody.compound((0, 0, 0), [((0, 0, 0), Sphere((0, 0, 0), 1))] * 9), ValueError, "^Compound supports at most 8 children, got 9$"),
        (lambda: RigidBody.compound((0, 0, 0), [((0, 0, 0), TriangleMesh((0, 0, 0), []))]), TypeError, "no nesting"),
        (lambda: RigidBody((0, 0), (1, 1, 1)), ValueError, "got length 2"),
        (lambda: RigidBody((0, 0, 0), (1, 1, 1), "heavy"), TypeError, "must be real number"),
        (lambda: RigidBody.sphere(position=(0, 0, 0)), TypeError, "radius"),
        (lambda: RigidBody.capsule((0, 0, 0), 1), TypeError, "half_height"),
    ],
)
def test_constructor_errors(make, exc, message):
    with pytest.raises(exc, match=message):
        make()


def test_limits_and_empty_shapes_are_accepted():
    assert RigidBody.hull((0, 0, 0), [(i, 0, 0) for i in range(32)], 1).shape.vertex_count == 32
    assert RigidBody.mesh((0, 0, 0), [TRI] * 64).shape.triangle_count == 64
    grid = RigidBody.heightfield((0, 0, 0), [[0.0] * 16] * 16)
    assert (grid.shape.rows, grid.shape.cols) == (16, 16)
    empty = [RigidBody.heightfield((1, 2, 3), [[], []]), RigidBody.hull((1, 2, 3), [], 1), RigidBody.mesh((1, 2, 3), [])]
    for body in empty:
        assert body.shape.aabb() == (Vec3(1, 2, 3), Vec3(1, 2, 3))


def test_deletion_and_read_only():
    b = RigidBody((0, 0, 0), (1, 1, 1), 1)
    for name in ("position", "orientation", "linear_velocity", "angular_velocity", "mass", "restitution", "friction"):
        with pytest.raises(AttributeError, match=f"^cannot delete {name}$"):
            delattr(b, name)
    for name in ("inv_mass", "shape", "is_static", "is_sleeping"):
        with pytest.raises(AttributeError):
            setattr(b, name, 1)


@pytest.mark.parametrize(
    "name, bad, exc",
    [
        ("position", (1, 2), ValueError),
        ("orientation", (1, 2, 3), ValueError),
        ("linear_velocity", "abc", TypeError),
        ("angular_velocity", None, TypeError),
        ("mass", "x", TypeError),
        ("restitution", object(), TypeError),
        ("friction", [1.0], TypeError),
    ],
)
def test_rejected_values_write_nothing(name, bad, exc):
    b = RigidBody((1, 2, 3), (1, 1, 1), 1)
    before = repr(getattr(b, name))
    with pytest.raises(exc):
        setattr(b, name, bad)
    assert repr(getattr(b, name)) == before


def test_materials_are_stored_as_given():
    b = RigidBody((0, 0, 0), (1, 1, 1))
    b.restitution, b.friction = -3, 1e9
    assert (b.restitution, b.friction) == (-3.0, 1e9)


def test_forces_impulses_and_wake():
    b = RigidBody((0, 0, 0), (1, 1, 1), 2)
    b.apply_force((0, 4, 0))
    b.apply_force(force=(0, 0, 2), point=(1, 0, 0))
    b.apply_impulse((2, 0, 0))
    assert b.linear_velocity == Vec3(1, 0, 0)
    b.apply_impulse(impulse=(0, 0, 2), point=None)
    assert b.linear_velocity == Vec3(1, 0, 1) and b.angular_velocity == Vec3(0, 0, 0)
    assert b.clear_accumulators() is None and b.wake() is None
    static = RigidBody((0, 0, 0), (1, 1, 1))
    static.apply_force((1, 1, 1))
    static.apply_impulse((1, 1, 1), (5, 5, 5))
    assert static.linear_velocity == Vec3() and static.angular_velocity == Vec3()
    with pytest.raises(TypeError):
        b.apply_force()
    with pytest.raises(ValueError):
        b.apply_impulse((1, 0, 0), point=(1, 2))
    with pytest.raises(TypeError):
        b.apply_force((1, 0, 0), (0, 0, 0), (0, 0, 0))


def test_docstrings():
    assert RigidBody.__doc__.startswith("RigidBody(position, half_extents, mass=0.0)\n\nA box-shaped rigid body.")
    assert RigidBody.sphere.__doc__ == "sphere(position, radius, mass=0.0) -> RigidBody (a standalone sphere-shaped body)"
    assert RigidBody.apply_force.__doc__.startswith("apply_force(force, point=None) -> None")
    assert RigidBody.__dict__["is_static"].__doc__ == "True if mass == 0"


def test_hostile_numbers_never_crash():
    for value in (float("nan"), float("inf"), -float("inf"), 1e38):
        for b in all_kinds():
            b.position = (value, 0, 0)
            b.orientation = (value, 0, 0, 1)
            b.linear_velocity = (value, value, value)
            b.apply_force((value, 0, 0), (0, value, 0))
            b.apply_impulse((value, 0, 0), (0, value, 0))
            b.debug_lines()
            repr(b)
            if not isinstance(b.shape, (TriangleMesh, HeightField)):
                b.mass = value if value >= 0 else 0
