"""Standalone RigidBody: construction, class methods and their limits, attributes, forces."""

import math
import struct

import pytest

from rodoviz import Capsule, Compound, ConvexHull, Cubol, HeightField, Quat, RigidBody, Sphere, TriangleMesh, Vec3

TRI = [(0, 0, 0), (1, 0, 0), (0, 0, 1)]
NAN = float("nan")
INF = float("inf")
F32_1E38 = 9.999999680285692e37  # 1e38 rounded to the nearest f32


def f32(x):
    """x rounded to the nearest f32, as the engine stores it."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def same(got, want):
    """Component-wise equality in which NaN equals NaN."""
    return all(g == w or (math.isnan(g) and math.isnan(w)) for g, w in zip(got, want, strict=True))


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
        # Solid box of full sides a, b, c = 2, 4, 6: m(b² + c²)/12, m(a² + c²)/12, m(a² + b²)/12
        # = 12 * 52/12, 12 * 40/12, 12 * 20/12.
        (RigidBody((0, 0, 0), (1, 2, 3), 12), Cubol, (52, 40, 20)),
        # Solid sphere: 2/5 m r² = 0.4 * 5 * 4 on every axis.
        (RigidBody.sphere((0, 0, 0), 2, 5), Sphere, (8, 8, 8)),
        # Capsule r = 1 along y with a cylinder of length h = 2: volumes 2π (cylinder) and
        # 4π/3 (the two caps) split m = 10 into 6 and 4. About y: 6 r²/2 + 4 * 2/5 r² = 4.6.
        # About x and z: the cylinder 6 (h²/12 + r²/4) = 3.5, the caps 4 (2/5 r² + h²/4 +
        # 3hr/8) = 4 * 2.15 = 8.6 (own moment, offset to the centre, cross term): 12.1.
        (RigidBody.capsule((0, 0, 0), 1, 1, 10), Capsule, (12.1, 4.6, 12.1)),
        # A hull takes the moments of the box its vertices span: the 2 x 4 x 6 box above.
        (RigidBody.hull((0, 0, 0), [(-1, -2, -3), (1, 2, 3)], 12), ConvexHull, (52, 40, 20)),
        # Two spheres r = 0.5 at x = ±1 with mass 1 each: own 2/5 * 0.25 = 0.1 each, plus
        # 1 * 1² for the offset about y and z: (0.2, 2.2, 2.2).
        (RigidBody.compound((0, 0, 0), [((x, 0, 0), Sphere((0, 0, 0), 0.5)) for x in (1, -1)], 2),
         Compound, (0.2, 2.2, 2.2)),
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
    # A unit impulse along the next axis but one, applied one unit along the next axis,
    # has a lever x impulse of exactly the axis: the body spins about that axis alone, at
    # 1 / moment, and moves at 1 / mass.
    for axis in range(3):
        lever, impulse, expected = [0.0] * 3, [0.0] * 3, [0.0] * 3
        lever[(axis + 1) % 3] = impulse[(axis + 2) % 3] = 1.0
        expected[axis] = 1 / inertia[axis]
        body.angular_velocity = (0, 0, 0)
        body.linear_velocity = (0, 0, 0)
        body.apply_impulse(impulse, point=lever)
        assert body.linear_velocity.to_tuple() == pytest.approx([x / body.mass for x in impulse])
        assert body.angular_velocity.to_tuple() == pytest.approx(expected, rel=1e-5, abs=1e-9), f"axis {axis}"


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


@pytest.mark.parametrize(
    "given, stored",
    [
        ((0, 0, 0, 0), (0, 0, 0, 1)),
        ((0, 0, 0, 2), (0, 0, 0, 1)),
        # NaN spreads through the length into every component; inf / inf is NaN, 0 / inf is 0.
        ((NAN, 0, 0, 1), (NAN, NAN, NAN, NAN)),
        ((INF, 0, 0, 1), (NAN, 0, 0, 0)),
        # Finite, so it has a direction: (1, 0, 0, 1e-38).
        pytest.param((1e38, 0, 0, 1), (1, 0, 0, 0), marks=pytest.mark.xfail(
            strict=True, reason="the squared length overflows f32 to inf, so every component becomes 0")),
    ],
)
def test_orientation_is_normalised(given, stored):
    b = RigidBody((0, 0, 0), (1, 1, 1))
    b.orientation = given
    q = b.orientation
    assert (q.x, q.y, q.z, q.w) == pytest.approx(stored, nan_ok=True)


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


@pytest.mark.parametrize("value, v", [(NAN, NAN), (INF, INF), (-INF, -INF), (1e38, F32_1E38)])
def test_hostile_numbers_are_stored_and_carried_through(value, v):
    # v: the value as stored (the nearest f32).
    for b, line_count in zip(all_kinds(), [12, 48, 36, 12, 96, 3, 4]):
        dynamic, mass = not b.is_static, b.mass
        b.position = (value, 0, 0)
        assert same(b.position.to_tuple(), (v, 0, 0)) and same(b.shape.center.to_tuple(), (v, 0, 0))
        b.orientation = (value, 0, 0, 1)  # stored as test_orientation_is_normalised shows
        b.linear_velocity = (value, value, value)
        assert same(b.linear_velocity.to_tuple(), (v, v, v))
        # A force only accumulates until the next world step.
        b.apply_force((value, 0, 0), (0, value, 0))
        assert same(b.linear_velocity.to_tuple(), (v, v, v)) and b.angular_velocity == Vec3()
        b.apply_impulse((value, 0, 0), (0, value, 0))
        if dynamic:
            # impulse / mass is exact for masses 1 and 2; 1.5e38 rounds to the nearest f32.
            assert same(b.linear_velocity.to_tuple(), (f32(v + v / mass), v, v))
            # The lever gives a torque of (0, 0, -v²), never finite here (v² overflows f32),
            # and turning it into the body frame multiplies inf by 0: NaN everywhere.
            assert all(math.isnan(c) for c in b.angular_velocity.to_tuple())
        else:  # terrain is static: impulses change nothing
            assert same(b.linear_velocity.to_tuple(), (v, v, v)) and b.angular_velocity == Vec3()
        assert len(b.debug_lines()) == line_count
        assert repr(b) == f"RigidBody(position=({v:g}, 0, 0), mass={mass:g})"


@pytest.mark.parametrize(
    "value, outcome",
    [
        (NAN, (0.0, 0.0, True)),  # not > 0: static, as for 0
        (INF, (INF, 0.0, True)),  # 1 / inf is 0: as immovable as a static body
        (-INF, r"^mass must be >= 0 \(0 means static\)$"),
        (1e38, (F32_1E38, f32(1 / F32_1E38), False)),
    ],
)
def test_hostile_masses(value, outcome):
    for b in all_kinds()[:5]:
        before = (b.mass, b.inv_mass, b.is_static)
        if isinstance(outcome, str):
            with pytest.raises(ValueError, match=outcome):
                b.mass = value
            assert (b.mass, b.inv_mass, b.is_static) == before
        else:
            b.mass = value
            assert (b.mass, b.inv_mass, b.is_static) == outcome
    # Terrain takes only masses that are not > 0: NaN passes and changes nothing.
    for terrain in all_kinds()[5:]:
        if value > 0:
            with pytest.raises(ValueError, match="^TriangleMesh/HeightField bodies are always static"):
                terrain.mass = value
        elif value < 0:
            with pytest.raises(ValueError, match=outcome):
                terrain.mass = value
        else:
            terrain.mass = value
        assert (terrain.mass, terrain.inv_mass, terrain.is_static) == (0.0, 0.0, True)
