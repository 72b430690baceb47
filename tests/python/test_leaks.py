"""Leak and reference-count checks of every entry point of the extension.

Each case below calls one entry point (constructor, class method, attribute get or set,
method, operator, repr) on its success path or on one of its error paths. Every case is
run many times under four checks:

- traced memory: Python-allocator memory (tracemalloc) after a warm-up vs after ROUNDS
  more calls;
- native heap: bytes the C allocator has handed out (mallinfo2, or the sanitizer's own
  count under ASan) and pymalloc blocks, which also see what the engine allocates;
- resident memory: process RSS for the entry points that make the engine allocate
  (worlds, bodies, joints, steps, queries, snapshots), over more rounds;
- reference counts: every object the case passes in, and the objects it returns.

A leak of even 16 bytes per call, one missing Py_DECREF or one extra Py_INCREF makes the
difference after ROUNDS calls far larger than the tolerances. RODOVIZ_LEAK_ROUNDS
overrides ROUNDS.
"""

import array
import copy
import ctypes
import gc
import math
import os
import sys
import tracemalloc
import types
from dataclasses import dataclass
from typing import Callable

import pytest

import rodoviz as r
from rodoviz import _rodoviz

ROUNDS = int(os.environ.get("RODOVIZ_LEAK_ROUNDS", "1000"))
WARMUP = max(20, ROUNDS // 4)
RSS_ROUNDS = 10 * ROUNDS


# ---- measuring -------------------------------------------------------------------------------


def _native_heap_counter():
    """Bytes currently handed out by the C allocator, and whether a sanitizer owns it."""
    process = ctypes.CDLL(None)
    try:
        allocated = getattr(process, "__sanitizer_get_current_allocated_bytes")
    except AttributeError:
        pass
    else:
        allocated.restype = ctypes.c_size_t
        return allocated, True
    try:
        mallinfo2 = process.mallinfo2
    except AttributeError:
        return None, False

    class MallInfo2(ctypes.Structure):
        _fields_ = [(name, ctypes.c_size_t) for name in
                    ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks",
                     "keepcost")]

    mallinfo2.restype = MallInfo2

    def in_use():
        info = mallinfo2()
        return info.uordblks + info.hblkhd

    return in_use, False


NATIVE_HEAP, SANITIZED = _native_heap_counter()
PAGE = os.sysconf("SC_PAGE_SIZE")


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE


# ---- hostile values -------------------------------------------------------------------------


class BadFloat:
    def __float__(self):
        raise RuntimeError("__float__ refused")


class BadIndex:
    def __index__(self):
        raise RuntimeError("__index__ refused")


class BadBool:
    def __bool__(self):
        raise RuntimeError("__bool__ refused")


class BadIter:
    def __iter__(self):
        raise RuntimeError("__iter__ refused")


class MidwayIter:
    """Iterable whose iteration fails after two items."""

    def __iter__(self):
        yield 1.0
        yield 2.0
        raise RuntimeError("iteration failed midway")


class RemovesLastBody:
    """A number whose conversion removes the world's last body (stale mid-call)."""

    def __init__(self, world):
        self.world = world

    def __float__(self):
        self.world.remove_body(self.world.body_count - 1)
        return 1.0


# ---- the objects the cases work on ---------------------------------------------------------


class Ctx:
    """Arguments and receivers of the cases. Every attribute (and every item of a tuple,
    list or dict attribute) is watched by the reference-count check."""

    def __init__(self):
        V = r.Vec3
        self.f = 0.75
        self.t3 = (1.0, 2.0, 3.0)
        self.l3 = [1.0, 2.0, 3.0]
        self.q4 = (0.0, 0.0, 0.0, 1.0)
        self.down = (0.0, -1.0, 0.0)
        self.v = V(1, 2, 3)
        self.v2 = V(-1, 0.5, 2)
        self.q = r.Quat.from_axis_angle((0, 1, 0), 0.5)
        self.q2 = r.Quat(0, 0, 0, 1)
        self.bad_float = BadFloat()
        self.bad_index = BadIndex()
        self.bad_bool = BadBool()
        self.bad_iter = BadIter()
        self.midway = MidwayIter()
        self.vec_bad = [1.0, self.bad_float, 3.0]
        self.quat_bad = [0.0, 0.0, self.bad_float, 1.0]
        self.short = (1.0, 2.0)
        self.long = (1.0, 2.0, 3.0, 4.0, 5.0)
        self.obj = object()
        self.text = "abc"
        self.cplx = 1j
        self.huge = 2**40

        # shapes
        self.box = r.Cubol((0, 0, 0), (1, 1, 1))
        self.obb = r.Cubol((0.5, 0, 0), (1, 1, 1), self.q)
        self.far_box = r.Cubol((50, 0, 0), (1, 1, 1))
        self.sphere = r.Sphere((0, 0, 0), 1.0)
        self.capsule = r.Capsule((0, 0, 0), 0.5, 1.0, self.q)
        self.verts = [(x, y, z) for x in (-1.0, 1.0) for y in (-1.0, 1.0) for z in (-1.0, 1.0)]
        self.verts_bad = self.verts[:3] + [self.vec_bad]
        self.verts_many = [self.t3] * (r.HULL_MAX_VERTICES + 1)
        self.hull = r.ConvexHull((0, 0, 0), self.verts)
        self.children = [(self.t3, self.box), (self.down, self.q4, self.sphere), ((0, 0, 0), None, self.hull)]
        self.compound = r.Compound((0, 0, 0), self.children)
        self.children_bad_shape = [(self.t3, self.box), (self.t3, self.obj)]
        self.children_nested = [(self.t3, self.compound)]
        self.children_bad_len = [(self.t3,)]
        self.children_bad_quat = [(self.t3, self.quat_bad, self.box)]
        self.children_many = [(self.t3, self.box)] * (r.COMPOUND_MAX_CHILDREN + 1)
        self.children_midway = [(self.t3, self.box), self.midway]
        tri = ((-5.0, 0.0, -5.0), (5.0, 0.0, -5.0), (0.0, 0.0, 5.0))
        self.tris = [tri, tri]
        self.tris_bad_point = [tri, (tri[0], self.vec_bad, tri[2])]
        self.tris_bad_len = [tri, tri[:2]]
        self.tris_many = [tri] * (r.MESH_MAX_TRIANGLES + 1)
        self.tris_midway = [tri, self.midway]
        self.mesh = r.TriangleMesh((0, 0, 0), self.tris)
        self.heights = [[0.0, 0.5, 0.0], [0.5, 1.0, 0.5], [0.0, 0.5, 0.0]]
        self.heights_bad = [[0.0, 0.5], [0.5, self.bad_float]]
        self.heights_ragged = [[0.0, 0.5], [0.5]]
        self.heights_wide = [[0.0] * (r.HEIGHTFIELD_MAX_COLS + 1)]
        self.heights_tall = [[0.0]] * (r.HEIGHTFIELD_MAX_ROWS + 1)
        self.heights_empty = []
        self.heights_midway = [[0.0, 0.5], self.midway]
        self.field = r.HeightField((0, 0, 0), self.heights, 2.0)
        self.shapes = {"Cubol": self.box, "Sphere": self.sphere, "Capsule": self.capsule, "ConvexHull": self.hull,
                       "Compound": self.compound, "TriangleMesh": self.mesh, "HeightField": self.field}

        # standalone bodies
        self.half = (0.5, 0.5, 0.5)
        self.body = r.RigidBody((0, 5, 0), self.half, 1.0)
        self.bodies = {
            "box": self.body,
            "sphere": r.RigidBody.sphere((0, 5, 0), 0.5, 1.0),
            "capsule": r.RigidBody.capsule((0, 5, 0), 0.5, 1.0, 1.0),
            "hull": r.RigidBody.hull((0, 5, 0), self.verts, 1.0),
            "compound": r.RigidBody.compound((0, 5, 0), self.children, 1.0),
            "mesh": r.RigidBody.mesh((0, 0, 0), self.tris),
            "heightfield": r.RigidBody.heightfield((0, 0, 0), self.heights, 2.0),
        }

        # the main world: ground, three boxes (one resting in the ground), one joint of each kind
        self.w = w = r.World()
        self.ground = w.add_body(r.RigidBody((0, -0.5, 0), (20, 0.5, 20)))
        self.a = w.add_body(r.RigidBody((0, 0.4, 0), self.half, 1.0))
        self.b = w.add_body(r.RigidBody((3, 2, 0), self.half, 1.0))
        self.c = w.add_body(r.RigidBody((-3, 2, 0), self.half, 1.0))
        self.joints = {
            "distance": w.add_joint(self.a, self.b),
            "spherical": w.add_spherical_joint(self.a, self.b),
            "revolute": w.add_revolute_joint(self.a, self.b, (0, 0, 1)),
            "prismatic": w.add_prismatic_joint(self.a, self.b, (1, 0, 0), min_translation=-1, max_translation=1),
            "weld": w.add_weld_joint(self.a, self.c),
            "motor": w.add_motor_joint(self.a, self.c, (1, 0, 0), self.q, 1.0),
            "wheel": w.add_wheel_joint(self.b, self.c, (0, 1, 0), (1, 0, 0)),
            "filter": w.add_filter_joint(self.b, self.c),
            "parallel": w.add_parallel_joint(self.b, self.c),
        }
        self.dj = self.joints["distance"]
        self.stale_body = w.add_body(self.body)
        w.remove_body(w.body_count - 1)
        self.stale_dj = w.add_joint(self.a, self.c)
        w.remove_joint(w.joint_count - 1)
        self.stale_joint = w.add_revolute_joint(self.a, self.c, (0, 1, 0))
        w.remove_joint(w.joint_count - 1)
        self.remover = RemovesLastBody(w)
        self.snap = w.snapshot()
        # float buffers shaped for the main world's four bodies, by row width, for the bulk
        # state methods: its own rows (float32), identity-like rows (float64), an out= target
        n = w.body_count
        self.rows32 = {3: w.get_positions(), 4: w.get_orientations()}
        self.rows64 = {k: memoryview(bytearray(8 * k * n)).cast("d", (n, k)) for k in (3, 4)}
        for q in range(n):
            self.rows64[4][q, 3] = 1.0
        self.out_rows = {k: memoryview(bytearray(4 * k * n)).cast("f", (n, k)) for k in (3, 4)}
        self.read_only_rows = {k: memoryview(bytes(4 * k * n)).cast("f", (n, k)) for k in (3, 4)}
        self.short_rows = memoryview(bytearray(4 * 4 * (n - 1))).cast("f", (n - 1, 4))
        self.int_rows = memoryview(bytearray(4 * 4 * n)).cast("i", (n, 4))
        self.empty_w = r.World()
        self.empty_snap = self.empty_w.snapshot()
        self.empty_rows = {3: self.empty_w.get_positions(), 4: self.empty_w.get_orientations()}
        self.other_w = r.World()
        self.other_body = self.other_w.add_body(self.body)

        # a world whose last step began a contact, and one whose last step ended one
        self.began_w = r.World()
        self.began_w.add_body(r.RigidBody((0, -0.5, 0), (20, 0.5, 20)))
        self.began_w.add_body(r.RigidBody((0, 0.4, 0), self.half, 1.0))
        self.began_w.step(1 / 60)
        self.ended_w = r.World()
        self.ended_w.add_body(r.RigidBody((0, -0.5, 0), (20, 0.5, 20)))
        lifted = self.ended_w.add_body(r.RigidBody((0, 0.4, 0), self.half, 1.0))
        self.ended_w.step(1 / 60)
        lifted.position = (0, 10, 0)
        self.ended_w.step(1 / 60)
        assert self.began_w.contacts_began and self.ended_w.contacts_ended

        # a world kept in contact (no sleeping) for stepping
        self.step_w = r.World()
        self.step_w.sleeping_enabled = False
        self.step_w.add_body(r.RigidBody((0, -0.5, 0), (20, 0.5, 20)))
        s1 = self.step_w.add_body(r.RigidBody((0, 0.45, 0), self.half, 1.0))
        s2 = self.step_w.add_body(r.RigidBody.sphere((0, 1.4, 0), 0.5, 1.0))
        self.step_w.add_joint(s1, s2)
        # the same under the stable solver: manifolds, a contact cache and joint impulses
        self.stable_w = r.World(solver="stable")
        self.stable_w.sleeping_enabled = False
        self.stable_w.add_body(r.RigidBody((0, -0.5, 0), (20, 0.5, 20)))
        t1 = self.stable_w.add_body(r.RigidBody((0, 0.45, 0), self.half, 1.0))
        t2 = self.stable_w.add_body(r.RigidBody.sphere((0, 1.4, 0), 0.5, 1.0))
        self.stable_w.add_revolute_joint(t1, t2, (0, 0, 1))
        self.stable_w.step(1 / 60)
        self.stable_snap = self.stable_w.snapshot()

        self.mover = r.CharacterMover((0, 0.4, 0), self.sphere)
        self.contact = self.box.overlaps(self.obb)
        self.hit = self.box.raycast((-5, 0, 0), (1, 0, 0))
        assert self.contact is not None and self.hit is not None

    def watched(self):
        objects = []
        for value in vars(self).values():
            objects.append(value)
            if isinstance(value, dict):
                objects.extend(value.values())
            elif isinstance(value, (list, tuple)):
                objects.extend(value)
        return objects


# ---- the case table ----------------------------------------------------------------------------


@dataclass(frozen=True)
class Case:
    entries: tuple  # entry points the call goes through, e.g. ("Vec3.dot",) or ("World.step",)
    label: str
    call: Callable
    raises: type | None = None
    match: str | None = None
    heavy: bool = False  # the engine allocates: also checked through RSS
    fresh_result: bool = True  # the result is built by the call (so its refcounts are exact)

    @property
    def id(self):
        return f"{'+'.join(self.entries)}[{self.label}]"


def ok(entry, label, call, **kw):
    return Case(entry if isinstance(entry, tuple) else (entry,), label, call, **kw)


def err(entry, label, call, raises, match=None, **kw):
    return Case(entry if isinstance(entry, tuple) else (entry,), label, call, raises, match, **kw)


STALE = "no longer valid"


def bad_vec(entry, call, **kw):
    """A Vec3-like argument whose conversion fails on its second item: call(ctx, value).
    (Every way the converter itself can fail is in vec_converter_cases.)"""
    return err(entry, "vec item raises", lambda c: call(c, c.vec_bad), RuntimeError, "__float__", **kw)


def bad_quat(entry, call, **kw):
    return err(entry, "quat item raises", lambda c: call(c, c.quat_bad), RuntimeError, "__float__", **kw)


def vec_converter_cases(entry, call):
    """Every path of the Vec3-like converter, through one entry point."""
    return [
        ok(entry, "Vec3", lambda c: call(c, c.v2)),
        ok(entry, "tuple", lambda c: call(c, c.t3)),
        ok(entry, "list", lambda c: call(c, c.l3)),
        ok(entry, "fresh list", lambda c: call(c, [c.f, 2.0, 3.0])),
        ok(entry, "generator", lambda c: call(c, (x for x in c.t3))),
        ok(entry, "ints", lambda c: call(c, (1, 2, c.huge))),
        err(entry, "too short", lambda c: call(c, c.short), ValueError, "got length 2"),
        err(entry, "too long", lambda c: call(c, c.long), ValueError, "got length 5"),
        err(entry, "not iterable", lambda c: call(c, c.obj), TypeError, "expected a Vec3"),
        err(entry, "None", lambda c: call(c, None), TypeError, "expected a Vec3"),
        err(entry, "str items", lambda c: call(c, c.text), TypeError),
        err(entry, "complex item", lambda c: call(c, [1.0, c.cplx, 0.0]), TypeError),
        err(entry, "item raises", lambda c: call(c, c.vec_bad), RuntimeError, "__float__"),
        err(entry, "fresh list item raises", lambda c: call(c, [c.f, c.bad_float, 3.0]), RuntimeError),
        err(entry, "iteration raises midway", lambda c: call(c, c.midway), RuntimeError, "midway"),
        err(entry, "__iter__ raises", lambda c: call(c, c.bad_iter), RuntimeError, "__iter__"),
    ]


def quat_converter_cases(entry, call):
    return [
        ok(entry, "Quat", lambda c: call(c, c.q)),
        ok(entry, "tuple", lambda c: call(c, c.q4)),
        ok(entry, "fresh list", lambda c: call(c, [0.0, c.f, 0.0, 1.0])),
        err(entry, "too short", lambda c: call(c, c.t3), ValueError, "got length 3"),
        err(entry, "not iterable", lambda c: call(c, c.obj), TypeError, "expected a Quat"),
        err(entry, "item raises", lambda c: call(c, c.quat_bad), RuntimeError, "__float__"),
        err(entry, "iteration raises midway", lambda c: call(c, c.midway), RuntimeError, "midway"),
    ]


def float_setter_cases(entry, target, name, negative=None, **kw):
    """Setter of a float attribute on target(ctx): a value, a failing __float__, deletion,
    and the refusal of a negative value when there is one."""
    cases = [
        ok(entry, "float", lambda c: setattr(target(c), name, c.f), **kw),
        err(entry, "__float__ raises", lambda c: setattr(target(c), name, c.bad_float), RuntimeError, **kw),
        err(entry, "delete", lambda c: delattr(target(c), name), AttributeError, "cannot delete", **kw),
    ]
    if negative:
        cases.append(err(entry, "negative", lambda c: setattr(target(c), name, -1.0), ValueError, negative, **kw))
    return cases


def vec_setter_cases(entry, target, name, **kw):
    return [
        ok(entry, "tuple", lambda c: setattr(target(c), name, c.t3), **kw),
        bad_vec(entry, lambda c, v: setattr(target(c), name, v), **kw),
        err(entry, "delete", lambda c: delattr(target(c), name), AttributeError, "cannot delete", **kw),
    ]


def quat_setter_cases(entry, target, name, **kw):
    return [
        ok(entry, "tuple", lambda c: setattr(target(c), name, c.q4), **kw),
        bad_quat(entry, lambda c, q: setattr(target(c), name, q), **kw),
        err(entry, "delete", lambda c: delattr(target(c), name), AttributeError, "cannot delete", **kw),
    ]


def getter(entry, target, name, label="get", **kw):
    return ok(entry, label, lambda c: getattr(target(c), name), **kw)


# ---- Vec3, Quat -------------------------------------------------------------------------------


def vec_quat_cases():
    cases = [
        ok("Vec3()", "defaults", lambda c: r.Vec3()),
        ok("Vec3()", "keywords", lambda c: r.Vec3(x=c.f, z=2)),
        err("Vec3()", "str", lambda c: r.Vec3(c.text), TypeError),
        err("Vec3()", "__float__ raises", lambda c: r.Vec3(1, c.bad_float), RuntimeError),
        err("Vec3()", "too many", lambda c: r.Vec3(1, 2, 3, 4), TypeError),
        *vec_converter_cases("Vec3.dot", lambda c, o: c.v.dot(o)),
        ok("Vec3.cross", "ok", lambda c: c.v.cross(c.t3)),
        bad_vec("Vec3.cross", lambda c, o: c.v.cross(o)),
        ok("Vec3.length", "ok", lambda c: c.v.length()),
        ok("Vec3.length_squared", "ok", lambda c: c.v.length_squared()),
        ok("Vec3.normalized", "ok", lambda c: c.v.normalized()),
        ok("Vec3.to_tuple", "ok", lambda c: c.v.to_tuple()),
        ok("Vec3.__add__", "ok", lambda c: c.v + c.v2),
        err("Vec3.__add__", "tuple", lambda c: c.v + c.t3, TypeError),
        ok("Vec3.__radd__", "ok", lambda c: c.v.__radd__(c.v2)),
        ok("Vec3.__radd__", "not a Vec3", lambda c: c.v.__radd__(c.t3)),
        ok("Vec3.__sub__", "ok", lambda c: c.v - c.v2),
        err("Vec3.__sub__", "number", lambda c: c.v - c.f, TypeError),
        ok("Vec3.__rsub__", "ok", lambda c: c.v.__rsub__(c.v2)),
        ok("Vec3.__mul__", "float", lambda c: c.v * c.f),
        ok("Vec3.__mul__", "int", lambda c: c.v * c.huge),
        err("Vec3.__mul__", "complex", lambda c: c.v * c.cplx, TypeError),
        err("Vec3.__mul__", "__float__ raises", lambda c: c.v * c.bad_float, RuntimeError),
        err("Vec3.__mul__", "Vec3", lambda c: c.v * c.v2, TypeError),
        ok("Vec3.__rmul__", "float", lambda c: c.f * c.v),
        err("Vec3.__rmul__", "str", lambda c: c.text * c.v, TypeError),
        ok("Vec3.__neg__", "ok", lambda c: -c.v),
        ok("Vec3.__eq__", "Vec3", lambda c: c.v == c.v2),
        ok("Vec3.__eq__", "tuple", lambda c: c.v == c.t3),
        ok("Vec3.__ne__", "Vec3", lambda c: c.v != c.v2),
        err("Vec3.__lt__", "ordering", lambda c: c.v < c.v2, TypeError),
        ok("Vec3.__hash__", "ok", lambda c: hash(c.v)),
        ok("Vec3.__repr__", "ok", lambda c: repr(c.v)),
        ok("Quat()", "defaults", lambda c: r.Quat()),
        ok("Quat()", "keywords", lambda c: r.Quat(w=c.f, x=1)),
        err("Quat()", "__float__ raises", lambda c: r.Quat(c.bad_float), RuntimeError),
        err("Quat()", "unknown keyword", lambda c: r.Quat(v=1), TypeError),
        ok("Quat.from_axis_angle", "ok", lambda c: r.Quat.from_axis_angle(c.t3, c.f)),
        bad_vec("Quat.from_axis_angle", lambda c, a: r.Quat.from_axis_angle(a, 1.0)),
        err("Quat.from_axis_angle", "angle raises", lambda c: r.Quat.from_axis_angle(c.t3, c.bad_float),
            RuntimeError),
        err("Quat.from_axis_angle", "one argument", lambda c: r.Quat.from_axis_angle(c.t3), TypeError),
        ok("Quat.normalized", "ok", lambda c: c.q.normalized()),
        ok("Quat.conjugate", "ok", lambda c: c.q.conjugate()),
        ok("Quat.rotate_vec3", "ok", lambda c: c.q.rotate_vec3(c.l3)),
        bad_vec("Quat.rotate_vec3", lambda c, v: c.q.rotate_vec3(v)),
        ok("Quat.to_mat3", "ok", lambda c: c.q.to_mat3()),
        ok("Quat.__mul__", "ok", lambda c: c.q * c.q2),
        err("Quat.__mul__", "Vec3", lambda c: c.q * c.v, TypeError),
        ok("Quat.__rmul__", "ok", lambda c: c.q.__rmul__(c.q2)),
        ok("Quat.__rmul__", "not a Quat", lambda c: c.q.__rmul__(c.f)),
        ok("Quat.__eq__", "ok", lambda c: c.q == c.q2),
        ok("Quat.__ne__", "other type", lambda c: c.q != c.q4),
        err("Quat.__lt__", "ordering", lambda c: c.q < c.q2, TypeError),
        err("Quat.__hash__", "unhashable", lambda c: hash(c.q), TypeError),
        ok("Quat.__repr__", "ok", lambda c: repr(c.q)),
    ]
    for name in "xyz":
        cases += [getter(f"Vec3.{name}", lambda c: c.v, name),
                  *float_setter_cases(f"Vec3.{name}=", lambda c: c.v, name)]
    for name in "xyzw":
        cases += [getter(f"Quat.{name}", lambda c: c.q2, name),
                  *float_setter_cases(f"Quat.{name}=", lambda c: c.q2, name)]
    return cases


# ---- shapes -------------------------------------------------------------------------------------

SHAPE_NAMES = ["Cubol", "Sphere", "Capsule", "ConvexHull", "Compound", "TriangleMesh", "HeightField"]


def shape_cases():
    cases = [
        ok("Cubol()", "AABB", lambda c: r.Cubol(c.t3, c.half)),
        ok("Cubol()", "OBB", lambda c: r.Cubol(c.t3, c.half, orientation=c.q)),
        bad_vec("Cubol()", lambda c, v: r.Cubol(v, c.half)),
        err("Cubol()", "half_extents raises", lambda c: r.Cubol(c.t3, c.vec_bad), RuntimeError),
        bad_quat("Cubol()", lambda c, q: r.Cubol(c.t3, c.half, q)),
        err("Cubol()", "missing argument", lambda c: r.Cubol(c.t3), TypeError),
        ok("Sphere()", "ok", lambda c: r.Sphere(c.t3, c.f)),
        bad_vec("Sphere()", lambda c, v: r.Sphere(v, 1.0)),
        err("Sphere()", "radius raises", lambda c: r.Sphere(c.t3, c.bad_float), RuntimeError),
        ok("Capsule()", "ok", lambda c: r.Capsule(c.t3, c.f, 1.0, c.q)),
        bad_vec("Capsule()", lambda c, v: r.Capsule(v, 0.5, 1.0)),
        bad_quat("Capsule()", lambda c, q: r.Capsule(c.t3, 0.5, 1.0, q)),
        err("Capsule()", "radius str", lambda c: r.Capsule(c.t3, c.text, 1.0), TypeError),
        ok("ConvexHull()", "ok", lambda c: r.ConvexHull(c.t3, c.verts, c.q)),
        ok("ConvexHull()", "generator", lambda c: r.ConvexHull(c.t3, (v for v in c.verts))),
        bad_vec("ConvexHull()", lambda c, v: r.ConvexHull(v, c.verts)),
        bad_quat("ConvexHull()", lambda c, q: r.ConvexHull(c.t3, c.verts, q)),
        err("ConvexHull()", "vertex raises", lambda c: r.ConvexHull(c.t3, c.verts_bad), RuntimeError),
        err("ConvexHull()", "too many", lambda c: r.ConvexHull(c.t3, c.verts_many), ValueError, "at most 32"),
        err("ConvexHull()", "not a sequence", lambda c: r.ConvexHull(c.t3, c.obj), TypeError),
        err("ConvexHull()", "iteration raises", lambda c: r.ConvexHull(c.t3, c.midway), RuntimeError),
        ok("Compound()", "ok", lambda c: r.Compound(c.t3, c.children, c.q)),
        bad_vec("Compound()", lambda c, v: r.Compound(v, c.children)),
        bad_quat("Compound()", lambda c, q: r.Compound(c.t3, c.children, q)),
        err("Compound()", "child not a shape", lambda c: r.Compound(c.t3, c.children_bad_shape), TypeError),
        err("Compound()", "nested", lambda c: r.Compound(c.t3, c.children_nested), TypeError, "nesting"),
        err("Compound()", "child length", lambda c: r.Compound(c.t3, c.children_bad_len), ValueError),
        err("Compound()", "child quat raises", lambda c: r.Compound(c.t3, c.children_bad_quat), RuntimeError),
        err("Compound()", "too many", lambda c: r.Compound(c.t3, c.children_many), ValueError, "at most 8"),
        err("Compound()", "child not a sequence", lambda c: r.Compound(c.t3, [c.obj]), TypeError),
        err("Compound()", "child iteration raises", lambda c: r.Compound(c.t3, c.children_midway), RuntimeError),
        ok("TriangleMesh()", "ok", lambda c: r.TriangleMesh(c.t3, c.tris, c.q)),
        bad_vec("TriangleMesh()", lambda c, v: r.TriangleMesh(v, c.tris)),
        bad_quat("TriangleMesh()", lambda c, q: r.TriangleMesh(c.t3, c.tris, q)),
        err("TriangleMesh()", "point raises", lambda c: r.TriangleMesh(c.t3, c.tris_bad_point), RuntimeError),
        err("TriangleMesh()", "two points", lambda c: r.TriangleMesh(c.t3, c.tris_bad_len), ValueError),
        err("TriangleMesh()", "too many", lambda c: r.TriangleMesh(c.t3, c.tris_many), ValueError, "at most 64"),
        err("TriangleMesh()", "triangle not a sequence", lambda c: r.TriangleMesh(c.t3, [c.obj]), TypeError),
        err("TriangleMesh()", "triangle iteration raises", lambda c: r.TriangleMesh(c.t3, c.tris_midway),
            RuntimeError),
        ok("HeightField()", "ok", lambda c: r.HeightField(c.t3, c.heights, c.f, c.q)),
        bad_vec("HeightField()", lambda c, v: r.HeightField(v, c.heights)),
        bad_quat("HeightField()", lambda c, q: r.HeightField(c.t3, c.heights, 1.0, q)),
        err("HeightField()", "height raises", lambda c: r.HeightField(c.t3, c.heights_bad), RuntimeError),
        err("HeightField()", "ragged", lambda c: r.HeightField(c.t3, c.heights_ragged), ValueError, "same length"),
        err("HeightField()", "too wide", lambda c: r.HeightField(c.t3, c.heights_wide), ValueError, "columns"),
        err("HeightField()", "too tall", lambda c: r.HeightField(c.t3, c.heights_tall), ValueError, "rows"),
        err("HeightField()", "no rows", lambda c: r.HeightField(c.t3, c.heights_empty), ValueError, "one row"),
        err("HeightField()", "row not a sequence", lambda c: r.HeightField(c.t3, [c.obj]), TypeError),
        err("HeightField()", "row iteration raises", lambda c: r.HeightField(c.t3, c.heights_midway), RuntimeError),
        err("HeightField()", "cell_size str", lambda c: r.HeightField(c.t3, c.heights, c.text), TypeError),
        getter("Cubol.half_extents", lambda c: c.box, "half_extents"),
        *vec_setter_cases("Cubol.half_extents=", lambda c: c.box, "half_extents"),
        getter("Cubol.kind", lambda c: c.obb, "kind"),
        getter("Sphere.radius", lambda c: c.sphere, "radius"),
        *float_setter_cases("Sphere.radius=", lambda c: c.sphere, "radius"),
        getter("Capsule.radius", lambda c: c.capsule, "radius"),
        *float_setter_cases("Capsule.radius=", lambda c: c.capsule, "radius"),
        getter("Capsule.half_height", lambda c: c.capsule, "half_height"),
        *float_setter_cases("Capsule.half_height=", lambda c: c.capsule, "half_height"),
        getter("ConvexHull.vertex_count", lambda c: c.hull, "vertex_count"),
        getter("ConvexHull.vertices", lambda c: c.hull, "vertices"),
        getter("Compound.child_count", lambda c: c.compound, "child_count"),
        getter("Compound.children", lambda c: c.compound, "children"),
        getter("TriangleMesh.triangle_count", lambda c: c.mesh, "triangle_count"),
        getter("TriangleMesh.triangles", lambda c: c.mesh, "triangles"),
        getter("HeightField.cell_size", lambda c: c.field, "cell_size"),
        *float_setter_cases("HeightField.cell_size=", lambda c: c.field, "cell_size"),
        getter("HeightField.rows", lambda c: c.field, "rows"),
        getter("HeightField.cols", lambda c: c.field, "cols"),
        getter("HeightField.heights", lambda c: c.field, "heights"),
    ]
    # The shape types share their accessors and methods: every type takes the success
    # paths, the shared error paths run once, on Cubol (and on Capsule for orientation).
    for name in SHAPE_NAMES:
        shape = (lambda n: lambda c: c.shapes[n])(name)
        cases += [
            getter(f"{name}.center", shape, "center"),
            ok(f"{name}.center=", "tuple", lambda c, s=shape: setattr(s(c), "center", c.t3)),
            ok(f"{name}.contains_point", "ok", lambda c, s=shape: s(c).contains_point(c.t3)),
            ok(f"{name}.aabb", "ok", lambda c, s=shape: s(c).aabb()),
            ok(f"{name}.overlaps", "contact", lambda c, s=shape: s(c).overlaps(c.obb)),
            ok(f"{name}.overlaps", "apart", lambda c, s=shape: s(c).overlaps(c.far_box)),
            ok(f"{name}.raycast", "hit", lambda c, s=shape: s(c).raycast((0, 10, 0), c.down)),
            ok(f"{name}.raycast", "miss", lambda c, s=shape: s(c).raycast((0, 10, 0), c.t3, max_t=c.f)),
            ok(f"{name}.__repr__", "ok", lambda c, s=shape: repr(s(c))),
        ]
        if name not in ("Cubol", "Sphere"):
            cases += [getter(f"{name}.orientation", shape, "orientation"),
                      ok(f"{name}.orientation=", "tuple", lambda c, s=shape: setattr(s(c), "orientation", c.q4))]
    box = lambda c: c.box  # noqa: E731
    cases += [
        bad_vec("Cubol.center=", lambda c, v: setattr(c.box, "center", v)),
        err("Cubol.center=", "delete", lambda c: delattr(c.box, "center"), AttributeError),
        bad_vec("Cubol.contains_point", lambda c, p: c.box.contains_point(p)),
        err("Cubol.overlaps", "not a shape", lambda c: c.box.overlaps(c.body), TypeError),
        bad_vec("Cubol.raycast", lambda c, o: c.box.raycast(o, c.down)),
        err("Cubol.raycast", "direction raises", lambda c: c.box.raycast(c.t3, c.vec_bad), RuntimeError),
        err("Cubol.raycast", "max_t str", lambda c: c.box.raycast(c.t3, c.down, c.text), TypeError),
        err("Cubol.raycast", "missing direction", lambda c: c.box.raycast(c.t3), TypeError),
        bad_quat("Capsule.orientation=", lambda c, q: setattr(c.capsule, "orientation", q)),
        err("Capsule.orientation=", "delete", lambda c: delattr(c.capsule, "orientation"), AttributeError),
        getter("Cubol.orientation", box, "orientation"),
        *quat_converter_cases("Cubol.orientation=", lambda c, q: setattr(c.obb, "orientation", q)),
        err("Cubol.orientation=", "delete", lambda c: delattr(c.obb, "orientation"), AttributeError),
    ]
    return cases


def result_type_cases():
    return [
        ok("ContactInfo()", "ok", lambda c: r.ContactInfo((c.v, c.f, c.v2)), fresh_result=False),
        err("ContactInfo()", "wrong length", lambda c: r.ContactInfo(c.short), TypeError),
        ok("RayHit()", "ok", lambda c: r.RayHit([c.f, c.v, c.v2]), fresh_result=False),
        ok("ContactInfo.normal", "get", lambda c: c.contact.normal, fresh_result=False),
        ok("ContactInfo.penetration", "get", lambda c: c.contact.penetration, fresh_result=False),
        ok("ContactInfo.point", "get", lambda c: c.contact.point, fresh_result=False),
        ok("ContactInfo.__repr__", "ok", lambda c: repr(c.contact)),
        ok("ContactInfo.__reduce__", "ok", lambda c: c.contact.__reduce__(), fresh_result=False),
        ok("RayHit.t", "get", lambda c: c.hit.t, fresh_result=False),
        ok("RayHit.point", "get", lambda c: c.hit.point, fresh_result=False),
        ok("RayHit.normal", "get", lambda c: c.hit.normal, fresh_result=False),
        ok("RayHit.__repr__", "ok", lambda c: repr(c.hit)),
        ok("RayHit.__reduce__", "ok", lambda c: c.hit.__reduce__(), fresh_result=False),
    ]


# ---- RigidBody -----------------------------------------------------------------------------------


def rigid_body_cases():
    R = r.RigidBody
    cases = [
        ok("RigidBody()", "ok", lambda c: R(c.t3, c.half, c.f)),
        bad_vec("RigidBody()", lambda c, v: R(v, c.half)),
        err("RigidBody()", "half_extents raises", lambda c: R(c.t3, c.vec_bad), RuntimeError),
        err("RigidBody()", "mass str", lambda c: R(c.t3, c.half, c.text), TypeError),
        ok("RigidBody.sphere", "ok", lambda c: R.sphere(c.t3, c.f, 1.0)),
        bad_vec("RigidBody.sphere", lambda c, v: R.sphere(v, 1.0)),
        err("RigidBody.sphere", "radius raises", lambda c: R.sphere(c.t3, c.bad_float), RuntimeError),
        ok("RigidBody.capsule", "ok", lambda c: R.capsule(c.t3, c.f, 1.0, 2.0)),
        bad_vec("RigidBody.capsule", lambda c, v: R.capsule(v, 0.5, 1.0)),
        err("RigidBody.capsule", "missing argument", lambda c: R.capsule(c.t3, 0.5), TypeError),
        ok("RigidBody.hull", "ok", lambda c: R.hull(c.t3, c.verts, c.f)),
        bad_vec("RigidBody.hull", lambda c, v: R.hull(v, c.verts)),
        err("RigidBody.hull", "vertex raises", lambda c: R.hull(c.t3, c.verts_bad), RuntimeError),
        err("RigidBody.hull", "too many", lambda c: R.hull(c.t3, c.verts_many), ValueError, "at most 32"),
        ok("RigidBody.compound", "ok", lambda c: R.compound(c.t3, c.children, c.f)),
        bad_vec("RigidBody.compound", lambda c, v: R.compound(v, c.children)),
        err("RigidBody.compound", "child not a shape", lambda c: R.compound(c.t3, c.children_bad_shape), TypeError),
        err("RigidBody.compound", "nested", lambda c: R.compound(c.t3, c.children_nested), TypeError),
        err("RigidBody.compound", "too many", lambda c: R.compound(c.t3, c.children_many), ValueError),
        ok("RigidBody.mesh", "ok", lambda c: R.mesh(c.t3, c.tris)),
        bad_vec("RigidBody.mesh", lambda c, v: R.mesh(v, c.tris)),
        err("RigidBody.mesh", "point raises", lambda c: R.mesh(c.t3, c.tris_bad_point), RuntimeError),
        err("RigidBody.mesh", "too many", lambda c: R.mesh(c.t3, c.tris_many), ValueError),
        ok("RigidBody.heightfield", "ok", lambda c: R.heightfield(c.t3, c.heights, c.f)),
        bad_vec("RigidBody.heightfield", lambda c, v: R.heightfield(v, c.heights)),
        err("RigidBody.heightfield", "height raises", lambda c: R.heightfield(c.t3, c.heights_bad), RuntimeError),
        err("RigidBody.heightfield", "no rows", lambda c: R.heightfield(c.t3, c.heights_empty), ValueError),
        err("RigidBody.heightfield", "ragged", lambda c: R.heightfield(c.t3, c.heights_ragged), ValueError),
    ]
    standalone, backed = (lambda c: c.body), (lambda c: c.b)
    for name in ("position", "orientation", "linear_velocity", "angular_velocity", "mass", "inv_mass", "restitution",
                 "friction", "is_static", "is_sleeping"):
        entry = f"RigidBody.{name}"
        cases += [getter(entry, standalone, name, "standalone"), getter(entry, backed, name, "world-backed"),
                  err(entry, "stale", lambda c, n=name: getattr(c.stale_body, n), ValueError, STALE)]
    for kind in ("box", "sphere", "capsule", "hull", "compound", "mesh", "heightfield"):
        cases.append(getter("RigidBody.shape", lambda c, k=kind: c.bodies[k], "shape", kind))
    cases += [getter("RigidBody.shape", backed, "shape", "world-backed"),
              err("RigidBody.shape", "stale", lambda c: c.stale_body.shape, ValueError, STALE)]
    for name in ("position", "linear_velocity", "angular_velocity"):
        entry = f"RigidBody.{name}="
        cases += [*vec_setter_cases(entry, backed, name),
                  ok(entry, "standalone", lambda c, n=name: setattr(c.body, n, c.v)),
                  err(entry, "stale", lambda c, n=name: setattr(c.stale_body, n, c.t3), ValueError, STALE),
                  err(entry, "removed while converting",
                      lambda c, n=name: setattr(c.w.add_body(c.body), n, [c.remover, 0.0, 0.0]), ValueError, STALE,
                      heavy=True)]
    cases += [*quat_setter_cases("RigidBody.orientation=", backed, "orientation"),
              ok("RigidBody.orientation=", "standalone", lambda c: setattr(c.body, "orientation", c.q)),
              err("RigidBody.orientation=", "stale", lambda c: setattr(c.stale_body, "orientation", c.q), ValueError,
                  STALE)]
    for name in ("mass", "restitution", "friction"):
        entry = f"RigidBody.{name}="
        cases += [*float_setter_cases(entry, backed, name, "mass must be >= 0" if name == "mass" else None),
                  ok(entry, "standalone", lambda c, n=name: setattr(c.body, n, c.f)),
                  err(entry, "stale", lambda c, n=name: setattr(c.stale_body, n, 1.0), ValueError, STALE),
                  err(entry, "removed while converting", lambda c, n=name: setattr(c.w.add_body(c.body), n, c.remover),
                      ValueError, STALE, heavy=True)]
    cases += [
        err("RigidBody.mass=", "dynamic mesh", lambda c: setattr(c.bodies["mesh"], "mass", 1.0), ValueError, "static"),
        ok("RigidBody.apply_force", "at center", lambda c: c.b.apply_force(c.t3)),
        ok("RigidBody.apply_force", "at point", lambda c: c.body.apply_force(c.v, point=c.l3)),
        bad_vec("RigidBody.apply_force", lambda c, v: c.b.apply_force(v)),
        err("RigidBody.apply_force", "point raises", lambda c: c.b.apply_force(c.t3, c.vec_bad), RuntimeError),
        err("RigidBody.apply_force", "stale", lambda c: c.stale_body.apply_force(c.t3), ValueError, STALE),
        err("RigidBody.apply_force", "removed while converting",
            lambda c: c.w.add_body(c.body).apply_force([c.remover, 0.0, 0.0]), ValueError, STALE, heavy=True),
        err("RigidBody.apply_force", "unknown keyword", lambda c: c.b.apply_force(force=c.t3, at=c.t3), TypeError),
        ok("RigidBody.apply_impulse", "at center", lambda c: c.b.apply_impulse(c.t3)),
        ok("RigidBody.apply_impulse", "at point", lambda c: c.body.apply_impulse(impulse=c.v, point=c.v2)),
        bad_vec("RigidBody.apply_impulse", lambda c, v: c.b.apply_impulse(c.t3, v)),
        err("RigidBody.apply_impulse", "stale", lambda c: c.stale_body.apply_impulse(c.t3), ValueError, STALE),
        ok("RigidBody.clear_accumulators", "ok", lambda c: c.b.clear_accumulators()),
        err("RigidBody.clear_accumulators", "stale", lambda c: c.stale_body.clear_accumulators(), ValueError),
        ok("RigidBody.wake", "ok", lambda c: c.b.wake()),
        err("RigidBody.wake", "stale", lambda c: c.stale_body.wake(), ValueError, STALE),
        err("RigidBody.debug_lines", "stale", lambda c: c.stale_body.debug_lines(), ValueError, STALE),
        ok("RigidBody.debug_lines", "world-backed", lambda c: c.b.debug_lines(), heavy=True),
        ok("RigidBody.__repr__", "standalone", lambda c: repr(c.body)),
        ok("RigidBody.__repr__", "world-backed", lambda c: repr(c.b)),
        ok("RigidBody.__repr__", "stale", lambda c: repr(c.stale_body)),
    ]
    for kind in ("box", "sphere", "capsule", "hull", "compound", "mesh", "heightfield"):
        cases.append(ok("RigidBody.debug_lines", kind, lambda c, k=kind: c.bodies[k].debug_lines(), heavy=True))
    return cases


# ---- joints ---------------------------------------------------------------------------------------

DISTANCE_FLOATS = {"rest_length": "rest_length must be >= 0", "min_length": "min_length must be >= 0",
                   "max_length": "max_length must be >= 0", "stiffness": "stiffness must be >= 0",
                   "damping": "damping must be >= 0"}
# attribute -> (a kind that has it, a kind that does not, "vec" / "quat" / "flag" / negative message or None)
JOINT_ATTRS = {
    "axis": ("revolute", "weld", "vec"),
    "suspension_axis": ("wheel", "prismatic", "vec"),
    "axle_axis": ("wheel", "revolute", "vec"),
    "has_limits": ("prismatic", "spherical", "flag"),
    "min_translation": ("wheel", "motor", None),
    "max_translation": ("prismatic", "filter", None),
    "enable_motor": ("revolute", "wheel", "flag"),
    "motor_speed": ("prismatic", "parallel", None),
    "max_motor_effort": ("revolute", "motor", "max_motor_effort must be >= 0"),
    "suspension_stiffness": ("wheel", "revolute", "suspension_stiffness must be >= 0"),
    "suspension_damping": ("wheel", "weld", "suspension_damping must be >= 0"),
    "linear_offset": ("motor", "wheel", "vec"),
    "angular_offset": ("motor", "revolute", "quat"),
    "linear_stiffness": ("motor", "weld", "linear_stiffness must be >= 0"),
    "linear_damping": ("motor", "spherical", "linear_damping must be >= 0"),
    "angular_stiffness": ("motor", "filter", "angular_stiffness must be >= 0"),
    "angular_damping": ("motor", "parallel", "angular_damping must be >= 0"),
}


def flag_setter_cases(entry, target, name):
    return [
        ok(entry, "bool", lambda c: setattr(target(c), name, True)),
        ok(entry, "object", lambda c: setattr(target(c), name, c.obj)),
        err(entry, "__bool__ raises", lambda c: setattr(target(c), name, c.bad_bool), RuntimeError),
        err(entry, "delete", lambda c: delattr(target(c), name), AttributeError, "cannot delete"),
    ]


def joint_cases():
    dj, stale_dj = (lambda c: c.dj), (lambda c: c.stale_dj)
    cases = [
        err("DistanceJoint()", "refused", lambda c: r.DistanceJoint(), TypeError, "cannot be constructed"),
        err("Joint()", "refused", lambda c: r.Joint(c.t3), TypeError, "cannot be constructed"),
        ok("DistanceJoint.__repr__", "live", lambda c: repr(c.dj)),
        ok("DistanceJoint.__repr__", "stale", lambda c: repr(c.stale_dj)),
        ok("Joint.__repr__", "live", lambda c: repr(c.joints["wheel"])),
        ok("Joint.__repr__", "stale", lambda c: repr(c.stale_joint)),
        ok("Joint.kind", "get", lambda c: c.joints["motor"].kind),
        err("Joint.kind", "stale", lambda c: c.stale_joint.kind, ValueError, STALE),
    ]
    for cls, live, stale in (("DistanceJoint", dj, stale_dj), ("Joint", lambda c: c.joints["spherical"],
                                                                lambda c: c.stale_joint)):
        for side in ("body_a", "body_b"):
            cases += [getter(f"{cls}.{side}", live, side),
                      err(f"{cls}.{side}", "stale", lambda c, s=side, t=stale: getattr(t(c), s), ValueError, STALE)]
        for side in ("anchor_a", "anchor_b"):
            cases += [getter(f"{cls}.{side}", live, side),
                      err(f"{cls}.{side}", "stale", lambda c, s=side, t=stale: getattr(t(c), s), ValueError, STALE),
                      *vec_setter_cases(f"{cls}.{side}=", live, side),
                      err(f"{cls}.{side}=", "stale", lambda c, s=side, t=stale: setattr(t(c), s, c.t3), ValueError,
                          STALE)]
    for name, negative in DISTANCE_FLOATS.items():
        cases += [getter(f"DistanceJoint.{name}", dj, name),
                  err(f"DistanceJoint.{name}", "stale", lambda c, n=name: getattr(c.stale_dj, n), ValueError, STALE),
                  *float_setter_cases(f"DistanceJoint.{name}=", dj, name, negative),
                  err(f"DistanceJoint.{name}=", "stale", lambda c, n=name: setattr(c.stale_dj, n, 1.0), ValueError,
                      STALE)]
    cases += [getter("DistanceJoint.has_limits", dj, "has_limits"),
              *flag_setter_cases("DistanceJoint.has_limits=", dj, "has_limits")]
    for name, (kind, other, value) in JOINT_ATTRS.items():
        live = (lambda k: lambda c: c.joints[k])(kind)
        wrong = (lambda k: lambda c: c.joints[k])(other)
        entry = f"Joint.{name}"
        cases += [getter(entry, live, name),
                  err(entry, "wrong kind", lambda c, n=name, t=wrong: getattr(t(c), n), AttributeError,
                      "not available"),
                  err(entry, "stale", lambda c, n=name: getattr(c.stale_joint, n), ValueError, STALE),
                  err(entry + "=", "wrong kind", lambda c, n=name, t=wrong: setattr(t(c), n, c.f), AttributeError,
                      "not available"),
                  err(entry + "=", "stale", lambda c, n=name: setattr(c.stale_joint, n, c.f), ValueError, STALE)]
        if value == "vec":
            cases += vec_setter_cases(entry + "=", live, name)
        elif value == "quat":
            cases += quat_setter_cases(entry + "=", live, name)
        elif value == "flag":
            cases += flag_setter_cases(entry + "=", live, name)
        else:
            cases += float_setter_cases(entry + "=", live, name, value)
    return cases


# ---- World ------------------------------------------------------------------------------------------


def cycle(add):
    """Adds a joint with add(ctx) and removes it again, so the world stays the same size."""

    def call(c):
        add(c)
        c.w.remove_joint(c.w.joint_count - 1)

    return call


JOINT_ADDERS = {
    "add_joint": (lambda c, a, b, v: c.w.add_joint(a, b, anchor_a=v, min_length=0.5, stiffness=2.0),
                  lambda c: c.w.add_joint(c.a, c.b, c.f, c.t3, c.l3, 0.1, 5.0, 1.0, 0.5)),
    "add_spherical_joint": (lambda c, a, b, v: c.w.add_spherical_joint(a, b, v),
                            lambda c: c.w.add_spherical_joint(c.a, c.b, anchor_b=c.v)),
    "add_revolute_joint": (lambda c, a, b, v: c.w.add_revolute_joint(a, b, v),
                           lambda c: c.w.add_revolute_joint(c.a, c.b, c.t3, c.v, c.v2, True, c.f, 2.0)),
    "add_prismatic_joint": (lambda c, a, b, v: c.w.add_prismatic_joint(a, b, v),
                            lambda c: c.w.add_prismatic_joint(c.a, c.b, c.t3, c.v, c.v2, -1.0, c.f, True, 1.0, 2.0)),
    "add_weld_joint": (lambda c, a, b, v: c.w.add_weld_joint(a, b, anchor_a=v),
                       lambda c: c.w.add_weld_joint(c.a, c.b, c.t3, c.l3)),
    "add_motor_joint": (lambda c, a, b, v: c.w.add_motor_joint(a, b, v),
                        lambda c: c.w.add_motor_joint(c.a, c.b, c.t3, c.q, c.f, 1.0, 2.0, 3.0)),
    "add_wheel_joint": (lambda c, a, b, v: c.w.add_wheel_joint(a, b, v, c.t3),
                        lambda c: c.w.add_wheel_joint(c.a, c.b, c.down, c.t3, c.v, c.v2, -1.0, 1.0, c.f, 0.5)),
    "add_filter_joint": (lambda c, a, b, v: c.w.add_filter_joint(a, b), None),
    "add_parallel_joint": (lambda c, a, b, v: c.w.add_parallel_joint(a, b), None),
}


def world_cases():
    W = r.World
    H = dict(heavy=True)
    cases = [
        ok("World()", "defaults", lambda c: W(), **H),
        ok("World()", "all arguments", lambda c: W(c.down, 100, solver_iterations=2), **H),
        bad_vec("World()", lambda c, g: W(g), **H),
        err("World()", "gravity None", lambda c: W(None), TypeError, **H),
        err("World()", "solver_iterations 0", lambda c: W(solver_iterations=0), ValueError, "must be >= 1", **H),
        err("World()", "negative capacity", lambda c: W(c.t3, -1), ValueError, r"World\(\): invalid argument", **H),
        err("World()", "capacity overflows", lambda c: W(c.t3, c.huge), OverflowError, **H),
        err("World()", "capacity __index__ raises", lambda c: W(c.t3, c.bad_index), RuntimeError, **H),
        err("World()", "solver_iterations str", lambda c: W(solver_iterations=c.text), TypeError, **H),
        ok("World()", "stable solver", lambda c: W(solver="stable"), **H),
        err("World()", "unknown solver", lambda c: W(solver="fast"), ValueError, "^solver must be 'simple' or 'stable'$", **H),
        err("World()", "solver not a str", lambda c: W(solver=c.f), TypeError, **H),
        ok("World.__repr__", "ok", lambda c: repr(c.w)),
        ok("RigidBody.__eq__", "handles", lambda c: c.b == c.w.get_body(1)),
        ok("RigidBody.__eq__", "standalone", lambda c: c.body == c.b),
        ok("RigidBody.__ne__", "stale", lambda c: c.stale_body != c.b),
        err("RigidBody.__lt__", "ordering", lambda c: c.b < c.b, TypeError),
        ok("RigidBody.__hash__", "handle", lambda c: hash(c.b)),
        ok("RigidBody.__hash__", "standalone", lambda c: hash(c.body)),
        ok("DistanceJoint.__eq__", "ok", lambda c: c.dj == c.dj),
        ok("DistanceJoint.__ne__", "other type", lambda c: c.dj != c.b),
        err("DistanceJoint.__lt__", "ordering", lambda c: c.dj < c.dj, TypeError),
        ok("DistanceJoint.__hash__", "ok", lambda c: hash(c.dj)),
        ok("Joint.__eq__", "ok", lambda c: c.joints["motor"] == c.joints["motor"]),
        ok("Joint.__ne__", "ok", lambda c: c.joints["motor"] != c.dj),
        err("Joint.__lt__", "ordering", lambda c: c.joints["motor"] < c.joints["motor"], TypeError),
        ok("Joint.__hash__", "ok", lambda c: hash(c.joints["motor"])),
        ok("World.__repr__", "stable", lambda c: repr(c.stable_w)),
        getter("World.solver", lambda c: c.w, "solver"),
        ok("World.solver=", "same", lambda c: setattr(c.w, "solver", "simple")),
        ok("World.solver=", "switch and back",
           lambda c: (setattr(c.step_w, "solver", "stable"), setattr(c.step_w, "solver", "simple"))),
        err("World.solver=", "unknown", lambda c: setattr(c.w, "solver", "fast"), ValueError),
        err("World.solver=", "not a str", lambda c: setattr(c.w, "solver", c.f), TypeError),
        err("World.solver=", "delete", lambda c: delattr(c.w, "solver"), AttributeError),
        getter("World.gravity", lambda c: c.w, "gravity"),
        *vec_setter_cases("World.gravity=", lambda c: c.w, "gravity"),
        getter("World.body_count", lambda c: c.w, "body_count"),
        getter("World.joint_count", lambda c: c.w, "joint_count"),
        getter("World.solver_iterations", lambda c: c.w, "solver_iterations"),
        ok("World.solver_iterations=", "ok", lambda c: setattr(c.w, "solver_iterations", 3)),
        err("World.solver_iterations=", "zero", lambda c: setattr(c.w, "solver_iterations", 0), ValueError),
        err("World.solver_iterations=", "beyond int32", lambda c: setattr(c.w, "solver_iterations", c.huge),
            OverflowError),
        err("World.solver_iterations=", "float", lambda c: setattr(c.w, "solver_iterations", c.f), TypeError),
        err("World.solver_iterations=", "__index__ raises",
            lambda c: setattr(c.w, "solver_iterations", c.bad_index), RuntimeError),
        err("World.solver_iterations=", "delete", lambda c: delattr(c.w, "solver_iterations"), AttributeError),
        getter("World.sleeping_enabled", lambda c: c.w, "sleeping_enabled"),
        *flag_setter_cases("World.sleeping_enabled=", lambda c: c.w, "sleeping_enabled"),
        getter("World.contacts_began", lambda c: c.began_w, "contacts_began"),
        getter("World.contacts_ended", lambda c: c.ended_w, "contacts_ended"),
        getter("World.contacts_began", lambda c: c.empty_w, "contacts_began", "empty"),
    ]
    for name in ("sleep_linear_threshold", "sleep_angular_threshold", "sleep_time_threshold"):
        cases += [getter(f"World.{name}", lambda c: c.w, name),
                  *float_setter_cases(f"World.{name}=", lambda c: c.w, name, f"{name} must be >= 0")]

    def add_remove(c, body):
        c.w.add_body(body)
        c.w.remove_body(c.w.body_count - 1)

    cases += [
        ok(("World.add_body", "World.remove_body"), "standalone", lambda c: add_remove(c, c.body), **H),
        ok(("World.add_body", "World.remove_body"), "heightfield", lambda c: add_remove(c, c.bodies["heightfield"]),
           **H),
        ok("World.add_body", "handle of this world", lambda c: add_remove(c, c.b), **H),
        ok("World.add_body", "handle of another world", lambda c: add_remove(c, c.other_body), **H),
        ok(("World.add_body", "World.remove_body"), "removing a body with joints",
           lambda c: (c.w.add_spherical_joint(c.a, c.w.add_body(c.body)), c.w.remove_body(c.w.body_count - 1)),
           **H),
        err("World.add_body", "not a body", lambda c: c.w.add_body(c.box), TypeError),
        err("World.add_body", "stale", lambda c: c.w.add_body(c.stale_body), ValueError, STALE),
        ok("World.get_body", "ok", lambda c: c.w.get_body(1)),
        ok("World.get_body", "__index__", lambda c: c.w.get_body(True)),
        err("World.get_body", "past the end", lambda c: c.w.get_body(4), IndexError),
        err("World.get_body", "negative", lambda c: c.w.get_body(-1), IndexError),
        err("World.get_body", "beyond int32", lambda c: c.w.get_body(c.huge), OverflowError),
        err("World.get_body", "float", lambda c: c.w.get_body(c.f), TypeError),
        err("World.get_body", "__index__ raises", lambda c: c.w.get_body(c.bad_index), RuntimeError),
        err("World.remove_body", "past the end", lambda c: c.w.remove_body(99), IndexError, "out of range"),
        err("World.remove_body", "__index__ raises", lambda c: c.w.remove_body(c.bad_index), RuntimeError),
        err("World.remove_body", "str", lambda c: c.w.remove_body(c.text), TypeError),
        ok("World.get_joint", "distance", lambda c: c.w.get_joint(0)),
        ok("World.get_joint", "other kind", lambda c: c.w.get_joint(6)),
        err("World.get_joint", "past the end", lambda c: c.w.get_joint(9), IndexError),
        err("World.get_joint", "__index__ raises", lambda c: c.w.get_joint(c.bad_index), RuntimeError),
        err("World.get_joint", "beyond int32", lambda c: c.w.get_joint(-c.huge), OverflowError),
        err("World.remove_joint", "past the end", lambda c: c.w.remove_joint(9), IndexError, "out of range"),
        err("World.remove_joint", "__index__ raises", lambda c: c.w.remove_joint(c.bad_index), RuntimeError),
    ]
    for method, (add, full) in JOINT_ADDERS.items():
        entry = f"World.{method}"
        pair = (entry, "World.remove_joint")
        cases += [
            ok(pair, "defaults", cycle(lambda c, f=add: f(c, c.a, c.b, c.t3)), **H),
            err(entry, "not a body", lambda c, f=add: f(c, c.a, c.box, c.t3), TypeError, "must be RigidBody"),
            err(entry, "standalone body", lambda c, f=add: f(c, c.body, c.b, c.t3), ValueError, "world-backed"),
            err(entry, "body of another world", lambda c, f=add: f(c, c.a, c.other_body, c.t3), ValueError,
                "world-backed"),
            err(entry, "stale body", lambda c, f=add: f(c, c.a, c.stale_body, c.t3), ValueError, STALE),
            err(entry, "same body twice", lambda c, f=add: f(c, c.a, c.a, c.t3), ValueError, "invalid argument"),
            err(entry, "missing body", lambda c: getattr(c.w, method)(c.a), TypeError),
        ]
        if full is not None:
            cases += [ok(pair, "every argument", cycle(full), **H),
                      bad_vec(entry, lambda c, v, f=add: f(c, c.a, c.b, v)),
                      err(entry, "removed while converting",
                          lambda c, f=add: f(c, c.a, c.w.add_body(c.body), [c.remover, 0.0, 0.0]), ValueError, STALE,
                          heavy=True)]
    cases += [
        err("World.add_joint", "negative rest_length", lambda c: c.w.add_joint(c.a, c.b, -1.0), ValueError),
        err("World.add_joint", "rest_length raises", lambda c: c.w.add_joint(c.a, c.b, c.bad_float), RuntimeError),
        err("World.add_joint", "max below min", lambda c: c.w.add_joint(c.a, c.b, min_length=2, max_length=1),
            ValueError, "max_length"),
        err("World.add_joint", "max_length raises", lambda c: c.w.add_joint(c.a, c.b, max_length=c.bad_float),
            RuntimeError),
        err("World.add_joint", "negative damping", lambda c: c.w.add_joint(c.a, c.b, damping=-1.0), ValueError),
        err("World.add_revolute_joint", "negative effort",
            lambda c: c.w.add_revolute_joint(c.a, c.b, c.t3, max_motor_effort=-1.0), ValueError),
        err("World.add_revolute_joint", "__bool__ raises",
            lambda c: c.w.add_revolute_joint(c.a, c.b, c.t3, enable_motor=c.bad_bool), RuntimeError),
        err("World.add_prismatic_joint", "max below min",
            lambda c: c.w.add_prismatic_joint(c.a, c.b, c.t3, min_translation=1, max_translation=0), ValueError),
        err("World.add_prismatic_joint", "limit raises",
            lambda c: c.w.add_prismatic_joint(c.a, c.b, c.t3, None, None, c.bad_float), RuntimeError),
        err("World.add_motor_joint", "angular_offset raises",
            lambda c: c.w.add_motor_joint(c.a, c.b, None, c.quat_bad), RuntimeError),
        err("World.add_motor_joint", "negative stiffness",
            lambda c: c.w.add_motor_joint(c.a, c.b, angular_stiffness=-1.0), ValueError),
        err("World.add_wheel_joint", "axle raises", lambda c: c.w.add_wheel_joint(c.a, c.b, c.t3, c.vec_bad),
            RuntimeError),
        err("World.add_wheel_joint", "max below min",
            lambda c: c.w.add_wheel_joint(c.a, c.b, c.t3, c.t3, max_translation=-1.0), ValueError),
        err("World.add_wheel_joint", "negative damping",
            lambda c: c.w.add_wheel_joint(c.a, c.b, c.t3, c.t3, suspension_damping=-1.0), ValueError),
        ok("World.step", "contacts and a joint", lambda c: c.step_w.step(1 / 60), **H),
        ok("World.step", "main world", lambda c: c.w.step(c.f / 60), **H),
        ok("World.step", "NaN", lambda c: c.empty_w.step(math.nan), **H),
        ok("World.step", "stable solver", lambda c: c.stable_w.step(1 / 60), **H),
        err("World.step", "__float__ raises", lambda c: c.w.step(c.bad_float), RuntimeError),
        err("World.step", "str", lambda c: c.w.step(c.text), TypeError),
        ok("World.query_aabb", "hits", lambda c: c.w.query_aabb((-10, -10, -10), (10, 10, 10)), **H),
        ok("World.query_aabb", "empty world", lambda c: c.empty_w.query_aabb(c.down, c.t3), **H),
        bad_vec("World.query_aabb", lambda c, v: c.w.query_aabb(v, c.t3)),
        err("World.query_aabb", "max raises", lambda c: c.w.query_aabb(c.t3, c.vec_bad), RuntimeError),
        ok("World.raycast_all", "hits", lambda c: c.w.raycast_all((0, 10, 0), c.down), **H),
        ok("World.raycast_all", "bounded", lambda c: c.w.raycast_all((0, 10, 0), c.down, max_distance=c.f), **H),
        ok("World.raycast_all", "empty world", lambda c: c.empty_w.raycast_all(c.t3, c.down), **H),
        bad_vec("World.raycast_all", lambda c, v: c.w.raycast_all(c.t3, v)),
        err("World.raycast_all", "max_distance str", lambda c: c.w.raycast_all(c.t3, c.down, c.text), TypeError),
        ok("World.snapshot", "bodies", lambda c: c.w.snapshot(), **H),
        ok("World.snapshot", "empty world", lambda c: c.empty_w.snapshot(), **H),
        ok("World.restore", "ok", lambda c: c.w.restore(c.snap), **H),
        ok("World.snapshot", "stable solver", lambda c: c.stable_w.snapshot(), **H),
        ok("World.restore", "stable solver", lambda c: c.stable_w.restore(c.stable_snap), **H),
        ok("World.restore", "other world", lambda c: c.other_w.restore(c.snap), **H),
        ok("World.restore", "empty snapshot", lambda c: c.w.restore(c.empty_snap), **H),
        err("World.restore", "not a snapshot", lambda c: c.w.restore(c.t3), TypeError, "WorldSnapshot"),
        ok("World.debug_contacts", "contacts", lambda c: c.w.debug_contacts(), **H),
        ok("World.debug_contacts", "empty world", lambda c: c.empty_w.debug_contacts(), **H),
        ok("World.debug_joint_anchors", "joints", lambda c: c.w.debug_joint_anchors(), **H),
        ok("World.debug_joint_anchors", "empty world", lambda c: c.empty_w.debug_joint_anchors(), **H),
        err("WorldSnapshot()", "refused", lambda c: r.WorldSnapshot(), TypeError, "cannot be constructed"),
        ok("WorldSnapshot.__len__", "ok", lambda c: len(c.snap)),
        ok("WorldSnapshot.__len__", "truth", lambda c: bool(c.empty_snap)),
        err("WorldSnapshot.__getitem__", "not indexable", lambda c: c.snap[0], TypeError),
        ok("WorldSnapshot.__repr__", "ok", lambda c: repr(c.snap)),
    ]
    for name, columns in (("positions", 3), ("orientations", 4), ("linear_velocities", 3), ("angular_velocities", 3)):
        cases += bulk_state_cases(name, columns)
    return cases


def bulk_state_cases(name, columns):
    """World.get_<name>() / set_<name>() on the main world, whose rows have `columns` floats.
    The methods are taken from the class once: looking a name up afresh on every call would
    add allocations of its own to what the checks measure."""
    get, put = f"World.get_{name}", f"World.set_{name}"
    read, write = getattr(r.World, f"get_{name}"), getattr(r.World, f"set_{name}")
    k = columns
    return [
        ok(get, "new buffer", lambda c: read(c.w)),
        ok(get, "empty world", lambda c: read(c.empty_w)),
        ok(get, "out", lambda c: read(c.w, out=c.out_rows[k]), fresh_result=False),
        err(get, "read-only out", lambda c: read(c.w, out=c.read_only_rows[k]), TypeError, "got a read-only buffer"),
        err(get, "out of the wrong shape", lambda c: read(c.w, out=c.short_rows), ValueError, "got shape"),
        err(get, "out not a buffer", lambda c: read(c.w, c.t3), TypeError, "got tuple"),
        err(get, "unknown keyword", lambda c: read(c.w, into=c.out_rows[k]), TypeError),
        ok(put, "float32", lambda c: write(c.w, c.rows32[k])),
        ok(put, "float64", lambda c: write(c.w, c.rows64[k])),
        ok(put, "empty world", lambda c: write(c.empty_w, c.empty_rows[k])),
        err(put, "wrong shape", lambda c: write(c.w, c.short_rows), ValueError, "got shape"),
        err(put, "wrong format", lambda c: write(c.w, c.int_rows), TypeError, "got format 'i'"),
        err(put, "not a buffer", lambda c: write(c.w, c.t3), TypeError, "got tuple"),
    ]


# ---- CharacterMover ----------------------------------------------------------------------------------


def mover_cases():
    M = r.CharacterMover
    mover = lambda c: c.mover  # noqa: E731
    cases = [
        ok("CharacterMover()", "capsule", lambda c: M(c.t3, c.capsule)),
        ok("CharacterMover()", "heightfield", lambda c: M(c.t3, c.field)),
        bad_vec("CharacterMover()", lambda c, v: M(v, c.sphere)),
        err("CharacterMover()", "not a shape", lambda c: M(c.t3, c.f), TypeError, "expected a Cubol"),
        err("CharacterMover()", "missing shape", lambda c: M(c.t3), TypeError),
        getter("CharacterMover.position", mover, "position"),
        *vec_setter_cases("CharacterMover.position=", mover, "position"),
        getter("CharacterMover.velocity", mover, "velocity"),
        *vec_setter_cases("CharacterMover.velocity=", mover, "velocity"),
        getter("CharacterMover.is_grounded", mover, "is_grounded"),
        getter("CharacterMover.shape", mover, "shape"),
        getter("CharacterMover.skin_width", mover, "skin_width"),
        *float_setter_cases("CharacterMover.skin_width=", mover, "skin_width", "skin_width must be >= 0"),
        getter("CharacterMover.ground_normal_min_y", mover, "ground_normal_min_y"),
        *float_setter_cases("CharacterMover.ground_normal_min_y=", mover, "ground_normal_min_y"),
        getter("CharacterMover.max_slide_iterations", mover, "max_slide_iterations"),
        ok("CharacterMover.max_slide_iterations=", "ok", lambda c: setattr(c.mover, "max_slide_iterations", 3)),
        err("CharacterMover.max_slide_iterations=", "zero", lambda c: setattr(c.mover, "max_slide_iterations", 0),
            ValueError),
        err("CharacterMover.max_slide_iterations=", "beyond int32",
            lambda c: setattr(c.mover, "max_slide_iterations", -c.huge), OverflowError),
        err("CharacterMover.max_slide_iterations=", "__index__ raises",
            lambda c: setattr(c.mover, "max_slide_iterations", c.bad_index), RuntimeError),
        err("CharacterMover.max_slide_iterations=", "delete", lambda c: delattr(c.mover, "max_slide_iterations"),
            AttributeError),
        ok("CharacterMover.move", "into the ground", lambda c: c.mover.move(c.w, c.down), heavy=True),
        ok("CharacterMover.move", "keywords", lambda c: c.mover.move(world=c.empty_w, displacement=c.l3), heavy=True),
        bad_vec("CharacterMover.move", lambda c, v: c.mover.move(c.w, v)),
        err("CharacterMover.move", "not a world", lambda c: c.mover.move(c.obj, c.down), TypeError, "must be a World"),
        err("CharacterMover.move", "missing displacement", lambda c: c.mover.move(c.w), TypeError),
        ok("CharacterMover.__repr__", "ok", lambda c: repr(c.mover)),
    ]
    return cases


# ---- pickling ------------------------------------------------------------------------------------


def round_trip(obj):
    """What pickling an object and loading it runs of ours: its __reduce__, then the
    reconstructor it names. (The pickle module's own caches grow the traced memory of the
    sanitized run, where every object lives in malloc, whatever is pickled.)"""
    rebuild, args = obj.__reduce__()
    return rebuild(*args)


def damaged_state(obj, at, value):
    state = bytearray(obj.__reduce__()[1][0])
    state[at] = value
    return bytes(state)


def pickle_cases():
    restore = _rodoviz._restore
    cases = [
        ok(("Vec3.__reduce__", "Vec3()"), "round trip", lambda c: round_trip(c.v)),
        ok(("Quat.__reduce__", "Quat()"), "round trip", lambda c: round_trip(c.q)),
        *[ok((f"{name}.__reduce__", "_restore"), "round trip", lambda c, n=name: round_trip(c.shapes[n]))
          for name in SHAPE_NAMES],
        ok(("RigidBody.__reduce__", "_restore"), "standalone", lambda c: round_trip(c.bodies["compound"])),
        ok(("RigidBody.__reduce__", "_handle"), "world-backed", lambda c: round_trip(c.a)),
        ok(("RigidBody.__reduce__", "_handle"), "stale", lambda c: copy.copy(c.stale_body)),
        ok(("DistanceJoint.__reduce__", "_handle"), "copy", lambda c: copy.copy(c.dj)),
        ok(("Joint.__reduce__", "_handle"), "deepcopy", lambda c: copy.deepcopy(c.joints["wheel"]), heavy=True),
        ok(("World.__reduce__", "_restore"), "round trip", lambda c: round_trip(c.w), heavy=True),
        ok(("World.__reduce__", "_restore"), "stable solver", lambda c: copy.copy(c.stable_w), heavy=True),
        ok(("World.__reduce__", "_restore"), "empty", lambda c: copy.copy(c.empty_w), heavy=True),
        ok(("WorldSnapshot.__reduce__", "_restore"), "round trip", lambda c: round_trip(c.stable_snap), heavy=True),
        ok(("CharacterMover.__reduce__", "_restore"), "round trip", lambda c: round_trip(c.mover)),
        err("_restore", "not bytes", lambda c: restore(c.f), TypeError, "bytes-like"),
        err("_restore", "not ours", lambda c: restore(b"\x89PNG\r\n\x1a\n"), ValueError, "not rodoviz"),
        err("_restore", "truncated", lambda c: restore(c.w.__reduce__()[1][0][:-1]), ValueError, "truncated",
            heavy=True),
        err("_restore", "corrupted", lambda c: restore(damaged_state(c.w, 60, 0xEE)), ValueError, "checksum",
            heavy=True),
        err("_restore", "other version", lambda c: restore(damaged_state(c.mover, 8, 9)), ValueError, "version 9"),
        err("_handle", "not a world", lambda c: _rodoviz._handle(c.obj, 0, 1), TypeError),
        err("_handle", "bad kind", lambda c: _rodoviz._handle(c.w, 5, 1), ValueError, "kind"),
    ]
    return cases


def vectors(n):
    return memoryview(array.array("d", [0.5, 1.0, -0.25] * n)).cast("B").cast("d", (n, 3))


def batch_cases():
    return [
        ok("World.raycast_closest", "rays", lambda c: c.w.raycast_closest(vectors(8), vectors(8), 50.0), heavy=True),
        ok("World.raycast_closest", "keywords", lambda c: c.w.raycast_closest(origins=vectors(2), directions=vectors(2))),
        err("World.raycast_closest", "not a buffer", lambda c: c.w.raycast_closest(c.t3, vectors(1)), TypeError),
        err("World.raycast_closest", "counts differ", lambda c: c.w.raycast_closest(vectors(2), vectors(3)), ValueError),
        err("World.raycast_closest", "bad reach", lambda c: c.w.raycast_closest(vectors(1), vectors(1), c.bad_float),
            RuntimeError),
        ok("step_worlds", "two worlds", lambda c: r.step_worlds([c.step_w, c.stable_w], 1 / 60, 2), heavy=True),
        ok("step_worlds", "one thread", lambda c: r.step_worlds((c.step_w,), 1 / 60, threads=1), heavy=True),
        ok("step_worlds", "no worlds", lambda c: r.step_worlds([], 1 / 60)),
        err("step_worlds", "twice", lambda c: r.step_worlds([c.step_w, c.step_w], 1 / 60), ValueError, "more than once"),
        err("step_worlds", "not a world", lambda c: r.step_worlds([c.step_w, c.obj], 1 / 60), TypeError, "World"),
        err("step_worlds", "bad dt", lambda c: r.step_worlds([c.step_w], c.bad_float), RuntimeError, "__float__"),
        err("step_worlds", "bad threads", lambda c: r.step_worlds([c.step_w], 0.1, threads=c.bad_index), RuntimeError),
    ]
    return cases


CASES = vec_quat_cases() + shape_cases() + result_type_cases() + rigid_body_cases() + joint_cases() + world_cases() \
    + mover_cases() + pickle_cases() + batch_cases()
HEAVY = [case for case in CASES if case.heavy]


# ---- the checks ----------------------------------------------------------------------------------


@pytest.fixture
def ctx():
    return Ctx()


@pytest.fixture(autouse=True)
def frozen_collector():
    """Moves the objects that exist before a check (pytest's own, mostly) out of the
    collector's sight, so the collections inside the checks stay cheap."""
    gc.freeze()
    yield
    gc.unfreeze()


def runner(case, ctx):
    """Checks the case once (it must take the path it names) and returns a function that
    repeats it n times."""
    call, raises = case.call, case.raises
    if raises is None:
        call(ctx)

        def run(n):
            for _ in range(n):
                call(ctx)
    else:
        with pytest.raises(raises, match=case.match):
            call(ctx)

        def run(n):
            for _ in range(n):
                try:
                    call(ctx)
                except raises:
                    pass
    return run


def traced_growth(run, rounds):
    tracemalloc.start()
    try:
        run(WARMUP)
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        run(rounds)
        gc.collect()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.id)
def test_traced_memory_flat(case, ctx):
    run = runner(case, ctx)
    run(WARMUP)
    growth = traced_growth(run, ROUNDS)
    # A 16-byte leak per call would be 16 * ROUNDS.
    assert growth < max(4 * ROUNDS, 1024), f"traced memory grew by {growth} bytes over {ROUNDS} calls"


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.id)
def test_native_heap_flat(case, ctx, need_tool):
    need_tool("allocator statistics (mallinfo2)", NATIVE_HEAP is not None)
    run = runner(case, ctx)
    run(2 * WARMUP)
    gc.collect()
    heap, blocks = NATIVE_HEAP(), sys.getallocatedblocks()
    run(ROUNDS)
    gc.collect()
    heap, blocks = NATIVE_HEAP() - heap, sys.getallocatedblocks() - blocks
    # A leaked 16-byte allocation costs at least 24 bytes of heap; a leaked object, a block.
    assert heap < max(4 * ROUNDS, 1024), f"native heap grew by {heap} bytes over {ROUNDS} calls"
    assert blocks < ROUNDS // 4, f"{blocks} more pymalloc blocks after {ROUNDS} calls"


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's quarantine keeps freed memory resident")
@pytest.mark.parametrize("case", HEAVY, ids=lambda case: case.id)
def test_resident_memory_flat(case, ctx):
    run = runner(case, ctx)
    run(RSS_ROUNDS // 4)
    gc.collect()
    before = rss_bytes()
    run(RSS_ROUNDS)
    gc.collect()
    growth = rss_bytes() - before
    # A 16-byte leak per call would be at least 24 * RSS_ROUNDS resident bytes.
    assert growth < 8 * RSS_ROUNDS, f"RSS grew by {growth} bytes over {RSS_ROUNDS} calls"


def built_by_call(obj):
    return isinstance(obj, (float, str, tuple, list)) or type(obj).__module__ == "rodoviz"


def shared_items(container, depth=3):
    """Items of a freshly built tuple or list result (and of the tuples and lists inside
    it) that something besides their container holds on to."""
    found = []
    for i in range(len(container)):
        extra = sys.getrefcount(container[i]) - 2  # the container's reference and the argument's
        item = container[i]
        if built_by_call(item) and extra:
            found.append((item, extra))
        if depth > 1 and isinstance(item, (tuple, list)):
            found += shared_items(item, depth - 1)
    return found


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.id)
def test_refcounts_unchanged(case, ctx):
    run = runner(case, ctx)
    if case.raises is None and case.fresh_result:
        result = case.call(ctx)
        if built_by_call(result):
            assert sys.getrefcount(result) == 2  # the variable's reference and the argument's
            if isinstance(result, (tuple, list)):
                assert shared_items(result) == []
        del result
    run(WARMUP)
    watched = ctx.watched() + [None, True, False, NotImplemented, case.raises]
    before = [sys.getrefcount(obj) for obj in watched]
    run(ROUNDS)
    after = [sys.getrefcount(obj) for obj in watched]
    changed = [(obj, a - b) for obj, b, a in zip(watched, before, after) if a != b]
    assert changed == []


# ---- coverage of the table ------------------------------------------------------------------------

# Rich comparisons share one slot function: one ordering case stands for all four.
SAME_SLOT = {"__le__": "__lt__", "__gt__": "__lt__", "__ge__": "__lt__"}


def public_entry_points(sample):
    """Every callable entry point of the extension, named as the case table names them;
    sample maps a type to an instance (used to tell writable attributes)."""
    entries = set()
    for name, obj in vars(_rodoviz).items():
        if isinstance(obj, type) and issubclass(obj, BaseException):
            continue  # raised through the engine status, built by CPython's own exception type
        if isinstance(obj, type):
            entries.add(f"{name}()")
            for attr, descr in vars(obj).items():
                if isinstance(descr, (types.MethodDescriptorType, types.ClassMethodDescriptorType)):
                    entries.add(f"{name}.{attr}")
                elif isinstance(descr, types.WrapperDescriptorType):
                    entries.add(f"{name}.{SAME_SLOT.get(attr, attr)}")
                elif isinstance(descr, (types.GetSetDescriptorType, types.MemberDescriptorType)):
                    entries.add(f"{name}.{attr}")
                    if isinstance(descr, types.GetSetDescriptorType) and writable(sample[obj], attr):
                        entries.add(f"{name}.{attr}=")
        elif callable(obj):
            entries.add(name)
    return entries


def writable(instance, attr):
    try:
        value = getattr(instance, attr)
    except AttributeError:  # a joint attribute of another kind
        value = None
    try:
        setattr(instance, attr, value)
    except AttributeError as e:
        return "not writable" not in str(e)
    except (TypeError, ValueError):
        pass
    return True


def test_table_covers_every_public_entry_point(ctx):
    sample = {type(o): o for o in [ctx.v, ctx.q, ctx.b, ctx.dj, ctx.mover, ctx.snap, ctx.w, ctx.contact, ctx.hit,
                                   *ctx.shapes.values()]}
    sample[r.Joint] = ctx.joints["motor"]
    covered = {entry for case in CASES for entry in case.entries}
    missing = public_entry_points(sample) - covered
    assert not missing, f"entry points without a leak case: {sorted(missing)}"
    assert len({case.id for case in CASES}) == len(CASES), "case ids must be unique"
