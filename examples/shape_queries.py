"""Shape queries without a world: overlap, containment, ray casts and bounds.

Every shape kind in rodoviz can be tested on its own, with no World involved. This
script builds one of each, then prints:

  * the world bounding box of each shape (``aabb()``);
  * whether a few points lie inside it (``contains_point()``);
  * a ray cast straight down onto it (``raycast()``);
  * the contact between pairs of shapes (``overlaps()``).

Run it with ``python examples/shape_queries.py``.
"""

from __future__ import annotations

import math

from rodoviz import (
    Capsule,
    Compound,
    ConvexHull,
    Cubol,
    HeightField,
    Quat,
    Sphere,
    TriangleMesh,
    Vec3,
)


def fmt(v: Vec3) -> str:
    """A Vec3 rounded for printing (values are single precision: 0.1 reads back as 0.10000000149...)."""
    return f"({v.x:6.3f}, {v.y:6.3f}, {v.z:6.3f})"


Shape = Cubol | Sphere | Capsule | ConvexHull | Compound | TriangleMesh | HeightField


def build_shapes() -> dict[str, Shape]:
    """One shape of every kind, spread out along the X axis so they do not touch."""
    quarter_turn_y = Quat.from_axis_angle((0, 1, 0), math.pi / 4)
    return {
        # A box without an orientation is axis-aligned (an AABB)...
        "box (axis-aligned)": Cubol((0, 0, 0), (1, 1, 1)),
        # ...and with any orientation it is an oriented box (an OBB).
        "box (oriented)": Cubol((4, 0, 0), (1, 0.5, 0.5), quarter_turn_y),
        "sphere": Sphere((8, 0, 0), 1.0),
        # A capsule's inner segment runs along its local +Y: here 2 m long, 0.5 m radius.
        "capsule": Capsule((12, 0, 0), 0.5, 1.0),
        # Hull vertices are local to the centre; they must already be convex.
        "convex hull": ConvexHull((16, 0, 0), [(0, 1, 0), (1, -1, 1), (-1, -1, 1), (0, -1, -1)]),
        # Compound children are (local_position, shape) or (local_position, local_orientation, shape);
        # the child's own centre is ignored.
        "compound": Compound(
            (20, 0, 0),
            [
                ((0, 0, 0), Cubol((0, 0, 0), (1, 0.25, 0.25))),
                ((1, 0.5, 0), Sphere((0, 0, 0), 0.5)),
            ],
        ),
        # A flat square of two triangles, 10 m wide, at y = -2 (meshes are surfaces, not solids).
        "triangle mesh": TriangleMesh(
            (28, -2, 0),
            [[(-5, 0, -5), (5, 0, -5), (5, 0, 5)], [(-5, 0, -5), (5, 0, 5), (-5, 0, 5)]],
        ),
        # A 3x3 height field with a 1 m bump in the middle, 2 m between samples.
        "height field": HeightField((38, -2, 0), [[0, 0, 0], [0, 1, 0], [0, 0, 0]], cell_size=2.0),
    }


def main() -> None:
    shapes = build_shapes()

    print("== bounds, containment and a ray cast straight down through each centre")
    for name, shape in shapes.items():
        lo, hi = shape.aabb()
        c = shape.center
        # Meshes and height fields are surfaces with no inside: always False for them.
        inside_center = shape.contains_point(c)
        # A point 3 m above the centre is outside every shape here.
        inside_above = shape.contains_point(c + Vec3(0, 3, 0))
        # The direction is not normalised: t is in multiples of it. Here it is unit length,
        # so t is the distance in metres from y = 10 to the surface.
        hit = shape.raycast((c.x, 10, c.z), (0, -1, 0))
        hit_text = f"t={hit.t:6.3f} point={fmt(hit.point)} normal={fmt(hit.normal)}" if hit else "miss"
        print(f"{name:19s} aabb min={fmt(lo)} max={fmt(hi)}")
        print(f"{'':19s} contains centre={inside_center!s:5s} contains centre+3y={inside_above!s:5s} ray: {hit_text}")

    print()
    print("== ray casts that start inside, miss, or stop short")
    box = shapes["box (axis-aligned)"]
    # A ray starting inside a shape hits at t = 0 with a zero normal.
    print("from inside the box:     ", box.raycast((0, 0, 0), (1, 0, 0)))
    print("beside the box:          ", box.raycast((0, 5, 5), (0, -1, 0)))
    # max_t limits the ray: the box is 4 direction-lengths away, so max_t=3 misses it.
    print("box 4 m away, max_t=3:   ", box.raycast((-5, 0, 0), (1, 0, 0), max_t=3))
    print("box 4 m away, max_t=5:   ", box.raycast((-5, 0, 0), (1, 0, 0), max_t=5))
    # A direction twice as long halves t (the hit point is the same).
    print("direction of length 2:   ", box.raycast((-5, 0, 0), (2, 0, 0)))

    print()
    print("== overlaps (the normal points from the first shape towards the second)")
    pairs: list[tuple[str, Shape, Shape]] = [
        ("box vs sphere 1.5 m away", Cubol((0, 0, 0), (1, 1, 1)), Sphere((1.5, 0, 0), 1.0)),
        ("sphere vs box (reversed)", Sphere((1.5, 0, 0), 1.0), Cubol((0, 0, 0), (1, 1, 1))),
        ("box vs box, not touching", Cubol((0, 0, 0), (1, 1, 1)), Cubol((3, 0, 0), (1, 1, 1))),
        ("capsule standing on a box", Capsule((0, 2.4, 0), 0.5, 1.0), Cubol((0, 0, 0), (1, 1, 1))),
        ("sphere sinking into mesh", Sphere((28, -1.8, 0), 0.5), shapes["triangle mesh"]),
        # The bump's peak is at y = -1; the sphere's bottom is at -1.2.
        ("height field under sphere", shapes["height field"], Sphere((38, -0.7, 0), 0.5)),
        ("hull vs compound", ConvexHull((0, 0, 0), [(0, 1, 0), (1, -1, 1), (-1, -1, 1), (0, -1, -1)]),
         Compound((0, -1.3, 0.3), [((0, 0, 0), Sphere((0, 0, 0), 0.5))])),
    ]
    for label, a, b in pairs:
        contact = a.overlaps(b)
        if contact is None:
            print(f"{label:27s} no contact")
        else:
            # ContactInfo is a named tuple: (normal, penetration, point).
            print(f"{label:27s} normal={fmt(contact.normal)} depth={contact.penetration:.3f} "
                  f"point={fmt(contact.point)}")


if __name__ == "__main__":
    main()
