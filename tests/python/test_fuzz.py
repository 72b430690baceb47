"""Stateful fuzz test: random sequences of calls, many of them with hostile arguments.

Every call must either return or raise one of the exceptions the API documents; a crash,
a SystemError (a C function that returned NULL without an exception, or a value with one
set), any other exception type, or one of the machine's own assertions failing inside a
conversion fails the run with the sequence of rules that led to it. After every step the
machine checks body/joint counts against its own bookkeeping and that live handles resolve
while stale handles keep raising ValueError.

RODOVIZ_FUZZ_EXAMPLES overrides the example budget; RODOVIZ_FUZZ_TRACE=1 prints every
step to stderr (useful to pin down a crash, which Hypothesis cannot shrink).
"""

import array
import math
import os
import pickle
import struct
import sys

from hypothesis import HealthCheck, settings
from hypothesis import strategies as st
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule, run_state_machine_as_test

import rodoviz as r

EXAMPLES = int(os.environ.get("RODOVIZ_FUZZ_EXAMPLES", "500"))
STEPS = int(os.environ.get("RODOVIZ_FUZZ_STEPS", "50"))
TRACE = os.environ.get("RODOVIZ_FUZZ_TRACE") == "1"

STATS = {"examples": 0, "steps": 0, "calls": 0, "raised": 0}

MAX_WORLDS = 3
MAX_POOL = 12
MAX_BODIES = 320


class FuzzFailure(AssertionError):
    """A call broke the API's contract; the message names the error and the rules run so far."""


# ---- hostile objects ---------------------------------------------------------------------


class Refused(Exception):
    """Raised by the hostile objects' own conversions; the API must pass it through as is."""


# What a call may raise: argument errors, engine errors, Python's own conversion errors for
# numbers too large and allocation failures, and the hostile objects' own refusals.
DOCUMENTED = (TypeError, ValueError, IndexError, AttributeError, OverflowError, MemoryError, r.CubolError, Refused)


class RaisesOnFloat:
    def __float__(self):
        raise Refused("__float__ refused")


class RaisesOnIndex:
    def __index__(self):
        raise Refused("__index__ refused")


class IndexOnly:
    def __init__(self, n):
        self.n = n

    def __index__(self):
        return self.n


class Mutator:
    """A number whose conversion changes a world: removes a body or adds ~100."""

    def __init__(self, machine, wm, mode, arg):
        self.machine, self.wm, self.mode, self.arg, self.fired = machine, wm, mode, arg, False

    def _fire(self):
        if not self.fired and self.wm is not None and self.wm in self.machine.worlds:
            self.fired = True
            self.machine.trace("  mutator", self.mode, self.arg)
            if self.mode == "remove" and self.wm.bodies:
                self.machine.remove_body_tracked(self.wm, self.arg % len(self.wm.bodies))
            elif self.mode == "grow":
                self.machine.grow(self.wm, 100)
            elif self.mode == "remove_joint" and self.wm.joints:
                self.machine.remove_joint_tracked(self.wm, self.arg % len(self.wm.joints))

    def __float__(self):
        self._fire()
        return 0.25

    def __index__(self):
        self._fire()
        return self.arg % 3


def raising_iter(items):
    yield from items
    raise Refused("iterable failed midway")


# ---- descriptor strategies ---------------------------------------------------------------
# Arguments are drawn as small tagged tuples (readable in Hypothesis' output) and turned
# into real objects by Machine.mk right before the call.

def weighted(*pairs):
    """One of several strategies, picked with the given integer weights (st.one_of would
    collapse repeated branches)."""
    picks = [i for i, (w, _) in enumerate(pairs) for _ in range(w)]
    return st.sampled_from(picks).flatmap(lambda i: pairs[i][1])


def mostly(good, bad):
    return weighted((3, good), (1, bad))


def weighted_pair(good, bad):
    return weighted((1, good), (1, bad))


GOOD_FLOAT = st.one_of(
    st.floats(-20, 20, allow_nan=False, width=32),
    st.sampled_from([0.0, 0.5, 1.0, 2.0, 1 / 60]),
).map(lambda x: ("f", x))
GOOD_POS = st.one_of(st.floats(0, 10, width=32), st.sampled_from([0.0, 0.5, 1.0])).map(lambda x: ("f", x))
HOSTILE_FLOAT = st.one_of(
    st.sampled_from([math.nan, math.inf, -math.inf, 1e38, -1e38, 3.5e38, -3.5e38, 1e308, 5e-324, -0.0, -1.0]),
    st.floats(),
).map(lambda x: ("f", x))
HOSTILE_INT = st.one_of(
    st.sampled_from([0, -1, 1, 2**31 - 1, 2**31, -(2**31) - 1, 2**63, 2**64, -(2**64), 10**400]),
    st.integers(-(2**70), 2**70),
).map(lambda n: ("i", n))
WRONG = st.sampled_from([("str",), ("none",), ("obj",), ("list",), ("rf",), ("ri",), ("bool",)])
MUTATOR = st.tuples(st.just("mut"), st.sampled_from(["remove", "grow", "remove_joint"]), st.integers(0, 50))
HOSTILE_NUM = weighted((2, HOSTILE_FLOAT), (1, HOSTILE_INT), (1, WRONG), (2, MUTATOR),
                       (1, st.integers(-3, 40).map(lambda n: ("idx", n))))
NUM = weighted((1, GOOD_FLOAT), (1, HOSTILE_NUM))  # half hostile: used where hostility is the point
SMALL_INT = weighted((1, st.integers(0, 12).map(lambda n: ("i", n))), (1, HOSTILE_NUM))
SHAPE_REF = st.integers(0, 30).map(lambda i: ("shape", i))
OPT = lambda s: st.one_of(st.just(("none",)), s)  # noqa: E731


def exact(elem, n, containers=("tuple", "list", "gen")):
    return st.tuples(st.just("seq"), st.sampled_from(containers), st.lists(elem, min_size=n, max_size=n))


def sized(elem, lo, hi):
    return st.tuples(st.just("seq"), st.sampled_from(["tuple", "list", "gen"]), st.lists(elem, min_size=lo, max_size=hi))


def hostile_seq(elem, n, over=None):
    """Sequences of (possibly hostile) `elem` of a wrong length, raising midway, too long,
    or not a sequence at all."""
    options = [
        exact(elem, n),
        st.tuples(st.just("seq"), st.sampled_from(["tuple", "list", "gen"]), st.lists(elem, max_size=n + 2)),
        st.tuples(st.just("midraise"), st.lists(elem, max_size=n)),
        HOSTILE_NUM,
        st.sampled_from([("str",), ("none",), ("obj",)]),
    ]
    if over is not None:
        options.append(st.tuples(st.just("many"), st.sampled_from(["list", "gen"]), st.just(over), elem))
    return weighted(*[(1, o) for o in options])


GOOD_VEC = exact(GOOD_FLOAT, 3, ("tuple", "list", "gen", "Vec3"))
GOOD_QUAT = exact(GOOD_FLOAT, 4, ("tuple", "list", "Quat"))
GOOD_VERTS = sized(GOOD_VEC, 1, 6)
GOOD_TRIS = sized(exact(GOOD_VEC, 3), 1, 3)
GOOD_HEIGHTS = st.integers(1, 4).flatmap(lambda c: sized(exact(GOOD_FLOAT, c), 1, 4))
GOOD_CHILD = st.one_of(
    st.tuples(st.just("seq"), st.just("tuple"), st.tuples(GOOD_VEC, SHAPE_REF).map(list)),
    st.tuples(st.just("seq"), st.just("tuple"), st.tuples(GOOD_VEC, OPT(GOOD_QUAT), SHAPE_REF).map(list)),
)
GOOD_CHILDREN = sized(GOOD_CHILD, 1, 3)

ANY_VEC = weighted_pair(GOOD_VEC, hostile_seq(NUM, 3))
ANY_QUAT = weighted_pair(GOOD_QUAT, hostile_seq(NUM, 4))
ANY_VERTS = weighted_pair(GOOD_VERTS, hostile_seq(ANY_VEC, 4, over=r.HULL_MAX_VERTICES + 1))
ANY_TRIS = weighted_pair(GOOD_TRIS, hostile_seq(hostile_seq(ANY_VEC, 3), 2, over=r.MESH_MAX_TRIANGLES + 1))
ANY_HEIGHTS = weighted_pair(GOOD_HEIGHTS, hostile_seq(hostile_seq(NUM, 3, over=r.HEIGHTFIELD_MAX_COLS + 1), 2,
                                                  over=r.HEIGHTFIELD_MAX_ROWS + 1))
ANY_CHILD = st.one_of(
    st.tuples(st.just("seq"), st.just("tuple"), st.tuples(ANY_VEC, st.one_of(SHAPE_REF, WRONG)).map(list)),
    st.tuples(st.just("seq"), st.just("tuple"), st.tuples(ANY_VEC, OPT(ANY_QUAT), SHAPE_REF).map(list)),
    hostile_seq(GOOD_VEC, 2),
)
ANY_CHILDREN = weighted_pair(GOOD_CHILDREN, hostile_seq(ANY_CHILD, 2, over=r.COMPOUND_MAX_CHILDREN + 1))

VEC = mostly(GOOD_VEC, ANY_VEC)
QUAT = mostly(GOOD_QUAT, ANY_QUAT)

# (good, any) argument strategies per constructor; `P` is a non-negative size or mass.
V, Q, P = (GOOD_VEC, ANY_VEC), (OPT(GOOD_QUAT), OPT(ANY_QUAT)), (GOOD_POS, NUM)
SHAPE_CTORS = {
    "Cubol": (V, V, Q),
    "Sphere": (V, P),
    "Capsule": (V, P, P, Q),
    "ConvexHull": (V, (GOOD_VERTS, ANY_VERTS), Q),
    "Compound": (V, (GOOD_CHILDREN, ANY_CHILDREN), Q),
    "TriangleMesh": (V, (GOOD_TRIS, ANY_TRIS), Q),
    "HeightField": (V, (GOOD_HEIGHTS, ANY_HEIGHTS), P, Q),
}
BODY_CTORS = {
    "box": (V, V, P),
    "sphere": (V, P, P),
    "capsule": (V, P, P, P),
    "hull": (V, (GOOD_VERTS, ANY_VERTS), P),
    "compound": (V, (GOOD_CHILDREN, ANY_CHILDREN), P),
    "mesh": (V, (GOOD_TRIS, ANY_TRIS)),
    "heightfield": (V, (GOOD_HEIGHTS, ANY_HEIGHTS), P),
}


def ctor_call(table):
    """(kind, argument descriptors, number of arguments passed): all good, one hostile
    argument, every argument possibly hostile, or too few arguments."""

    def for_kind(k):
        specs = table[k]
        n = len(specs)
        good = st.tuples(*[g for g, _ in specs])
        one_bad = st.integers(0, n - 1).flatmap(
            lambda i: st.tuples(*[(a if j == i else g) for j, (g, a) in enumerate(specs)]))
        args = weighted((2, good), (2, one_bad), (1, st.tuples(*[a for _, a in specs])))
        count = mostly(st.just(n), st.integers(0, n))
        return st.tuples(st.just(k), args, count)

    return st.sampled_from(sorted(table)).flatmap(for_kind)


# Which attribute takes which kind of value.
VEC_ATTRS = {"position", "linear_velocity", "angular_velocity", "center", "half_extents", "gravity", "anchor_a",
             "anchor_b", "axis", "suspension_axis", "axle_axis", "linear_offset", "velocity"}
QUAT_ATTRS = {"orientation", "angular_offset"}
NON_NEGATIVE = {"mass", "restitution", "friction", "sleep_linear_threshold", "sleep_angular_threshold",
                "sleep_time_threshold", "rest_length", "min_length", "max_length", "stiffness", "damping",
                "max_motor_effort", "suspension_stiffness", "suspension_damping", "linear_stiffness",
                "linear_damping", "angular_stiffness", "angular_damping", "radius", "half_height", "cell_size",
                "skin_width"}
BODY_ATTRS = ["position", "orientation", "linear_velocity", "angular_velocity", "mass", "restitution", "friction",
              "inv_mass", "shape", "is_static", "is_sleeping"]
WORLD_ATTRS = ["gravity", "solver_iterations", "solver", "sleeping_enabled", "sleep_linear_threshold",
               "sleep_angular_threshold", "sleep_time_threshold", "body_count", "joint_count"]
JOINT_ATTRS = ["rest_length", "anchor_a", "anchor_b", "has_limits", "min_length", "max_length", "stiffness", "damping",
               "axis", "suspension_axis", "axle_axis", "min_translation", "max_translation", "enable_motor",
               "motor_speed", "max_motor_effort", "suspension_stiffness", "suspension_damping", "linear_offset",
               "angular_offset", "linear_stiffness", "linear_damping", "angular_stiffness", "angular_damping", "kind"]
SHAPE_ATTRS = ["center", "half_extents", "orientation", "radius", "half_height", "cell_size", "kind", "vertices",
               "vertex_count", "child_count", "triangle_count", "rows", "cols", "children", "triangles", "heights"]
MOVER_ATTRS = ["position", "velocity", "skin_width", "max_slide_iterations", "ground_normal_min_y", "is_grounded"]


# Counts of passes: valid but huge ones (2**31 - 1) would only make move() and step() slow.
ITERATIONS = st.one_of(st.integers(1, 8).map(lambda n: ("i", n)), st.integers(-3, 0).map(lambda n: ("i", n)),
                       st.sampled_from([("i", 2**31), ("i", 2**64), ("f", 2.5), ("str",), ("rf",), ("ri",)]))
SOLVER = st.one_of(st.sampled_from([("s", "simple"), ("s", "stable")]),
                   st.sampled_from([("s", "fast"), ("s", ""), ("str",), ("none",), ("i", 1)]))


def value_for(attr):
    if attr == "solver":
        return SOLVER
    if attr in VEC_ATTRS:
        return VEC
    if attr in QUAT_ATTRS:
        return QUAT
    if attr in ("max_slide_iterations", "solver_iterations"):
        return ITERATIONS
    if attr in NON_NEGATIVE:
        return mostly(GOOD_POS, NUM)
    return weighted((2, GOOD_FLOAT), (1, NUM), (1, SMALL_INT))


def attr_value(names):
    return st.sampled_from(names).flatmap(lambda a: st.tuples(st.just(a), st.one_of(value_for(a), st.just(("del",)))))


JOINT_KINDS = {
    "add_joint": ("rest_length", "anchor_a", "anchor_b", "min_length", "max_length", "stiffness", "damping"),
    "add_spherical_joint": ("anchor_a", "anchor_b"),
    "add_revolute_joint": ("axis", "anchor_a", "anchor_b", "enable_motor", "motor_speed", "max_motor_effort"),
    "add_prismatic_joint": ("axis", "anchor_a", "anchor_b", "min_translation", "max_translation", "enable_motor",
                            "motor_speed", "max_motor_effort"),
    "add_weld_joint": ("anchor_a", "anchor_b"),
    "add_motor_joint": ("linear_offset", "angular_offset", "linear_stiffness", "linear_damping", "angular_stiffness",
                        "angular_damping"),
    "add_wheel_joint": ("suspension_axis", "axle_axis", "anchor_a", "anchor_b", "min_translation", "max_translation",
                        "suspension_stiffness", "suspension_damping"),
    "add_filter_joint": (),
    "add_parallel_joint": (),
}
REQUIRED = {"axis", "suspension_axis", "axle_axis"}


def joint_kwargs(kind):
    names = JOINT_KINDS[kind]
    if not names:
        return st.just({})
    required = {n: value_for(n) for n in names if n in REQUIRED}
    optional = {n: st.one_of(value_for(n), st.just(("none",))) for n in names if n not in REQUIRED}
    return st.fixed_dictionaries(required, optional=optional)


# A body argument: usually a live body of the world in use, sometimes anything else.
BODY_REF = weighted(
    (6, st.tuples(st.just("live"), st.integers(0, 400))),
    (2, st.tuples(st.sampled_from(["alias", "stale", "standalone", "other"]), st.integers(0, 400))),
    (1, WRONG),
)
DT = mostly(st.sampled_from([1 / 60, 1 / 60, 0.01, 0.0, 0.1]).map(lambda x: ("f", x)), NUM)


def f32(x):
    try:
        return struct.unpack("f", struct.pack("f", x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def same_float(a, b):
    return (math.isnan(a) and math.isnan(b)) or a == b


# ---- bulk state buffers ------------------------------------------------------------------

BULK_FIELDS = {"positions": ("position", 3), "orientations": ("orientation", 4),
               "linear_velocities": ("linear_velocity", 3), "angular_velocities": ("angular_velocity", 3)}
# What World.get_<field>(out=) / set_<field>() is handed: rows of the right shape (float32 or
# float64, or the world's own array), or something refused.
BULK_KINDS = ("rows32", "rows64", "own", "more", "fewer", "flat", "ints", "read_only", "list", "none")
BULK_VALUES = st.lists(
    st.one_of(st.floats(), st.sampled_from([math.nan, math.inf, -math.inf, 1e39, -0.0, 3.4028235e38, 1e-46])),
    min_size=1, max_size=6)


def bulk_buffer(world, field, kind, n, values):
    """The object to pass for n bodies (memoryview.cast cannot make a shape with a 0 in it,
    so for no bodies the world's own empty array stands in for the shaped kinds)."""
    columns = BULK_FIELDS[field][1]
    flat = [values[i % len(values)] for i in range(n * columns)]
    if kind == "own" or (kind in ("rows32", "rows64", "read_only", "ints") and n == 0):
        return getattr(world, f"get_{field}")()
    if kind == "rows32":
        return memoryview(array.array("f", map(f32, flat))).cast("B").cast("f", (n, columns))
    if kind == "rows64":
        return memoryview(array.array("d", flat)).cast("B").cast("d", (n, columns))
    if kind == "more":
        return memoryview(array.array("f", [0.0] * ((n + 1) * columns))).cast("B").cast("f", (n + 1, columns))
    if kind == "fewer" and n >= 2:
        return memoryview(array.array("d", [0.0] * ((n - 1) * columns))).cast("B").cast("d", (n - 1, columns))
    if kind in ("fewer", "flat"):
        return array.array("f", [0.0] * (n * columns))
    if kind == "ints":
        return memoryview(array.array("i", [0] * (n * columns))).cast("B").cast("i", (n, columns))
    if kind == "read_only":
        return memoryview(bytes(4 * n * columns)).cast("f", (n, columns))
    if kind == "list":
        return [[0.0] * columns] * n
    return None


def components(v):
    return (v.x, v.y, v.z, v.w) if isinstance(v, r.Quat) else (v.x, v.y, v.z)


def bulk_accepts(buf, n, columns, as_out):
    """Whether set_<field>(buf) (as_out False) or get_<field>(out=buf) must take buf."""
    try:
        view = memoryview(buf)
    except TypeError:
        return False
    if view.shape != (n, columns) or not view.c_contiguous:
        return False
    return view.format == "f" and not view.readonly if as_out else view.format in ("f", "d")


# ---- the machine -------------------------------------------------------------------------


class WorldModel:
    def __init__(self, world):
        self.w = world
        self.bodies = []  # canonical handles, in storage order
        self.aliases = []  # (handle from get_body, canonical handle)
        self.joints = []  # [joint handle, canonical a, canonical b]


class Machine(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        STATS["examples"] += 1
        self.worlds = []
        self.standalone = []
        self.shapes = [r.Sphere((0, 0, 0), 0.5), r.Cubol((0, 0, 0), (1, 1, 1))]
        self.stale_bodies = []
        self.stale_joints = []
        self.snapshots = []  # (snapshot, world model, {canonical: position}, len)
        self.mover = None
        self.ctx = None
        self.grow_counter = 0
        self.rules = []  # every traced rule of this example, for the failure report

    # -- helpers --

    def trace(self, *parts):
        self.rules.append(" ".join([parts[0], *map(repr, parts[1:])]))
        if TRACE:
            print(*parts, file=sys.stderr, flush=True)

    def call(self, fn):
        """Runs fn; returns (True, result) or (False, exception) for a documented error.

        Anything else is a fault, raised as FuzzFailure: a SystemError, an undocumented
        exception type, or an AssertionError of the machine's own, raised by a mutator's
        bookkeeping from inside a conversion (which the API passes through)."""
        STATS["calls"] += 1
        try:
            return True, fn()
        except FuzzFailure:
            raise
        except DOCUMENTED as e:
            STATS["raised"] += 1
            return False, e
        except Exception as e:
            steps = "\n".join(f"  {i}. {line}" for i, line in enumerate(self.rules, 1))
            raise FuzzFailure(f"{type(e).__name__}: {e}\nrules of this example:\n{steps}") from e

    def world(self, i):
        wm = self.worlds[i % len(self.worlds)] if self.worlds else None
        self.ctx = wm
        return wm

    def mk(self, d):
        tag = d[0]
        if tag in ("f", "i", "s"):
            return d[1]
        if tag == "idx":
            return IndexOnly(d[1])
        if tag == "str":
            return "1.5"
        if tag == "none":
            return None
        if tag == "obj":
            return object()
        if tag == "list":
            return [1.0]
        if tag == "bool":
            return True
        if tag == "rf":
            return RaisesOnFloat()
        if tag == "ri":
            return RaisesOnIndex()
        if tag == "mut":
            return Mutator(self, self.ctx, d[1], d[2])
        if tag == "shape":
            return self.shapes[d[1] % len(self.shapes)]
        if tag == "midraise":
            return raising_iter([self.mk(x) for x in d[1]])
        if tag == "many":
            _, container, n, elem = d
            items = [self.mk(elem) for _ in range(n)]
            return items if container == "list" else iter(items)
        if tag == "seq":
            _, container, elems = d
            items = [self.mk(x) for x in elems]
            if container == "Vec3" and len(items) == 3:
                return r.Vec3(*items)
            if container == "Quat" and len(items) == 4:
                return r.Quat(*items)
            if container == "list":
                return items
            if container == "gen":
                return (x for x in items)
            return tuple(items)
        if tag in ("live", "alias", "stale", "standalone", "other"):
            return self.body_ref(d)
        raise AssertionError(f"unknown descriptor {d!r}")

    def body_ref(self, d):
        tag, i = d
        wm = self.ctx
        if tag == "live" and wm is not None and wm.bodies:
            return wm.bodies[i % len(wm.bodies)]
        if tag == "alias" and wm is not None and wm.aliases:
            return wm.aliases[i % len(wm.aliases)][0]
        if tag == "stale" and self.stale_bodies:
            return self.stale_bodies[i % len(self.stale_bodies)]
        if tag == "other":
            pool = [b for w in self.worlds if w is not wm for b in w.bodies]
            if pool:
                return pool[i % len(pool)]
        if self.standalone:
            return self.standalone[i % len(self.standalone)]
        return r.RigidBody((0, 0, 0), (0.5, 0.5, 0.5), 1.0)

    def args(self, descs, n_given):
        return [self.mk(d) for d in descs[:n_given]]

    def canonical(self, wm, handle):
        for b in wm.bodies:
            if b is handle:
                return b
        for a, c in wm.aliases:
            if a is handle:
                return c
        return None

    def is_stale(self, handle):
        return any(handle is s for s in self.stale_bodies)

    def add_pool(self, pool, obj):
        if len(pool) >= MAX_POOL:
            pool.pop(0)
        pool.append(obj)

    # -- tracked world mutations (also used by Mutator, from inside a call) --

    def body_removed(self, wm, index):
        assert 0 <= index < len(wm.bodies), f"remove_body({index}) succeeded with {len(wm.bodies)} bodies"
        victim = wm.bodies[index]
        wm.bodies[index] = wm.bodies[-1]
        wm.bodies.pop()
        self.stale_bodies.append(victim)
        self.stale_bodies.extend(a for a, c in wm.aliases if c is victim)
        wm.aliases = [(a, c) for a, c in wm.aliases if c is not victim]
        self.stale_joints.extend(j[0] for j in wm.joints if j[1] is victim or j[2] is victim)
        wm.joints = [j for j in wm.joints if j[1] is not victim and j[2] is not victim]
        del self.stale_bodies[:-60]
        del self.stale_joints[:-60]

    def remove_body_tracked(self, wm, index):
        ok, _ = self.call(lambda: wm.w.remove_body(index))
        if ok:
            self.body_removed(wm, index)

    def joint_removed(self, wm):
        """One joint was removed by index; find it by probing (joint order is not modelled)."""
        gone = [j for j in wm.joints if not self.resolves(j[0], "anchor_a")]
        assert len(gone) == 1, f"remove_joint made {len(gone)} joints stale"
        wm.joints.remove(gone[0])
        self.stale_joints.append(gone[0][0])

    def remove_joint_tracked(self, wm, index):
        ok, _ = self.call(lambda: wm.w.remove_joint(index))
        if ok:
            self.joint_removed(wm)

    def grow(self, wm, n):
        if len(wm.bodies) + n > MAX_BODIES:
            return
        for _ in range(n):
            self.grow_counter += 1
            k = self.grow_counter
            ok, h = self.call(lambda: wm.w.add_body(r.RigidBody.sphere((500 + 3 * (k % 50), 500, 3 * (k // 50)), 0.5)))
            if ok:
                wm.bodies.append(h)

    @staticmethod
    def resolves(handle, attr):
        try:
            getattr(handle, attr)
            return True
        except ValueError:
            return False

    # -- rules: constructors --

    @initialize()
    def first_world(self):
        """A world with a ground, three boxes and a hinge, so that world rules have work."""
        wm = WorldModel(r.World())
        self.worlds.append(wm)
        for body in (r.RigidBody((0, -0.5, 0), (20, 0.5, 20)), r.RigidBody((0, 1, 0), (0.5, 0.5, 0.5), 1.0),
                     r.RigidBody.sphere((1.5, 1, 0), 0.5, 1.0), r.RigidBody.capsule((-1.5, 1, 0), 0.3, 0.5, 1.0)):
            wm.bodies.append(wm.w.add_body(body))
        wm.joints.append([wm.w.add_revolute_joint(wm.bodies[1], wm.bodies[2], (0, 0, 1)), wm.bodies[1], wm.bodies[2]])
        wm.joints.append([wm.w.add_joint(wm.bodies[2], wm.bodies[3]), wm.bodies[2], wm.bodies[3]])

    @precondition(lambda self: len(self.worlds) < MAX_WORLDS)
    @rule(gravity=VEC, cap=mostly(st.integers(0, 9).map(lambda n: ("i", n)), SMALL_INT),
          iters=ITERATIONS, n_given=mostly(st.just(3), st.integers(0, 3)),
          solver=st.one_of(st.just(None), SOLVER))
    def new_world(self, gravity, cap, iters, n_given, solver):
        self.trace("new_world", gravity, cap, iters, n_given, solver)
        kwargs = {} if solver is None else {"solver": self.mk(solver)}
        ok, w = self.call(lambda: r.World(*[self.mk(d) for d in (gravity, cap, iters)][:n_given], **kwargs))
        if ok:
            self.worlds.append(WorldModel(w))

    @rule(call=ctor_call(BODY_CTORS))
    def new_standalone_body(self, call):
        self.trace("new_standalone_body", call)
        kind, descs, n_given = call
        self.ctx = self.worlds[0] if self.worlds else None
        ctor = r.RigidBody if kind == "box" else getattr(r.RigidBody, kind)
        ok, body = self.call(lambda: ctor(*self.args(descs, n_given)))
        if ok:
            self.add_pool(self.standalone, body)

    @rule(call=ctor_call(SHAPE_CTORS))
    def new_shape(self, call):
        self.trace("new_shape", call)
        kind, descs, n_given = call
        self.ctx = self.worlds[-1] if self.worlds else None
        ok, shape = self.call(lambda: getattr(r, kind)(*self.args(descs, n_given)))
        if ok:
            self.add_pool(self.shapes, shape)

    @rule(kind=st.sampled_from(["Vec3", "Quat", "axis_angle"]), a=st.lists(NUM, max_size=5), b=VEC,
          op=st.sampled_from(["add", "sub", "mul", "rmul", "neg", "eq", "hash", "dot", "cross", "normalized",
                              "rotate", "to_mat3", "conjugate", "length"]))
    def vec_quat(self, kind, a, b, op):
        self.trace("vec_quat", kind, a, b, op)

        def run():
            items = [self.mk(x) for x in a]
            if kind == "Vec3":
                v = r.Vec3(*items[:3])
            elif kind == "Quat":
                v = r.Quat(*items[:4])
            else:
                v = r.Quat.from_axis_angle(self.mk(b), items[0] if items else 0.5)
            other = self.mk(b)
            ops = {
                "add": lambda: v + other, "sub": lambda: v - other, "mul": lambda: v * (items[-1] if items else v),
                "rmul": lambda: (items[-1] if items else v) * v, "neg": lambda: -v, "eq": lambda: v == other,
                "hash": lambda: hash(v), "dot": lambda: v.dot(other), "cross": lambda: v.cross(other),
                "normalized": lambda: v.normalized(), "rotate": lambda: v.rotate_vec3(other),
                "to_mat3": lambda: v.to_mat3(), "conjugate": lambda: v.conjugate(), "length": lambda: v.length(),
            }
            return ops[op](), repr(v)

        self.call(run)

    @rule(pos=VEC, shape=mostly(SHAPE_REF, WRONG), n_given=mostly(st.just(2), st.integers(0, 2)))
    def new_mover(self, pos, shape, n_given):
        self.trace("new_mover", pos, shape, n_given)
        self.ctx = self.worlds[0] if self.worlds else None
        ok, m = self.call(lambda: r.CharacterMover(*[self.mk(pos), self.mk(shape)][:n_given]))
        if ok:
            self.mover = m

    # -- rules: world contents --

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), body=st.one_of(st.tuples(st.just("standalone"), st.integers(0, 30)), BODY_REF))
    def add_body(self, w, body):
        self.trace("add_body", w, body)
        wm = self.world(w)
        ok, b = self.call(lambda: self.mk(body))
        if not ok:
            return
        was_stale = self.is_stale(b)
        ok, h = self.call(lambda: wm.w.add_body(b))
        if ok:
            assert not was_stale, "add_body accepted a stale handle"
            wm.bodies.append(h)

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), n=st.integers(1, 120))
    def add_many_bodies(self, w, n):
        self.trace("add_many_bodies", w, n)
        self.grow(self.world(w), n)

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), index=st.one_of(st.integers(0, 400).map(lambda n: ("live_index", n)), SMALL_INT))
    def remove_body(self, w, index):
        self.trace("remove_body", w, index)
        wm = self.world(w)
        if index[0] == "live_index":
            if not wm.bodies:
                return
            index = ("i", index[1] % len(wm.bodies))
        obj = self.mk(index)
        ok, _ = self.call(lambda: wm.w.remove_body(obj))
        if ok:
            used = obj.arg % 3 if isinstance(obj, Mutator) else obj.n if isinstance(obj, IndexOnly) else int(obj)
            self.body_removed(wm, used)

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), index=st.one_of(st.integers(0, 400).map(lambda n: ("i", n)), SMALL_INT))
    def get_body(self, w, index):
        self.trace("get_body", w, index)
        wm = self.world(w)
        if index[0] == "i" and wm.bodies and 0 <= index[1] < 2**40:
            index = ("i", index[1] % len(wm.bodies))
        obj = self.mk(index)
        ok, h = self.call(lambda: wm.w.get_body(obj))
        if ok:
            used = obj.arg % 3 if isinstance(obj, Mutator) else obj.n if isinstance(obj, IndexOnly) else int(obj)
            assert 0 <= used < len(wm.bodies), f"get_body({used}) succeeded with {len(wm.bodies)} bodies"
            wm.aliases.append((h, wm.bodies[used]))
            del wm.aliases[:-20]

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), call=st.sampled_from(sorted(JOINT_KINDS)).flatmap(
        lambda k: st.tuples(st.just(k), BODY_REF, BODY_REF, joint_kwargs(k))))
    def add_joint(self, w, call):
        self.trace("add_joint", w, call)
        wm = self.world(w)
        kind, da, db, kwargs = call
        ok, ab = self.call(lambda: (self.mk(da), self.mk(db)))
        if not ok:
            return
        a, b = ab
        stale_before = self.is_stale(a) or self.is_stale(b)
        ok, j = self.call(lambda: getattr(wm.w, kind)(a, b, **{k: self.mk(v) for k, v in kwargs.items()}))
        if ok:
            assert not stale_before, f"{kind} accepted a stale handle"
            ca, cb = self.canonical(wm, a), self.canonical(wm, b)
            assert ca is not None and cb is not None, f"{kind} accepted a body that is not live in this world"
            wm.joints.append([j, ca, cb])

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), index=st.one_of(st.integers(0, 400).map(lambda n: ("i", n)), SMALL_INT))
    def remove_joint(self, w, index):
        self.trace("remove_joint", w, index)
        wm = self.world(w)
        if index[0] == "i" and wm.joints and 0 <= index[1] < 2**40:
            index = ("i", index[1] % len(wm.joints))
        obj = self.mk(index)
        ok, _ = self.call(lambda: wm.w.remove_joint(obj))
        if ok:
            self.joint_removed(wm)

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), index=st.integers(-2, 40))
    def get_joint(self, w, index):
        self.trace("get_joint", w, index)
        wm = self.world(w)
        ok, j = self.call(lambda: wm.w.get_joint(index))
        if ok:
            assert 0 <= index < len(wm.joints)
            self.call(lambda: (j.kind if isinstance(j, r.Joint) else j.rest_length, j.body_a.position, j.body_b.position))

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), dt=DT, n=st.integers(1, 5))
    def step(self, w, dt, n):
        self.trace("step", w, dt, n)
        wm = self.world(w)
        for _ in range(n):
            self.call(lambda: wm.w.step(self.mk(dt)))
        self.call(lambda: [(a.position, b.position) for a, b in wm.w.contacts_began + wm.w.contacts_ended])

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), n=st.integers(0, 3))
    def pickle_round_trip(self, w, n):
        """Whatever state the machine reached, a pickled world comes back identical, its
        handles name the same bodies, and it steps exactly like the original."""
        self.trace("pickle_round_trip", w, n)
        wm = self.world(w)
        ok, twin = self.call(lambda: pickle.loads(pickle.dumps((wm.w, wm.bodies))))
        assert ok, twin
        world, bodies = twin
        saved = lambda x: x.__reduce__()[1]  # noqa: E731
        assert saved(world) == saved(wm.w)
        assert [saved(b)[1:] for b in bodies] == [saved(b)[1:] for b in wm.bodies]
        for _ in range(n):
            wm.w.step(1 / 60)
            world.step(1 / 60)
        assert saved(world) == saved(wm.w)

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), i=st.integers(0, 400), mut=MUTATOR,
          op=st.sampled_from(["position", "mass", "apply_impulse", "step", "move", "add_joint", "add_wheel_joint",
                              "joint_attr", "raycast_all", "query_aabb", "get_body", "remove_body", "remove_joint"]))
    def call_that_mutates(self, w, i, mut, op):
        """A call one of whose numbers changes the same world while it is being converted."""
        self.trace("call_that_mutates", w, i, mut, op)
        wm = self.world(w)
        evil = self.mk(mut)
        body = wm.bodies[i % len(wm.bodies)] if wm.bodies else None
        other = wm.bodies[(i + 1) % len(wm.bodies)] if wm.bodies else None
        joint = wm.joints[i % len(wm.joints)][0] if wm.joints else None
        if op == "position" and body is not None:
            ok = self.set_attr(body, "position", ("seq", "list", [mut, ("f", 7.5), ("f", -3.0)]))
            if ok:
                assert not self.is_stale(body), "position written through a handle removed during the call"
                assert body.position.to_tuple() == (0.25, 7.5, -3.0), body.position
        elif op == "mass" and body is not None:
            ok, _ = self.call(lambda: setattr(body, "mass", evil))
            assert not (ok and self.is_stale(body)), "mass written through a handle removed during the call"
        elif op == "apply_impulse" and body is not None:
            ok, _ = self.call(lambda: body.apply_impulse((0, evil, 0), (evil, 0, 0)))
            assert not (ok and self.is_stale(body)), "impulse applied through a handle removed during the call"
        elif op == "step":
            self.call(lambda: wm.w.step(evil))
        elif op == "move" and self.mover is not None:
            self.call(lambda: self.mover.move(wm.w, (0.1, evil, 0)))
        elif op in ("add_joint", "add_wheel_joint") and body is not None:
            if op == "add_joint":
                ok, j = self.call(lambda: wm.w.add_joint(body, other, evil, stiffness=evil))
            else:
                ok, j = self.call(lambda: wm.w.add_wheel_joint(body, other, (0, 1, 0), (1, 0, 0), (evil, 0, 0)))
            if ok:
                assert not self.is_stale(body) and not self.is_stale(other), f"{op} joined a body removed meanwhile"
                wm.joints.append([j, body, other])
        elif op == "joint_attr" and joint is not None:
            ok, _ = self.call(lambda: setattr(joint, "anchor_a", (evil, 0, 0)))
            assert not (ok and any(joint is s for s in self.stale_joints)), "wrote to a joint removed meanwhile"
        elif op == "raycast_all":
            ok, res = self.call(lambda: wm.w.raycast_all((0, 50, 0), (evil, -1, 0), evil))
            if ok:
                [h.position for h, _ in res]
        elif op == "query_aabb":
            ok, res = self.call(lambda: wm.w.query_aabb((-1000, -1000, -1000), (evil, 1000, 1000)))
            if ok:
                [h.position for h in res]
        elif op == "get_body":
            ok, h = self.call(lambda: wm.w.get_body(evil))
            if ok:
                wm.aliases.append((h, wm.bodies[evil.arg % 3]))
        elif op == "remove_body":
            ok, _ = self.call(lambda: wm.w.remove_body(evil))
            if ok:
                self.body_removed(wm, evil.arg % 3)
        elif op == "remove_joint":
            ok, _ = self.call(lambda: wm.w.remove_joint(evil))
            if ok:
                self.joint_removed(wm)

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), field=st.sampled_from(sorted(BULK_FIELDS)), kind=st.sampled_from(BULK_KINDS),
          write=st.booleans(), values=BULK_VALUES)
    def bulk_state(self, w, field, kind, write, values):
        """World.get_<field>(out=...) or set_<field>(...) with a right or wrong buffer: rows
        come and go in the model's storage order, and a refused buffer changes nothing."""
        self.trace("bulk_state", w, field, kind, write, values)
        wm = self.world(w)
        attr, columns = BULK_FIELDS[field]
        buf = bulk_buffer(wm.w, field, kind, len(wm.bodies), values)
        good = bulk_accepts(buf, len(wm.bodies), columns, as_out=not write)
        before = self.call(lambda: [getattr(wm.w, f"get_{name}")().tobytes() for name in BULK_FIELDS])
        if write:
            ok, _ = self.call(lambda: getattr(wm.w, f"set_{field}")(buf))
            assert ok == good, f"set_{field}({kind}) {'succeeded' if ok else 'was refused'}"
            if not ok:
                after = self.call(lambda: [getattr(wm.w, f"get_{name}")().tobytes() for name in BULK_FIELDS])
                assert after == before, f"a refused set_{field} changed the world"
                return
            assert not any(b.is_sleeping for b in wm.bodies), f"set_{field} left a body asleep"
            if kind != "rows32" and kind != "rows64" or field == "orientations":
                return
            expected = [f32(x) for row in buf.tolist() for x in row]
        else:
            ok, got = self.call(lambda: getattr(wm.w, f"get_{field}")(out=buf))
            assert ok == (good or buf is None), f"get_{field}(out={kind}) {'succeeded' if ok else 'was refused'}"
            if not ok:
                return
            assert buf is None or got is buf, "out= did not return out"
            expected = [c for b in wm.bodies for c in components(getattr(b, attr))]
        rows = getattr(wm.w, f"get_{field}")().tolist() if write else memoryview(got).tolist()
        flat = [x for row in rows for x in row]
        assert len(flat) == len(expected) and all(map(same_float, flat, expected)), (
            f"{field} rows {flat} differ from the bodies' {expected}")

    # -- rules: attributes and methods --

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), av=attr_value(WORLD_ATTRS))
    def set_world_attr(self, w, av):
        self.trace("set_world_attr", w, av)
        wm = self.world(w)
        self.set_attr(wm.w, *av)

    def set_attr(self, obj, attr, d):
        if d == ("del",):
            ok, _ = self.call(lambda: delattr(obj, attr))
            assert not ok, f"deleting {attr} succeeded"
            return ok
        ok, _ = self.call(lambda: setattr(obj, attr, self.mk(d)))
        self.call(lambda: getattr(obj, attr))
        return ok

    @rule(body_d=BODY_REF, w=st.integers(0, 5), av=attr_value(BODY_ATTRS))
    def set_body_attr(self, body_d, w, av):
        self.trace("set_body_attr", body_d, w, av)
        self.world(w)
        ok, body = self.call(lambda: self.mk(body_d))
        if not ok:
            return
        attr, d = av
        stale_before = self.is_stale(body)
        expected = None
        if attr in ("position", "linear_velocity", "angular_velocity") and d[0] == "seq" and len(d[2]) == 3:
            if all(x[0] in ("f", "mut") for x in d[2]):
                expected = [f32(x[1]) if x[0] == "f" else 0.25 for x in d[2]]
        ok = self.set_attr(body, attr, d)
        if ok and isinstance(body, r.RigidBody):
            assert not self.is_stale(body), f"setting {attr} on a stale handle succeeded (stale before: {stale_before})"
            if expected is not None:
                got = getattr(body, attr).to_tuple()
                assert all(map(same_float, got, expected)), f"{attr} set to {expected}, reads back {got}"

    @rule(body_d=BODY_REF, w=st.integers(0, 5),
          method=st.sampled_from(["apply_force", "apply_impulse", "clear_accumulators", "wake", "debug_lines",
                                  "shape", "repr", "add_shape"]),
          v=VEC, p=OPT(VEC))
    def body_method(self, body_d, w, method, v, p):
        self.trace("body_method", body_d, w, method, v, p)
        self.world(w)
        ok, body = self.call(lambda: self.mk(body_d))
        if not ok:
            return
        if method in ("apply_force", "apply_impulse"):
            ok, _ = self.call(lambda: getattr(body, method)(self.mk(v), self.mk(p)))
        elif method in ("clear_accumulators", "wake", "debug_lines"):
            ok, _ = self.call(lambda: getattr(body, method)())
        elif method == "repr":
            ok, text = self.call(lambda: repr(body))
            assert ok
            if self.is_stale(body):
                assert "stale" in text, text
        else:
            ok, shape = self.call(lambda: body.shape)
            if ok:
                self.add_pool(self.shapes, shape)
        if ok and method != "repr":
            assert not self.is_stale(body), f"{method} on a stale handle succeeded"

    @precondition(lambda self: any(wm.joints for wm in self.worlds) or self.stale_joints)
    @rule(w=st.integers(0, 5), i=st.integers(0, 100), stale=st.booleans(), av=attr_value(JOINT_ATTRS))
    def set_joint_attr(self, w, i, stale, av):
        self.trace("set_joint_attr", w, i, stale, av)
        wm = self.world(w)
        if stale and self.stale_joints:
            joint = self.stale_joints[i % len(self.stale_joints)]
        elif wm.joints:
            joint = wm.joints[i % len(wm.joints)][0]
        else:
            return
        was_stale = any(joint is s for s in self.stale_joints)
        ok = self.set_attr(joint, *av)
        if ok:
            assert not any(joint is s for s in self.stale_joints), (
                f"setting {av[0]} on a stale joint succeeded (stale before: {was_stale})")
        self.call(lambda: (joint.body_a.position, joint.body_b.position, repr(joint)))

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5), q=st.sampled_from(["query_aabb", "raycast_all", "debug_contacts",
                                                  "debug_joint_anchors", "repr"]),
          a=VEC, b=VEC, t=OPT(NUM))
    def world_query(self, w, q, a, b, t):
        self.trace("world_query", w, q, a, b, t)
        wm = self.world(w)
        if q == "query_aabb":
            ok, res = self.call(lambda: wm.w.query_aabb(self.mk(a), self.mk(b)))
            if ok:
                self.call(lambda: [h.position for h in res])
        elif q == "raycast_all":
            extra = [] if t == ("none",) else [self.mk(t)]
            ok, res = self.call(lambda: wm.w.raycast_all(self.mk(a), self.mk(b), *extra))
            if ok:
                self.call(lambda: [(h.position, hit.t, hit.point, hit.normal) for h, hit in res])
        else:
            self.call(getattr(wm.w, q) if q != "repr" else lambda: repr(wm.w))

    @precondition(lambda self: self.worlds)
    @rule(w=st.integers(0, 5))
    def snapshot(self, w):
        self.trace("snapshot", w)
        wm = self.world(w)
        ok, snap = self.call(wm.w.snapshot)
        if ok:
            assert len(snap) == len(wm.bodies)
            positions = {id(b): (b, b.position.to_tuple()) for b in wm.bodies}
            self.add_pool(self.snapshots, (snap, wm, positions))

    @precondition(lambda self: self.worlds and self.snapshots)
    @rule(w=st.integers(0, 5), s=st.integers(0, 20), bad=st.booleans())
    def restore(self, w, s, bad):
        self.trace("restore", w, s, bad)
        wm = self.world(w)
        snap, origin, positions = self.snapshots[s % len(self.snapshots)]
        if bad:
            self.call(lambda: wm.w.restore(wm.w))
            return
        ok, _ = self.call(lambda: wm.w.restore(snap))
        if ok and origin is wm:
            for b, pos in positions.values():
                if not self.is_stale(b):
                    got = b.position.to_tuple()
                    assert all(map(same_float, got, pos)), f"restore put a body at {got}, snapshot had {pos}"

    @rule(w=st.integers(0, 5), av=attr_value(MOVER_ATTRS), disp=VEC, action=st.sampled_from(["move", "set", "other"]))
    def mover_ops(self, w, av, disp, action):
        self.trace("mover_ops", w, av, disp, action)
        if self.mover is None:
            return
        wm = self.world(w)
        if action == "set":
            self.set_attr(self.mover, *av)
        elif action == "move" and wm is not None:
            self.call(lambda: self.mover.move(wm.w, self.mk(disp)))
        else:
            self.call(lambda: self.mover.move(self.mk(disp), self.mk(disp)))
        self.call(lambda: (self.mover.position, self.mover.is_grounded, self.mover.shape))

    @rule(i=st.integers(0, 30), j=st.integers(0, 30),
          q=st.sampled_from(["overlaps", "overlaps_bad", "raycast", "contains_point", "aabb", "set"]),
          a=VEC, b=VEC, t=OPT(NUM), av=attr_value(SHAPE_ATTRS))
    def shape_ops(self, i, j, q, a, b, t, av):
        self.trace("shape_ops", i, j, q, a, b, t, av)
        self.ctx = self.worlds[0] if self.worlds else None
        s = self.shapes[i % len(self.shapes)]
        other = self.shapes[j % len(self.shapes)]
        if q == "overlaps":
            self.call(lambda: s.overlaps(other))
        elif q == "overlaps_bad":
            self.call(lambda: s.overlaps(self.mk(a)))
        elif q == "raycast":
            extra = [] if t == ("none",) else [self.mk(t)]
            self.call(lambda: s.raycast(self.mk(a), self.mk(b), *extra))
        elif q == "contains_point":
            self.call(lambda: s.contains_point(self.mk(a)))
        elif q == "aabb":
            self.call(s.aabb)
        else:
            self.set_attr(s, *av)

    # -- invariants --

    @invariant()
    def bookkeeping_matches(self):
        STATS["steps"] += 1
        for wm in self.worlds:
            assert wm.w.body_count == len(wm.bodies), f"body_count {wm.w.body_count}, expected {len(wm.bodies)}"
            assert wm.w.joint_count == len(wm.joints), f"joint_count {wm.w.joint_count}, expected {len(wm.joints)}"
            for b in wm.bodies:
                b.position  # raises if a live handle went stale
            for a, _ in wm.aliases:
                a.position
            for j in wm.joints:
                j[0].anchor_a
        for b in self.stale_bodies:
            assert not self.resolves(b, "position"), "a stale body handle resolves again"
        for j in self.stale_joints:
            assert not self.resolves(j, "anchor_a"), "a stale joint handle resolves again"


def fuzz_settings(examples=EXAMPLES, **extra):
    return settings(max_examples=examples, stateful_step_count=STEPS, deadline=None,
                    suppress_health_check=list(HealthCheck), **extra)


def test_fuzz_state_machine(capsys):
    before = dict(STATS)
    run_state_machine_as_test(Machine, settings=fuzz_settings())
    line = (f"rodoviz fuzz: {STATS['examples'] - before['examples']} examples, "
            f"{STATS['steps'] - before['steps']} steps, {STATS['calls'] - before['calls']} calls "
            f"({STATS['raised'] - before['raised']} raised)")
    with capsys.disabled():
        print(f"\n{line}")
