// The primitive shape types Cubol, Sphere and Capsule, the accessors and methods every
// shape type shares, and the ContactInfo / RayHit result builders.
#include "binding.hpp"

#include <cfloat>
#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "cubol/compound.hpp"
#include "cubol/dispatch.hpp"
#include "cubol/gjk.hpp"

namespace rodoviz {

using cubol::Quat;
using cubol::Vec3;

// Every shape object is the header followed by its payload, and every payload starts
// with center (then orientation, except for Cubol and Sphere), so one pair of accessors
// serves them all.
static_assert(offsetof(CubolObject, box) == offsetof(SphereObject, sphere));
static_assert(offsetof(CubolObject, box) == offsetof(CapsuleObject, capsule));
static_assert(offsetof(CubolObject, box) == offsetof(ConvexHullObject, hull));
static_assert(offsetof(CubolObject, box) == offsetof(CompoundObject, compound));
static_assert(offsetof(CubolObject, box) == offsetof(TriangleMeshObject, mesh));
static_assert(offsetof(CubolObject, box) == offsetof(HeightFieldObject, heightfield));
// Orientation comes right after center in every oriented payload, so orientation_of can use a
// fixed offset of sizeof(Vec3). Box is not checked here, which is why Cubol has its own
// orientation accessors.
static_assert(offsetof(cubol::CapsuleShape, orientation) == sizeof(Vec3));
static_assert(offsetof(cubol::HullShape, orientation) == sizeof(Vec3));
static_assert(offsetof(cubol::CompoundShape, orientation) == sizeof(Vec3));
static_assert(offsetof(cubol::MeshShape, orientation) == sizeof(Vec3));
static_assert(offsetof(cubol::HeightFieldShape, orientation) == sizeof(Vec3));

// By the asserts above, this offset is the same for every shape object type. It is meaningful only
// for objects of those types.
static char* payload_of(PyObject* self) { return reinterpret_cast<char*>(self) + offsetof(CubolObject, box); }
static Vec3* center_of(PyObject* self) { return reinterpret_cast<Vec3*>(payload_of(self)); }
// Valid only for payloads whose orientation follows center. Sphere has none, and Box uses box_of.
static Quat* orientation_of(PyObject* self) { return reinterpret_cast<Quat*>(payload_of(self) + sizeof(Vec3)); }

// Typed views of the same payload, each valid only on an object of its own shape type.
static cubol::Box& box_of(PyObject* self) { return reinterpret_cast<CubolObject*>(self)->box; }
static cubol::SphereShape& sphere_of(PyObject* self) { return reinterpret_cast<SphereObject*>(self)->sphere; }
static cubol::CapsuleShape& capsule_of(PyObject* self) { return reinterpret_cast<CapsuleObject*>(self)->capsule; }

// Shared by every shape type: nothing inside the object is released before tp_free.
void shape_dealloc(PyObject* self) { Py_TYPE(self)->tp_free(self); }

// Formats into a 512-byte stack buffer. Output of 512 characters or more is cut to 511 by
// vsnprintf, and that cut text is what is returned. A negative count only comes from a formatting
// error.
PyObject* format_repr(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) {
        PyErr_SetString(PyExc_SystemError, "repr formatting failed");
        return nullptr;
    }
    return PyUnicode_FromString(buffer);
}

// A null obj and Py_None both mean identity, so an omitted argument and an explicit None behave
// the same.
int optional_quat(PyObject* obj, Quat* out) {
    if (obj == nullptr || obj == Py_None) {
        *out = cubol::quat_identity();
        return 0;
    }
    return quat_from_object(obj, out);
}

// Float attribute setter body: converts first, writes only on success.
static int set_float(float* slot, PyObject* value, const char* name) {
    // Deletion is refused before any conversion.
    if (refuse_delete(value, name) < 0) return -1;
    double d = PyFloat_AsDouble(value);
    // A -1.0 together with a set error is PyFloat_AsDouble's failure signal. A genuine -1.0 is
    // stored.
    if (d == -1.0 && PyErr_Occurred()) return -1;
    *slot = narrow_f32(d);
    return 0;
}

// ---- result builders ---------------------------------------------------------------

// Fills a new struct sequence item by item; the first failed item releases everything.
static PyObject* fill_struct_sequence(PyTypeObject* type, PyObject* items[3]) {
    // seq is owned by the Ref until released on success.
    Ref seq(PyStructSequence_New(type));
    if (!seq) {
        // The items handed in are owned here, so they are released when no sequence can be made.
        // XDECREF is used because the later items may still be null.
        for (int i = 0; i < 3; ++i) Py_XDECREF(items[i]);
        return nullptr;
    }
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
        if (items[i] == nullptr) ok = false;
        PyStructSequence_SetItem(seq.get(), i, items[i]);  // steals (NULL is fine)
    }
    // When any item is null, the Ref drops the partly filled sequence, and the exception from the
    // failed constructor stays set.
    return ok ? seq.release() : nullptr;
}

PyObject* make_contact_info(const cubol::Contact& contact) {
    // Each item is built only if the one before succeeded, so the first failure leaves the rest
    // null for fill_struct_sequence to catch.
    PyObject* items[3] = {nullptr, nullptr, nullptr};
    items[0] = vec3_to_object(contact.normal);
    if (items[0] != nullptr) items[1] = PyFloat_FromDouble(contact.penetration);
    if (items[1] != nullptr) items[2] = vec3_to_object(contact.point);
    return fill_struct_sequence(contact_info_type(), items);
}

PyObject* make_ray_hit(const cubol::RayHit& hit) {
    PyObject* items[3] = {nullptr, nullptr, nullptr};
    // Items in order t, point, normal, written into sequence slots 0 to 2.
    items[0] = PyFloat_FromDouble(hit.t);
    if (items[0] != nullptr) items[1] = vec3_to_object(hit.point);
    if (items[1] != nullptr) items[2] = vec3_to_object(hit.normal);
    return fill_struct_sequence(ray_hit_type(), items);
}

// ---- shared accessors ----------------------------------------------------------------

PyObject* shape_get_center(PyObject* self, void*) { return vec3_to_object(*center_of(self)); }

// Shared by every shape type, because center leads each payload. The write happens only after a
// successful conversion.
int shape_set_center(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "center") < 0) return -1;
    Vec3 v;
    if (vec3_from_object(value, &v) < 0) return -1;
    *center_of(self) = v;
    return 0;
}

PyObject* shape_get_orientation(PyObject* self, void*) { return quat_to_object(*orientation_of(self)); }

// Normalised before storing. Only types whose orientation follows center may use it; Capsule does.
int shape_set_orientation(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "orientation") < 0) return -1;
    Quat q;
    if (quat_from_object(value, &q) < 0) return -1;
    *orientation_of(self) = cubol::quat_normalize(q);
    return 0;
}

// ---- shared methods ------------------------------------------------------------------

PyObject* shape_contains_point(PyObject* self, PyObject* arg) {
    // The point is converted first. shape_from_py then fills a cubol::Shape from the Python
    // object, and the test runs on that value.
    Vec3 p;
    if (vec3_from_object(arg, &p) < 0) return nullptr;
    cubol::Shape shape;
    if (shape_from_py(self, &shape) < 0) return nullptr;
    bool inside = false;
    // Dispatches on the shape tag to each type's own containment test.
    switch (shape.type) {
        case cubol::SHAPE_BOX: inside = cubol::box_contains_point(shape.box, p); break;
        case cubol::SHAPE_SPHERE: inside = cubol::sphere_contains_point(shape.sphere, p); break;
        case cubol::SHAPE_CAPSULE: inside = cubol::capsule_contains_point(shape.capsule, p); break;
        case cubol::SHAPE_HULL: inside = cubol::hull_contains_point(shape.hull, p); break;
        case cubol::SHAPE_COMPOUND: inside = cubol::compound_contains_point(shape.compound, p); break;
        // Meshes and height fields are surfaces without an inside.
        case cubol::SHAPE_MESH:
        case cubol::SHAPE_HEIGHTFIELD: inside = false; break;
    }
    return PyBool_FromLong(inside);
}

// Returns a (min, max) tuple for the shape's bounding box.
PyObject* shape_aabb_method(PyObject* self, PyObject*) {
    cubol::Shape shape;
    if (shape_from_py(self, &shape) < 0) return nullptr;
    cubol::Aabb bounds = cubol::shape_aabb(shape);
    Ref lo(vec3_to_object(bounds.min));
    if (!lo) return nullptr;
    Ref hi(vec3_to_object(bounds.max));
    if (!hi) return nullptr;
    // PyTuple_Pack takes its own references; lo and hi drop theirs on return, and a null from Pack
    // is passed on.
    return PyTuple_Pack(2, lo.get(), hi.get());
}

// other may be any object shape_from_py accepts, and its failure is passed on.
PyObject* shape_overlaps(PyObject* self, PyObject* other) {
    cubol::Shape a;
    cubol::Shape b;
    if (shape_from_py(self, &a) < 0) return nullptr;
    if (shape_from_py(other, &b) < 0) return nullptr;
    cubol::Contact contact;
    // The Contact is read only when shape_collide reports an overlap; otherwise the method returns
    // None.
    if (!cubol::shape_collide(a, b, &contact)) Py_RETURN_NONE;
    return make_contact_info(contact);
}

PyObject* shape_raycast_method(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"origin", "direction", "max_t", nullptr};
    PyObject* origin_obj;
    PyObject* direction_obj;
    // The largest double narrows to +infinity: an unbounded ray by default.
    double max_t = DBL_MAX;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|d", const_cast<char**>(kwlist), &origin_obj, &direction_obj,
                                     &max_t)) {
        return nullptr;
    }
    Vec3 origin, direction;
    if (vec3_from_object(origin_obj, &origin) < 0) return nullptr;
    if (vec3_from_object(direction_obj, &direction) < 0) return nullptr;
    cubol::Shape shape;
    if (shape_from_py(self, &shape) < 0) return nullptr;
    // max_t is narrowed to float, so the DBL_MAX default becomes infinity here.
    cubol::RayHit hit = cubol::shape_raycast(shape, origin, direction, narrow_f32(max_t));
    if (!hit.hit) Py_RETURN_NONE;
    return make_ray_hit(hit);
}

// ---- Cubol ---------------------------------------------------------------------------

static PyObject* Cubol_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    // orientation defaults to None.
    static const char* kwlist[] = {"center", "half_extents", "orientation", nullptr};
    PyObject* center_obj;
    PyObject* half_obj;
    PyObject* orientation_obj = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|O", const_cast<char**>(kwlist), &center_obj, &half_obj,
                                     &orientation_obj)) {
        return nullptr;
    }
    Vec3 center, half;
    if (vec3_from_object(center_obj, &center) < 0) return nullptr;
    if (vec3_from_object(half_obj, &half) < 0) return nullptr;
    cubol::Box box;
    // None gives an AABB. Any quaternion, even the identity, gives an OBB.
    if (orientation_obj == Py_None) {
        box = cubol::box_make_aabb(center, half);
    } else {
        Quat q;
        if (quat_from_object(orientation_obj, &q) < 0) return nullptr;
        box = cubol::box_make_obb(center, half, q);
    }
    // Allocation comes after every conversion, so a bad argument leaves nothing to free.
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    box_of(self) = box;
    return self;
}

static PyObject* Cubol_get_half_extents(PyObject* self, void*) { return vec3_to_object(box_of(self).half_extents); }

static int Cubol_set_half_extents(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "half_extents") < 0) return -1;
    Vec3 v;
    if (vec3_from_object(value, &v) < 0) return -1;
    // Stored as converted: no check for negative extents.
    box_of(self).half_extents = v;
    return 0;
}

// Reads the Box's own orientation field. The static_asserts do not fix where it sits, so the
// shared orientation accessors are not used.
static PyObject* Cubol_get_orientation(PyObject* self, void*) { return quat_to_object(box_of(self).orientation); }

// Any assigned orientation, even the identity, makes the box oriented for good.
static int Cubol_set_orientation(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "orientation") < 0) return -1;
    Quat q;
    if (quat_from_object(value, &q) < 0) return -1;
    box_of(self).orientation = cubol::quat_normalize(q);
    box_of(self).kind = cubol::BOX_KIND_OBB;
    return 0;
}

// Returned as the integer kind constant, BOX_KIND_AABB or BOX_KIND_OBB.
static PyObject* Cubol_get_kind(PyObject* self, void*) { return PyLong_FromLong(box_of(self).kind); }

static PyGetSetDef Cubol_getset[] = {
    {"center", shape_get_center, shape_set_center, "center point (Vec3)", nullptr},
    {"half_extents", Cubol_get_half_extents, Cubol_set_half_extents, "half-extents along each local axis (Vec3)",
     nullptr},
    {"orientation", Cubol_get_orientation, Cubol_set_orientation, "orientation quaternion (Quat)", nullptr},
    {"kind", Cubol_get_kind, nullptr, "BOX_KIND_AABB or BOX_KIND_OBB", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Docstrings shared by the Cubol and primitive method tables.
#define SHAPE_CONTAINS_POINT_DOC "contains_point(point) -> bool"
#define SHAPE_AABB_DOC "aabb() -> (Vec3 min, Vec3 max)"
#define SHAPE_RAYCAST_DOC "raycast(origin, direction, max_t=inf) -> RayHit | None"

// The same entries as primitive_methods; only the overlaps docstring differs, listing every shape
// type.
static PyMethodDef Cubol_methods[] = {
    {"__reduce__", shape_reduce, METH_NOARGS, REDUCE_DOC},
    {"contains_point", shape_contains_point, METH_O, SHAPE_CONTAINS_POINT_DOC},
    {"aabb", shape_aabb_method, METH_NOARGS, SHAPE_AABB_DOC},
    {"overlaps", shape_overlaps, METH_O,
     "overlaps(other: Cubol | Sphere | Capsule | ConvexHull | Compound | TriangleMesh | HeightField) -> "
     "ContactInfo | None"},
    {"raycast", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(shape_raycast_method)),
     METH_VARARGS | METH_KEYWORDS, SHAPE_RAYCAST_DOC},
    {nullptr, nullptr, 0, nullptr},
};

// Sphere and Capsule document the same methods.
static PyMethodDef primitive_methods[] = {
    {"__reduce__", shape_reduce, METH_NOARGS, REDUCE_DOC},
    {"contains_point", shape_contains_point, METH_O, SHAPE_CONTAINS_POINT_DOC},
    {"aabb", shape_aabb_method, METH_NOARGS, SHAPE_AABB_DOC},
    {"overlaps", shape_overlaps, METH_O, "overlaps(other: Cubol | Sphere | Capsule) -> ContactInfo | None"},
    {"raycast", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(shape_raycast_method)),
     METH_VARARGS | METH_KEYWORDS, SHAPE_RAYCAST_DOC},
    {nullptr, nullptr, 0, nullptr},
};

// The kind tag alone decides whether OBB or AABB is printed.
static PyObject* Cubol_repr(PyObject* self) {
    const cubol::Box& b = box_of(self);
    return format_repr("Cubol(kind=%s, center=(%g, %g, %g), half_extents=(%g, %g, %g))",
                       b.kind == cubol::BOX_KIND_OBB ? "OBB" : "AABB", double(b.center.x), double(b.center.y),
                       double(b.center.z), double(b.half_extents.x), double(b.half_extents.y),
                       double(b.half_extents.z));
}

// tp_alloc sizes objects by CubolObject. Default flags only, so the type cannot be subclassed.
PyTypeObject CubolType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.Cubol",
    .tp_basicsize = sizeof(CubolObject),
    .tp_dealloc = shape_dealloc,
    .tp_repr = Cubol_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Cubol(center, half_extents, orientation=None)\n\nA 3D box: an AABB when orientation is None, an OBB "
              "otherwise.",
    .tp_methods = Cubol_methods,
    .tp_getset = Cubol_getset,
    .tp_new = Cubol_new,
};

// ---- Sphere --------------------------------------------------------------------------

static PyObject* Sphere_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    // radius is a required float with no range check.
    static const char* kwlist[] = {"center", "radius", nullptr};
    PyObject* center_obj;
    double radius;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "Od", const_cast<char**>(kwlist), &center_obj, &radius)) {
        return nullptr;
    }
    Vec3 center;
    if (vec3_from_object(center_obj, &center) < 0) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // sphere_make builds the payload from the converted center and the narrowed radius.
    sphere_of(self) = cubol::sphere_make(center, narrow_f32(radius));
    return self;
}

static PyObject* Sphere_get_radius(PyObject* self, void*) { return PyFloat_FromDouble(sphere_of(self).radius); }

static int Sphere_set_radius(PyObject* self, PyObject* value, void*) {
    return set_float(&sphere_of(self).radius, value, "radius");
}

// Sphere exposes no orientation, matching orientation_of's requirement.
static PyGetSetDef Sphere_getset[] = {
    {"center", shape_get_center, shape_set_center, "center point (Vec3)", nullptr},
    {"radius", Sphere_get_radius, Sphere_set_radius, "radius", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

static PyObject* Sphere_repr(PyObject* self) {
    const cubol::SphereShape& s = sphere_of(self);
    return format_repr("Sphere(center=(%g, %g, %g), radius=%g)", double(s.center.x), double(s.center.y),
                       double(s.center.z), double(s.radius));
}

PyTypeObject SphereType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.Sphere",
    .tp_basicsize = sizeof(SphereObject),
    .tp_dealloc = shape_dealloc,
    .tp_repr = Sphere_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Sphere(center, radius)\n\nA 3D sphere shape.",
    .tp_methods = primitive_methods,
    .tp_getset = Sphere_getset,
    .tp_new = Sphere_new,
};

// ---- Capsule -------------------------------------------------------------------------

static PyObject* Capsule_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    // orientation is optional and defaults to None.
    static const char* kwlist[] = {"center", "radius", "half_height", "orientation", nullptr};
    PyObject* center_obj;
    double radius, half_height;
    PyObject* orientation_obj = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "Odd|O", const_cast<char**>(kwlist), &center_obj, &radius,
                                     &half_height, &orientation_obj)) {
        return nullptr;
    }
    Vec3 center;
    if (vec3_from_object(center_obj, &center) < 0) return nullptr;
    Quat orientation;
    // optional_quat turns None into the identity, so the segment lies along world +Y.
    if (optional_quat(orientation_obj, &orientation) < 0) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // Both radius and half_height are narrowed to float, without range checks.
    capsule_of(self) = cubol::capsule_make(center, orientation, narrow_f32(radius), narrow_f32(half_height));
    return self;
}

static PyObject* Capsule_get_radius(PyObject* self, void*) { return PyFloat_FromDouble(capsule_of(self).radius); }

static int Capsule_set_radius(PyObject* self, PyObject* value, void*) {
    return set_float(&capsule_of(self).radius, value, "radius");
}

static PyObject* Capsule_get_half_height(PyObject* self, void*) {
    return PyFloat_FromDouble(capsule_of(self).half_height);
}

static int Capsule_set_half_height(PyObject* self, PyObject* value, void*) {
    return set_float(&capsule_of(self).half_height, value, "half_height");
}

// Capsule uses the shared center and orientation accessors, valid by the static_assert on
// CapsuleShape's orientation offset.
static PyGetSetDef Capsule_getset[] = {
    {"center", shape_get_center, shape_set_center, "center point (Vec3)", nullptr},
    {"orientation", shape_get_orientation, shape_set_orientation,
     "orientation quaternion; the capsule's segment runs along its local +Y axis", nullptr},
    {"radius", Capsule_get_radius, Capsule_set_radius, "radius", nullptr},
    {"half_height", Capsule_get_half_height, Capsule_set_half_height,
     "half-length of the inner segment (not including the two hemispherical caps)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

static PyObject* Capsule_repr(PyObject* self) {
    const cubol::CapsuleShape& c = capsule_of(self);
    return format_repr("Capsule(center=(%g, %g, %g), radius=%g, half_height=%g)", double(c.center.x),
                       double(c.center.y), double(c.center.z), double(c.radius), double(c.half_height));
}

// Shares primitive_methods with Sphere and frees through shape_dealloc.
PyTypeObject CapsuleType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.Capsule",
    .tp_basicsize = sizeof(CapsuleObject),
    .tp_dealloc = shape_dealloc,
    .tp_repr = Capsule_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "Capsule(center, radius, half_height, orientation=None)\n\nA 3D capsule: a line segment of length "
              "2*half_height along the local +Y axis (rotated by orientation), swept by radius.",
    .tp_methods = primitive_methods,
    .tp_getset = Capsule_getset,
    .tp_new = Capsule_new,
};

}  // namespace rodoviz
