// Entry point of the _rodoviz extension: builds the module in a fixed order, owns the
// process-wide exception and result types, and maps engine statuses to exceptions.
#include "binding.hpp"

#include "cubol/shape.hpp"

namespace rodoviz {

// Set once during initialisation and kept for the life of the process.
static PyObject* g_cubol_error = nullptr;
static PyObject* g_capacity_error = nullptr;
static PyTypeObject* g_contact_info_type = nullptr;
static PyTypeObject* g_ray_hit_type = nullptr;

// These accessors return borrowed pointers that stay null until build_module has created the
// matching object, so they are only usable once the module has been initialised.
PyObject* cubol_error_type() { return g_cubol_error; }
PyObject* capacity_error_type() { return g_capacity_error; }
PyTypeObject* contact_info_type() { return g_contact_info_type; }
PyTypeObject* ray_hit_type() { return g_ray_hit_type; }

// Returns 0 for STATUS_OK. For any other status it sets a Python exception prefixed with context
// and returns -1, so callers can write `if (check_status(s, "add") < 0) return nullptr;`. For
// example, STATUS_CAPACITY_EXCEEDED with context "add" raises CapacityError("add: capacity
// exceeded").
int check_status(int status, const char* context) {
    switch (status) {
        case cubol::STATUS_OK:
            return 0;
        case cubol::STATUS_OUT_OF_MEMORY:
            PyErr_Format(PyExc_MemoryError, "%s: out of memory", context);
            return -1;
        case cubol::STATUS_INVALID_ARGUMENT:
            PyErr_Format(PyExc_ValueError, "%s: invalid argument", context);
            return -1;
        case cubol::STATUS_CAPACITY_EXCEEDED:
            PyErr_Format(g_capacity_error, "%s: capacity exceeded", context);
            return -1;
        case cubol::STATUS_INDEX_OUT_OF_RANGE:
            PyErr_Format(PyExc_IndexError, "%s: index out of range", context);
            return -1;
        // Statuses without a case here become CubolError carrying the numeric code, so a non-OK
        // status always raises.
        default:
            PyErr_Format(g_cubol_error, "%s: unknown error (status=%d)", context, status);
            return -1;
    }
}

// The all-null entry ends the field list, as PyStructSequence requires, and the order here is the
// tuple order of a ContactInfo.
static PyStructSequence_Field contact_info_fields[] = {
    {"normal", "unit-length contact normal, pointing from the first shape towards the second"},
    {"penetration", "penetration depth along `normal`, in world units (>= 0)"},
    {"point", "v1: one representative world-space contact point, not a full manifold"},
    {nullptr, nullptr},
};

// The trailing 3 is the number of fields visible in the sequence, so all three fields can be
// unpacked as a tuple as well as read by name.
static PyStructSequence_Desc contact_info_desc = {
    "rodoviz.ContactInfo",
    "Result of Cubol/Sphere/Capsule.overlaps(): overlap normal, penetration depth, and a "
    "representative contact point.",
    contact_info_fields,
    3,
};

static PyStructSequence_Field ray_hit_fields[] = {
    {"t", "ray parameter at the hit point (point = origin + t * direction)"},
    {"point", "world-space hit point (Vec3)"},
    {"normal", "surface normal at the hit point (Vec3)"},
    {nullptr, nullptr},
};

// Like ContactInfo, all three fields are in the sequence, so a hit unpacks as `t, point, normal =
// hit`.
static PyStructSequence_Desc ray_hit_desc = {
    "rodoviz.RayHit",
    "Result of Cubol.raycast(): hit parameter, point, and surface normal.",
    ray_hit_fields,
    3,
};

// The all-null entry ends the table. _restore and _handle are also the callables that pickles name
// by module attribute, so renaming them breaks pickling_setup's lookup and loading of existing
// pickles.
static PyMethodDef module_methods[] = {
    {"step_worlds", KW_METHOD(module_step_worlds), METH_VARARGS | METH_KEYWORDS, module_step_worlds__doc__},
    {"_restore", module_restore, METH_O,
     "_restore(state: bytes) -> object (rebuilds an object from the saved state its __reduce__ gave; what pickle "
     "and copy call. Loading checks every byte and raises ValueError for data that is truncated, corrupted, of "
     "another format version or not rodoviz state; as for any pickle, load only data you trust)"},
    {"_handle", module_handle, METH_VARARGS,
     "_handle(world: World, kind: int, id: int) -> RigidBody | DistanceJoint | Joint (the world-backed handle a "
     "pickled handle stands for: kind 0 a body, 1 a distance joint, 2 another joint)"},
    {nullptr, nullptr, 0, nullptr},
};

// An m_size of -1 marks a module without per-module state. Its state lives in the static globals
// above, shared by the whole process.
static PyModuleDef module_def = {
    .m_base = PyModuleDef_HEAD_INIT,
    .m_name = "rodoviz._rodoviz",
    .m_doc = "CPython C-API extension backing the pycubol package.",
    .m_size = -1,
};

// Readies the static type before exposing it. PyModule_AddObjectRef adds its own reference and
// does not steal one. Returns -1 with an exception set on either failure.
static int add_type(PyObject* module, const char* name, PyTypeObject* type) {
    if (PyType_Ready(type) < 0) return -1;
    return PyModule_AddObjectRef(module, name, reinterpret_cast<PyObject*>(type));
}

// Every step below either succeeds or ends initialisation; what was readied or kept
// before a failure stays (types and exception objects live for the whole process).
static int build_module(PyObject* m) {
    if (add_type(m, "Vec3", &Vec3Type) < 0) return -1;
    if (add_type(m, "Quat", &QuatType) < 0) return -1;
    if (add_type(m, "RigidBody", &RigidBodyType) < 0) return -1;
    if (add_type(m, "DistanceJoint", &DistanceJointType) < 0) return -1;
    if (add_type(m, "Joint", &JointType) < 0) return -1;
    if (add_type(m, "World", &WorldType) < 0) return -1;
    if (add_type(m, "WorldSnapshot", &WorldSnapshotType) < 0) return -1;
    // FloatArray is readied but not added as a module attribute, so the binding can create its
    // instances while the type is not importable by name.
    if (PyType_Ready(&FloatArrayType) < 0) return -1;
    if (add_type(m, "CharacterMover", &CharacterMoverType) < 0) return -1;

    if (add_type(m, "Cubol", &CubolType) < 0) return -1;
    // PyStructSequence_NewType returns a new heap type whose reference the global keeps. The
    // module gets a second reference, so the global stays valid independently of the module.
    g_contact_info_type = PyStructSequence_NewType(&contact_info_desc);
    if (g_contact_info_type == nullptr) return -1;
    if (PyModule_AddObjectRef(m, "ContactInfo", reinterpret_cast<PyObject*>(g_contact_info_type)) < 0) {
        return -1;
    }
    g_ray_hit_type = PyStructSequence_NewType(&ray_hit_desc);
    if (g_ray_hit_type == nullptr) return -1;
    if (PyModule_AddObjectRef(m, "RayHit", reinterpret_cast<PyObject*>(g_ray_hit_type)) < 0) return -1;
    if (PyModule_AddIntConstant(m, "BOX_KIND_AABB", cubol::BOX_KIND_AABB) < 0) return -1;
    if (PyModule_AddIntConstant(m, "BOX_KIND_OBB", cubol::BOX_KIND_OBB) < 0) return -1;

    if (add_type(m, "Sphere", &SphereType) < 0) return -1;
    if (add_type(m, "Capsule", &CapsuleType) < 0) return -1;
    if (add_type(m, "ConvexHull", &ConvexHullType) < 0) return -1;
    if (add_type(m, "Compound", &CompoundType) < 0) return -1;
    if (add_type(m, "TriangleMesh", &TriangleMeshType) < 0) return -1;
    if (add_type(m, "HeightField", &HeightFieldType) < 0) return -1;

    if (PyModule_AddIntConstant(m, "HULL_MAX_VERTICES", cubol::HULL_MAX_VERTICES) < 0) return -1;
    if (PyModule_AddIntConstant(m, "COMPOUND_MAX_CHILDREN", cubol::COMPOUND_MAX_CHILDREN) < 0) return -1;
    if (PyModule_AddIntConstant(m, "MESH_MAX_TRIANGLES", cubol::MESH_MAX_TRIANGLES) < 0) return -1;
    if (PyModule_AddIntConstant(m, "HEIGHTFIELD_MAX_ROWS", cubol::HEIGHTFIELD_MAX_ROWS) < 0) return -1;
    if (PyModule_AddIntConstant(m, "HEIGHTFIELD_MAX_COLS", cubol::HEIGHTFIELD_MAX_COLS) < 0) return -1;

    // CubolError derives from RuntimeError, so `except RuntimeError` also catches engine failures.
    // It must exist before CapacityError, which uses it as base.
    g_cubol_error = PyErr_NewException("rodoviz.CubolError", PyExc_RuntimeError, nullptr);
    if (g_cubol_error == nullptr) return -1;
    if (PyModule_AddObjectRef(m, "CubolError", g_cubol_error) < 0) return -1;
    // As a subclass of CubolError, CapacityError is also caught by `except CubolError`.
    g_capacity_error = PyErr_NewException("rodoviz.CapacityError", g_cubol_error, nullptr);
    if (g_capacity_error == nullptr) return -1;
    if (PyModule_AddObjectRef(m, "CapacityError", g_capacity_error) < 0) return -1;

    if (PyModule_AddStringConstant(m, "__version__", "0.1.0") < 0) return -1;
    // Functions come last, after everything the module has always registered.
    if (PyModule_AddFunctions(m, module_methods) < 0) return -1;
    // pickling_setup fetches _restore and _handle back from the module, so it can only succeed
    // after PyModule_AddFunctions has added them.
    return pickling_setup(m);
}

}  // namespace rodoviz

PyMODINIT_FUNC PyInit__rodoviz(void) {
    PyObject* module = PyModule_Create2(&rodoviz::module_def, 1013);
    // PyModule_Create2 has already set the exception when it fails, so returning null is enough.
    if (module == nullptr) return nullptr;
    if (rodoviz::build_module(module) < 0) {
        // Dropping the only reference frees the partly built module, and returning null with
        // build_module's exception set makes the import fail.
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
