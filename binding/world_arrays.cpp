// Bulk state: every body's position, orientation or velocity read into, or written from,
// one float buffer with a row per body in get_body index order, so a control loop moves
// the state of n bodies in one call instead of n. Buffers travel through the buffer
// protocol: numpy wraps them without a copy, and memoryview works without numpy.
#include "binding.hpp"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace rodoviz {

using cubol::Body;
using cubol::Quat;
using cubol::Vec3;

// ---- the buffer the getters return ------------------------------------------------------

// A rows x columns float32 array (or a column of rows float32 or int32 values),
// C-contiguous, owned by the object and never resized. It exists only to be wrapped by a
// memoryview: memoryview.cast refuses a shape with a zero in it, and a world without
// bodies must still read as (0, 3).
struct FloatArrayObject {
    PyObject_VAR_HEAD
    Py_ssize_t shape[2];
    Py_ssize_t strides[2];
    int ndim;
    const char* format;  // "f" or "i", both four bytes
    // ob_size four-byte items follow the struct, in the same allocation.
};

static float* float_array_data(FloatArrayObject* array) {
    return reinterpret_cast<float*>(reinterpret_cast<char*>(array) + sizeof(FloatArrayObject));
}

static int FloatArray_getbuffer(PyObject* self, Py_buffer* view, int flags) {
    auto* array = reinterpret_cast<FloatArrayObject*>(self);
    // Only a Fortran-order request can be refused: a C-contiguous array is also Fortran-
    // contiguous when it has at most one row (or no elements).
    if ((flags & PyBUF_F_CONTIGUOUS) == PyBUF_F_CONTIGUOUS && array->shape[0] > 1 && array->shape[1] > 1) {
        PyErr_SetString(PyExc_BufferError, "the array is C-contiguous, not Fortran-contiguous");
        view->obj = nullptr;
        return -1;
    }
    view->buf = float_array_data(array);
    view->obj = Py_NewRef(self);
    view->len = Py_SIZE(array) * static_cast<Py_ssize_t>(sizeof(float));
    view->itemsize = sizeof(float);
    view->readonly = 0;
    view->format = (flags & PyBUF_FORMAT) ? const_cast<char*>(array->format) : nullptr;
    // Without PyBUF_ND the consumer reads the same contiguous bytes as one flat block.
    const bool shaped = (flags & PyBUF_ND) == PyBUF_ND;
    view->ndim = shaped ? array->ndim : 1;
    view->shape = shaped ? array->shape : nullptr;
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? array->strides : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

static PyBufferProcs FloatArray_as_buffer = {
    .bf_getbuffer = FloatArray_getbuffer,
    .bf_releasebuffer = nullptr,
};

PyTypeObject FloatArrayType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz._FloatArray",
    .tp_basicsize = sizeof(FloatArrayObject),
    .tp_itemsize = sizeof(float),
    .tp_as_buffer = &FloatArray_as_buffer,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "The float32 storage behind the memoryviews World.get_positions() and its siblings return.",
};

// A new, uninitialised rows x columns array, or null with MemoryError set.
static FloatArrayObject* float_array_new(int32_t rows, int columns) {
    const Py_ssize_t row_bytes = columns * static_cast<Py_ssize_t>(sizeof(float));
    if (rows > (PY_SSIZE_T_MAX - static_cast<Py_ssize_t>(sizeof(FloatArrayObject))) / row_bytes) {
        PyErr_NoMemory();
        return nullptr;
    }
    FloatArrayObject* array = PyObject_NewVar(FloatArrayObject, &FloatArrayType, Py_ssize_t{rows} * columns);
    if (array == nullptr) return nullptr;
    array->shape[0] = rows;
    array->shape[1] = columns;
    array->strides[0] = row_bytes;
    array->strides[1] = sizeof(float);
    array->ndim = 2;
    array->format = "f";
    return array;
}

// A new, uninitialised column of `rows` values of `format` ("f" or "i").
static FloatArrayObject* column_new(int32_t rows, const char* format) {
    FloatArrayObject* array = float_array_new(rows, 1);
    if (array == nullptr) return nullptr;
    array->ndim = 1;
    array->format = format;
    return array;
}

// ---- the four fields ----------------------------------------------------------------------

enum ArrayField { FIELD_POSITION, FIELD_ORIENTATION, FIELD_LINEAR_VELOCITY, FIELD_ANGULAR_VELOCITY };

static int field_columns(ArrayField field) { return field == FIELD_ORIENTATION ? 4 : 3; }

// Stores one float at any alignment (a caller's buffer need not be aligned for float).
static void store_float(char* at, float value) { std::memcpy(at, &value, sizeof value); }

// One body's row, x y z (w), stored float by float: gathering the row in a local array
// first would have the copy out read back what was just stored, in wider loads that
// the processor cannot forward from the narrower stores, which stalls every row.
static void field_read(const Body& body, ArrayField field, char* row) {
    switch (field) {
    case FIELD_POSITION:
        store_float(row, body.position.x), store_float(row + 4, body.position.y), store_float(row + 8, body.position.z);
        break;
    case FIELD_ORIENTATION:
        store_float(row, body.orientation.x), store_float(row + 4, body.orientation.y);
        store_float(row + 8, body.orientation.z), store_float(row + 12, body.orientation.w);
        break;
    case FIELD_LINEAR_VELOCITY:
        store_float(row, body.linear_velocity.x), store_float(row + 4, body.linear_velocity.y);
        store_float(row + 8, body.linear_velocity.z);
        break;
    case FIELD_ANGULAR_VELOCITY:
        store_float(row, body.angular_velocity.x), store_float(row + 4, body.angular_velocity.y);
        store_float(row + 8, body.angular_velocity.z);
        break;
    }
}

// Loads element i of a float32 or float64 row and narrows it as the per-body setters
// narrow a Python float: a float32 value comes through unchanged (widening it to a
// double and back is exact), except that a NaN becomes the quiet NaN they would store.
template <typename T>
static float load_element(const char* row, int i) {
    T value;
    std::memcpy(&value, row + i * sizeof value, sizeof value);
    if constexpr (sizeof(T) == sizeof(float)) {
        return std::isnan(value) ? narrow_f32(static_cast<double>(value)) : value;
    } else {
        return narrow_f32(value);
    }
}

// Writes one row exactly as the RigidBody setter of the same attribute does: the
// orientation normalised, the shape re-posed after a pose change, the body woken --
// static and sleeping bodies alike. The elements go straight into vectors held in
// registers, not through a local array: copying such an array into the body would read
// two floats at once just after storing them one by one, which stalls every row.
template <typename T>
static void field_write(Body& body, ArrayField field, const char* row) {
    const Vec3 v = cubol::vec3_make(load_element<T>(row, 0), load_element<T>(row, 1), load_element<T>(row, 2));
    switch (field) {
    case FIELD_POSITION:
        body.position = v;
        cubol::body_sync_shape(body);
        break;
    case FIELD_ORIENTATION:
        body.orientation = cubol::quat_normalize(cubol::quat_make(v.x, v.y, v.z, load_element<T>(row, 3)));
        cubol::body_sync_shape(body);
        break;
    case FIELD_LINEAR_VELOCITY:
        body.linear_velocity = v;
        break;
    case FIELD_ANGULAR_VELOCITY:
        body.angular_velocity = v;
        break;
    }
    cubol::body_wake(body);
}

// Applies one row per body, in index order, from rows of T.
template <typename T>
static void write_rows(Body* bodies, int32_t rows, ArrayField field, const char* in) {
    const size_t row_bytes = static_cast<size_t>(field_columns(field)) * sizeof(T);
    for (int32_t i = 0; i < rows; ++i) field_write<T>(bodies[i], field, in + static_cast<size_t>(i) * row_bytes);
}

// ---- validating a caller's buffer ----------------------------------------------------------

// Holds a buffer taken from a caller's object and releases it on every path out.
class HeldBuffer {
public:
    HeldBuffer() = default;
    HeldBuffer(const HeldBuffer&) = delete;
    HeldBuffer& operator=(const HeldBuffer&) = delete;
    ~HeldBuffer() {
        if (held_) PyBuffer_Release(&view_);
    }
    // Asks for everything an exporter may describe (strides, suboffsets, format), so that
    // what the buffer is not is reported with this module's messages, not the exporter's.
    int acquire(PyObject* obj) {
        if (PyObject_GetBuffer(obj, &view_, PyBUF_FULL_RO) < 0) return -1;
        held_ = true;
        return 0;
    }
    const Py_buffer& view() const { return view_; }

private:
    Py_buffer view_{};
    bool held_ = false;
};

// The element type a format string names, native byte order only; 0 for anything else.
// A missing format means unsigned bytes.
static char element_type(const Py_buffer& view) {
    const char* format = view.format != nullptr ? view.format : "B";
    constexpr char native_order = PY_LITTLE_ENDIAN ? '<' : '>';
    if (format[0] == '@' || format[0] == '=' || format[0] == native_order) ++format;
    if ((format[0] != 'f' && format[0] != 'd') || format[1] != '\0') return 0;
    const Py_ssize_t size = format[0] == 'f' ? 4 : 8;
    return view.itemsize == size ? format[0] : 0;
}

// "(4, 3)", "(12,)" or "()": the shape of a buffer as Python prints a tuple. Asked for
// with PyBUF_ND, an exporter gives a shape for every dimension; one that gives none is
// read as the protocol reads a buffer without a shape, as len bytes.
static void shape_text(const Py_buffer& view, char* text, size_t size) {
    size_t used = 0;
    text[used++] = '(';
    for (int i = 0; i < view.ndim && used < size; ++i) {
        const Py_ssize_t extent = view.shape != nullptr ? view.shape[i] : view.len;
        int n = std::snprintf(text + used, size - used, i == 0 ? "%zd" : ", %zd", extent);
        if (n < 0) break;
        used += static_cast<size_t>(n);
    }
    if (used < size) std::snprintf(text + used, size - used, view.ndim == 1 ? ",)" : ")");
    text[size - 1] = '\0';
}

// What each method expects, in one fixed phrase that every refusal starts with.
struct Accessor {
    const char* name;  // "World.get_positions"
    ArrayField field;
    bool writes_world;  // set_*: float32 or float64 in; get_*: a writable float32 out
};

static const char* expectation(const Accessor& accessor) {
    return accessor.writes_world ? "expected a C-contiguous float32 or float64 buffer"
                                 : "out must be a writable C-contiguous float32 buffer";
}

static void refuse(PyObject* type, const Accessor& accessor, int32_t rows, const char* got) {
    PyErr_Format(type, "%s: %s of shape (%d, %d), got %s", accessor.name, expectation(accessor),
                 static_cast<int>(rows), field_columns(accessor.field), got);
}

// Takes the caller's buffer and checks it against `rows` = body_count, read only once the
// buffer is held: acquiring it can run the caller's code (a __buffer__ method), which may
// add or remove bodies. On success *element is 'f' or 'd'.
static int acquire_rows(PyObject* obj, PyObject* self, const Accessor& accessor, HeldBuffer& held, int32_t* rows,
                        char* element) {
    if (!PyObject_CheckBuffer(obj)) {
        refuse(PyExc_TypeError, accessor, world_of(self).body_count, Py_TYPE(obj)->tp_name);
        return -1;
    }
    if (held.acquire(obj) < 0) return -1;
    *rows = world_of(self).body_count;
    const Py_buffer& view = held.view();
    if (!accessor.writes_world && view.readonly) {
        refuse(PyExc_TypeError, accessor, *rows, "a read-only buffer");
        return -1;
    }
    *element = element_type(view);
    if (*element == 0 || (!accessor.writes_world && *element != 'f')) {
        char got[64];
        std::snprintf(got, sizeof got, "format '%.32s'", view.format != nullptr ? view.format : "B");
        refuse(PyExc_TypeError, accessor, *rows, got);
        return -1;
    }
    if (!PyBuffer_IsContiguous(&view, 'C')) {
        refuse(PyExc_TypeError, accessor, *rows, "a non-contiguous buffer");
        return -1;
    }
    const int columns = field_columns(accessor.field);
    if (view.ndim != 2 || view.shape == nullptr || view.shape[0] != *rows || view.shape[1] != columns) {
        char shape[PyBUF_MAX_NDIM * 24 + 16];
        shape_text(view, shape, sizeof shape);
        char got[sizeof shape + 8];
        std::snprintf(got, sizeof got, "shape %s", shape);
        refuse(PyExc_ValueError, accessor, *rows, got);
        return -1;
    }
    return 0;
}

// ---- the methods ---------------------------------------------------------------------------

// Fills one row per body at `out`, in index order.
static void read_rows(const cubol::World& world, ArrayField field, char* out) {
    const size_t row_bytes = static_cast<size_t>(field_columns(field)) * sizeof(float);
    const Body* bodies = world.bodies;
    const int32_t count = world.body_count;
    for (int32_t i = 0; i < count; ++i) field_read(bodies[i], field, out + static_cast<size_t>(i) * row_bytes);
}

static PyObject* get_rows(PyObject* self, PyObject* args, PyObject* kwds, const Accessor& accessor) {
    static const char* kwlist[] = {"out", nullptr};
    PyObject* out = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O", const_cast<char**>(kwlist), &out)) return nullptr;
    if (out != Py_None) {
        HeldBuffer held;
        int32_t rows;
        char element;
        if (acquire_rows(out, self, accessor, held, &rows, &element) < 0) return nullptr;
        read_rows(world_of(self), accessor.field, static_cast<char*>(held.view().buf));
        return Py_NewRef(out);
    }
    const cubol::World& world = world_of(self);
    // Filled before the memoryview exists: making it allocates tracked objects, which can
    // start a collection that runs finalizers, and those may change the world.
    Ref array(reinterpret_cast<PyObject*>(float_array_new(world.body_count, field_columns(accessor.field))));
    if (!array) return nullptr;
    read_rows(world, accessor.field, reinterpret_cast<char*>(float_array_data(
                                         reinterpret_cast<FloatArrayObject*>(array.get()))));
    return PyMemoryView_FromObject(array.get());
}

static PyObject* set_rows(PyObject* self, PyObject* values, const Accessor& accessor) {
    HeldBuffer held;
    int32_t rows;
    char element;
    if (acquire_rows(values, self, accessor, held, &rows, &element) < 0) return nullptr;
    // Nothing below runs Python code: the world's arrays stay where they are.
    const char* in = static_cast<const char*>(held.view().buf);
    cubol::world_touch(world_of(self));
    if (element == 'f') {
        write_rows<float>(world_of(self).bodies, rows, accessor.field, in);
    } else {
        write_rows<double>(world_of(self).bodies, rows, accessor.field, in);
    }
    Py_RETURN_NONE;
}

static const Accessor GET_POSITIONS{"World.get_positions", FIELD_POSITION, false};
static const Accessor GET_ORIENTATIONS{"World.get_orientations", FIELD_ORIENTATION, false};
static const Accessor GET_LINEAR_VELOCITIES{"World.get_linear_velocities", FIELD_LINEAR_VELOCITY, false};
static const Accessor GET_ANGULAR_VELOCITIES{"World.get_angular_velocities", FIELD_ANGULAR_VELOCITY, false};
static const Accessor SET_POSITIONS{"World.set_positions", FIELD_POSITION, true};
static const Accessor SET_ORIENTATIONS{"World.set_orientations", FIELD_ORIENTATION, true};
static const Accessor SET_LINEAR_VELOCITIES{"World.set_linear_velocities", FIELD_LINEAR_VELOCITY, true};
static const Accessor SET_ANGULAR_VELOCITIES{"World.set_angular_velocities", FIELD_ANGULAR_VELOCITY, true};

PyObject* World_get_positions(PyObject* self, PyObject* args, PyObject* kwds) {
    return get_rows(self, args, kwds, GET_POSITIONS);
}
PyObject* World_get_orientations(PyObject* self, PyObject* args, PyObject* kwds) {
    return get_rows(self, args, kwds, GET_ORIENTATIONS);
}
PyObject* World_get_linear_velocities(PyObject* self, PyObject* args, PyObject* kwds) {
    return get_rows(self, args, kwds, GET_LINEAR_VELOCITIES);
}
PyObject* World_get_angular_velocities(PyObject* self, PyObject* args, PyObject* kwds) {
    return get_rows(self, args, kwds, GET_ANGULAR_VELOCITIES);
}
PyObject* World_set_positions(PyObject* self, PyObject* values) { return set_rows(self, values, SET_POSITIONS); }
PyObject* World_set_orientations(PyObject* self, PyObject* values) { return set_rows(self, values, SET_ORIENTATIONS); }
PyObject* World_set_linear_velocities(PyObject* self, PyObject* values) {
    return set_rows(self, values, SET_LINEAR_VELOCITIES);
}
PyObject* World_set_angular_velocities(PyObject* self, PyObject* values) {
    return set_rows(self, values, SET_ANGULAR_VELOCITIES);
}

// ---- docstrings ----------------------------------------------------------------------------

#define RODOVIZ_GET_DOC(name, what, columns)                                                                     \
    #name "(out: WritableBuffer | None = None) -> memoryview (every body's " what " as a (body_count, " columns \
    ") float32 array, one row per body in get_body() index order: a new, writable memoryview holding a copy that "  \
    "numpy.asarray() wraps without copying; or, given `out` -- a writable C-contiguous float32 buffer of exactly "  \
    "that shape -- the rows written into it and `out` itself returned)"

const char World_get_positions__doc__[] = RODOVIZ_GET_DOC(get_positions, "position, x y z,", "3");
const char World_get_orientations__doc__[] = RODOVIZ_GET_DOC(get_orientations, "orientation, x y z w,", "4");
const char World_get_linear_velocities__doc__[] = RODOVIZ_GET_DOC(get_linear_velocities, "linear velocity", "3");
const char World_get_angular_velocities__doc__[] =
    RODOVIZ_GET_DOC(get_angular_velocities, "angular velocity (rad/s)", "3");

#undef RODOVIZ_GET_DOC

#define RODOVIZ_SET_DOC(name, what, columns, attribute, extra)                                                      \
    #name "(values: Buffer) -> None (writes every body's " what " from a C-contiguous float32 or float64 buffer of " \
    "shape (body_count, " columns "), one row per body in get_body() index order, float64 rounded to float32; each " \
    "row is applied as setting RigidBody." attribute " does" extra ", static and sleeping bodies alike; the whole "   \
    "buffer is checked first, and a refused one changes nothing)"

const char World_set_positions__doc__[] =
    RODOVIZ_SET_DOC(set_positions, "position", "3", "position", " (the shape follows, the body wakes)");
const char World_set_orientations__doc__[] =
    RODOVIZ_SET_DOC(set_orientations, "orientation, x y z w,", "4", "orientation",
                    " (stored normalised, a row of near-zero length as the identity; the shape follows, the body "
                    "wakes)");
const char World_set_linear_velocities__doc__[] =
    RODOVIZ_SET_DOC(set_linear_velocities, "linear velocity", "3", "linear_velocity", " (the body wakes)");
const char World_set_angular_velocities__doc__[] =
    RODOVIZ_SET_DOC(set_angular_velocities, "angular velocity (rad/s)", "3", "angular_velocity", " (the body wakes)");

#undef RODOVIZ_SET_DOC

// ---- batched rays -----------------------------------------------------------------------------

// Takes an n x 3 float32 or float64 buffer of ray numbers (`what` names the argument in
// the message), with n == rows when rows >= 0, and copies it out as Vec3s narrowed to f32.
static int read_vectors(PyObject* obj, const char* what, int32_t rows, std::vector<Vec3>& out) {
    HeldBuffer held;
    auto refuse_vectors = [&](PyObject* type, const char* got) {
        if (rows >= 0) {
            PyErr_Format(type, "World.raycast_closest: %s must be a C-contiguous float32 or float64 buffer of shape "
                         "(%d, 3), got %s", what, static_cast<int>(rows), got);
        } else {
            PyErr_Format(type, "World.raycast_closest: %s must be a C-contiguous float32 or float64 buffer of shape "
                         "(n, 3), got %s", what, got);
        }
        return -1;
    };
    if (!PyObject_CheckBuffer(obj)) return refuse_vectors(PyExc_TypeError, Py_TYPE(obj)->tp_name);
    if (held.acquire(obj) < 0) return -1;
    const Py_buffer& view = held.view();
    const char element = element_type(view);
    if (element == 0) {
        char got[64];
        std::snprintf(got, sizeof got, "format '%.32s'", view.format != nullptr ? view.format : "B");
        return refuse_vectors(PyExc_TypeError, got);
    }
    if (!PyBuffer_IsContiguous(&view, 'C')) return refuse_vectors(PyExc_TypeError, "a non-contiguous buffer");
    if (view.ndim != 2 || view.shape == nullptr || view.shape[1] != 3 || view.shape[0] > INT32_MAX ||
        (rows >= 0 && view.shape[0] != rows)) {
        char shape[PyBUF_MAX_NDIM * 24 + 16];
        shape_text(view, shape, sizeof shape);
        char got[sizeof shape + 8];
        std::snprintf(got, sizeof got, "shape %s", shape);
        return refuse_vectors(PyExc_ValueError, got);
    }
    const auto n = static_cast<size_t>(view.shape[0]);
    try {
        out.resize(n);
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return -1;
    }
    for (size_t i = 0; i < n; ++i) {
        if (element == 'f') {
            const float* row = static_cast<const float*>(view.buf) + 3 * i;
            out[i] = Vec3{row[0], row[1], row[2]};
        } else {
            const double* row = static_cast<const double*>(view.buf) + 3 * i;
            out[i] = Vec3{narrow_f32(row[0]), narrow_f32(row[1]), narrow_f32(row[2])};
        }
    }
    return 0;
}

PyObject* World_raycast_closest(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"origins", "directions", "max_distance", nullptr};
    PyObject *origins_obj, *directions_obj;
    double max_distance = DBL_MAX;  // narrows to +infinity: unbounded rays
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|d", const_cast<char**>(kwlist), &origins_obj, &directions_obj,
                                     &max_distance)) {
        return nullptr;
    }
    std::vector<Vec3> origins, directions;
    if (read_vectors(origins_obj, "origins", -1, origins) < 0) return nullptr;
    const auto n = static_cast<int32_t>(origins.size());
    if (read_vectors(directions_obj, "directions", n, directions) < 0) return nullptr;
    Ref bodies(reinterpret_cast<PyObject*>(column_new(n, "i")));
    Ref ts(reinterpret_cast<PyObject*>(column_new(n, "f")));
    Ref points(reinterpret_cast<PyObject*>(float_array_new(n, 3)));
    Ref normals(reinterpret_cast<PyObject*>(float_array_new(n, 3)));
    if (!bodies || !ts || !points || !normals) return nullptr;
    std::vector<cubol::RayHit> hits;
    try {
        hits.resize(static_cast<size_t>(n));
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
    auto* body_out = reinterpret_cast<int32_t*>(float_array_data(reinterpret_cast<FloatArrayObject*>(bodies.get())));
    const cubol::World& world = world_of(self);
    const float reach = narrow_f32(max_distance);
    // Every argument is converted: the rays run without the GIL, the world in use by this
    // call alone.
    Py_BEGIN_ALLOW_THREADS
    cubol::world_raycast_closest(world, origins.data(), directions.data(), n, reach, body_out, hits.data());
    Py_END_ALLOW_THREADS
    float* t_out = float_array_data(reinterpret_cast<FloatArrayObject*>(ts.get()));
    float* point_out = float_array_data(reinterpret_cast<FloatArrayObject*>(points.get()));
    float* normal_out = float_array_data(reinterpret_cast<FloatArrayObject*>(normals.get()));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int32_t i = 0; i < n; ++i) {
        const cubol::RayHit& h = hits[static_cast<size_t>(i)];
        const bool hit = body_out[i] >= 0;
        t_out[i] = hit ? h.t : std::numeric_limits<float>::infinity();
        const Vec3 p = hit ? h.point : Vec3{nan, nan, nan};
        const Vec3 q = hit ? h.normal : Vec3{nan, nan, nan};
        std::memcpy(point_out + 3 * i, &p, sizeof(Vec3));
        std::memcpy(normal_out + 3 * i, &q, sizeof(Vec3));
    }
    Ref views[4];
    PyObject* arrays[4] = {bodies.get(), ts.get(), points.get(), normals.get()};
    for (int k = 0; k < 4; ++k) {
        views[k].reset(PyMemoryView_FromObject(arrays[k]));
        if (!views[k]) return nullptr;
    }
    return PyTuple_Pack(4, views[0].get(), views[1].get(), views[2].get(), views[3].get());
}

const char World_raycast_closest__doc__[] =
    "raycast_closest(origins: Buffer, directions: Buffer, max_distance: float = inf) -> tuple[memoryview, memoryview, "
    "memoryview, memoryview] (casts n rays at once, origins and directions as n x 3 float32 or float64 buffers, and "
    "returns for each ray the nearest body whose real surface it meets within max_distance (hull faces, mesh "
    "triangles and height-field cells, not their bounding boxes): the body's get_body index (int32, -1 for a "
    "miss), t (float32, inf for a miss), the hit point and the surface normal (n x 3 float32, NaN for a miss). For "
    "boxes, spheres, capsules and compounds of them the answer is the nearest of the hits raycast_all reports, a tie "
    "going to the lower index. Runs without the GIL)";

}  // namespace rodoviz
