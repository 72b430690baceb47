// Vec3 and Quat: the module's two value types, thin wrappers over the engine's math,
// and the converters every other type uses to take vectors and orientations from Python.
#include "binding.hpp"

#include <cstddef>

namespace rodoviz {

using cubol::Quat;
using cubol::Vec3;

// ---- converters -----------------------------------------------------------------

PyObject* sequence_snapshot(PyObject* obj, const char* type_message) {
    // PySequence_Fast yields a list or a tuple, or null with type_message as the TypeError. A list
    // is copied to a tuple so that Python code run while converting items cannot resize or replace
    // them mid-loop; a tuple is returned unchanged.
    PyObject* seq = PySequence_Fast(obj, type_message);
    if (seq == nullptr || !PyList_Check(seq)) return seq;
    PyObject* tuple = PyList_AsTuple(seq);
    Py_DECREF(seq);
    return tuple;
}

// Shared body of the two sequence converters: materialise obj, check its length, and
// convert the items in order; the first failing item's own error propagates.
static int floats_from_sequence(PyObject* obj, Py_ssize_t want, const char* type_message,
                                const char* length_format, float* out) {
    // Any iterable is accepted, not only sequences: a generator of three numbers works for a Vec3.
    Ref seq(sequence_snapshot(obj, type_message));
    if (!seq) return -1;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.get());
    // Example: [1, 2] with want 3 raises "expected a sequence of 3 numbers, got length 2".
    if (n != want) {
        PyErr_Format(PyExc_ValueError, length_format, n);
        return -1;
    }
    // Four slots cover both callers, which ask for 3 or 4 items. All items are converted before
    // out is written, so a failure at any item leaves out untouched.
    double values[4];
    for (Py_ssize_t i = 0; i < want; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(seq.get(), i);
        double d = PyFloat_AsDouble(item);
        if (d == -1.0 && PyErr_Occurred()) return -1;
        values[i] = d;
    }
    for (Py_ssize_t i = 0; i < want; ++i) out[i] = narrow_f32(values[i]);
    return 0;
}

int vec3_from_object(PyObject* obj, Vec3* out) {
    // A Vec3 instance is copied directly with no float conversion; anything else goes through the
    // sequence path, so (1, 2.5, 3) becomes vec3_make(1.0f, 2.5f, 3.0f).
    if (PyObject_TypeCheck(obj, &Vec3Type)) {
        *out = reinterpret_cast<Vec3Object*>(obj)->v;
        return 0;
    }
    float f[3];
    if (floats_from_sequence(obj, 3, "expected a Vec3 or a sequence of 3 numbers",
                             "expected a sequence of 3 numbers, got length %zd", f) < 0) {
        return -1;
    }
    *out = cubol::vec3_make(f[0], f[1], f[2]);
    return 0;
}

int quat_from_object(PyObject* obj, Quat* out) {
    // Sequence items are taken in x, y, z, w order, with the scalar w last: (0, 0, 0, 1) is the
    // identity.
    if (PyObject_TypeCheck(obj, &QuatType)) {
        *out = reinterpret_cast<QuatObject*>(obj)->q;
        return 0;
    }
    float f[4];
    if (floats_from_sequence(obj, 4, "expected a Quat or a sequence of 4 numbers (x, y, z, w)",
                             "expected a sequence of 4 numbers, got length %zd", f) < 0) {
        return -1;
    }
    *out = cubol::quat_make(f[0], f[1], f[2], f[3]);
    return 0;
}

PyObject* vec3_to_object(Vec3 v) {
    // PyObject_New always creates an exact Vec3, never a subclass.
    Vec3Object* obj = PyObject_New(Vec3Object, &Vec3Type);
    if (obj == nullptr) return nullptr;
    obj->v = v;
    return reinterpret_cast<PyObject*>(obj);
}

PyObject* quat_to_object(Quat q) {
    QuatObject* obj = PyObject_New(QuatObject, &QuatType);
    if (obj == nullptr) return nullptr;
    obj->q = q;
    return reinterpret_cast<PyObject*>(obj);
}

// ---- shared pieces --------------------------------------------------------------

static Vec3& vec_of(PyObject* self) { return reinterpret_cast<Vec3Object*>(self)->v; }
static Quat& quat_of(PyObject* self) { return reinterpret_cast<QuatObject*>(self)->q; }

static void value_dealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

// Component accessors: the closure is the component's index within the record.
static float* component(float* base, void* closure) {
    // The closure holds the component index, and the callers pass the address of x as base. This
    // relies on the record's float components lying contiguously from x onward: closure 2 on a
    // Vec3 lands on z.
    return base + reinterpret_cast<std::ptrdiff_t>(closure);
}

static int set_component(float* slot, PyObject* value, const char* delete_message) {
    // A null value means the attribute is being deleted, which components never allow.
    if (value == nullptr) {
        PyErr_SetString(PyExc_AttributeError, delete_message);
        return -1;
    }
    double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) return -1;
    *slot = narrow_f32(d);
    return 0;
}

// ---- Vec3 -----------------------------------------------------------------------

static PyObject* Vec3_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"x", "y", "z", nullptr};
    double x = 0.0, y = 0.0, z = 0.0;
    // All three arguments are optional and default to 0: Vec3() is (0, 0, 0) and Vec3(1) is (1, 0,
    // 0).
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|ddd", const_cast<char**>(kwlist), &x, &y, &z)) {
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    vec_of(self) = cubol::vec3_make(narrow_f32(x), narrow_f32(y), narrow_f32(z));
    return self;
}

static PyObject* Vec3_get(PyObject* self, void* closure) {
    // The stored f32 is widened exactly to a Python float.
    return PyFloat_FromDouble(*component(&vec_of(self).x, closure));
}

static int Vec3_set(PyObject* self, PyObject* value, void* closure) {
    return set_component(component(&vec_of(self).x, closure), value, "cannot delete Vec3 components");
}

static PyGetSetDef Vec3_getset[] = {
    {"x", Vec3_get, Vec3_set, "x component", reinterpret_cast<void*>(0)},
    {"y", Vec3_get, Vec3_set, "y component", reinterpret_cast<void*>(1)},
    {"z", Vec3_get, Vec3_set, "z component", reinterpret_cast<void*>(2)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

static PyObject* Vec3_dot(PyObject* self, PyObject* other) {
    Vec3 b;
    // other may be any Vec3 or three-number sequence, so v.dot((0, 1, 0)) works.
    if (vec3_from_object(other, &b) < 0) return nullptr;
    return PyFloat_FromDouble(cubol::vec3_dot(vec_of(self), b));
}

static PyObject* Vec3_cross(PyObject* self, PyObject* other) {
    Vec3 b;
    if (vec3_from_object(other, &b) < 0) return nullptr;
    return vec3_to_object(cubol::vec3_cross(vec_of(self), b));
}

static PyObject* Vec3_length(PyObject* self, PyObject*) {
    return PyFloat_FromDouble(cubol::vec3_length(vec_of(self)));
}

static PyObject* Vec3_length_squared(PyObject* self, PyObject*) {
    return PyFloat_FromDouble(cubol::vec3_length_squared(vec_of(self)));
}

static PyObject* Vec3_normalized(PyObject* self, PyObject*) {
    return vec3_to_object(cubol::vec3_normalize(vec_of(self)));
}

static PyObject* Vec3_to_tuple(PyObject* self, PyObject*) {
    const Vec3& v = vec_of(self);
    // Returns doubles widened from f32, which is also the tuple Vec3_hash hashes.
    return Py_BuildValue("(ddd)", static_cast<double>(v.x), static_cast<double>(v.y),
                         static_cast<double>(v.z));
}

// A Vec3 pickles as its constructor call: f32 components come back exactly through f64.
static PyObject* Vec3_reduce(PyObject* self, PyObject*) {
    const Vec3 v = vec_of(self);
    return Py_BuildValue("O(ddd)", Py_TYPE(self), static_cast<double>(v.x), static_cast<double>(v.y),
                         static_cast<double>(v.z));
}

static PyMethodDef Vec3_methods[] = {
    {"__reduce__", Vec3_reduce, METH_NOARGS, REDUCE_DOC},
    {"dot", Vec3_dot, METH_O, "dot(other) -> float"},
    {"cross", Vec3_cross, METH_O, "cross(other) -> Vec3"},
    {"length", Vec3_length, METH_NOARGS, "length() -> float"},
    {"length_squared", Vec3_length_squared, METH_NOARGS, "length_squared() -> float"},
    {"normalized", Vec3_normalized, METH_NOARGS, "normalized() -> Vec3"},
    {"to_tuple", Vec3_to_tuple, METH_NOARGS, "to_tuple() -> tuple[float, float, float]"},
    {nullptr, nullptr, 0, nullptr},
};

static bool is_vec3(PyObject* obj) { return PyObject_TypeCheck(obj, &Vec3Type); }

static PyObject* Vec3_add(PyObject* a, PyObject* b) {
    // Both operands must be Vec3; Vec3(1, 2, 3) + (1, 1, 1) returns NotImplemented here, and
    // Python then raises TypeError.
    if (!is_vec3(a) || !is_vec3(b)) Py_RETURN_NOTIMPLEMENTED;
    return vec3_to_object(cubol::vec3_add(vec_of(a), vec_of(b)));
}

static PyObject* Vec3_subtract(PyObject* a, PyObject* b) {
    if (!is_vec3(a) || !is_vec3(b)) Py_RETURN_NOTIMPLEMENTED;
    return vec3_to_object(cubol::vec3_sub(vec_of(a), vec_of(b)));
}

// Vec3 * number and number * Vec3; the number goes through __float__ (so a complex
// passes the number check and then fails its conversion with Python's TypeError).
static PyObject* Vec3_multiply(PyObject* a, PyObject* b) {
    PyObject* vec;
    PyObject* scalar;
    // A Vec3 fails PyNumber_Check because it defines no int, float or index slot, so Vec3 * Vec3
    // falls through to NotImplemented.
    if (is_vec3(a) && PyNumber_Check(b)) {
        vec = a;
        scalar = b;
    } else if (is_vec3(b) && PyNumber_Check(a)) {
        vec = b;
        scalar = a;
    } else {
        Py_RETURN_NOTIMPLEMENTED;
    }
    double s = PyFloat_AsDouble(scalar);
    if (s == -1.0 && PyErr_Occurred()) return nullptr;
    // The scalar is narrowed to f32 before scaling.
    return vec3_to_object(cubol::vec3_scale(vec_of(vec), narrow_f32(s)));
}

static PyObject* Vec3_negative(PyObject* self) { return vec3_to_object(cubol::vec3_neg(vec_of(self))); }

static PyNumberMethods Vec3_as_number = {
    .nb_add = Vec3_add,
    .nb_subtract = Vec3_subtract,
    .nb_multiply = Vec3_multiply,
    .nb_negative = Vec3_negative,
};

static PyObject* Vec3_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != are supported; ordering comparisons and comparisons with tuples return
    // NotImplemented. The tolerance comes from vec3_approx_equal.
    if ((op != Py_EQ && op != Py_NE) || !is_vec3(self) || !is_vec3(other)) Py_RETURN_NOTIMPLEMENTED;
    bool equal = cubol::vec3_approx_equal(vec_of(self), vec_of(other));
    return PyBool_FromLong((op == Py_EQ) == equal);
}

// Hashes exactly like the tuple of the three components (while equality is approximate).
static Py_hash_t Vec3_hash(PyObject* self) {
    Ref tuple(Vec3_to_tuple(self, nullptr));
    // A failed tuple build leaves its error set, and -1 is the hash-failure return.
    if (!tuple) return -1;
    return PyObject_Hash(tuple.get());
}

static PyObject* Vec3_repr(PyObject* self) {
    const Vec3& v = vec_of(self);
    // %R of the widened double shows the f32 exactly: a component set to 0.1 prints as
    // 0.10000000149011612.
    Ref x(PyFloat_FromDouble(v.x));
    Ref y(PyFloat_FromDouble(v.y));
    Ref z(PyFloat_FromDouble(v.z));
    if (!x || !y || !z) return nullptr;
    return PyUnicode_FromFormat("Vec3(%R, %R, %R)", x.get(), y.get(), z.get());
}

PyTypeObject Vec3Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.Vec3",
    .tp_basicsize = sizeof(Vec3Object),
    .tp_dealloc = value_dealloc,
    .tp_repr = Vec3_repr,
    .tp_as_number = &Vec3_as_number,
    .tp_hash = Vec3_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A 3D vector (x, y, z).",
    .tp_richcompare = Vec3_richcompare,
    .tp_methods = Vec3_methods,
    .tp_getset = Vec3_getset,
    .tp_new = Vec3_new,
};

// ---- Quat -----------------------------------------------------------------------

static PyObject* Quat_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"x", "y", "z", "w", nullptr};
    // Defaults give the identity: Quat() is (0, 0, 0, 1), and Quat(w=2) is (0, 0, 0, 2) as far as
    // this code goes.
    double x = 0.0, y = 0.0, z = 0.0, w = 1.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|dddd", const_cast<char**>(kwlist), &x, &y, &z, &w)) {
        return nullptr;
    }
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    quat_of(self) = cubol::quat_make(narrow_f32(x), narrow_f32(y), narrow_f32(z), narrow_f32(w));
    return self;
}

static PyObject* Quat_get(PyObject* self, void* closure) {
    return PyFloat_FromDouble(*component(&quat_of(self).x, closure));
}

static int Quat_set(PyObject* self, PyObject* value, void* closure) {
    return set_component(component(&quat_of(self).x, closure), value, "cannot delete Quat components");
}

static PyGetSetDef Quat_getset[] = {
    {"x", Quat_get, Quat_set, "x component", reinterpret_cast<void*>(0)},
    {"y", Quat_get, Quat_set, "y component", reinterpret_cast<void*>(1)},
    {"z", Quat_get, Quat_set, "z component", reinterpret_cast<void*>(2)},
    {"w", Quat_get, Quat_set, "w (scalar) component", reinterpret_cast<void*>(3)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Bound with METH_CLASS, so the first parameter receives the class and is unused. The angle is in
// radians and is narrowed to f32 before quat_from_axis_angle.
static PyObject* Quat_from_axis_angle(PyObject*, PyObject* args) {
    PyObject* axis_obj;
    double angle;
    if (!PyArg_ParseTuple(args, "Od", &axis_obj, &angle)) return nullptr;
    Vec3 axis;
    if (vec3_from_object(axis_obj, &axis) < 0) return nullptr;
    return quat_to_object(cubol::quat_from_axis_angle(axis, narrow_f32(angle)));
}

static PyObject* Quat_normalized(PyObject* self, PyObject*) {
    return quat_to_object(cubol::quat_normalize(quat_of(self)));
}

static PyObject* Quat_conjugate(PyObject* self, PyObject*) {
    return quat_to_object(cubol::quat_conjugate(quat_of(self)));
}

static PyObject* Quat_rotate_vec3(PyObject* self, PyObject* arg) {
    Vec3 v;
    if (vec3_from_object(arg, &v) < 0) return nullptr;
    return vec3_to_object(cubol::quat_rotate(quat_of(self), v));
}

static PyObject* Quat_to_mat3(PyObject* self, PyObject*) {
    cubol::Mat3 m = cubol::quat_to_mat3(quat_of(self));
    // On a failing item the Ref drops the tuple, and any slots not yet filled are still null.
    Ref tuple(PyTuple_New(9));
    if (!tuple) return nullptr;
    for (Py_ssize_t i = 0; i < 9; ++i) {
        // Each element is taken from m.m in index order 0 to 8.
        PyObject* item = PyFloat_FromDouble(m.m[i]);
        if (item == nullptr) return nullptr;
        PyTuple_SET_ITEM(tuple.get(), i, item);
    }
    return tuple.release();
}

// Pickles as the constructor call Quat(x, y, z, w), with f32 values going through double
// unchanged.
static PyObject* Quat_reduce(PyObject* self, PyObject*) {
    const cubol::Quat q = quat_of(self);
    return Py_BuildValue("O(dddd)", Py_TYPE(self), static_cast<double>(q.x), static_cast<double>(q.y),
                         static_cast<double>(q.z), static_cast<double>(q.w));
}

static PyMethodDef Quat_methods[] = {
    {"__reduce__", Quat_reduce, METH_NOARGS, REDUCE_DOC},
    {"from_axis_angle", Quat_from_axis_angle, METH_VARARGS | METH_CLASS,
     "from_axis_angle(axis, angle_radians) -> Quat"},
    {"normalized", Quat_normalized, METH_NOARGS, "normalized() -> Quat"},
    {"conjugate", Quat_conjugate, METH_NOARGS, "conjugate() -> Quat"},
    {"rotate_vec3", Quat_rotate_vec3, METH_O, "rotate_vec3(v) -> Vec3"},
    {"to_mat3", Quat_to_mat3, METH_NOARGS,
     "to_mat3() -> tuple[float, ...] (row-major 3x3 rotation matrix, 9 elements)"},
    {nullptr, nullptr, 0, nullptr},
};

static bool is_quat(PyObject* obj) { return PyObject_TypeCheck(obj, &QuatType); }

static PyObject* Quat_multiply(PyObject* a, PyObject* b) {
    // Only Quat * Quat is defined; rotating a vector goes through rotate_vec3, since Quat * Vec3
    // returns NotImplemented.
    if (!is_quat(a) || !is_quat(b)) Py_RETURN_NOTIMPLEMENTED;
    return quat_to_object(cubol::quat_mul(quat_of(a), quat_of(b)));
}

static PyNumberMethods Quat_as_number = {
    .nb_multiply = Quat_multiply,
};

static PyObject* Quat_richcompare(PyObject* self, PyObject* other, int op) {
    if ((op != Py_EQ && op != Py_NE) || !is_quat(self) || !is_quat(other)) Py_RETURN_NOTIMPLEMENTED;
    const Quat& p = quat_of(self);
    const Quat& q = quat_of(other);
    using cubol::APPROX_EPSILON;
    // Each component must differ by strictly less than APPROX_EPSILON. q and -q are therefore
    // unequal here even though they describe the same rotation: (0, 0, 0, 1) and (0, 0, 0, -1)
    // differ by 2 in w.
    bool equal = fabsf(p.x - q.x) < APPROX_EPSILON && fabsf(p.y - q.y) < APPROX_EPSILON &&
                 fabsf(p.z - q.z) < APPROX_EPSILON && fabsf(p.w - q.w) < APPROX_EPSILON;
    return PyBool_FromLong((op == Py_EQ) == equal);
}

static PyObject* Quat_repr(PyObject* self) {
    const Quat& q = quat_of(self);
    // Every component is boxed first so %R prints each like a Python float; any boxing failure
    // returns null with its error set.
    Ref x(PyFloat_FromDouble(q.x));
    Ref y(PyFloat_FromDouble(q.y));
    Ref z(PyFloat_FromDouble(q.z));
    Ref w(PyFloat_FromDouble(q.w));
    if (!x || !y || !z || !w) return nullptr;
    return PyUnicode_FromFormat("Quat(%R, %R, %R, %R)", x.get(), y.get(), z.get(), w.get());
}

PyTypeObject QuatType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.Quat",
    .tp_basicsize = sizeof(QuatObject),
    .tp_dealloc = value_dealloc,
    .tp_repr = Quat_repr,
    .tp_as_number = &Quat_as_number,
    // Equality is defined, so a Quat is unhashable.
    .tp_hash = PyObject_HashNotImplemented,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A rotation quaternion (x, y, z, w); defaults to identity.",
    .tp_richcompare = Quat_richcompare,
    .tp_methods = Quat_methods,
    .tp_getset = Quat_getset,
    .tp_new = Quat_new,
};

}  // namespace rodoviz
