"""Module frame: constants, exceptions, result types, the shared type conventions."""

import pytest

import rodoviz
from rodoviz import _rodoviz

VALUE_TYPES = [rodoviz.Vec3, rodoviz.Quat]


def test_constants_and_version():
    assert _rodoviz.__version__ == "0.1.0" == rodoviz.__version__
    assert _rodoviz.__name__ == "rodoviz._rodoviz"
    assert _rodoviz.__doc__ == "CPython C-API extension backing the pycubol package."
    assert (_rodoviz.BOX_KIND_AABB, _rodoviz.BOX_KIND_OBB) == (0, 1)
    assert (
        _rodoviz.HULL_MAX_VERTICES,
        _rodoviz.COMPOUND_MAX_CHILDREN,
        _rodoviz.MESH_MAX_TRIANGLES,
        _rodoviz.HEIGHTFIELD_MAX_ROWS,
        _rodoviz.HEIGHTFIELD_MAX_COLS,
    ) == (32, 8, 64, 16, 16)


def test_exception_hierarchy():
    assert issubclass(rodoviz.CapacityError, rodoviz.CubolError)
    assert issubclass(rodoviz.CubolError, RuntimeError)
    assert rodoviz.CubolError.__module__ == "rodoviz"
    assert rodoviz.CapacityError.__qualname__ == "CapacityError"
    assert rodoviz.CubolError.__doc__ is None
    with pytest.raises(RuntimeError):
        raise rodoviz.CapacityError("x")


def test_package_reexports_everything_public():
    public = {n for n in dir(_rodoviz) if not n.startswith("_")} | {"__version__"}
    assert public == set(rodoviz.__all__)
    for name in public:
        assert getattr(rodoviz, name) is getattr(_rodoviz, name)


@pytest.mark.parametrize(
    "cls, name, doc, fields",
    [
        (
            rodoviz.ContactInfo,
            "ContactInfo",
            "Result of Cubol/Sphere/Capsule.overlaps(): overlap normal, penetration depth, "
            "and a representative contact point.",
            {
                "normal": "unit-length contact normal, pointing from the first shape towards the second",
                "penetration": "penetration depth along `normal`, in world units (>= 0)",
                "point": "v1: one representative world-space contact point, not a full manifold",
            },
        ),
        (
            rodoviz.RayHit,
            "RayHit",
            "Result of Cubol.raycast(): hit parameter, point, and surface normal.",
            {
                "t": "ray parameter at the hit point (point = origin + t * direction)",
                "point": "world-space hit point (Vec3)",
                "normal": "surface normal at the hit point (Vec3)",
            },
        ),
    ],
)
def test_result_types(cls, name, doc, fields):
    assert cls.__name__ == name and cls.__module__ == "rodoviz"
    assert cls.__doc__ == doc
    assert cls.n_sequence_fields == cls.n_fields == 3
    for field, field_doc in fields.items():
        assert getattr(cls, field).__doc__ == field_doc
    values = [rodoviz.Vec3(1, 0, 0), 0.5, rodoviz.Vec3(0, 2, 0)]
    if name == "RayHit":
        values = [0.5, rodoviz.Vec3(0, 2, 0), rodoviz.Vec3(1, 0, 0)]
    item = cls(values)
    assert len(item) == 3 and list(item) == values
    a, b, c = item
    assert [getattr(item, f) for f in fields] == [a, b, c]
    text = repr(item)
    assert text.startswith(f"rodoviz.{name}(")
    assert all(f"{f}=" in text for f in fields)


@pytest.mark.parametrize("cls", VALUE_TYPES)
def test_types_cannot_be_subclassed(cls):
    assert cls.__module__ == "rodoviz"
    assert cls.__qualname__ == cls.__name__
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("cls", VALUE_TYPES)
def test_types_do_not_take_part_in_gc(cls):
    import gc

    assert not gc.is_tracked(cls())
