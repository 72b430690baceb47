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
