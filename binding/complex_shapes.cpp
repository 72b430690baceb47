// The complex shape types ConvexHull, Compound, TriangleMesh and HeightField, and the
// conversions between shape objects and engine Shapes that every shape-taking entry
// point uses. Everything is parsed and validated before an instance is allocated.
#include "binding.hpp"

#include <cstring>

#include "cubol/compound.hpp"
#include "cubol/mesh.hpp"

namespace rodoviz {

using cubol::Quat;
using cubol::Vec3;

// Text of the TypeError that shape_from_py raises for any object that is none of the seven shape
// types it checks.
static const char* const NOT_A_SHAPE =
    "expected a Cubol, Sphere, Capsule, ConvexHull, Compound, TriangleMesh, or HeightField";

// Each *_of accessor reinterprets self as the matching object struct and returns a reference to
// its engine payload, so writes through it change the object in place. Callers must pass an object
// of that type or a subtype.
static cubol::HullShape& hull_of(PyObject* self) { return reinterpret_cast<ConvexHullObject*>(self)->hull; }
static cubol::CompoundShape& compound_of(PyObject* self) {
    return reinterpret_cast<CompoundObject*>(self)->compound;
}
static cubol::MeshShape& mesh_of(PyObject* self) { return reinterpret_cast<TriangleMeshObject*>(self)->mesh; }
static cubol::HeightFieldShape& heightfield_of(PyObject* self) {
    return reinterpret_cast<HeightFieldObject*>(self)->heightfield;
}

// Accepts instances of the type itself or of any subtype. The exact-type test answers the common
// case before PyType_IsSubtype walks the type's MRO.
static bool is_type(PyObject* obj, PyTypeObject* type) {
    return Py_IS_TYPE(obj, type) || PyType_IsSubtype(Py_TYPE(obj), type);
}

// ---- conversions ---------------------------------------------------------------------

int shape_from_py(PyObject* obj, cubol::Shape* out) {
    // Only the payload of the matching kind is copied: the rest of the union is never
    // read for that tag, and copying a whole Shape would cost kilobytes per call.
    if (is_type(obj, &CubolType)) {
        // The checks run in a fixed order and the first match wins. out->type is set alongside the
        // payload so readers of the union know which member is live.
        out->type = cubol::SHAPE_BOX;
        out->box = reinterpret_cast<CubolObject*>(obj)->box;
    } else if (is_type(obj, &SphereType)) {
        out->type = cubol::SHAPE_SPHERE;
        out->sphere = reinterpret_cast<SphereObject*>(obj)->sphere;
    } else if (is_type(obj, &CapsuleType)) {
        out->type = cubol::SHAPE_CAPSULE;
        out->capsule = reinterpret_cast<CapsuleObject*>(obj)->capsule;
    } else if (is_type(obj, &ConvexHullType)) {
        out->type = cubol::SHAPE_HULL;
        out->hull = hull_of(obj);
    } else if (is_type(obj, &CompoundType)) {
        out->type = cubol::SHAPE_COMPOUND;
        out->compound = compound_of(obj);
    } else if (is_type(obj, &TriangleMeshType)) {
        out->type = cubol::SHAPE_MESH;
        out->mesh = mesh_of(obj);
    } else if (is_type(obj, &HeightFieldType)) {
        out->type = cubol::SHAPE_HEIGHTFIELD;
        out->heightfield = heightfield_of(obj);
    } else {
        // out is left unchanged on failure. Like the parse helpers below, this returns -1 with a
        // Python error set and 0 on success.
        PyErr_SetString(PyExc_TypeError, NOT_A_SHAPE);
        return -1;
    }
    return 0;
}

// Allocates a bare object of the given type and copies one payload member into it through a
// pointer-to-member, so one template serves every shape kind. PyObject_New does not call tp_new,
// so no constructor parsing runs and the payload is copied from an existing engine Shape as is.
template <typename ObjectT, typename PayloadT>
static PyObject* new_shape_object(PyTypeObject* type, PayloadT ObjectT::*member, const PayloadT& payload) {
    ObjectT* obj = PyObject_New(ObjectT, type);
    // On allocation failure PyObject_New returns null with MemoryError set, and that null goes
    // straight back to the caller.
    if (obj == nullptr) return nullptr;
    obj->*member = payload;
    return reinterpret_cast<PyObject*>(obj);
}

// Works in the opposite direction to shape_from_py: it builds a fresh Python object holding a copy
// of whichever union member shape.type selects.
PyObject* shape_to_py(const cubol::Shape& shape) {
    switch (shape.type) {
        case cubol::SHAPE_SPHERE: return new_shape_object(&SphereType, &SphereObject::sphere, shape.sphere);
        case cubol::SHAPE_CAPSULE: return new_shape_object(&CapsuleType, &CapsuleObject::capsule, shape.capsule);
        case cubol::SHAPE_HULL: return new_shape_object(&ConvexHullType, &ConvexHullObject::hull, shape.hull);
        case cubol::SHAPE_COMPOUND:
            return new_shape_object(&CompoundType, &CompoundObject::compound, shape.compound);
        case cubol::SHAPE_MESH: return new_shape_object(&TriangleMeshType, &TriangleMeshObject::mesh, shape.mesh);
        case cubol::SHAPE_HEIGHTFIELD:
            return new_shape_object(&HeightFieldType, &HeightFieldObject::heightfield, shape.heightfield);
        // SHAPE_BOX and any tag not listed above both come back as a Cubol built from shape.box.
        default: return new_shape_object(&CubolType, &CubolObject::box, shape.box);
    }
}

// Fills out[0..n) with engine compound children and sets *count to n only on success. out must
// have room for COMPOUND_MAX_CHILDREN entries, and the limit check below keeps n within that. On
// the first bad child it returns -1 with a Python error set and leaves *count unchanged.
int parse_compound_children(PyObject* children, cubol::CompoundChild* out, int* count) {
    // The result is read with the PySequence_Fast macros below, so it must be a list or tuple. Ref
    // releases it on every return path.
    Ref seq(sequence_snapshot(children, "children must be a sequence"));
    if (!seq) return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    // The size is checked before any child is parsed, so a too-long sequence fails without
    // converting anything and out is never written past its capacity.
    if (n > cubol::COMPOUND_MAX_CHILDREN) {
        PyErr_Format(PyExc_ValueError, "Compound supports at most %d children, got %zd", cubol::COMPOUND_MAX_CHILDREN,
                     n);
        return -1;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Each child is snapshotted as well, so its length and items can be read directly. A
        // non-sequence child fails here with the text that describes both accepted forms.
        Ref child(sequence_snapshot(PySequence_Fast_GET_ITEM(seq.get(), i),
                                    "each child must be a (local_position, shape) or (local_position, "
                                    "local_orientation, shape) sequence"));
        if (!child) return -1;
        Py_ssize_t len = PySequence_Fast_GET_SIZE(child.get());
        // Two items mean (position, shape) and three mean (position, orientation, shape). A
        // 3-tuple puts the shape at items[2] and a 2-tuple at items[1], which is why the shape is
        // read from items[len - 1].
        if (len != 2 && len != 3) {
            PyErr_SetString(PyExc_ValueError,
                            "each child must be a 2-tuple (local_position, shape) or a 3-tuple (local_position, "
                            "local_orientation, shape)");
            return -1;
        }
        PyObject** items = PySequence_Fast_ITEMS(child.get());
        Vec3 position;
        if (vec3_from_object(items[0], &position) < 0) return -1;
        // Identity is the default so that 2-tuple children need no orientation. optional_quat is
        // called only for 3-tuples.
        Quat orientation = cubol::quat_identity();
        if (len == 3 && optional_quat(items[1], &orientation) < 0) return -1;
        cubol::Shape leaf;
        // The leaf goes through the same conversion as any shape argument, so a non-shape object
        // gets the standard NOT_A_SHAPE TypeError.
        if (shape_from_py(items[len - 1], &leaf) < 0) return -1;
        // Only box, sphere, capsule and hull leaves have a compound_child_make_* builder.
        // Compound, TriangleMesh and HeightField leaves all reach the default branch and are
        // refused with the nesting message.
        switch (leaf.type) {
            case cubol::SHAPE_BOX: out[i] = cubol::compound_child_make_box(position, orientation, leaf.box); break;
            case cubol::SHAPE_SPHERE:
                out[i] = cubol::compound_child_make_sphere(position, orientation, leaf.sphere);
                break;
            case cubol::SHAPE_CAPSULE:
                out[i] = cubol::compound_child_make_capsule(position, orientation, leaf.capsule);
                break;
            case cubol::SHAPE_HULL: out[i] = cubol::compound_child_make_hull(position, orientation, leaf.hull); break;
            default:
                PyErr_SetString(PyExc_TypeError,
                                "Compound children cannot themselves be a Compound (no nesting -- see cubol/compound)");
                return -1;
        }
    }
    *count = static_cast<int>(n);
    return 0;
}

// Converts a sequence of Vec3-like values into out and sets *count. limit_format is a printf
// format that takes the limit (%d) and then the actual length (%zd), which lets each caller name
// its own type in the error. An empty sequence passes with *count set to 0. out must hold
// HULL_MAX_VERTICES entries.
int parse_vertices(PyObject* vertices, const char* limit_format, Vec3* out, int* count) {
    Ref seq(sequence_snapshot(vertices, "vertices must be a sequence of Vec3-like values"));
    if (!seq) return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    // When n exceeds the limit, nothing is converted and the ValueError is the caller's format
    // filled with the limit and n.
    if (n > cubol::HULL_MAX_VERTICES) {
        PyErr_Format(PyExc_ValueError, limit_format, cubol::HULL_MAX_VERTICES, n);
        return -1;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        // Parsing stops at the first item that is not Vec3-like. The earlier entries of out are
        // already written, but *count is not updated.
        if (vec3_from_object(PySequence_Fast_GET_ITEM(seq.get(), i), &out[i]) < 0) return -1;
    }
    *count = static_cast<int>(n);
    return 0;
}

// Same contract as parse_vertices, except that each item must be a sequence of exactly three
// Vec3-like points, stored as out[i].v[0..2]. out must hold MESH_MAX_TRIANGLES entries.
int parse_triangles(PyObject* triangles, const char* limit_format, cubol::Triangle* out, int* count) {
    Ref seq(sequence_snapshot(triangles, "triangles must be a sequence of 3-point sequences"));
    if (!seq) return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    if (n > cubol::MESH_MAX_TRIANGLES) {
        PyErr_Format(PyExc_ValueError, limit_format, cubol::MESH_MAX_TRIANGLES, n);
        return -1;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref tri(sequence_snapshot(PySequence_Fast_GET_ITEM(seq.get(), i), "each triangle must be a 3-point sequence"));
        if (!tri) return -1;
        // A 2-point or 4-point entry is refused here before any of its points is converted.
        if (PySequence_Fast_GET_SIZE(tri.get()) != 3) {
            PyErr_SetString(PyExc_ValueError, "each triangle must have exactly 3 points");
            return -1;
        }
        for (int k = 0; k < 3; ++k) {
            if (vec3_from_object(PySequence_Fast_GET_ITEM(tri.get(), k), &out[i].v[k]) < 0) return -1;
        }
    }
    *count = static_cast<int>(n);
    return 0;
}

// Parses a list of equal-length rows into out in row-major order, with sample (r, c) at out[r *
// cols + c]. With 3 columns, the sample at row 1, column 2 lands in out[5]. The first row fixes
// cols and every later row must match it. messages supplies the caller's limit and empty-grid
// texts. out must hold HEIGHTFIELD_MAX_ROWS * HEIGHTFIELD_MAX_COLS floats.
int parse_heights(PyObject* heights, const HeightsMessages& messages, float* out, int* rows_out, int* cols_out) {
    Ref seq(sequence_snapshot(heights, "heights must be a sequence of rows"));
    if (!seq) return -1;
    Py_ssize_t rows = PySequence_Fast_GET_SIZE(seq.get());
    // The row count is validated before any row is read. When messages.no_rows is null, an empty
    // grid is reported with the too_many_rows text instead of the separate empty-grid message
    // below.
    if (rows > cubol::HEIGHTFIELD_MAX_ROWS || (rows == 0 && messages.no_rows == nullptr)) {
        PyErr_Format(PyExc_ValueError, messages.too_many_rows, cubol::HEIGHTFIELD_MAX_ROWS, rows);
        return -1;
    }
    // Reached only with a non-null no_rows text, because the null case has already returned above.
    if (rows == 0) {
        PyErr_SetString(PyExc_ValueError, messages.no_rows);
        return -1;
    }
    Py_ssize_t cols = 0;
    for (Py_ssize_t r = 0; r < rows; ++r) {
        Ref row(sequence_snapshot(PySequence_Fast_GET_ITEM(seq.get(), r), "each heights row must be a sequence of floats"));
        if (!row) return -1;
        Py_ssize_t len = PySequence_Fast_GET_SIZE(row.get());
        // The first row's length sets cols after its own limit check. An empty first row gives
        // cols 0, and every later row must then be empty too.
        if (r == 0) {
            if (len > cubol::HEIGHTFIELD_MAX_COLS) {
                PyErr_Format(PyExc_ValueError, messages.too_many_cols, cubol::HEIGHTFIELD_MAX_COLS, len);
                return -1;
            }
            cols = len;
        } else if (len != cols) {
            PyErr_SetString(PyExc_ValueError, "every heights row must have the same length");
            return -1;
        }
        for (Py_ssize_t c = 0; c < cols; ++c) {
            // PyFloat_AsDouble accepts floats, ints and objects with __float__. Because -1.0 is
            // also a legal height, failure is only -1.0 together with a pending error.
            double d = PyFloat_AsDouble(PySequence_Fast_GET_ITEM(row.get(), c));
            if (d == -1.0 && PyErr_Occurred()) return -1;
            // Each double is narrowed by narrow_f32 to the engine's float before it is stored.
            out[r * cols + c] = narrow_f32(d);
        }
    }
    *rows_out = static_cast<int>(rows);
    *cols_out = static_cast<int>(cols);
    return 0;
}

// ---- constructors ----------------------------------------------------------------------

// Parses the "center, <list>, [orientation]" prefix every complex constructor shares.
static int parse_frame(PyObject* center_obj, PyObject* orientation_obj, Vec3* center, Quat* orientation) {
    // The center is converted first, so a bad center is reported even when the orientation is also
    // invalid.
    if (vec3_from_object(center_obj, center) < 0) return -1;
    return optional_quat(orientation_obj, orientation);
}

// All four constructors follow the same pattern. They parse the arguments, convert center and
// orientation, and parse the payload into a stack buffer sized to the engine maximum. Only then do
// they call tp_alloc, so any input error returns before an object exists. orientation defaults to
// Py_None, which is handed to optional_quat.
static PyObject* ConvexHull_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"center", "vertices", "orientation", nullptr};
    PyObject *center_obj, *vertices_obj, *orientation_obj = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|O", const_cast<char**>(kwlist), &center_obj, &vertices_obj,
                                     &orientation_obj)) {
        return nullptr;
    }
    Vec3 center;
    Quat orientation;
    if (parse_frame(center_obj, orientation_obj, &center, &orientation) < 0) return nullptr;
    // parse_vertices rejects anything longer than this buffer, and only the first n entries are
    // filled.
    Vec3 vertices[cubol::HULL_MAX_VERTICES];
    int n = 0;
    if (parse_vertices(vertices_obj, "ConvexHull supports at most %d vertices, got %zd", vertices, &n) < 0) {
        return nullptr;
    }
    // tp_alloc runs only after all validation has passed. hull_make then receives the first n
    // parsed vertices.
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    hull_of(self) = cubol::hull_make(center, orientation, vertices, n);
    return self;
}

static PyObject* Compound_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"center", "children", "orientation", nullptr};
    PyObject *center_obj, *children_obj, *orientation_obj = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|O", const_cast<char**>(kwlist), &center_obj, &children_obj,
                                     &orientation_obj)) {
        return nullptr;
    }
    Vec3 center;
    Quat orientation;
    if (parse_frame(center_obj, orientation_obj, &center, &orientation) < 0) return nullptr;
    // children and count go together: compound_make is given only the first count entries.
    cubol::CompoundChild children[cubol::COMPOUND_MAX_CHILDREN];
    int count = 0;
    if (parse_compound_children(children_obj, children, &count) < 0) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    compound_of(self) = cubol::compound_make(center, orientation, children, count);
    return self;
}

static PyObject* TriangleMesh_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"center", "triangles", "orientation", nullptr};
    PyObject *center_obj, *triangles_obj, *orientation_obj = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|O", const_cast<char**>(kwlist), &center_obj, &triangles_obj,
                                     &orientation_obj)) {
        return nullptr;
    }
    Vec3 center;
    Quat orientation;
    if (parse_frame(center_obj, orientation_obj, &center, &orientation) < 0) return nullptr;
    cubol::Triangle triangles[cubol::MESH_MAX_TRIANGLES];
    int n = 0;
    if (parse_triangles(triangles_obj, "TriangleMesh supports at most %d triangles, got %zd", triangles, &n) < 0) {
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    mesh_of(self) = cubol::mesh_make(center, orientation, triangles, n);
    return self;
}

static PyObject* HeightField_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"center", "heights", "cell_size", "orientation", nullptr};
    PyObject *center_obj, *heights_obj, *orientation_obj = Py_None;
    // This is the value when cell_size is not passed. The "d" format converts any float-compatible
    // argument and applies no sign or range check.
    double cell_size = 1.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|dO", const_cast<char**>(kwlist), &center_obj, &heights_obj,
                                     &cell_size, &orientation_obj)) {
        return nullptr;
    }
    Vec3 center;
    Quat orientation;
    if (parse_frame(center_obj, orientation_obj, &center, &orientation) < 0) return nullptr;
    // Row-major scratch grid for parse_heights, sized for the largest grid the limits allow.
    // heightfield_make is told rows and cols, so it knows how much of the grid is filled.
    float heights[cubol::HEIGHTFIELD_MAX_ROWS * cubol::HEIGHTFIELD_MAX_COLS];
    int rows = 0, cols = 0;
    // Because no_rows is non-null, an empty heights list fails with its own message rather than
    // with the row-limit text.
    static const HeightsMessages messages = {"HeightField supports at most %d rows, got %zd",
                                             "heights must have at least one row",
                                             "HeightField supports at most %d columns, got %zd"};
    if (parse_heights(heights_obj, messages, heights, &rows, &cols) < 0) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // cell_size is narrowed to float here, the same way each height was.
    heightfield_of(self) = cubol::heightfield_make(center, orientation, narrow_f32(cell_size), heights, rows, cols);
    return self;
}

// ---- attributes ------------------------------------------------------------------------

static PyObject* ConvexHull_get_vertex_count(PyObject* self, void*) { return PyLong_FromLong(hull_of(self).vertex_count); }

// Builds a tuple of the hull's stored vertices, with one new Vec3 object per vertex.
// PyTuple_SET_ITEM steals v. If a later conversion fails, Ref releases the partly filled tuple
// together with the items already placed in it.
static PyObject* ConvexHull_get_vertices(PyObject* self, void*) {
    const cubol::HullShape& hull = hull_of(self);
    Ref tuple(PyTuple_New(hull.vertex_count));
    if (!tuple) return nullptr;
    for (int i = 0; i < hull.vertex_count; ++i) {
        PyObject* v = vec3_to_object(hull.vertices[i]);
        if (v == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), i, v);
    }
    return tuple.release();
}

static PyObject* Compound_get_child_count(PyObject* self, void*) { return PyLong_FromLong(compound_of(self).child_count); }

// A leaf as the shape object it was built from; its own center and orientation come back
// as supplied, though the child's local pose is what places it.
static PyObject* leaf_to_py(const cubol::LeafShape& leaf) {
    // Copies the leaf's payload into a full Shape so that shape_to_py can build the Python object.
    // A box leaf, or any other tag, becomes a Cubol built from leaf.box.
    cubol::Shape shape;
    shape.type = leaf.type;
    switch (leaf.type) {
        case cubol::SHAPE_SPHERE: shape.sphere = leaf.sphere; break;
        case cubol::SHAPE_CAPSULE: shape.capsule = leaf.capsule; break;
        case cubol::SHAPE_HULL: shape.hull = leaf.hull; break;
        default:
            shape.type = cubol::SHAPE_BOX;
            shape.box = leaf.box;
            break;
    }
    return shape_to_py(shape);
}

// Each entry is always a 3-tuple (local_position, local_orientation, shape), whichever form the
// child was built from.
static PyObject* Compound_get_children(PyObject* self, void*) {
    const cubol::CompoundShape& compound = compound_of(self);
    Ref tuple(PyTuple_New(compound.child_count));
    if (!tuple) return nullptr;
    for (int i = 0; i < compound.child_count; ++i) {
        const cubol::CompoundChild& child = compound.children[i];
        Ref position(vec3_to_object(child.local_position));
        if (!position) return nullptr;
        Ref orientation(quat_to_object(child.local_orientation));
        if (!orientation) return nullptr;
        Ref leaf(leaf_to_py(child.leaf));
        if (!leaf) return nullptr;
        // PyTuple_Pack takes its own references, so the three Refs can drop theirs at the end of
        // the iteration. PyTuple_SET_ITEM then steals the packed entry's reference.
        PyObject* entry = PyTuple_Pack(3, position.get(), orientation.get(), leaf.get());
        if (entry == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), i, entry);
    }
    return tuple.release();
}

static PyObject* TriangleMesh_get_triangle_count(PyObject* self, void*) {
    return PyLong_FromLong(mesh_of(self).triangle_count);
}

// Returns one 3-tuple of Vec3 per triangle. release() hands the inner corners tuple's reference to
// the outer tuple, whose PyTuple_SET_ITEM steals it.
static PyObject* TriangleMesh_get_triangles(PyObject* self, void*) {
    const cubol::MeshShape& mesh = mesh_of(self);
    Ref tuple(PyTuple_New(mesh.triangle_count));
    if (!tuple) return nullptr;
    for (int i = 0; i < mesh.triangle_count; ++i) {
        Ref corners(PyTuple_New(3));
        if (!corners) return nullptr;
        for (int k = 0; k < 3; ++k) {
            PyObject* v = vec3_to_object(mesh.triangles[i].v[k]);
            if (v == nullptr) return nullptr;
            PyTuple_SET_ITEM(corners.get(), k, v);
        }
        PyTuple_SET_ITEM(tuple.get(), i, corners.release());
    }
    return tuple.release();
}

static PyObject* HeightField_get_cell_size(PyObject* self, void*) {
    return PyFloat_FromDouble(heightfield_of(self).cell_size);
}

// value is null when the attribute is deleted, and deletion is refused. Any number
// PyFloat_AsDouble accepts is stored after narrowing to float, with no sign check here.
static int HeightField_set_cell_size(PyObject* self, PyObject* value, void*) {
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, "cannot delete cell_size");
        return -1;
    }
    double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) return -1;
    heightfield_of(self).cell_size = narrow_f32(d);
    return 0;
}

static PyObject* HeightField_get_rows(PyObject* self, void*) { return PyLong_FromLong(heightfield_of(self).rows); }
static PyObject* HeightField_get_cols(PyObject* self, void*) { return PyLong_FromLong(heightfield_of(self).cols); }

// Rebuilds the grid as a tuple of rows by cols row tuples of floats, the same nesting the
// constructor takes.
static PyObject* HeightField_get_heights(PyObject* self, void*) {
    const cubol::HeightFieldShape& hf = heightfield_of(self);
    Ref rows(PyTuple_New(hf.rows));
    if (!rows) return nullptr;
    for (int r = 0; r < hf.rows; ++r) {
        Ref row(PyTuple_New(hf.cols));
        if (!row) return nullptr;
        for (int c = 0; c < hf.cols; ++c) {
            PyObject* height = PyFloat_FromDouble(hf.heights[r][c]);
            if (height == nullptr) return nullptr;
            PyTuple_SET_ITEM(row.get(), c, height);
        }
        PyTuple_SET_ITEM(rows.get(), r, row.release());
    }
    return rows.release();
}

// Expands to two PyGetSetDef entries, center and orientation, shared by all four types through the
// shape_* accessors.
#define FRAME_GETSET                                                                                  \
    {"center", shape_get_center, shape_set_center, "world-space center (Vec3)", nullptr},            \
    {                                                                                                 \
        "orientation", shape_get_orientation, shape_set_orientation, "orientation (Quat)", nullptr \
    }
// All-null sentinel that ends each PyGetSetDef table. CPython stops at the first entry with a null
// name.
#define GETSET_END {nullptr, nullptr, nullptr, nullptr, nullptr}

static PyGetSetDef ConvexHull_getset[] = {
    FRAME_GETSET,
    {"vertex_count", ConvexHull_get_vertex_count, nullptr, "number of vertices (read-only)", nullptr},
    {"vertices", ConvexHull_get_vertices, nullptr,
     "local (unrotated, uncentered) vertices, as passed to the constructor (read-only)", nullptr},
    GETSET_END,
};

static PyGetSetDef Compound_getset[] = {
    FRAME_GETSET,
    {"child_count", Compound_get_child_count, nullptr, "number of children (read-only)", nullptr},
    {"children", Compound_get_children, nullptr,
     "(local_position, local_orientation, shape) per child, as passed to the constructor; a sphere's "
     "local_orientation is the identity (read-only)",
     nullptr},
    GETSET_END,
};

static PyGetSetDef TriangleMesh_getset[] = {
    FRAME_GETSET,
    {"triangle_count", TriangleMesh_get_triangle_count, nullptr, "number of triangles (read-only)", nullptr},
    {"triangles", TriangleMesh_get_triangles, nullptr,
     "local (unrotated, uncentered) triangles as 3-tuples of Vec3, as passed to the constructor (read-only)",
     nullptr},
    GETSET_END,
};

// Apart from the frame attributes, cell_size is the only writable attribute here. rows, cols and
// heights stay fixed after construction.
static PyGetSetDef HeightField_getset[] = {
    FRAME_GETSET,
    {"cell_size", HeightField_get_cell_size, HeightField_set_cell_size, "grid spacing along local X/Z", nullptr},
    {"rows", HeightField_get_rows, nullptr, "number of grid rows (read-only)", nullptr},
    {"cols", HeightField_get_cols, nullptr, "number of grid columns (read-only)", nullptr},
    {"heights", HeightField_get_heights, nullptr,
     "local Y of every sample, one tuple per row, as passed to the constructor (read-only)", nullptr},
    GETSET_END,
};

// ---- methods ---------------------------------------------------------------------------

#define RAYCAST_FN reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(shape_raycast_method))
// All-null sentinel that ends each PyMethodDef table.
#define METHODS_END {nullptr, nullptr, 0, nullptr}
#define CONTAINS_DOC "contains_point(point) -> bool"
#define CONTAINS_NEVER_DOC "contains_point(point) -> bool (v1: always False, see docs/limitations.md)"
#define AABB_DOC "aabb() -> (Vec3 min, Vec3 max)"
#define OVERLAPS_WIDE_DOC "overlaps(other: Cubol | Sphere | Capsule | ConvexHull | Compound) -> ContactInfo | None"

// raycast is registered with METH_VARARGS | METH_KEYWORDS, so shape_raycast_method has the
// keyword-taking signature. RAYCAST_FN casts it through a void function pointer to fit the
// PyCFunction slot.
static PyMethodDef ConvexHull_methods[] = {
    {"__reduce__", shape_reduce, METH_NOARGS, REDUCE_DOC},
    {"contains_point", shape_contains_point, METH_O, CONTAINS_DOC},
    {"aabb", shape_aabb_method, METH_NOARGS, AABB_DOC},
    {"overlaps", shape_overlaps, METH_O, "overlaps(other: Cubol | Sphere | Capsule | ConvexHull) -> ContactInfo | None"},
    {"raycast", RAYCAST_FN, METH_VARARGS | METH_KEYWORDS,
     "raycast(origin, direction, max_t=inf) -> RayHit | None (v1: approximated via the hull's AABB, see "
     "docs/limitations.md)"},
    METHODS_END,
};

// All four tables bind the same shape_* functions. Only the doc strings differ by type, so the
// behavior of each type comes from those shared functions.
static PyMethodDef Compound_methods[] = {
    {"__reduce__", shape_reduce, METH_NOARGS, REDUCE_DOC},
    {"contains_point", shape_contains_point, METH_O, CONTAINS_DOC},
    {"aabb", shape_aabb_method, METH_NOARGS, AABB_DOC},
    {"overlaps", shape_overlaps, METH_O, OVERLAPS_WIDE_DOC},
    {"raycast", RAYCAST_FN, METH_VARARGS | METH_KEYWORDS,
     "raycast(origin, direction, max_t=inf) -> RayHit | None (closest hit among all children)"},
    METHODS_END,
};

static PyMethodDef TriangleMesh_methods[] = {
    {"__reduce__", shape_reduce, METH_NOARGS, REDUCE_DOC},
    {"contains_point", shape_contains_point, METH_O, CONTAINS_NEVER_DOC},
    {"aabb", shape_aabb_method, METH_NOARGS, AABB_DOC},
    {"overlaps", shape_overlaps, METH_O, OVERLAPS_WIDE_DOC},
    {"raycast", RAYCAST_FN, METH_VARARGS | METH_KEYWORDS,
     "raycast(origin, direction, max_t=inf) -> RayHit | None (v1: approximated via the mesh's AABB, see "
     "docs/limitations.md)"},
    METHODS_END,
};

static PyMethodDef HeightField_methods[] = {
    {"__reduce__", shape_reduce, METH_NOARGS, REDUCE_DOC},
    {"contains_point", shape_contains_point, METH_O, CONTAINS_NEVER_DOC},
    {"aabb", shape_aabb_method, METH_NOARGS, AABB_DOC},
    {"overlaps", shape_overlaps, METH_O, OVERLAPS_WIDE_DOC},
    {"raycast", RAYCAST_FN, METH_VARARGS | METH_KEYWORDS,
     "raycast(origin, direction, max_t=inf) -> RayHit | None (v1: approximated via the field's AABB, see "
     "docs/limitations.md)"},
    METHODS_END,
};

// ---- reprs and types -------------------------------------------------------------------

static PyObject* ConvexHull_repr(PyObject* self) {
    // The values are cast to double and int because format_repr is variadic, and %g and %d expect
    // exactly those types.
    const cubol::HullShape& h = hull_of(self);
    return format_repr("ConvexHull(center=(%g, %g, %g), vertex_count=%d)", double(h.center.x), double(h.center.y),
                       double(h.center.z), int(h.vertex_count));
}

static PyObject* Compound_repr(PyObject* self) {
    const cubol::CompoundShape& c = compound_of(self);
    return format_repr("Compound(center=(%g, %g, %g), child_count=%d)", double(c.center.x), double(c.center.y),
                       double(c.center.z), int(c.child_count));
}

static PyObject* TriangleMesh_repr(PyObject* self) {
    const cubol::MeshShape& m = mesh_of(self);
    return format_repr("TriangleMesh(center=(%g, %g, %g), triangle_count=%d)", double(m.center.x),
                       double(m.center.y), double(m.center.z), int(m.triangle_count));
}

static PyObject* HeightField_repr(PyObject* self) {
    const cubol::HeightFieldShape& h = heightfield_of(self);
    return format_repr("HeightField(center=(%g, %g, %g), rows=%d, cols=%d)", double(h.center.x), double(h.center.y),
                       double(h.center.z), int(h.rows), int(h.cols));
}

// In C++ the designated initializers must follow the member order of PyTypeObject. Without
// Py_TPFLAGS_BASETYPE, Python code cannot subclass these types. Instances come from the *_new
// constructors above or from shape_to_py.
PyTypeObject ConvexHullType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.ConvexHull",
    .tp_basicsize = sizeof(ConvexHullObject),
    .tp_dealloc = shape_dealloc,
    .tp_repr = ConvexHull_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "ConvexHull(center, vertices, orientation=None)\n\nA convex polyhedron from a caller-supplied, "
              "already-convex vertex set (v1: no hull computation from an arbitrary point cloud -- at most 32 "
              "vertices, in local/unrotated/uncentered space relative to `center`).",
    .tp_methods = ConvexHull_methods,
    .tp_getset = ConvexHull_getset,
    .tp_new = ConvexHull_new,
};

// Same layout as ConvexHullType. Only the object size, repr, methods, getset table and constructor
// change.
PyTypeObject CompoundType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.Compound",
    .tp_basicsize = sizeof(CompoundObject),
    .tp_dealloc = shape_dealloc,
    .tp_repr = Compound_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Compound(center, children, orientation=None)\n\nMultiple leaf shapes (Cubol/Sphere/Capsule/ConvexHull "
              "-- no nested Compound) rigidly attached at fixed local offsets. `children` is a sequence of "
              "(local_position, shape) or (local_position, local_orientation, shape) entries, at most 8.",
    .tp_methods = Compound_methods,
    .tp_getset = Compound_getset,
    .tp_new = Compound_new,
};

PyTypeObject TriangleMeshType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.TriangleMesh",
    .tp_basicsize = sizeof(TriangleMeshObject),
    .tp_dealloc = shape_dealloc,
    .tp_repr = TriangleMesh_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "TriangleMesh(center, triangles, orientation=None)\n\nA static-only triangle soup: `triangles` is a "
              "sequence of 3-point sequences (local/unrotated/uncentered relative to `center`), at most 64 "
              "triangles. Not a shape RigidBody.shape returns as dynamic -- only static bodies (mass=0) can use it, "
              "see RigidBody.mesh().",
    .tp_methods = TriangleMesh_methods,
    .tp_getset = TriangleMesh_getset,
    .tp_new = TriangleMesh_new,
};

PyTypeObject HeightFieldType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.HeightField",
    .tp_basicsize = sizeof(HeightFieldObject),
    .tp_dealloc = shape_dealloc,
    .tp_repr = HeightField_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "HeightField(center, heights, cell_size=1.0, orientation=None)\n\nA static-only terrain grid: "
              "`heights` is a sequence of equal-length rows of local Y heights, at most 16x16. Only static bodies "
              "(mass=0) can use it, see RigidBody.heightfield().",
    .tp_methods = HeightField_methods,
    .tp_getset = HeightField_getset,
    .tp_new = HeightField_new,
};

}  // namespace rodoviz
