"""CPython C-API extension backing the pycubol package."""

from collections.abc import Iterable
from typing import Any, ClassVar, Final, SupportsFloat, SupportsIndex, final

from _typeshed import structseq

__version__: Final[str]

BOX_KIND_AABB: Final[int]
BOX_KIND_OBB: Final[int]
HULL_MAX_VERTICES: Final[int]
COMPOUND_MAX_CHILDREN: Final[int]
MESH_MAX_TRIANGLES: Final[int]
HEIGHTFIELD_MAX_ROWS: Final[int]
HEIGHTFIELD_MAX_COLS: Final[int]

# Anything Python can turn into a float: float, int, bool, or an object with
# __float__ / __index__.
_Number = SupportsFloat | SupportsIndex
# A Vec3, or any iterable of exactly three numbers.
_Vec3Like = Vec3 | Iterable[_Number]
# A Quat, or any iterable of exactly four numbers in x, y, z, w order.
_QuatLike = Quat | Iterable[_Number]

class CubolError(RuntimeError): ...
class CapacityError(CubolError): ...

@final
class Vec3:
    """A 3D vector (x, y, z)."""

    x: float
    y: float
    z: float
    def __new__(cls, x: float = 0.0, y: float = 0.0, z: float = 0.0) -> Vec3: ...
    def dot(self, other: _Vec3Like, /) -> float: ...
    def cross(self, other: _Vec3Like, /) -> Vec3: ...
    def length(self) -> float: ...
    def length_squared(self) -> float: ...
    def normalized(self) -> Vec3: ...
    def to_tuple(self) -> tuple[float, float, float]: ...
    def __add__(self, other: Vec3, /) -> Vec3: ...
    def __radd__(self, other: Vec3, /) -> Vec3: ...
    def __sub__(self, other: Vec3, /) -> Vec3: ...
    def __rsub__(self, other: Vec3, /) -> Vec3: ...
    def __mul__(self, other: _Number, /) -> Vec3: ...
    def __rmul__(self, other: _Number, /) -> Vec3: ...
    def __neg__(self) -> Vec3: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...
    def __hash__(self) -> int: ...

@final
class Quat:
    """A rotation quaternion (x, y, z, w); defaults to identity."""

    x: float
    y: float
    z: float
    w: float
    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __new__(cls, x: float = 0.0, y: float = 0.0, z: float = 0.0, w: float = 1.0) -> Quat: ...
    @classmethod
    def from_axis_angle(cls, axis: _Vec3Like, angle_radians: float, /) -> Quat: ...
    def normalized(self) -> Quat: ...
    def conjugate(self) -> Quat: ...
    def rotate_vec3(self, v: _Vec3Like, /) -> Vec3: ...
    def to_mat3(self) -> tuple[float, float, float, float, float, float, float, float, float]: ...
    def __mul__(self, other: Quat, /) -> Quat: ...
    def __rmul__(self, other: Quat, /) -> Quat: ...
    def __eq__(self, other: object, /) -> bool: ...
    def __ne__(self, other: object, /) -> bool: ...

_Shape = Cubol | Sphere | Capsule | ConvexHull | Compound | TriangleMesh | HeightField
# A compound child: (local_position, shape) or (local_position, local_orientation, shape).
_CompoundChild = tuple[_Vec3Like, _Shape] | tuple[_Vec3Like, _QuatLike | None, _Shape]

@final
class Cubol:
    """Cubol(center, half_extents, orientation=None)

    A 3D box: an AABB when orientation is None, an OBB otherwise."""

    center: Vec3
    half_extents: Vec3
    orientation: Quat
    @property
    def kind(self) -> int: ...
    def __new__(cls, center: _Vec3Like, half_extents: _Vec3Like, orientation: _QuatLike | None = None) -> Cubol: ...
    def contains_point(self, point: _Vec3Like, /) -> bool: ...
    def aabb(self) -> tuple[Vec3, Vec3]: ...
    def overlaps(self, other: _Shape, /) -> ContactInfo | None: ...
    def raycast(self, origin: _Vec3Like, direction: _Vec3Like, max_t: float = ...) -> RayHit | None: ...

@final
class Sphere:
    """Sphere(center, radius)

    A 3D sphere shape."""

    center: Vec3
    radius: float
    def __new__(cls, center: _Vec3Like, radius: float) -> Sphere: ...
    def contains_point(self, point: _Vec3Like, /) -> bool: ...
    def aabb(self) -> tuple[Vec3, Vec3]: ...
    def overlaps(self, other: _Shape, /) -> ContactInfo | None: ...
    def raycast(self, origin: _Vec3Like, direction: _Vec3Like, max_t: float = ...) -> RayHit | None: ...

@final
class Capsule:
    """Capsule(center, radius, half_height, orientation=None)

    A 3D capsule: a line segment of length 2*half_height along the local +Y axis (rotated by orientation), swept by radius."""

    center: Vec3
    orientation: Quat
    radius: float
    half_height: float
    def __new__(
        cls, center: _Vec3Like, radius: float, half_height: float, orientation: _QuatLike | None = None
    ) -> Capsule: ...
    def contains_point(self, point: _Vec3Like, /) -> bool: ...
    def aabb(self) -> tuple[Vec3, Vec3]: ...
    def overlaps(self, other: _Shape, /) -> ContactInfo | None: ...
    def raycast(self, origin: _Vec3Like, direction: _Vec3Like, max_t: float = ...) -> RayHit | None: ...

@final
class ConvexHull:
    """A convex polyhedron from a caller-supplied, already-convex vertex set (at most 32 local vertices)."""

    center: Vec3
    orientation: Quat
    @property
    def vertex_count(self) -> int: ...
    @property
    def vertices(self) -> tuple[Vec3, ...]: ...
    def __new__(
        cls, center: _Vec3Like, vertices: Iterable[_Vec3Like], orientation: _QuatLike | None = None
    ) -> ConvexHull: ...
    def contains_point(self, point: _Vec3Like, /) -> bool: ...
    def aabb(self) -> tuple[Vec3, Vec3]: ...
    def overlaps(self, other: _Shape, /) -> ContactInfo | None: ...
    def raycast(self, origin: _Vec3Like, direction: _Vec3Like, max_t: float = ...) -> RayHit | None: ...

@final
class Compound:
    """Up to 8 leaf shapes (Cubol/Sphere/Capsule/ConvexHull) rigidly attached at fixed local offsets."""

    center: Vec3
    orientation: Quat
    @property
    def child_count(self) -> int: ...
    def __new__(
        cls, center: _Vec3Like, children: Iterable[_CompoundChild], orientation: _QuatLike | None = None
    ) -> Compound: ...
    def contains_point(self, point: _Vec3Like, /) -> bool: ...
    def aabb(self) -> tuple[Vec3, Vec3]: ...
    def overlaps(self, other: _Shape, /) -> ContactInfo | None: ...
    def raycast(self, origin: _Vec3Like, direction: _Vec3Like, max_t: float = ...) -> RayHit | None: ...

@final
class TriangleMesh:
    """A static-only triangle soup of at most 64 triangles."""

    center: Vec3
    orientation: Quat
    @property
    def triangle_count(self) -> int: ...
    def __new__(
        cls,
        center: _Vec3Like,
        triangles: Iterable[Iterable[_Vec3Like]],
        orientation: _QuatLike | None = None,
    ) -> TriangleMesh: ...
    def contains_point(self, point: _Vec3Like, /) -> bool: ...
    def aabb(self) -> tuple[Vec3, Vec3]: ...
    def overlaps(self, other: _Shape, /) -> ContactInfo | None: ...
    def raycast(self, origin: _Vec3Like, direction: _Vec3Like, max_t: float = ...) -> RayHit | None: ...

@final
class HeightField:
    """A static-only terrain grid of at most 16x16 local Y heights."""

    center: Vec3
    orientation: Quat
    cell_size: float
    @property
    def rows(self) -> int: ...
    @property
    def cols(self) -> int: ...
    def __new__(
        cls,
        center: _Vec3Like,
        heights: Iterable[Iterable[_Number]],
        cell_size: float = 1.0,
        orientation: _QuatLike | None = None,
    ) -> HeightField: ...
    def contains_point(self, point: _Vec3Like, /) -> bool: ...
    def aabb(self) -> tuple[Vec3, Vec3]: ...
    def overlaps(self, other: _Shape, /) -> ContactInfo | None: ...
    def raycast(self, origin: _Vec3Like, direction: _Vec3Like, max_t: float = ...) -> RayHit | None: ...

@final
class RigidBody:
    """RigidBody(position, half_extents, mass=0.0)

    A box-shaped rigid body. mass=0 creates a static body. A handle returned by
    World.add_body()/World.get_body() is 'world-backed': it reads/writes the body stored
    inside that World rather than an independent copy."""

    position: Vec3
    orientation: Quat
    linear_velocity: Vec3
    angular_velocity: Vec3
    mass: float
    restitution: float
    friction: float
    @property
    def inv_mass(self) -> float: ...
    @property
    def shape(self) -> _Shape: ...
    @property
    def is_static(self) -> bool: ...
    @property
    def is_sleeping(self) -> bool: ...
    def __new__(cls, position: _Vec3Like, half_extents: _Vec3Like, mass: float = 0.0) -> RigidBody: ...
    @classmethod
    def sphere(cls, position: _Vec3Like, radius: float, mass: float = 0.0) -> RigidBody: ...
    @classmethod
    def capsule(cls, position: _Vec3Like, radius: float, half_height: float, mass: float = 0.0) -> RigidBody: ...
    @classmethod
    def hull(cls, position: _Vec3Like, vertices: Iterable[_Vec3Like], mass: float = 0.0) -> RigidBody: ...
    @classmethod
    def compound(cls, position: _Vec3Like, children: Iterable[_CompoundChild], mass: float = 0.0) -> RigidBody: ...
    @classmethod
    def mesh(cls, position: _Vec3Like, triangles: Iterable[Iterable[_Vec3Like]]) -> RigidBody: ...
    @classmethod
    def heightfield(cls, position: _Vec3Like, heights: Iterable[Iterable[_Number]], cell_size: float = 1.0) -> RigidBody: ...
    def apply_force(self, force: _Vec3Like, point: _Vec3Like | None = None) -> None: ...
    def apply_impulse(self, impulse: _Vec3Like, point: _Vec3Like | None = None) -> None: ...
    def clear_accumulators(self) -> None: ...
    def wake(self) -> None: ...
    def debug_lines(self) -> list[tuple[Vec3, Vec3]]: ...

@final
class DistanceJoint:
    """A distance constraint between two bodies, created via World.add_joint()."""

    rest_length: float
    anchor_a: Vec3
    anchor_b: Vec3
    has_limits: bool
    min_length: float
    max_length: float
    stiffness: float
    damping: float
    @property
    def body_a(self) -> RigidBody: ...
    @property
    def body_b(self) -> RigidBody: ...

@final
class Joint:
    """A joint other than DistanceJoint, created via one of World's add_*_joint() methods.

    Attributes that do not apply to the handle's kind raise AttributeError."""

    anchor_a: Vec3
    anchor_b: Vec3
    axis: Vec3
    suspension_axis: Vec3
    axle_axis: Vec3
    has_limits: bool
    min_translation: float
    max_translation: float
    enable_motor: bool
    motor_speed: float
    max_motor_effort: float
    suspension_stiffness: float
    suspension_damping: float
    linear_offset: Vec3
    angular_offset: Quat
    linear_stiffness: float
    linear_damping: float
    angular_stiffness: float
    angular_damping: float
    @property
    def kind(self) -> str: ...
    @property
    def body_a(self) -> RigidBody: ...
    @property
    def body_b(self) -> RigidBody: ...

@final
class World:
    """World(gravity=(0, -9.81, 0), initial_capacity=8, solver_iterations=4)

    A rigid-body simulation world."""

    gravity: Vec3
    solver_iterations: int
    sleeping_enabled: bool
    sleep_linear_threshold: float
    sleep_angular_threshold: float
    sleep_time_threshold: float
    @property
    def body_count(self) -> int: ...
    @property
    def joint_count(self) -> int: ...
    @property
    def contacts_began(self) -> list[tuple[RigidBody, RigidBody]]: ...
    @property
    def contacts_ended(self) -> list[tuple[RigidBody, RigidBody]]: ...
    def __new__(
        cls, gravity: _Vec3Like = ..., initial_capacity: int = 8, solver_iterations: int = 4
    ) -> World: ...
    def add_body(self, body: RigidBody, /) -> RigidBody: ...
    def get_body(self, index: SupportsIndex, /) -> RigidBody: ...
    def remove_body(self, index: SupportsIndex, /) -> None: ...
    def add_joint(
        self,
        body_a: RigidBody,
        body_b: RigidBody,
        rest_length: float | None = None,
        anchor_a: _Vec3Like | None = None,
        anchor_b: _Vec3Like | None = None,
        min_length: float | None = None,
        max_length: float | None = None,
        stiffness: float = 0.0,
        damping: float = 0.0,
    ) -> DistanceJoint: ...
    def add_spherical_joint(
        self, body_a: RigidBody, body_b: RigidBody, anchor_a: _Vec3Like | None = None, anchor_b: _Vec3Like | None = None
    ) -> Joint: ...
    def add_revolute_joint(
        self,
        body_a: RigidBody,
        body_b: RigidBody,
        axis: _Vec3Like,
        anchor_a: _Vec3Like | None = None,
        anchor_b: _Vec3Like | None = None,
        enable_motor: bool = False,
        motor_speed: float = 0.0,
        max_motor_effort: float = 0.0,
    ) -> Joint: ...
    def add_prismatic_joint(
        self,
        body_a: RigidBody,
        body_b: RigidBody,
        axis: _Vec3Like,
        anchor_a: _Vec3Like | None = None,
        anchor_b: _Vec3Like | None = None,
        min_translation: float | None = None,
        max_translation: float | None = None,
        enable_motor: bool = False,
        motor_speed: float = 0.0,
        max_motor_effort: float = 0.0,
    ) -> Joint: ...
    def add_weld_joint(
        self, body_a: RigidBody, body_b: RigidBody, anchor_a: _Vec3Like | None = None, anchor_b: _Vec3Like | None = None
    ) -> Joint: ...
    def add_motor_joint(
        self,
        body_a: RigidBody,
        body_b: RigidBody,
        linear_offset: _Vec3Like | None = None,
        angular_offset: _QuatLike | None = None,
        linear_stiffness: float = 0.0,
        linear_damping: float = 0.0,
        angular_stiffness: float = 0.0,
        angular_damping: float = 0.0,
    ) -> Joint: ...
    def add_wheel_joint(
        self,
        body_a: RigidBody,
        body_b: RigidBody,
        suspension_axis: _Vec3Like,
        axle_axis: _Vec3Like,
        anchor_a: _Vec3Like | None = None,
        anchor_b: _Vec3Like | None = None,
        min_translation: float | None = None,
        max_translation: float | None = None,
        suspension_stiffness: float = 0.0,
        suspension_damping: float = 0.0,
    ) -> Joint: ...
    def add_filter_joint(self, body_a: RigidBody, body_b: RigidBody) -> Joint: ...
    def add_parallel_joint(self, body_a: RigidBody, body_b: RigidBody) -> Joint: ...
    def get_joint(self, index: SupportsIndex, /) -> DistanceJoint | Joint: ...
    def remove_joint(self, index: SupportsIndex, /) -> None: ...
    def step(self, dt: float, /) -> None: ...
    def query_aabb(self, min: _Vec3Like, max: _Vec3Like) -> list[RigidBody]: ...
    def raycast_all(
        self, origin: _Vec3Like, direction: _Vec3Like, max_distance: float = ...
    ) -> list[tuple[RigidBody, RayHit]]: ...
    def snapshot(self) -> WorldSnapshot: ...
    def restore(self, snapshot: WorldSnapshot, /) -> None: ...
    def debug_contacts(self) -> list[tuple[Vec3, Vec3]]: ...
    def debug_joint_anchors(self) -> list[tuple[Vec3, Vec3]]: ...

@final
class WorldSnapshot:
    """An opaque, point-in-time recording of every body's transform/velocity in a World.

    Created via World.snapshot() and consumed by World.restore(); supports only len()."""

    def __len__(self) -> int: ...

@final
class CharacterMover:
    """CharacterMover(position, shape)

    A kinematic move-and-slide character controller, driven directly by the caller each
    step (via move()) and tested against a World's bodies for collision."""

    position: Vec3
    velocity: Vec3
    skin_width: float
    max_slide_iterations: int
    ground_normal_min_y: float
    @property
    def is_grounded(self) -> bool: ...
    @property
    def shape(self) -> _Shape: ...
    def __new__(cls, position: _Vec3Like, shape: _Shape) -> CharacterMover: ...
    def move(self, world: World, displacement: _Vec3Like) -> None: ...

@final
class ContactInfo(structseq[Any], tuple[Vec3, float, Vec3]):
    """Result of Cubol/Sphere/Capsule.overlaps(): overlap normal, penetration depth, and a representative contact point."""

    __match_args__: Final = ("normal", "penetration", "point")
    @property
    def normal(self) -> Vec3:
        """unit-length contact normal, pointing from the first shape towards the second"""
    @property
    def penetration(self) -> float:
        """penetration depth along `normal`, in world units (>= 0)"""
    @property
    def point(self) -> Vec3:
        """v1: one representative world-space contact point, not a full manifold"""

@final
class RayHit(structseq[Any], tuple[float, Vec3, Vec3]):
    """Result of Cubol.raycast(): hit parameter, point, and surface normal."""

    __match_args__: Final = ("t", "point", "normal")
    @property
    def t(self) -> float:
        """ray parameter at the hit point (point = origin + t * direction)"""
    @property
    def point(self) -> Vec3:
        """world-space hit point (Vec3)"""
    @property
    def normal(self) -> Vec3:
        """surface normal at the hit point (Vec3)"""
