"""Shape types: construction and validation, attributes, queries, conversions."""

import math
import sys

import pytest

import rodoviz as r
from rodoviz import Capsule, Compound, ConvexHull, Cubol, HeightField, Quat, Sphere, TriangleMesh, Vec3

NOT_A_SHAPE = "^expected a Cubol, Sphere, Capsule, ConvexHull, Compound, TriangleMesh, or HeightField$"
NAN = float("nan")
INF = float("inf")

CUBE = [(x, y, z) for x in (-1, 1) for y in (-1, 1) for z in (-1, 1)]
FLOOR = [[(-5, 0, -5), (5, 0, -5), (0, 0, 5)]]


def sample_shapes():
    """One instance of every shape type, all around the origin."""
    return [
        Cubol((0, 0, 0), (1, 1, 1)),
        Sphere((0, 0, 0), 1),
        Capsule((0, 0, 0), 0.5, 1),
        ConvexHull((0, 0, 0), CUBE),
        Compound((0, 0, 0), [((0, 0, 0), Sphere((0, 0, 0), 1))]),
        TriangleMesh((0, 0, 0), FLOOR),
        HeightField((0, 0, 0), [[0, 0], [0, 0]]),
    ]


def raising_iter(items, exc=KeyError):
    yield from items
    raise exc("midway")


# ---- construction ------------------------------------------------------------------


def test_cubol_kind_follows_orientation():
    aabb = Cubol((0, 0, 0), (1, 1, 1))
    assert aabb.kind == r.BOX_KIND_AABB and aabb.orientation == Quat()
    assert Cubol((0, 0, 0), (1, 1, 1), None).kind == r.BOX_KIND_AABB
    assert Cubol(center=(0, 0, 0), half_extents=(1, 1, 1), orientation=Quat()).kind == r.BOX_KIND_OBB
    # Any assigned orientation, even the identity, makes it an OBB for good.
    aabb.orientation = (0, 0, 0, 1)
    assert aabb.kind == r.BOX_KIND_OBB
    with pytest.raises(AttributeError):
        aabb.kind = 0


@pytest.mark.parametrize("given, stored", [((0, 0, 0, 0), (0, 0, 0, 1)), ((0, 0, 0, 2), (0, 0, 0, 1)), ((0, 3, 0, 4), (0, 0.6, 0, 0.8))])
def test_orientations_are_stored_normalised(given, stored):
    for shape in (Cubol((0, 0, 0), (1, 1, 1), given), Capsule((0, 0, 0), 1, 1, given), ConvexHull((0, 0, 0), [], given)):
        assert shape.orientation == Quat(*stored)
        shape.orientation = given
        assert shape.orientation == Quat(*stored)


def test_values_are_stored_as_given():
    s = Sphere((0, 0, 0), -2)
    assert s.radius == -2.0
    assert s.contains_point((1.5, 0, 0))  # squared distance against radius squared
    c = Capsule(center=(1, 2, 3), radius=0.1, half_height=0.2)
    assert (c.radius, c.half_height) == (pytest.approx(0.1), pytest.approx(0.2))
    assert c.center == Vec3(1, 2, 3)
    h = HeightField((0, 0, 0), [[1]], cell_size=-3)
    assert h.cell_size == -3.0
    assert Sphere((NAN, 0, 0), INF).radius == INF


@pytest.mark.parametrize(
    "make, exc, message",
    [
        (lambda: Sphere((0, 0, 0)), TypeError, "radius"),
        (lambda: Sphere((0, 0, 0), "1"), TypeError, "must be real number"),
        (lambda: Sphere((0, 0), 1), ValueError, "^expected a sequence of 3 numbers, got length 2$"),
        (lambda: Cubol((0, 0, 0), 5), TypeError, "^expected a Vec3 or a sequence of 3 numbers$"),
        (lambda: Cubol((0, 0, 0), (1, 1, 1), (0, 0, 1)), ValueError, "^expected a sequence of 4 numbers, got length 3$"),
        (lambda: Cubol((0, 0, 0), (1, 1, 1), Vec3()), TypeError, r"^expected a Quat or a sequence of 4 numbers \(x, y, z, w\)$"),
        (lambda: Capsule((0, 0, 0), 1, 1, orientation=7), TypeError, "Quat"),
        (lambda: Capsule((0, 0, 0), 1), TypeError, "half_height"),
        (lambda: ConvexHull((0, 0, 0), 5), TypeError, "^vertices must be a sequence of Vec3-like values$"),
        (lambda: ConvexHull((0, 0, 0), [(0, 0, 0)] * 33), ValueError, "^ConvexHull supports at most 32 vertices, got 33$"),
        (lambda: ConvexHull((0, 0, 0), [(0, 0, 0), "abc"]), TypeError, "must be real number"),
        (lambda: ConvexHull((0, 0, 0), [(0, 0, 0), 1]), TypeError, "^expected a Vec3 or a sequence of 3 numbers$"),
        (lambda: ConvexHull((0, 0, 0), raising_iter([(0, 0, 0)])), KeyError, "midway"),
        (lambda: TriangleMesh((0, 0, 0), None), TypeError, "^triangles must be a sequence of 3-point sequences$"),
        (lambda: TriangleMesh((0, 0, 0), FLOOR * 65), ValueError, "^TriangleMesh supports at most 64 triangles, got 65$"),
        (lambda: TriangleMesh((0, 0, 0), [5]), TypeError, "^each triangle must be a 3-point sequence$"),
        (lambda: TriangleMesh((0, 0, 0), [[(0, 0, 0)] * 2]), ValueError, "^each triangle must have exactly 3 points$"),
        (lambda: TriangleMesh((0, 0, 0), [[(0, 0, 0), (0, 0, 0), "xyz"]]), TypeError, "must be real number"),
        (lambda: TriangleMesh((0, 0, 0), [raising_iter([(0, 0, 0)])]), KeyError, "midway"),
        (lambda: HeightField((0, 0, 0), 3), TypeError, "^heights must be a sequence of rows$"),
        (lambda: HeightField((0, 0, 0), [[0]] * 17), ValueError, "^HeightField supports at most 16 rows, got 17$"),
        # The row count is checked before the rows are looked at.
        (lambda: HeightField((0, 0, 0), [5] * 20), ValueError, "^HeightField supports at most 16 rows, got 20$"),
        (lambda: HeightField((0, 0, 0), []), ValueError, "^heights must have at least one row$"),
        (lambda: HeightField((0, 0, 0), [5]), TypeError, "^each heights row must be a sequence of floats$"),
        (lambda: HeightField((0, 0, 0), [[0] * 17]), ValueError, "^HeightField supports at most 16 columns, got 17$"),
        (lambda: HeightField((0, 0, 0), [[0, 1], [2]]), ValueError, "^every heights row must have the same length$"),
        (lambda: HeightField((0, 0, 0), [[0, "a"]]), TypeError, "must be real number"),
        (lambda: HeightField((0, 0, 0), [[0, 1], raising_iter([1])]), KeyError, "midway"),
        (lambda: HeightField((0, 0, 0), [[0]], cell_size="x"), TypeError, "must be real number"),
        (lambda: Compound((0, 0, 0), 1), TypeError, "^children must be a sequence$"),
        (lambda: Compound((0, 0, 0), [((0, 0, 0), Sphere((0, 0, 0), 1))] * 9), ValueError, "^Compound supports at most 8 children, got 9$"),
        (lambda: Compound((0, 0, 0), [7]), TypeError, r"^each child must be a \(local_position, shape\) or \(local_position, local_orientation, shape\) sequence$"),
        # A 4-tuple is refused by its length before its contents are looked at.
        (lambda: Compound((0, 0, 0), [("a", "b", "c", "d")]), ValueError, r"^each child must be a 2-tuple \(local_position, shape\) or a 3-tuple \(local_position, local_orientation, shape\)$"),
        (lambda: Compound((0, 0, 0), [((0, 0), Sphere((0, 0, 0), 1))]), ValueError, "got length 2"),
        (lambda: Compound((0, 0, 0), [((0, 0, 0), "wxyz", Sphere((0, 0, 0), 1))]), TypeError, "must be real number"),
        (lambda: Compound((0, 0, 0), [((0, 0, 0), 5)]), TypeError, NOT_A_SHAPE),
        (lambda: Compound((0, 0, 0), [((0, 0, 0), TriangleMesh((0, 0, 0), FLOOR))]), TypeError, r"^Compound children cannot themselves be a Compound \(no nesting -- see cubol/compound\)$"),
        (lambda: Compound((0, 0, 0), [((0, 0, 0), Compound((0, 0, 0), []))]), TypeError, "no nesting"),
        (lambda: Compound((0, 0, 0), [((0, 0, 0), HeightField((0, 0, 0), [[0]]))]), TypeError, "no nesting"),
    ],
)
def test_constructor_errors(make, exc, message):
    with pytest.raises(exc, match=message):
        make()


def test_huge_lists_are_refused_by_length():
    class Exploding:
        def __iter__(self):
            raise AssertionError("items must not be converted")

    huge = [Exploding()] * 10**6
    for make, text in [
        (lambda: ConvexHull((0, 0, 0), huge), "vertices, got 1000000"),
        (lambda: TriangleMesh((0, 0, 0), huge), "triangles, got 1000000"),
        (lambda: HeightField((0, 0, 0), huge), "rows, got 1000000"),
        (lambda: Compound((0, 0, 0), huge), "children, got 1000000"),
    ]:
        with pytest.raises(ValueError, match=text):
            make()


@pytest.mark.parametrize(
    "make, attr, count",
    [
        (lambda: ConvexHull((0, 0, 0), [(i, 0, 0) for i in range(32)]), "vertex_count", 32),
        (lambda: Compound((0, 0, 0), [((i, 0, 0), Sphere((0, 0, 0), 1)) for i in range(8)]), "child_count", 8),
        (lambda: TriangleMesh((0, 0, 0), FLOOR * 64), "triangle_count", 64),
        (lambda: HeightField((0, 0, 0), [[float(c) for c in range(16)]] * 16), "rows", 16),
        (lambda: ConvexHull((0, 0, 0), []), "vertex_count", 0),
        (lambda: Compound((0, 0, 0), iter([])), "child_count", 0),
        (lambda: TriangleMesh((0, 0, 0), ()), "triangle_count", 0),
    ],
)
def test_capacities_are_accepted_exactly(make, attr, count):
    assert getattr(make(), attr) == count


def test_heightfield_layout():
    h = HeightField((0, 0, 0), [[], []])
    assert (h.rows, h.cols) == (2, 0)
    h = HeightField((0, 0, 0), (x for x in [[0, 1, 2], [3, 4, 5], [6, 7, 8]]), 2.0)
    assert (h.rows, h.cols, h.cell_size) == (3, 3, 2.0)
    lo, hi = h.aabb()
    assert lo == Vec3(-2, 0, -2) and hi == Vec3(2, 8, 2)


def test_list_mutated_during_conversion_is_safe():
    vertices = []

    class Shrinks:
        def __iter__(self):
            vertices.clear()
            return iter((1.0, 2.0, 3.0))

    vertices.extend([Shrinks(), (0, 0, 0), (1, 1, 1)])
    hull = ConvexHull((0, 0, 0), vertices)
    assert hull.vertex_count == 3 and hull.vertices[0] == Vec3(1, 2, 3)


def test_compound_children_forms():
    sphere = Sphere((9, 9, 9), 1)
    a = Compound((0, 0, 0), [((1, 0, 0), sphere)])
    b = Compound((0, 0, 0), [((1, 0, 0), None, sphere)])
    # A sphere child drops its local orientation, but it still has to convert.
    c = Compound((0, 0, 0), [((1, 0, 0), (0, 0, 1, 0), sphere)])
    for compound in (a, b, c):
        assert compound.aabb() == (Vec3(0, -1, -1), Vec3(2, 1, 1))
        assert not compound.contains_point((9, 9, 9))
    # A box leaf keeps only the child's local orientation.
    boxed = Compound((0, 0, 0), [((0, 0, 0), Quat.from_axis_angle((0, 0, 1), math.pi / 4), Cubol((5, 5, 5), (1, 1, 1)))])
    lo, hi = boxed.aabb()
    assert hi.x == pytest.approx(math.sqrt(2), abs=1e-6) and hi.z == pytest.approx(1)


def test_geometry_reads_back_as_built_and_rebuilds_the_same_shape():
    turn = Quat.from_axis_angle((0, 0, 1), 0.5)
    hull = ConvexHull((7, 7, 7), CUBE, turn)
    children = [((1, 0, 0), Sphere((9, 9, 9), 1)), ((0, 2, 0), turn, Cubol((0, 0, 0), (1, 2, 3))),
                ((0, 0, 3), Capsule((0, 0, 0), 0.2, 0.5)), ((-1, 0, 0), turn, hull)]
    compound = Compound((1, 2, 3), children, turn)
    read = compound.children
    assert [(p, q) for p, q, _ in read] == [(Vec3(1, 0, 0), Quat()), (Vec3(0, 2, 0), turn),
                                            (Vec3(0, 0, 3), Quat()), (Vec3(-1, 0, 0), turn)]
    assert [repr(shape) for _, _, shape in read] == [repr(shape) for *_, shape in children]
    assert read[3][2].vertices == hull.vertices and read[3][2].orientation == turn
    assert Compound(compound.center, read, compound.orientation).aabb() == compound.aabb()

    triangles = [[(0, 0, 0), (1, 0, 0), (0, 0, 1)], [(0, 1, 0), (0, 1, 2), (3, 1, 0)]]
    mesh = TriangleMesh((5, 0, 0), triangles, turn)
    assert mesh.triangles == tuple(tuple(Vec3(*v) for v in t) for t in triangles)
    assert TriangleMesh(mesh.center, mesh.triangles, mesh.orientation).aabb() == mesh.aabb()

    heights = [[0.5, 1, 2], [3, 4, 5]]
    field = HeightField((0, 1, 0), heights, 2.0)
    assert field.heights == ((0.5, 1.0, 2.0), (3.0, 4.0, 5.0))
    assert HeightField(field.center, field.heights, field.cell_size).aabb() == field.aabb()
    assert HeightField((0, 0, 0), [[], []]).heights == ((), ())
    assert Compound((0, 0, 0), []).children == () and TriangleMesh((0, 0, 0), []).triangles == ()


# ---- attributes -----------------------------------------------------------------------


@pytest.mark.parametrize("shape", sample_shapes(), ids=lambda s: type(s).__name__)
def test_center_is_a_copy_and_deletions_are_refused(shape):
    center = shape.center
    center.x = 42
    assert shape.center == Vec3(0, 0, 0)
    shape.center = [1, 2, 3]
    assert shape.center == Vec3(1, 2, 3)
    with pytest.raises(ValueError):
        shape.center = (1, 2)
    assert shape.center == Vec3(1, 2, 3)
    with pytest.raises(AttributeError, match="^cannot delete center$"):
        del shape.center
    if hasattr(shape, "orientation"):
        with pytest.raises(AttributeError, match="^cannot delete orientation$"):
            del shape.orientation
        with pytest.raises(TypeError):
            shape.orientation = "abcd"


@pytest.mark.parametrize(
    "shape, name",
    [
        (Cubol((0, 0, 0), (1, 1, 1)), "half_extents"),
        (Sphere((0, 0, 0), 1), "radius"),
        (Capsule((0, 0, 0), 1, 1), "radius"),
        (Capsule((0, 0, 0), 1, 1), "half_height"),
        (HeightField((0, 0, 0), [[0]]), "cell_size"),
    ],
)
def test_other_writable_attributes(shape, name):
    before = getattr(shape, name)
    with pytest.raises(AttributeError, match=f"^cannot delete {name}$"):
        delattr(shape, name)
    with pytest.raises(TypeError):
        setattr(shape, name, object())
    assert getattr(shape, name) == before


def test_read_only_counts():
    hull = ConvexHull((0, 0, 0), CUBE)
    assert hull.vertices == tuple(Vec3(*v) for v in CUBE)
    compound, mesh, field = Compound((0, 0, 0), []), TriangleMesh((0, 0, 0), []), HeightField((0, 0, 0), [[0]])
    for shape, name in [(hull, "vertex_count"), (hull, "vertices"), (compound, "child_count"), (compound, "children"),
                        (mesh, "triangle_count"), (mesh, "triangles"), (field, "rows"), (field, "heights")]:
        with pytest.raises(AttributeError):
            setattr(shape, name, 1)


def test_docstrings():
    assert Cubol.__doc__.startswith("Cubol(center, half_extents, orientation=None)\n\nA 3D box")
    assert Sphere.__doc__ == "Sphere(center, radius)\n\nA 3D sphere shape."
    assert Cubol.overlaps.__doc__.endswith("TriangleMesh | HeightField) -> ContactInfo | None")
    assert Sphere.overlaps.__doc__ == "overlaps(other: Cubol | Sphere | Capsule) -> ContactInfo | None"
    assert TriangleMesh.contains_point.__doc__ == "contains_point(point) -> bool (v1: always False, see docs/limitations.md)"
    assert Compound.raycast.__doc__ == "raycast(origin, direction, max_t=inf) -> RayHit | None (closest hit among all children)"
    assert Capsule.__dict__["half_height"].__doc__ == "half-length of the inner segment (not including the two hemispherical caps)"
    assert HeightField.__dict__["center"].__doc__ == "world-space center (Vec3)"


@pytest.mark.parametrize(
    "shape, text",
    [
        (Cubol((0, 0, 0), (1, 2, 3)), "Cubol(kind=AABB, center=(0, 0, 0), half_extents=(1, 2, 3))"),
        (Cubol((0.5, 0, 0), (1, 1, 1), Quat()), "Cubol(kind=OBB, center=(0.5, 0, 0), half_extents=(1, 1, 1))"),
        (Sphere((1, 2, 3), 0.5), "Sphere(center=(1, 2, 3), radius=0.5)"),
        (Sphere((1e-7, 123456789, 0), 1 / 3), "Sphere(center=(1e-07, 1.23457e+08, 0), radius=0.333333)"),
        (Capsule((0, 0, 0), 0.5, 1), "Capsule(center=(0, 0, 0), radius=0.5, half_height=1)"),
        (ConvexHull((1, 0, 0), CUBE), "ConvexHull(center=(1, 0, 0), vertex_count=8)"),
        (Compound((0, 0, 0), []), "Compound(center=(0, 0, 0), child_count=0)"),
        (TriangleMesh((0, 0, 0), FLOOR), "TriangleMesh(center=(0, 0, 0), triangle_count=1)"),
        (HeightField((0, 0, 0), [[0, 0, 0]]), "HeightField(center=(0, 0, 0), rows=1, cols=3)"),
        (Sphere((INF, -INF, 0), 1), "Sphere(center=(inf, -inf, 0), radius=1)"),
    ],
)
def test_repr(shape, text):
    assert repr(shape) == text


# ---- queries ----------------------------------------------------------------------------


def test_sphere_overlaps_box_along_x():
    contact = Sphere((0, 0, 0), 1).overlaps(Cubol((1.5, 0, 0), (1, 1, 1)))
    assert isinstance(contact, r.ContactInfo)
    assert contact.normal.x == pytest.approx(1, abs=1e-5)
    assert contact.penetration == pytest.approx(0.5, abs=1e-5)


def test_box_box_overlap_and_swap():
    a, b = Cubol((0, 0, 0), (1, 1, 1)), Cubol((1.5, 0, 0), (1, 1, 1))
    normal, penetration, point = a.overlaps(b)
    assert (normal, penetration, point) == (Vec3(1, 0, 0), 0.5, Vec3(0.75, 0, 0))
    assert b.overlaps(a).normal == Vec3(-1, 0, 0)
    assert a.overlaps(Cubol((2.001, 0, 0), (1, 1, 1))) is None


def test_overlaps_accepts_every_shape_kind_and_nothing_else():
    probe = Sphere((0, 0.5, 0), 1)
    for other in sample_shapes():
        assert probe.overlaps(other) is not None, type(other).__name__
    mesh_contact = probe.overlaps(TriangleMesh((0, 0, 0), FLOOR))
    assert mesh_contact.normal == Vec3(0, -1, 0)  # from the sphere towards the floor
    assert TriangleMesh((0, 0, 0), FLOOR).overlaps(probe).normal == Vec3(0, 1, 0)
    # Terrain never collides with terrain.
    assert TriangleMesh((0, 0, 0), FLOOR).overlaps(HeightField((0, 0, 0), [[0, 0], [0, 0]])) is None
    for bad in (1, Vec3(), None, "shape"):
        with pytest.raises(TypeError, match=NOT_A_SHAPE):
            probe.overlaps(bad)


def test_compound_acts_as_convex_hull_of_children():
    ell = Compound((0, 0, 0), [((0, 0, 0), Cubol((0, 0, 0), (2, 0.5, 0.5))), ((-1.5, 2, 0), Cubol((0, 0, 0), (0.5, 2, 0.5)))])
    notch = Sphere((0, 1.5, 0), 0.3)
    assert not any(leaf.overlaps(notch) for leaf in (Cubol((0, 0, 0), (2, 0.5, 0.5)), Cubol((-1.5, 2, 0), (0.5, 2, 0.5))))
    assert ell.overlaps(notch) is not None


@pytest.mark.parametrize(
    "shape, point, inside",
    [
        (Cubol((0, 0, 0), (1, 1, 1)), (1, 1, 1), True),
        (Cubol((0, 0, 0), (1, 1, 1)), (1.001, 0, 0), False),
        (Cubol((0, 0, 0), (1, 1, 1), Quat.from_axis_angle((0, 0, 1), math.pi / 4)), (1.2, 0, 0), True),
        (Sphere((0, 0, 0), 1), (0, 1, 0), True),
        (Capsule((0, 0, 0), 0.5, 1), (0, 1.5, 0), True),
        (Capsule((0, 0, 0), 0.5, 1), (0.6, 0, 0), False),
        (ConvexHull((0, 0, 0), CUBE), (0.5, 0.5, 0.5), True),
        (ConvexHull((0, 0, 0), CUBE), (1.01, 0, 0), False),
        (Compound((0, 0, 0), [((3, 0, 0), Sphere((0, 0, 0), 1))]), (3.5, 0, 0), True),
        (TriangleMesh((0, 0, 0), FLOOR), (0, 0, 0), False),
        (HeightField((0, 0, 0), [[0, 0], [0, 0]]), (0, 0, 0), False),
    ],
)
def test_contains_point(shape, point, inside):
    assert shape.contains_point(point) is inside


@pytest.mark.parametrize("shape", sample_shapes(), ids=lambda s: type(s).__name__)
def test_contains_point_validates_its_argument(shape):
    with pytest.raises(TypeError):
        shape.contains_point(5)
    with pytest.raises(ValueError):
        shape.contains_point("x")


def test_raycast():
    hit = Sphere((0, 0, 10), 1).raycast((0, 0, 0), (0, 0, 2))
    assert isinstance(hit, r.RayHit)
    t, point, normal = hit
    assert (t, point, normal) == (4.5, Vec3(0, 0, 9), Vec3(0, 0, -1))
    box = Cubol((0, 0, 0), (1, 1, 1))
    assert box.raycast((-5, 0, 0), (1, 0, 0), max_t=3.9) is None
    assert box.raycast(origin=(-5, 0, 0), direction=(1, 0, 0), max_t=4).t == 4
    assert box.raycast((-1e30, 0, 0), (1, 0, 0)).t == pytest.approx(1e30)  # unbounded by default
    assert box.raycast((0, 0, 0), (1, 0, 0)).normal == Vec3(0, 0, 0)  # from inside
    assert Sphere((0, 0, 0), 1).raycast((0, 0, 3), (0, 0, 1)) is None
    with pytest.raises(TypeError):
        box.raycast((0, 0, 0))
    with pytest.raises(TypeError):
        box.raycast((0, 0, 0), (1, 0, 0), max_t="far")


def test_approximate_raycasts_hit_the_world_bounds():
    # Through the bounding box of a tetrahedron near the corner the tetrahedron leaves empty.
    tetra = ConvexHull((0, 0, 0), [(0, 0, 0), (1, 0, 0), (0, 1, 0), (0, 0, 1)])
    assert tetra.raycast((0.9, 0.9, -5), (0, 0, 1)).t == 5
    mesh = TriangleMesh((0, 0, 0), [[(0, 0, 0), (1, 0, 0), (0, 1, 0)]])
    assert mesh.raycast((0.9, 0.9, -5), (0, 0, 1)).t == 5
    field = HeightField((0, 0, 0), [[0, 1], [0, 0]])
    assert field.raycast((0, 5, 0), (0, -1, 0)).point == Vec3(0, 1, 0)
    # A compound reports the nearest child.
    pair = Compound((0, 0, 0), [((5, 0, 0), Sphere((0, 0, 0), 1)), ((2, 0, 0), Sphere((0, 0, 0), 1))])
    assert pair.raycast((0, 0, 0), (1, 0, 0)).t == 1


# ---- hostile numbers --------------------------------------------------------------------
# Each shape kind moved to (v, 0, v) for a NaN, an infinite and a huge finite v, then asked
# the ordinary questions. A shape there is nowhere near the origin, so nothing at the
# origin may touch it; a ray either misses or carries its NaN into the answer.

KINDS = [type(s).__name__ for s in sample_shapes()]
ROUND = {"Sphere", "Capsule", "Compound"}  # ray tests that solve a quadratic, not slabs
F32_1E38 = 9.999999680285692e37  # 1e38 as stored: the nearest f32

# The world bounds box of a hull, mesh or height field at an infinite or NaN centre has NaN
# half extents ((inf - inf) / 2 or NaN), and a NaN half extent fails every slab rejection.
BOUNDS_NAN = "NaN half extents of the bounds box never reject a ray: it starts 'inside' a far shape"


def same(got, want):
    """Component-wise equality in which NaN equals NaN."""
    return all(g == w or (math.isnan(g) and math.isnan(w)) for g, w in zip(got, want, strict=True))


def hostile_cases(faults=()):
    """(kind index, value) for every kind at every hostile value; `faults` maps the ids of
    the cases the engine is known to get wrong to the reason."""
    faults = dict(faults)
    return [
        pytest.param(i, value, id=f"{kind}-{value:g}",
                     marks=[pytest.mark.xfail(strict=True, reason=faults[f"{kind}-{value:g}"])]
                     if f"{kind}-{value:g}" in faults else [])
        for i, kind in enumerate(KINDS) for value in (NAN, INF, -INF, 1e38)
    ]


def moved(index, value):
    shape = sample_shapes()[index]
    shape.center = (value, 0, value)
    return shape


@pytest.mark.parametrize("index, value", hostile_cases())
def test_a_hostile_centre_moves_the_bounds_and_contains_nothing(index, value):
    lo0, hi0 = sample_shapes()[index].aabb()
    shape = moved(index, value)
    v = F32_1E38 if value == 1e38 else value
    assert same(shape.center.to_tuple(), (v, 0, v))
    assert shape.contains_point((value, value, value)) is False
    lo, hi = shape.aabb()  # 1e38 plus or minus a unit size is 1e38 again in f32
    assert same(lo.to_tuple(), (v, lo0.y, v)) and same(hi.to_tuple(), (v, hi0.y, v))


@pytest.mark.parametrize("index, value", hostile_cases())
def test_a_shape_at_a_hostile_centre_overlaps_nothing_at_the_origin(index, value):
    shape = moved(index, value)
    for kind, other in zip(KINDS, sample_shapes()):
        if KINDS[index] == kind == "Cubol":
            continue  # box against box: test_a_box_at_a_hostile_centre_touches_no_box
        assert shape.overlaps(other) is None, kind
        assert other.overlaps(shape) is None, kind


BOX_NAN = "a NaN projected centre distance (NaN centre, or inf * 0) fails every separation test: depth 0"


@pytest.mark.parametrize("index, value", [case for case in hostile_cases(
    {"Cubol-nan": BOX_NAN, "Cubol-inf": BOX_NAN, "Cubol--inf": BOX_NAN}) if case.id.startswith("Cubol-")])
def test_a_box_at_a_hostile_centre_touches_no_box(index, value):
    box = moved(index, value)
    assert box.overlaps(Cubol((0, 0, 0), (1, 1, 1))) is None
    assert Cubol((0, 0, 0), (1, 1, 1)).overlaps(box) is None


CAPSULE_NAN = "the capsule ray test carries the non-finite offset into a hit at t = NaN, not a miss"


@pytest.mark.parametrize("index, value", hostile_cases({
    "Cubol-nan": "a NaN centre offset fails every slab rejection of the box ray test",
    "Capsule-nan": CAPSULE_NAN, "Capsule-inf": CAPSULE_NAN, "Capsule--inf": CAPSULE_NAN,
    **{f"{kind}-{value}": BOUNDS_NAN for kind in ("ConvexHull", "TriangleMesh", "HeightField")
       for value in ("nan", "inf", "-inf")},
}))
def test_a_ray_from_the_origin_misses_a_shape_at_a_hostile_centre(index, value):
    assert moved(index, value).raycast((0, 0, 0), (0, 0, 0)) is None


@pytest.mark.parametrize("index, value", hostile_cases(
    {f"{kind}-inf": BOUNDS_NAN for kind in ("ConvexHull", "TriangleMesh", "HeightField")}))
def test_a_hostile_ray_misses_or_carries_the_nan(index, value):
    # From (v, 0, 0) along (v, 1, 0), as far as v: always at z = 0, never at the shape's z.
    hit = moved(index, value).raycast((value, 0, 0), (value, 1, 0), value)
    if value == 1e38 or (math.isinf(value) and KINDS[index] not in ROUND):
        # The z slab rejects the ray (and max_t = -inf ends it before it starts).
        assert hit is None
    elif KINDS[index] in ROUND:
        # The quadratic takes the NaN or infinite offset into every term.
        assert same((hit.t, *hit.point.to_tuple(), *hit.normal.to_tuple()), (NAN,) * 7)
    else:
        # A NaN origin fails every slab rejection: the ray starts inside, at its NaN origin.
        assert (hit.t, hit.normal) == (0.0, Vec3()) and same(hit.point.to_tuple(), (NAN, 0, 0))


def test_result_builders_do_not_leak():
    import gc
    import tracemalloc

    a, b = Cubol((0, 0, 0), (1, 1, 1)), Sphere((1, 0, 0), 1)
    for _ in range(1000):
        a.overlaps(b), a.raycast((-5, 0, 0), (1, 0, 0)), a.aabb()
    gc.collect()
    tracemalloc.start()
    before = tracemalloc.get_traced_memory()[0]
    for _ in range(5000):
        a.overlaps(b), a.raycast((-5, 0, 0), (1, 0, 0)), a.aabb(), repr(a)
        try:
            a.overlaps(5)
        except TypeError:
            pass
    gc.collect()
    growth = tracemalloc.get_traced_memory()[0] - before
    tracemalloc.stop()
    assert growth < 4_000
    assert sys.getrefcount(b) == 2
