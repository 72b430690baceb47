"""World queries, snapshots and restore, debug data, and the character mover."""

import math

import pytest

import rodoviz as r
from rodoviz import CharacterMover, Cubol, Capsule, Quat, RigidBody, Sphere, Vec3, World, WorldSnapshot


@pytest.fixture
def row():
    """Three unit boxes along x at 0, 3 and 6, no gravity."""
    w = World(gravity=(0, 0, 0))
    for x in (0, 3, 6):
        w.add_body(RigidBody((x, 0, 0), (0.5, 0.5, 0.5), 1))
    return w


# ---- queries -----------------------------------------------------------------------------


def test_query_aabb(row):
    assert [b.position.x for b in row.query_aabb((-1, -1, -1), (3.5, 1, 1))] == [0, 3]
    assert [b.position.x for b in row.query_aabb(min=(5.5, 0, 0), max=(9, 0, 0))] == [6]  # touching
    assert row.query_aabb((2, 2, 2), (-2, -2, -2)) == []  # inverted box
    assert World().query_aabb((0, 0, 0), (1, 1, 1)) == []
    with pytest.raises(ValueError):
        row.query_aabb((0, 0), (1, 1, 1))


def test_raycast_all(row):
    hits = row.raycast_all((-5, 0, 0), (1, 0, 0))
    assert [(b.position.x, h.t) for b, h in hits] == [(0, 4.5), (3, 7.5), (6, 10.5)]
    assert isinstance(hits[0][1], r.RayHit) and hits[0][1].normal == Vec3(-1, 0, 0)
    assert len(row.raycast_all((-5, 0, 0), (2, 0, 0), max_distance=4)) == 2  # in multiples of the direction
    assert row.raycast_all((-5, 5, 0), (1, 0, 0)) == []
    assert World().raycast_all((0, 0, 0), (1, 0, 0)) == []
    # A zero direction hits only what contains its origin, at t = 0 with no normal.
    (body, hit), = row.raycast_all((0, 0, 0), (0, 0, 0))
    assert body.position.x == 0 and (hit.t, hit.point, hit.normal) == (0.0, Vec3(), Vec3())
    assert row.raycast_all((-5, 0, 0), (0, 0, 0)) == []
    # A NaN origin fails every slab rejection: each box reports a hit where the ray starts,
    # t = 0 at its NaN origin, with no normal.
    hits = row.raycast_all((math.nan,) * 3, (1, math.inf, 0))
    assert [b.position.x for b, _ in hits] == [0, 3, 6]
    for _, hit in hits:
        assert hit.t == 0.0 and hit.normal == Vec3() and all(math.isnan(c) for c in hit.point.to_tuple())


# ---- snapshots -------------------------------------------------------------------------


def test_snapshot_type():
    with pytest.raises(TypeError, match=r"^WorldSnapshot cannot be constructed directly; use World.snapshot\(\)$"):
        WorldSnapshot()
    empty = World().snapshot()
    assert len(empty) == 0 and not empty and repr(empty) == "WorldSnapshot(body_count=0)"
    with pytest.raises(TypeError):
        empty[0]
    with pytest.raises(TypeError):
        iter(empty)


def test_snapshot_and_restore(row):
    box = row.get_body(1)
    snap = row.snapshot()
    assert len(snap) == 3 and snap and repr(snap) == "WorldSnapshot(body_count=3)"
    box.position = (9, 9, 9)
    box.orientation = Quat.from_axis_angle((0, 1, 0), 1)
    box.linear_velocity = (1, 2, 3)
    box.mass = 5
    box.apply_force((5, 0, 0))
    assert row.restore(snap) is None
    assert box.position == Vec3(3, 0, 0) and box.orientation == Quat() and box.linear_velocity == Vec3()
    assert box.mass == 5.0  # not part of a snapshot
    assert not box.is_sleeping and box.shape.center == Vec3(3, 0, 0)
    with pytest.raises(TypeError, match=r"^restore\(\) argument must be a WorldSnapshot$"):
        row.restore([1, 2, 3])


def test_restore_after_removals_and_into_other_worlds(row):
    snap = row.snapshot()
    last = row.get_body(2)
    last.position = (100, 0, 0)
    row.remove_body(0)  # the last body moves to index 0
    row.add_body(RigidBody((50, 0, 0), (1, 1, 1)))
    row.restore(snap)
    assert last.position == Vec3(6, 0, 0)
    assert row.get_body(2).position == Vec3(50, 0, 0)  # added later: untouched
    other = World()
    other.restore(snap)  # names nothing there: no error
    third = World()
    third.add_body(RigidBody((7, 7, 7), (1, 1, 1)))
    third.restore(snap)  # slot 0, generation 0 exists there too: records match by handle alone
    assert third.get_body(0).position == Vec3(0, 0, 0)


# ---- debug data ------------------------------------------------------------------------


def test_debug_contacts_and_anchors():
    w = World(gravity=(0, 0, 0))
    a = w.add_body(RigidBody((0, 0, 0), (1, 1, 1), 1))
    b = w.add_body(RigidBody((0, 1.9, 0), (1, 1, 1)))
    c = w.add_body(RigidBody.sphere((10, 0, 0), 1, 1))
    (point, normal), = w.debug_contacts()
    assert normal == Vec3(0, 1, 0)
    w.add_filter_joint(a, b)
    assert len(w.debug_contacts()) == 1  # filter joints are not consulted
    w.add_spherical_joint(a, c, anchor_a=(1, 0, 0), anchor_b=(-1, 0, 0))
    anchors = w.debug_joint_anchors()
    assert anchors == [(Vec3(0, 0, 0), Vec3(0, 1.9, 0)), (Vec3(1, 0, 0), Vec3(9, 0, 0))]
    assert World().debug_joint_anchors() == [] and World().debug_contacts() == []


# ---- character mover ---------------------------------------------------------------------


def test_mover_defaults_and_attributes():
    m = CharacterMover((0, 1, 0), Sphere((5, 5, 5), 0.5))
    assert (m.skin_width, m.max_slide_iterations, m.ground_normal_min_y) == (pytest.approx(0.01), 4, 0.5)
    assert m.is_grounded is False and m.velocity == Vec3()
    assert m.shape.center == Vec3(0, 1, 0)
    assert repr(m) == "CharacterMover(position=(0, 1, 0), is_grounded=False)"
    m.position = (1, 2, 3)
    assert m.shape.center == Vec3(1, 2, 3)
    m.ground_normal_min_y = 2
    assert m.ground_normal_min_y == 2.0
    for name, bad, exc, message in [
        ("max_slide_iterations", 0, ValueError, "^max_slide_iterations must be >= 1$"),
        ("skin_width", -0.1, ValueError, "^skin_width must be >= 0$"),
        ("velocity", (1, 2), ValueError, "got length 2"),
        ("max_slide_iterations", 2**40, OverflowError, None),
    ]:
        before = repr(getattr(m, name))
        with pytest.raises(exc, match=message):
            setattr(m, name, bad)
        assert repr(getattr(m, name)) == before
    for name in ("position", "velocity", "skin_width", "max_slide_iterations", "ground_normal_min_y"):
        with pytest.raises(AttributeError, match=f"^cannot delete {name}$"):
            delattr(m, name)
    with pytest.raises(AttributeError):
        m.shape = Sphere((0, 0, 0), 1)
    with pytest.raises(TypeError, match="^expected a Cubol, Sphere, Capsule"):
        CharacterMover((0, 0, 0), 5)


def test_mover_shape_keeps_kind_and_never_rotates():
    box = CharacterMover((0, 1, 0), Cubol((9, 9, 9), (1, 2, 3), Quat.from_axis_angle((0, 0, 1), 1)))
    assert type(box.shape) is Cubol and box.shape.kind == r.BOX_KIND_OBB
    assert box.shape.orientation == Quat() and box.shape.center == Vec3(0, 1, 0)
    capsule = CharacterMover((0, 0, 0), Capsule((0, 0, 0), 0.5, 1, Quat.from_axis_angle((1, 0, 0), 1)))
    assert capsule.shape.orientation == Quat()


def test_mover_lands_on_the_floor_and_slides_along_walls():
    w = World()
    w.add_body(RigidBody((0, -0.5, 0), (10, 0.5, 10)))
    wall = w.add_body(RigidBody((-3.5, 2, 0), (0.5, 5, 10)))
    m = CharacterMover((0, 0.5, 0), Sphere((0, 0, 0), 0.5))
    m.velocity = (3, -5, 0)
    m.move(w, (0, -0.1, 0))
    assert m.position.y == pytest.approx(0.51, abs=1e-4)
    assert (m.velocity - Vec3(3, 0, 0)).length() < 1e-4 and m.is_grounded
    m.move(world=w, displacement=(0, 0, 0))
    assert not m.is_grounded  # resting on the skin: no overlap this call
    m.position = (-2.6, 2, 0)
    m.velocity = (-2, 1, 0)
    m.move(w, (0, 0, 0))
    assert (m.velocity - Vec3(0, 1, 0)).length() < 1e-4 and not m.is_grounded
    assert m.position.x == pytest.approx(-2.49, abs=1e-4)
    assert wall.position == Vec3(-3.5, 2, 0)  # bodies are never moved
    with pytest.raises(TypeError, match=r"^move\(\) world argument must be a World$"):
        m.move(object(), (1, 0, 0))
    # Away from the wall and above the floor, a non-finite displacement is taken as given:
    # x becomes inf, then inf + NaN; y, z and the velocity are untouched.
    velocity = m.velocity
    assert m.move(w, (math.inf, 0, 0)) is None
    assert m.position.to_tuple() == (math.inf, 2, 0) and m.velocity == velocity and not m.is_grounded
    m.move(w, (math.nan, 0, 0))
    assert math.isnan(m.position.x) and (m.position.y, m.position.z) == (2, 0) and m.velocity == velocity
    assert not m.is_grounded


def test_mover_through_a_world_being_modified():
    w = World()
    w.add_body(RigidBody((0, -0.5, 0), (10, 0.5, 10)))
    m = CharacterMover((0, 0.4, 0), Sphere((0, 0, 0), 0.5))

    class Grows:
        def __float__(self):
            for _ in range(100):
                w.add_body(RigidBody((50, 50, 50), (0.1, 0.1, 0.1)))
            return 0.0

    m.move(w, (Grows(), 0, 0))
    assert m.is_grounded and w.body_count == 101


# ---- the whole module in one script -----------------------------------------------------


def test_registration_order():
    from rodoviz import _rodoviz

    names = [n for n in vars(_rodoviz) if not (n.startswith("__") and n != "__version__")]
    assert names == [
        "Vec3", "Quat", "RigidBody", "DistanceJoint", "Joint", "World", "WorldSnapshot", "CharacterMover",
        "Cubol", "ContactInfo", "RayHit", "BOX_KIND_AABB", "BOX_KIND_OBB",
        "Sphere", "Capsule", "ConvexHull", "Compound", "TriangleMesh", "HeightField",
        "HULL_MAX_VERTICES", "COMPOUND_MAX_CHILDREN", "MESH_MAX_TRIANGLES", "HEIGHTFIELD_MAX_ROWS",
        "HEIGHTFIELD_MAX_COLS", "CubolError", "CapacityError", "__version__", "step_worlds", "_restore", "_handle",
    ]


def test_end_to_end_every_public_type():
    cube = [(x, y, z) for x in (-0.4, 0.4) for y in (-0.4, 0.4) for z in (-0.4, 0.4)]
    terrain = r.HeightField((0, 0, 0), [[0.0, 0.2, 0.0, 0.1]] * 4, cell_size=4.0)
    assert isinstance(terrain.aabb()[0], Vec3)
    w = World(solver_iterations=6)
    ground = w.add_body(RigidBody((0, -1, 0), (20, 1, 20)))
    w.add_body(RigidBody.heightfield((30, 0, 0), [[0, 0], [0, 0]], cell_size=5))
    w.add_body(RigidBody.mesh((-30, 0, 0), [[(-5, 0, -5), (5, 0, -5), (0, 0, 5)]]))
    bodies = [
        w.add_body(RigidBody((0, 2, 0), (0.5, 0.5, 0.5), 1)),
        w.add_body(RigidBody.sphere((2, 2, 0), 0.5, 1)),
        w.add_body(RigidBody.capsule((4, 2, 0), 0.3, 0.5, 1)),
        w.add_body(RigidBody.hull((6, 2, 0), cube, 1)),
        w.add_body(RigidBody.compound((8, 2, 0), [((0.5, 0, 0), Sphere((0, 0, 0), 0.4)),
                                                  ((-0.5, 0, 0), None, Cubol((0, 0, 0), (0.3, 0.3, 0.3)))], 2)),
        w.add_body(RigidBody((10, 2, 0), (0.5, 0.5, 0.5), 1)),
        w.add_body(RigidBody((12, 2, 0), (0.5, 0.5, 0.5), 1)),
    ]
    a, b, c, d, e, f, g = bodies
    joints = [
        w.add_joint(a, b),
        w.add_spherical_joint(b, c),
        w.add_revolute_joint(c, d, (0, 0, 1), enable_motor=True, motor_speed=1, max_motor_effort=5),
        w.add_prismatic_joint(d, e, (1, 0, 0), min_translation=-1, max_translation=3),
        w.add_weld_joint(e, f),
        w.add_motor_joint(f, g, linear_offset=(2, 0, 0), linear_stiffness=10),
        w.add_wheel_joint(ground, g, (0, 1, 0), (1, 0, 0), suspension_stiffness=50),
        w.add_filter_joint(a, c),
        w.add_parallel_joint(a, g),
    ]
    assert [type(j).__name__ for j in joints] == ["DistanceJoint"] + ["Joint"] * 8
    snap = w.snapshot()
    began = 0
    for _ in range(120):
        w.step(1 / 60)
        began += len(w.contacts_began)
    assert began > 0 and all(math.isfinite(x) for x in a.position.to_tuple())
    hits = w.raycast_all((-40, 5, 0), (1, 0, 0))
    assert all(isinstance(h, r.RayHit) for _, h in hits)
    assert len(w.query_aabb((-1, -1, -1), (1, 5, 1))) >= 1
    assert len(w.debug_joint_anchors()) == len(joints)
    w.debug_contacts()
    mover = CharacterMover((-10, 3, 0), Capsule((0, 0, 0), 0.3, 0.5))
    for _ in range(30):
        mover.move(w, (0, -0.2, 0))
    assert mover.is_grounded
    w.restore(snap)
    assert a.position == Vec3(0, 2, 0)
    w.remove_body(w.body_count - 1)
    with pytest.raises(ValueError):
        g.position
    # Restored to their starting places: the unit box at (0, 2, 0) and the sphere of radius
    # 0.5 at (2, 2, 0), a gap of 2 - 0.5 - 0.5 = 1 apart.
    assert a.shape.overlaps(b.shape) is None
    b.position = (0.9, 2, 0)  # now 0.1 into the box's face at x = 0.5
    # A sphere goes through the iterative convex search: good to about 1e-5. The point lies
    # halfway between the box's face (x = 0.5) and the sphere's deepest point (x = 0.4).
    normal, penetration, point = a.shape.overlaps(b.shape)
    assert normal.to_tuple() == pytest.approx((1, 0, 0), abs=1e-5) and penetration == pytest.approx(0.1, abs=1e-5)
    assert point.to_tuple() == pytest.approx((0.45, 2, 0), abs=1e-5)
    assert len(a.debug_lines()) == 12
