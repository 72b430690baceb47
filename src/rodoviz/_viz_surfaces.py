"""Solid surfaces of shapes for rodoviz.viz: polygons in a body's local frame.

A surface is what both pictures draw: the PNG fills and shades its polygons with
matplotlib, the HTML replay uploads it once per shape and moves it by the body's pose.
Everything is plain Python (no numpy), so recording a replay needs nothing beyond the
standard library. Faces are wound counter-clockwise seen from outside.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from rodoviz import RigidBody

Vec = tuple[float, float, float]
Quat4 = tuple[float, float, float, float]

#: Face flag: a flat face whose edges are drawn (a smooth tessellation leaves them out,
#: so a sphere reads as round instead of as a grid).
OUTLINE = 1
#: Face flag: part of an open surface (a height field, a mesh triangle, a flat hull); it is
#: seen and lit from either side, where a closed solid's face is seen from outside only.
OPEN = 2

# Spheres and capsules: 16 segments round the axis, 10 from pole to pole. Enough for a
# round silhouette at the size a body is drawn, few enough for matplotlib's painter.
ROUND_SEGMENTS = 16
ROUND_RINGS = 10
# Hull planes: points within this fraction of the hull's size of a plane lie on it.
HULL_PLANE_TOLERANCE = 1e-5


@dataclass(frozen=True)
class Surface:
    """Polygons over shared vertices, each face with its flags (``OUTLINE``, ``OPEN``)."""

    vertices: tuple[Vec, ...]
    faces: tuple[tuple[int, ...], ...]
    flags: tuple[int, ...]

    def bounds(self) -> tuple[Vec, Vec]:
        """Local axis-aligned bounds; a point at the origin for an empty surface."""
        if not self.vertices:
            return (0.0, 0.0, 0.0), (0.0, 0.0, 0.0)
        xs, ys, zs = zip(*self.vertices)
        return (min(xs), min(ys), min(zs)), (max(xs), max(ys), max(zs))


EMPTY = Surface((), (), ())


# ---- vector helpers -------------------------------------------------------------------------


def sub(a: Vec, b: Vec) -> Vec:
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def dot(a: Vec, b: Vec) -> float:
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a: Vec, b: Vec) -> Vec:
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def normalized(a: Vec) -> Vec:
    length = math.sqrt(dot(a, a))
    return (a[0] / length, a[1] / length, a[2] / length) if length > 0 else (0.0, 0.0, 0.0)


def rotate(q: Quat4, v: Vec) -> Vec:
    """``v`` turned by the unit quaternion ``q`` (x, y, z, w)."""
    u = (q[0], q[1], q[2])
    t = cross(u, v)
    t = (2 * t[0], 2 * t[1], 2 * t[2])
    s = cross(u, t)
    return (v[0] + q[3] * t[0] + s[0], v[1] + q[3] * t[1] + s[1], v[2] + q[3] * t[2] + s[2])


def face_normal(points: list[Vec]) -> Vec:
    """Newell's normal: the unit normal of a polygon, also a sound one for a warped quad."""
    nx = ny = nz = 0.0
    for i, a in enumerate(points):
        b = points[(i + 1) % len(points)]
        nx += (a[1] - b[1]) * (a[2] + b[2])
        ny += (a[2] - b[2]) * (a[0] + b[0])
        nz += (a[0] - b[0]) * (a[1] + b[1])
    return normalized((nx, ny, nz))


def placed(surface: Surface, position: Vec, orientation: Quat4) -> Surface:
    """The surface moved into the frame where it sits at ``position``, turned by ``orientation``."""
    vertices = tuple(
        (p[0] + position[0], p[1] + position[1], p[2] + position[2])
        for p in (rotate(orientation, v) for v in surface.vertices))
    return Surface(vertices, surface.faces, surface.flags)


def merged(parts: list[Surface]) -> Surface:
    vertices: list[Vec] = []
    faces: list[tuple[int, ...]] = []
    flags: list[int] = []
    for part in parts:
        base = len(vertices)
        vertices.extend(part.vertices)
        faces.extend(tuple(base + i for i in face) for face in part.faces)
        flags.extend(part.flags)
    return Surface(tuple(vertices), tuple(faces), tuple(flags))


# ---- shapes ---------------------------------------------------------------------------------


def box_surface(half: Vec) -> Surface:
    hx, hy, hz = half
    # Corner k has +x when bit 4 is set, +y for bit 2, +z for bit 1.
    vertices = tuple((hx if k & 4 else -hx, hy if k & 2 else -hy, hz if k & 1 else -hz) for k in range(8))
    faces = ((0, 1, 3, 2), (4, 6, 7, 5), (0, 4, 5, 1), (2, 3, 7, 6), (0, 2, 6, 4), (1, 5, 7, 3))
    return Surface(vertices, faces, (OUTLINE,) * 6)


def _lathe(profile: list[tuple[float, float]]) -> Surface:
    """A solid of revolution about local +Y from (ring radius, y) pairs, top pole first.

    The first and last entries are the poles (radius 0) and become single vertices.
    """
    n = ROUND_SEGMENTS
    vertices: list[Vec] = [(0.0, profile[0][1], 0.0)]
    for radius, y in profile[1:-1]:
        for s in range(n):
            a = 2 * math.pi * s / n
            vertices.append((radius * math.cos(a), y, -radius * math.sin(a)))
    vertices.append((0.0, profile[-1][1], 0.0))
    rings = len(profile) - 2
    bottom = len(vertices) - 1

    def at(ring: int, s: int) -> int:
        return 1 + ring * n + s % n

    faces: list[tuple[int, ...]] = [(0, at(0, s), at(0, s + 1)) for s in range(n)]
    for ring in range(rings - 1):
        faces.extend((at(ring, s), at(ring + 1, s), at(ring + 1, s + 1), at(ring, s + 1)) for s in range(n))
    faces.extend((at(rings - 1, s), bottom, at(rings - 1, s + 1)) for s in range(n))
    return Surface(tuple(vertices), tuple(faces), (0,) * len(faces))


def sphere_surface(radius: float) -> Surface:
    angles = [math.pi * i / ROUND_RINGS for i in range(ROUND_RINGS + 1)]
    return _lathe([(radius * math.sin(a), radius * math.cos(a)) for a in angles])


def capsule_surface(radius: float, half_height: float) -> Surface:
    """Two hemispheres ``2 * half_height`` apart along local +Y, joined by a cylinder."""
    profile = []
    for i in range(ROUND_RINGS + 1):
        a = math.pi * i / ROUND_RINGS
        r, y = radius * math.sin(a), radius * math.cos(a)
        if 2 * i == ROUND_RINGS:  # the equator, once on each hemisphere
            profile += [(r, y + half_height), (r, y - half_height)]
        else:
            profile.append((r, y + half_height if 2 * i < ROUND_RINGS else y - half_height))
    return _lathe(profile)


def hull_surface(points: list[Vec]) -> Surface:
    """The convex hull of ``points`` as one polygon per face plane.

    Brute force over vertex triples: a hull has at most 32 vertices, so this is a few
    thousand plane tests, and it needs no care for coplanar or repeated points. A flat set
    becomes one open polygon; fewer than three points off a line give nothing to fill.
    """
    pts = list(dict.fromkeys(points))
    if len(pts) < 3:
        return EMPTY
    lo, hi = Surface(tuple(pts), (), ()).bounds()
    size = max(hi[k] - lo[k] for k in range(3))
    tol = HULL_PLANE_TOLERANCE * size
    planes: list[tuple[Vec, float]] = []
    faces: list[tuple[int, ...]] = []
    flat = False
    count = len(pts)
    for i in range(count):
        for j in range(i + 1, count):
            for k in range(j + 1, count):
                n = cross(sub(pts[j], pts[i]), sub(pts[k], pts[i]))
                if dot(n, n) <= (tol * size) ** 2:
                    continue  # three points on a line span no plane
                n = normalized(n)
                d = dot(n, pts[i])
                above = below = False
                for p in pts:
                    h = dot(n, p) - d
                    above = above or h > tol
                    below = below or h < -tol
                    if above and below:
                        break
                if above and below:
                    continue
                flat = not above and not below
                if above:
                    n, d = (-n[0], -n[1], -n[2]), -d
                if any(dot(n, m) > 1 - 1e-9 and abs(d - e) <= tol for m, e in planes):
                    continue
                planes.append((n, d))
                faces.append(_around([m for m, p in enumerate(pts) if abs(dot(n, p) - d) <= tol], pts, n))
                if flat:
                    return Surface(tuple(pts), tuple(faces), (OUTLINE | OPEN,))
    return Surface(tuple(pts), tuple(faces), (OUTLINE,) * len(faces))


def _around(indices: list[int], pts: list[Vec], normal: Vec) -> tuple[int, ...]:
    """The points of one face plane in counter-clockwise order about ``normal``."""
    n = len(indices)
    c = (sum(pts[i][0] for i in indices) / n, sum(pts[i][1] for i in indices) / n, sum(pts[i][2] for i in indices) / n)
    u = normalized(sub(pts[indices[0]], c))
    v = cross(normal, u)

    def angle(i: int) -> float:
        d = sub(pts[i], c)
        return math.atan2(dot(d, v), dot(d, u))

    return tuple(sorted(indices, key=angle))


def mesh_surface(triangles: Any) -> Surface:
    vertices = tuple(v.to_tuple() for t in triangles for v in t)
    faces = tuple((3 * i, 3 * i + 1, 3 * i + 2) for i in range(len(vertices) // 3))
    return Surface(vertices, faces, (OUTLINE | OPEN,) * len(faces))


def heightfield_surface(heights: Any, cell_size: float) -> Surface:
    """One quad per grid cell, facing local +Y, centred on the origin like the field."""
    rows, cols = len(heights), len(heights[0]) if heights else 0
    if rows < 2 or cols < 2:
        return EMPTY
    vertices = tuple(((c - (cols - 1) / 2) * cell_size, heights[r][c], (r - (rows - 1) / 2) * cell_size)
                     for r in range(rows) for c in range(cols))
    faces = tuple((r * cols + c, (r + 1) * cols + c, (r + 1) * cols + c + 1, r * cols + c + 1)
                  for r in range(rows - 1) for c in range(cols - 1))
    return Surface(vertices, faces, (OUTLINE | OPEN,) * len(faces))


def shape_surface(shape: Any) -> Surface:
    """The surface of ``shape`` in its own frame: its center and orientation are left out."""
    kind = type(shape).__name__
    if kind == "Cubol":
        return box_surface(shape.half_extents.to_tuple())
    if kind == "Sphere":
        return sphere_surface(shape.radius)
    if kind == "Capsule":
        return capsule_surface(shape.radius, shape.half_height)
    if kind == "ConvexHull":
        return hull_surface([v.to_tuple() for v in shape.vertices])
    if kind == "Compound":
        # A child's own center and orientation are ignored: its local pose places it.
        return merged([placed(shape_surface(leaf), p.to_tuple(), (q.x, q.y, q.z, q.w))
                       for p, q, leaf in shape.children])
    if kind == "TriangleMesh":
        return mesh_surface(shape.triangles)
    if kind == "HeightField":
        return heightfield_surface(shape.heights, shape.cell_size)
    raise TypeError(f"no surface for {kind}")


def body_surface(body: RigidBody) -> Surface:
    """The body's surface in its local frame (the body's shape sits at the body's pose)."""
    return shape_surface(body.shape)
