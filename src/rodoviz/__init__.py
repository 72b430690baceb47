"""rodoviz: rigid-body physics and collision for Python.

The engine is single-precision C++; this package re-exports the extension module's
public types, constants and exceptions.
"""

from rodoviz._rodoviz import (
    BOX_KIND_AABB as BOX_KIND_AABB,
    BOX_KIND_OBB as BOX_KIND_OBB,
    COMPOUND_MAX_CHILDREN as COMPOUND_MAX_CHILDREN,
    HEIGHTFIELD_MAX_COLS as HEIGHTFIELD_MAX_COLS,
    HEIGHTFIELD_MAX_ROWS as HEIGHTFIELD_MAX_ROWS,
    HULL_MAX_VERTICES as HULL_MAX_VERTICES,
    MESH_MAX_TRIANGLES as MESH_MAX_TRIANGLES,
    CapacityError as CapacityError,
    Capsule as Capsule,
    Compound as Compound,
    ContactInfo as ContactInfo,
    ConvexHull as ConvexHull,
    Cubol as Cubol,
    CubolError as CubolError,
    HeightField as HeightField,
    Quat as Quat,
    RayHit as RayHit,
    RigidBody as RigidBody,
    Sphere as Sphere,
    TriangleMesh as TriangleMesh,
    Vec3 as Vec3,
    __version__ as __version__,
)

__all__ = [
    "BOX_KIND_AABB",
    "BOX_KIND_OBB",
    "COMPOUND_MAX_CHILDREN",
    "HEIGHTFIELD_MAX_COLS",
    "HEIGHTFIELD_MAX_ROWS",
    "HULL_MAX_VERTICES",
    "MESH_MAX_TRIANGLES",
    "CapacityError",
    "Capsule",
    "Compound",
    "ContactInfo",
    "ConvexHull",
    "Cubol",
    "CubolError",
    "HeightField",
    "Quat",
    "RayHit",
    "RigidBody",
    "Sphere",
    "TriangleMesh",
    "Vec3",
    "__version__",
]
