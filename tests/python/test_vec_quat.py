"""Vec3 and Quat: construction, f32 storage, methods, operators, conversions."""

import math
import struct

import pytest

from rodoviz import Quat, Vec3

INF = float("inf")
NAN = float("nan")
FLT_MAX = struct.unpack("f", struct.pack("f", 3.4028234663852886e38))[0]


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


class Boom:
    """A number whose conversion fails."""

    def __float__(self):
        raise ZeroDivisionError("boom")


class BoomFloat(float):
    def __float__(self):
        raise ZeroDivisionError("boom")


def raising_generator():
    yield 1.0
    raise KeyError("midway")


# ---- construction and storage ---------------------------------------------------


def test_defaults_and_keywords():
    assert Vec3().to_tuple() == (0.0, 0.0, 0.0)
    assert Vec3(z=3, x=1).to_tuple() == (1.0, 0.0, 3.0)
    q = Quat()
    assert (q.x, q.y, q.z, q.w) == (0.0, 0.0, 0.0, 1.0)
    q = Quat(w=0.5, y=2)
    assert (q.x, q.y, q.z, q.w) == (0.0, 2.0, 0.0, 0.5)


@pytest.mark.parametrize(
    "args, kwargs, exc",
    [
        ((1, 2, 3, 4), {}, TypeError),
        (("a",), {}, TypeError),
        ((), {"q": 1}, TypeError),
        ((1,), {"x": 2}, TypeError),
    ],
)
def test_vec3_constructor_errors(args, kwargs, exc):
    with pytest.raises(exc):
        Vec3(*args, **kwargs)


def test_storage_is_single_precision():
    assert Vec3(0.1, 0, 0).x == 0.10000000149011612
    q = Quat(0.1, 0.2, 0.3, 0.4)
    assert (q.x, q.y, q.z, q.w) == tuple(map(f32, (0.1, 0.2, 0.3, 0.4)))
    assert Quat(0, 0, 0, 2).w == 2.0  # never normalised implicitly


@pytest.mark.parametrize(
    "value, stored",
    [
        (1e39, INF),
        (-1e39, -INF),
        (1e308, INF),
        (INF, INF),
        (-INF, -INF),
        # Overshoots smaller than half an ulp round back to FLT_MAX.
        (3.4028235e38, FLT_MAX),
        (3.40282356e38, FLT_MAX),
        (3.4028236e38, INF),
        (1e-46, 0.0),
        (2**-149, 2**-149),
    ],
)
def test_narrowing_follows_ieee_rounding(value, stored):
    assert Vec3(value).x == stored
    v = Vec3()
    v.y = value
    assert v.y == stored


def test_nan_is_stored_and_unequal_to_itself():
    v = Vec3(NAN, 0, 0)
    assert math.isnan(v.x)
    assert v != v and not (v == v)
    assert math.isnan(Vec3(-NAN).x)


# ---- attributes -------------------------------------------------------------------


def test_attribute_docs():
    assert [Vec3.__dict__[n].__doc__ for n in "xyz"] == ["x component", "y component", "z component"]
    assert Quat.__dict__["w"].__doc__ == "w (scalar) component"
    assert Vec3.__doc__ == "A 3D vector (x, y, z)."
    assert Quat.__doc__ == "A rotation quaternion (x, y, z, w); defaults to identity."


@pytest.mark.parametrize("cls, name, text", [(Vec3, "x", "Vec3"), (Quat, "w", "Quat")])
def test_component_delete_and_bad_values_leave_object_unchanged(cls, name, text):
    obj = cls(1, 2, 3)
    before = getattr(obj, name)
    with pytest.raises(AttributeError, match=f"^cannot delete {text} components$"):
        delattr(obj, name)
    for bad, exc in [("a", TypeError), (None, TypeError), (Boom(), ZeroDivisionError), (1j, TypeError)]:
        with pytest.raises(exc):
            setattr(obj, name, bad)
    assert getattr(obj, name) == before
    setattr(obj, name, True)
    assert getattr(obj, name) == 1.0


# ---- methods ------------------------------------------------------------------


def test_vec3_methods():
    a = Vec3(1, 2, 3)
    assert a.dot((1, 1, 1)) == 6.0
    assert a.cross(Vec3(4, -5, 6)) == Vec3(27, 6, -13)
    assert Vec3(3, 0, 4).length() == 5.0
    assert Vec3(3, 0, 4).length_squared() == 25.0
    assert Vec3(3, 0, 4).normalized() == Vec3(0.6, 0, 0.8)
    assert Vec3(0, 0, 0).normalized().to_tuple() == (0.0, 0.0, 0.0)
    assert Vec3(1e-9, 0, 0).normalized().to_tuple() == (0.0, 0.0, 0.0)
    assert a.to_tuple() == (1.0, 2.0, 3.0)
    assert type(a.to_tuple()) is tuple


def test_method_docs():
    assert Vec3.dot.__doc__ == "dot(other) -> float"
    assert Vec3.to_tuple.__doc__ == "to_tuple() -> tuple[float, float, float]"
    assert Quat.from_axis_angle.__doc__ == "from_axis_angle(axis, angle_radians) -> Quat"
    assert Quat.to_mat3.__doc__ == "to_mat3() -> tuple[float, ...] (row-major 3x3 rotation matrix, 9 elements)"


def test_quat_methods():
    q = Quat.from_axis_angle((0, 0, 1), math.pi / 2)
    assert type(q) is Quat
    assert q.rotate_vec3((1, 0, 0)) == Vec3(0, 1, 0)
    assert Quat.from_axis_angle((0, 1, 0), math.pi / 2).rotate_vec3((1, 0, 0)) == Vec3(0, 0, -1)
    assert Quat().to_mat3() == (1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0)
    assert Quat(0, 0, 0, 0).normalized() == Quat(0.0, 0.0, 0.0, 1.0)
    assert Quat(0, 0, 0, 2).normalized() == Quat()
    c = Quat(1, -2, 3, 4).conjugate()
    assert (c.x, c.y, c.z, c.w) == (-1.0, 2.0, -3.0, 4.0)
    # Degenerate axis: not renormalised.
    d = Quat.from_axis_angle((0, 0, 0), 1.0)
    assert (d.x, d.y, d.z) == (0.0, 0.0, 0.0) and d.w == f32(math.cos(0.5))
    # Used as given: a non-unit quaternion skews as well as rotates.
    s = Quat(*(2 * c for c in (q.x, q.y, q.z, q.w)))
    skewed = s.rotate_vec3((1, 0, 0))
    assert abs(skewed.x + 3) < 1e-5 and abs(skewed.y - 4) < 1e-5 and skewed.z == 0.0
    assert Quat(0, 0, 0, 2).rotate_vec3((1, 0, 0)).to_tuple() == (1.0, 0.0, 0.0)


def test_to_mat3_columns_are_rotated_axes():
    q = Quat.from_axis_angle((1, 2, 3), 0.7)
    m = q.to_mat3()
    for k, axis in enumerate([(1, 0, 0), (0, 1, 0), (0, 0, 1)]):
        col = Vec3(m[k], m[3 + k], m[6 + k])
        assert col == q.rotate_vec3(axis)


def test_from_axis_angle_is_positional_only():
    with pytest.raises(TypeError):
        Quat.from_axis_angle(axis=(0, 0, 1), angle_radians=1.0)
    with pytest.raises(TypeError):
        Quat.from_axis_angle((0, 0, 1))
    with pytest.raises(TypeError, match="^expected a Vec3 or a sequence of 3 numbers$"):
        Quat.from_axis_angle(5, 1.0)
    assert type(Quat().from_axis_angle((1, 0, 0), 0.0)) is Quat


# ---- operators ----------------------------------------------------------------


def test_vec3_operators():
    assert Vec3(1, 2, 3) + Vec3(1, 1, 1) == Vec3(2, 3, 4)
    assert Vec3(1, 2, 3) - Vec3(1, 1, 1) == Vec3(0, 1, 2)
    assert (2 * Vec3(1, 2, 3)).to_tuple() == (2.0, 4.0, 6.0)
    assert (Vec3(1, 2, 3) * 2).to_tuple() == (2.0, 4.0, 6.0)
    assert (Vec3(1, 2, 3) * True).to_tuple() == (1.0, 2.0, 3.0)
    n = -Vec3()
    assert all(math.copysign(1.0, c) == -1.0 for c in n.to_tuple())
    a = Vec3(1, 1, 1)
    b = a
    a += Vec3(1, 0, 0)
    assert a is not b and b == Vec3(1, 1, 1)


@pytest.mark.parametrize(
    "op",
    [
        lambda: Vec3(1, 2, 3) + (1, 1, 1),
        lambda: (1, 1, 1) - Vec3(),
        lambda: Vec3() * Vec3(),
        lambda: Vec3() / 2,
        lambda: Vec3() * "a",
        lambda: Vec3() * 1j,
        lambda: Quat() * Vec3(),
        lambda: Quat() + Quat(),
        lambda: Vec3() < Vec3(),
        lambda: Quat() <= Quat(),
        lambda: hash(Quat()),
    ],
)
def test_unsupported_operations_raise(op):
    with pytest.raises((TypeError, ZeroDivisionError)):
        op()


def test_quat_product_composes_rotations():
    p = Quat.from_axis_angle((0, 0, 1), math.pi / 2)
    q = Quat.from_axis_angle((0, 1, 0), math.pi / 2)
    v = Vec3(1, 0, 0)
    assert (p * q).rotate_vec3(v) == p.rotate_vec3(q.rotate_vec3(v))
    assert (p * q).rotate_vec3(v) != (q * p).rotate_vec3(v)
    assert type(p * q) is Quat


def test_equality_is_approximate_and_same_type_only():
    assert Vec3(1, 2, 3) == Vec3(1, 2, 3.0000005)
    assert Vec3(1, 2, 3) != Vec3(1, 2, 3.001)
    assert not (Vec3(1, 2, 3) == (1, 2, 3))
    assert Vec3(1, 2, 3) != (1, 2, 3)
    assert Quat() == Quat(0, 0, 0, 1.0000005)
    assert Quat() != Quat(0, 0, 0, -1)
    assert Quat(0, 0, 0, 1) != Vec3(0, 0, 0)


def test_hash():
    assert hash(Vec3(1, 2, 3)) == hash((1.0, 2.0, 3.0))
    v = Vec3(1, 2, 3)
    h = hash(v)
    v.x = 5
    assert hash(v) != h
    assert Quat.__hash__ is None


def test_repr():
    assert repr(Vec3(1, 2, 3)) == "Vec3(1.0, 2.0, 3.0)"
    assert repr(Vec3(0.1)) == "Vec3(0.10000000149011612, 0.0, 0.0)"
    assert repr(Quat()) == "Quat(0.0, 0.0, 0.0, 1.0)"
    assert repr(Vec3(INF, -INF, NAN)) == "Vec3(inf, -inf, nan)"


# ---- converters (through methods that take a vector or quaternion) ---------------


@pytest.mark.parametrize(
    "arg",
    [[1, 1, 1], (1, 1, 1), (x for x in (1, 1, 1)), Vec3(1, 1, 1), iter([1, 1, 1]), {1: 0, 2: 0, 3: 0}.keys()],
)
def test_vec3_converter_accepts_iterables(arg):
    assert isinstance(Vec3(1, 2, 3).dot(arg), float)


@pytest.mark.parametrize(
    "arg, exc, message",
    [
        (5, TypeError, "^expected a Vec3 or a sequence of 3 numbers$"),
        (None, TypeError, "^expected a Vec3 or a sequence of 3 numbers$"),
        (Quat(), TypeError, "^expected a Vec3 or a sequence of 3 numbers$"),
        ((1, 2), ValueError, "^expected a sequence of 3 numbers, got length 2$"),
        ([1, 2, 3, 4], ValueError, "^expected a sequence of 3 numbers, got length 4$"),
        ("abc", TypeError, "must be real number"),
        ((1, "2", 3), TypeError, "must be real number"),
        ((1, Boom(), 3), ZeroDivisionError, "boom"),
        (raising_generator(), KeyError, "midway"),
    ],
)
def test_vec3_converter_errors(arg, exc, message):
    v = Vec3(1, 2, 3)
    with pytest.raises(exc, match=message):
        v.cross(arg)
    assert v.to_tuple() == (1.0, 2.0, 3.0)


def test_float_subclass_uses_its_value_not_dunder_float():
    # CPython reads a float subclass's value directly; a raising __float__ is never
    # called, on any path.
    assert Vec3(BoomFloat(1.5)).x == 1.5
    assert Vec3().dot((BoomFloat(1.0), 0, 0)) == 0.0
    assert (Vec3(1, 1, 1) * BoomFloat(2.0)).to_tuple() == (2.0, 2.0, 2.0)


def test_converter_item_mutating_source_is_safe():
    # __float__ of an item empties the list being converted; the converter works on its
    # own materialised copy, so nothing dangles.
    items = []

    class Clears:
        def __float__(self):
            items.clear()
            return 1.0

    items.extend([Clears(), Clears(), 1.0])
    assert Vec3().dot(items) == 0.0


def test_no_reference_leaks_on_error_paths():
    import sys

    seq = [1.0, "x", 3.0]
    before = sys.getrefcount(seq), sys.getrefcount(seq[1])
    for _ in range(1000):
        with pytest.raises(TypeError):
            Vec3().dot(seq)
    assert (sys.getrefcount(seq), sys.getrefcount(seq[1])) == before
