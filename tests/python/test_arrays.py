"""World's bulk state: every body's position, orientation or velocity as one float array.

Reads must give exactly what the per-body getters give, in get_body order; writes must
leave a world bit for bit where the per-body setters leave a twin of it (shapes re-posed,
bodies woken, static ones included); a refused buffer changes nothing."""

import array
import ctypes
import math
import re
import struct
import sys

import pytest

import rodoviz as r

NAN, INF = math.nan, math.inf

# (get/set suffix, RigidBody attribute, columns)
FIELDS = [
    ("positions", "position", 3),
    ("orientations", "orientation", 4),
    ("linear_velocities", "linear_velocity", 3),
    ("angular_velocities", "angular_velocity", 3),
]
IDS = [name for name, _, _ in FIELDS]


def mixed_world():
    """Every shape kind, static bodies (a ground, a mesh, a height field), two bodies asleep
    on the ground and three awake."""
    w = r.World()
    w.add_body(r.RigidBody((0, -0.5, 0), (20, 0.5, 20)))
    w.add_body(r.RigidBody((0, 0.5, 0), (0.5, 0.5, 0.5), 1.0))
    w.add_body(r.RigidBody.sphere((3, 0.5, 0), 0.5, 1.0))
    w.add_body(r.RigidBody.capsule((-3, 5, 0), 0.3, 0.5, 1.0))
    cube = [(x, y, z) for x in (-0.5, 0.5) for y in (-0.5, 0.5) for z in (-0.5, 0.5)]
    w.add_body(r.RigidBody.hull((6, 5, 0), cube, 1.0))
    children = [((0, 0, 0), r.Cubol((0, 0, 0), (0.5, 0.5, 0.5))), ((1, 0, 0), r.Sphere((0, 0, 0), 0.5))]
    w.add_body(r.RigidBody.compound((-6, 5, 0), children, 2.0))
    w.add_body(r.RigidBody.mesh((0, 0, 30), [((-5, 0, -5), (5, 0, -5), (0, 0, 5))]))
    w.add_body(r.RigidBody.heightfield((0, 0, -30), [[0, 1], [1, 0]], 2.0))
    for _ in range(60):
        w.step(1 / 60)
    asleep = [w.get_body(i).is_sleeping for i in range(w.body_count)]
    assert asleep == [False, True, True, False, False, False, False, False]
    return w


def f32(x):
    """x as a float32 buffer holds it (out of range: infinity)."""
    try:
        return struct.unpack("f", struct.pack("f", x))[0]
    except OverflowError:
        return math.copysign(INF, x)


def buffer_of(rows, fmt="f"):
    """A C-contiguous memoryview of format fmt and shape (len(rows), len(rows[0]))."""
    flat = [f32(x) if fmt == "f" else x for row in rows for x in row]
    return memoryview(array.array(fmt, flat)).cast("B").cast(fmt, (len(rows), len(rows[0])))


def rows_for(columns, n):
    """n rows of awkward values: rounding, signed zero, NaN, infinities, float64 values
    beyond the float32 range or below its smallest subnormal, and for orientations zero,
    tiny and unnormalised quaternions."""
    special = [0.1, -0.0, NAN, INF, -INF, 1e39, -1e39, 3.4028235e38, 1e-46, 5e-324, 2.5, -7.75, 1 / 3]
    if columns == 4:
        quats = [(0, 0, 0, 0), (0, 0, 0, 2), (1e-30, 0, 0, 1e-30), (NAN, 0, 0, 1), (1, 2, 3, 4),
                 (0.5, 0.5, 0.5, 0.5), (INF, 0, 0, 1), (0.1, -0.2, 1e39, 0.3)]
        return [quats[i % len(quats)] for i in range(n)]
    return [tuple(special[(columns * i + c) % len(special)] for c in range(columns)) for i in range(n)]


def state(w):
    """Every array, every body's sleep flag and its shape's pose, as exact bits."""
    arrays = [getattr(w, f"get_{name}")().tobytes() for name, _, _ in FIELDS]
    bodies = []
    for i in range(w.body_count):
        body = w.get_body(i)
        shape = body.shape
        pose = list(shape.center.to_tuple())
        q = getattr(shape, "orientation", None)
        if q is not None:
            pose += [q.x, q.y, q.z, q.w]
        bodies.append((body.is_sleeping, struct.pack(f"{len(pose)}d", *pose)))
    return arrays, bodies


def per_body(w, attr):
    """The per-body getter's values for every body, as float32 bits."""
    values = []
    for i in range(w.body_count):
        v = getattr(w.get_body(i), attr)
        values += [v.x, v.y, v.z] + ([v.w] if attr == "orientation" else [])
    return struct.pack(f"{len(values)}f", *values)


def expected_message(method, n, columns, got):
    if method.startswith("set_"):
        what = "expected a C-contiguous float32 or float64 buffer"
    else:
        what = "out must be a writable C-contiguous float32 buffer"
    return "^" + re.escape(f"World.{method}: {what} of shape ({n}, {columns}), got {got}") + "$"


@pytest.fixture
def np(need_tool):
    return need_tool("numpy")


# ---- reading -----------------------------------------------------------------------------


@pytest.mark.parametrize("name, attr, columns", FIELDS, ids=IDS)
def test_rows_are_the_per_body_values_in_index_order(name, attr, columns):
    w = mixed_world()
    w.get_body(3).angular_velocity = (0.5, -1, 2)
    w.remove_body(1)  # swap-remove: the last body takes index 1
    got = getattr(w, f"get_{name}")()
    assert type(got) is memoryview
    assert (got.format, got.itemsize, got.shape, got.readonly) == ("f", 4, (w.body_count, columns), False)
    assert got.c_contiguous and got.tobytes() == per_body(w, attr)


@pytest.mark.parametrize("name, attr, columns", FIELDS, ids=IDS)
def test_result_is_a_copy(name, attr, columns):
    w = mixed_world()
    before = state(w)
    got = getattr(w, f"get_{name}")()
    got[0, 0] = 123.0  # writable, and the world does not see it
    assert state(w) == before
    w.remove_body(0)
    del w
    assert got[0, 0] == 123.0 and len(got.tolist()) == 8  # outlives its world


@pytest.mark.parametrize("name, attr, columns", FIELDS, ids=IDS)
def test_zero_bodies(name, attr, columns, np):
    w = r.World()
    got = getattr(w, f"get_{name}")()
    assert got.shape == (0, columns) and got.tolist() == []
    assert np.asarray(got).shape == (0, columns) and np.asarray(got).dtype == np.float32
    getattr(w, f"set_{name}")(got)
    getattr(w, f"set_{name}")(np.zeros((0, columns)))
    out = np.zeros((0, columns), np.float32)
    assert getattr(w, f"get_{name}")(out=out) is out
    with pytest.raises(ValueError, match=expected_message(f"set_{name}", 0, columns, f"shape (1, {columns})")):
        getattr(w, f"set_{name}")(np.zeros((1, columns)))


def test_numpy_wraps_the_result_without_copying(np):
    w = mixed_world()
    view = w.get_orientations()
    a = np.asarray(view)
    assert (a.dtype, a.shape, a.flags.c_contiguous, a.flags.writeable) == (np.float32, (8, 4), True, True)
    a[2, 1] = 7.0
    assert view[2, 1] == 7.0 and np.shares_memory(a, np.asarray(view))


class PyBuffer(ctypes.Structure):
    _fields_ = [("buf", ctypes.c_void_p), ("obj", ctypes.c_void_p), ("len", ctypes.c_ssize_t),
                ("itemsize", ctypes.c_ssize_t), ("readonly", ctypes.c_int), ("ndim", ctypes.c_int),
                ("format", ctypes.c_char_p), ("shape", ctypes.c_void_p), ("strides", ctypes.c_void_p),
                ("suboffsets", ctypes.c_void_p), ("internal", ctypes.c_void_p)]


GET_BUFFER = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.POINTER(PyBuffer), ctypes.c_int)(
    ("PyObject_GetBuffer", ctypes.pythonapi))
RELEASE_BUFFER = ctypes.PYFUNCTYPE(None, ctypes.POINTER(PyBuffer))(("PyBuffer_Release", ctypes.pythonapi))
PYBUF_SIMPLE, PYBUF_F_CONTIGUOUS = 0, 0x0040 | 0x0010 | 0x0008


def test_the_buffer_type_is_private_and_exports_only_c_order():
    view = mixed_world().get_positions()
    with pytest.raises(TypeError):
        type(view.obj)()
    assert not hasattr(r._rodoviz, type(view.obj).__name__)
    with pytest.raises(BufferError):
        GET_BUFFER(view.obj, ctypes.byref(PyBuffer()), PYBUF_F_CONTIGUOUS)
    one_row = r.World()
    one_row.add_body(r.RigidBody((1, 2, 3), (1, 1, 1)))
    for obj in (one_row.get_positions().obj, r.World().get_positions().obj):  # one row, or none: both orders
        buf = PyBuffer()
        assert GET_BUFFER(obj, ctypes.byref(buf), PYBUF_F_CONTIGUOUS) == 0
        RELEASE_BUFFER(ctypes.byref(buf))
    buf = PyBuffer()  # asked for no shape: one flat block of bytes
    assert GET_BUFFER(view.obj, ctypes.byref(buf), PYBUF_SIMPLE) == 0
    assert (buf.ndim, buf.shape, buf.format, buf.len) == (1, None, None, 8 * 3 * 4)
    RELEASE_BUFFER(ctypes.byref(buf))


# ---- out= ----------------------------------------------------------------------------------------


@pytest.mark.parametrize("name, attr, columns", FIELDS, ids=IDS)
def test_out_receives_the_rows_and_is_returned(name, attr, columns, np):
    w = mixed_world()
    get = getattr(w, f"get_{name}")
    targets = [np.full((8, columns), -1, np.float32), buffer_of([(0.0,) * columns] * 8), get()]
    for out in targets:
        assert get(out=out) is out
        assert bytes(memoryview(out)) == per_body(w, attr)
    out = targets[0]
    assert get(out) is out  # also positional


@pytest.mark.parametrize("name, attr, columns", FIELDS, ids=IDS)
def test_refused_out_is_left_untouched(name, attr, columns, np):
    w = mixed_world()
    n = w.body_count
    sentinel = np.full((n, columns), 5.0, np.float32)
    read_only = sentinel.copy()
    read_only.flags.writeable = False
    cases = [
        ([[0.0] * columns] * n, TypeError, "list"),
        (np.full((n, columns), 5.0), TypeError, "format 'd'"),
        (sentinel.astype(np.float16), TypeError, "format 'e'"),
        (read_only, TypeError, "a read-only buffer"),
        (memoryview(bytes(4 * n * columns)).cast("f", (n, columns)), TypeError, "a read-only buffer"),
        (np.full((n, 2 * columns), 5.0, np.float32)[:, ::2], TypeError, "a non-contiguous buffer"),
        (np.full((n + 1, columns), 5.0, np.float32), ValueError, f"shape ({n + 1}, {columns})"),
        (np.full(n * columns, 5.0, np.float32), ValueError, f"shape ({n * columns},)"),
        (np.full((n, columns, 1), 5.0, np.float32), ValueError, f"shape ({n}, {columns}, 1)"),
    ]
    for out, exc, got in cases:
        before = bytes(memoryview(out)) if hasattr(out, "__array__") else None
        with pytest.raises(exc, match=expected_message(f"get_{name}", n, columns, got)):
            getattr(w, f"get_{name}")(out=out)
        if before is not None:
            assert bytes(memoryview(out)) == before
    with pytest.raises(TypeError):
        getattr(w, f"get_{name}")(outs=sentinel)


# ---- writing --------------------------------------------------------------------------------------


@pytest.mark.parametrize("fmt", ["f", "d"], ids=["float32", "float64"])
@pytest.mark.parametrize("name, attr, columns", FIELDS, ids=IDS)
def test_write_leaves_the_world_as_the_per_body_setters_do(name, attr, columns, fmt):
    bulk, twin = mixed_world(), mixed_world()
    values = buffer_of(rows_for(columns, bulk.body_count), fmt)
    getattr(bulk, f"set_{name}")(values)
    for i, row in enumerate(values.tolist()):  # the numbers as the buffer holds them
        setattr(twin.get_body(i), attr, row)
    assert state(bulk) == state(twin)
    assert not any(bulk.get_body(i).is_sleeping for i in range(bulk.body_count))
    for _ in range(30):  # hidden state (sleep timers, the shapes used for contacts) agrees too
        bulk.step(1 / 60)
        twin.step(1 / 60)
    assert state(bulk) == state(twin)


@pytest.mark.parametrize(
    "value, stored",
    [(0.1, 0.10000000149011612), (1e39, INF), (-1e39, -INF), (3.4028235e38, 3.4028234663852886e38),
     (3.5e38, INF), (1e-46, 0.0), (-5e-324, -0.0)],
)
def test_float64_rounds_to_the_nearest_float32(value, stored):
    w = r.World()
    body = w.add_body(r.RigidBody((0, 0, 0), (1, 1, 1), 1.0))
    w.set_linear_velocities(buffer_of([(value, 0.0, -value)], "d"))
    v = body.linear_velocity
    assert struct.pack("2d", v.x, v.z) == struct.pack("2d", stored, -stored)


def test_float32_nans_are_stored_as_the_per_body_setters_store_them():
    # A signalling NaN, a negative NaN with a payload, and a plain number, as raw float32 bits.
    raw = memoryview(bytearray(struct.pack("<3I", 0x7FA00001, 0xFFC00123, 0x3F800000))).cast("f", (1, 3))
    bulk, twin = r.World(), r.World()
    for w in (bulk, twin):
        w.add_body(r.RigidBody((0, 0, 0), (1, 1, 1), 1.0))
    bulk.set_positions(raw)
    twin.get_body(0).position = raw.tolist()[0]
    assert bulk.get_positions().tobytes() == twin.get_positions().tobytes()


def test_orientations_are_stored_normalised():
    w = r.World()
    for _ in range(3):
        w.add_body(r.RigidBody((0, 0, 0), (1, 1, 1), 1.0))
    w.set_orientations(buffer_of([(0, 0, 0, 2), (0, 0, 0, 0), (0, 3, 0, 4)], "d"))
    assert w.get_orientations().tolist() == [[0, 0, 0, 1], [0, 0, 0, 1], [0, f32(0.6), 0, f32(0.8)]]


def test_numpy_arrays_are_accepted(np):
    w = mixed_world()
    twin = mixed_world()
    shifted = np.asarray(w.get_positions()) + np.array([0.0, 1.0, 0.0])  # float64
    w.set_positions(shifted)
    for i in range(twin.body_count):
        twin.get_body(i).position = shifted[i].tolist()
    assert state(w) == state(twin)
    w.set_angular_velocities(np.zeros((8, 3), np.float32))
    assert not np.asarray(w.get_angular_velocities()).any()


def bad_values(n, columns, np):
    """(value, exception, what the message says it got), for a world of n bodies."""
    rows = [(0.0,) * columns] * n
    return [
        (None, TypeError, "NoneType"),
        (rows, TypeError, "list"),
        (b"\0" * (4 * n * columns), TypeError, "format 'B'"),
        (buffer_of([(0,) * columns] * n, "i"), TypeError, "format 'i'"),
        (np.zeros((n, columns), np.float16), TypeError, "format 'e'"),
        (np.zeros((n, columns), ">f4"), TypeError, "format '>f'"),
        (np.zeros((n, columns), np.complex64), TypeError, "format 'Zf'"),
        (np.zeros((n, 2 * columns))[:, ::2], TypeError, "a non-contiguous buffer"),
        (np.asfortranarray(np.zeros((n, columns))), TypeError, "a non-contiguous buffer"),
        (buffer_of(rows[:-1]), ValueError, f"shape ({n - 1}, {columns})"),
        (buffer_of(rows + rows[:1], "d"), ValueError, f"shape ({n + 1}, {columns})"),
        (buffer_of([(0.0,) * (columns + 1)] * n), ValueError, f"shape ({n}, {columns + 1})"),
        (array.array("f", [0.0] * (n * columns)), ValueError, f"shape ({n * columns},)"),
        (np.zeros((n, columns, 1)), ValueError, f"shape ({n}, {columns}, 1)"),
        (np.float64(1.0), ValueError, "shape ()"),
    ]


@pytest.mark.parametrize("name, attr, columns", FIELDS, ids=IDS)
def test_refused_values_change_nothing(name, attr, columns, np):
    w = mixed_world()
    before = state(w)
    for value, exc, got in bad_values(w.body_count, columns, np):
        with pytest.raises(exc, match=expected_message(f"set_{name}", w.body_count, columns, got)):
            getattr(w, f"set_{name}")(value)
        assert state(w) == before  # nothing written, nobody woken


# ---- buffers that change the world while they are being acquired ------------------------------


@pytest.mark.skipif(sys.version_info < (3, 12), reason="Python classes export buffers from 3.12 on")
def test_buffer_acquisition_that_changes_the_world_is_measured_after():
    w = mixed_world()

    class Removing:
        """Exports rows for the world as it was, after removing its last body."""

        def __init__(self, rows):
            self.rows = rows

        def __buffer__(self, flags):
            w.remove_body(w.body_count - 1)
            return buffer_of(self.rows)

    with pytest.raises(ValueError, match=expected_message("set_positions", 7, 3, "shape (8, 3)")):
        w.set_positions(Removing(rows_for(3, 8)))
    assert w.body_count == 7
    w.set_positions(Removing([(1.0, 2.0, 3.0)] * 6))  # rows for the world as it is once acquired
    assert w.get_positions().tolist() == [[1.0, 2.0, 3.0]] * 6

    class Growing:
        def __buffer__(self, flags):
            w.add_body(r.RigidBody((0, 9, 0), (1, 1, 1), 1.0))
            return memoryview(self.out)

    grow = Growing()
    grow.out = buffer_of([(0.0, 0.0, 0.0)] * 7)
    assert w.get_positions(out=grow) is grow
    assert grow.out.tolist()[-1] == [0.0, 9.0, 0.0]
