// RigidBody: a standalone body template, or a world-backed handle that resolves its
// body inside a World on every access. Setters follow one order: refuse deletion,
// resolve, convert, validate, write, side effects -- and resolve again after any
// conversion, since converting can run Python code that changes the world.
#include "binding.hpp"

#include "cubol/archive.hpp"

#include <cstring>


namespace rodoviz {

using cubol::Body;
using cubol::Quat;
using cubol::Vec3;

// Unchecked cast. A world-backed handle is allocated shorter than sizeof(RigidBodyObject), so
// through such an object only standalone, world and handle may be touched, never body.
static RigidBodyObject* as_body(PyObject* self) { return reinterpret_cast<RigidBodyObject*>(self); }

// Raised by rigid_body_read when a world-backed handle no longer finds a body in its World.
static const char* const STALE_BODY =
    "this RigidBody is no longer valid: it was removed from its World (via World.remove_body, or as a side "
    "effect of removing a body one of its joints referenced)";

// Returns a borrowed reference, or null for a standalone body. For a handle it is the World this
// object keeps alive from rigid_body_from_handle until dealloc.
PyObject* rigid_body_world(PyObject* obj) { return as_body(obj)->standalone ? nullptr : as_body(obj)->world; }

// Read path for every getter, repr and debug_lines. A standalone body never fails. A world-backed
// one fails with null when world_check_free refuses, leaving whatever it raised, or when the
// handle lookup misses, raising STALE_BODY.
const Body* rigid_body_read(PyObject* obj) {
    RigidBodyObject* self = as_body(obj);
    if (self->standalone) return &self->body;
    // A body of another world than the call's own may be read here: not while a thread
    // steps that world.
    if (world_check_free(self->world) < 0) return nullptr;
    // The handle is looked up anew on every call, so a pointer returned here stays good only until
    // the world next changes.
    const cubol::World& world = reinterpret_cast<WorldObject*>(self->world)->world;
    const Body* body = cubol::world_find_body(world, self->handle);
    if (body == nullptr) PyErr_SetString(PyExc_ValueError, STALE_BODY);
    return body;
}

// Write path: the same lookup as rigid_body_read, plus world_touch when a world-backed lookup
// succeeds. Standalone bodies have no index to notify.
Body* rigid_body_resolve(PyObject* obj) {
    const Body* body = rigid_body_read(obj);
    RigidBodyObject* self = as_body(obj);
    // Whoever resolves for writing may move the body: the world's query index must know.
    if (body != nullptr && !self->standalone) cubol::world_touch(reinterpret_cast<WorldObject*>(self->world)->world);
    // The record lives in the body object or in the world's own (writable) array.
    return const_cast<Body*>(body);
}

// Returns a new reference. The object owns one strong reference to world, dropped in
// RigidBody_dealloc.
PyObject* rigid_body_from_handle(PyObject* world, cubol::BodyHandle handle) {
    // The type cannot be subclassed and the body is never touched in a world-backed
    // object, so it is allocated only up to the body: no kilobytes to allocate, fault in
    // and zero for every handle.
    auto* obj = static_cast<RigidBodyObject*>(PyObject_Malloc(RIGID_BODY_HANDLE_SIZE));
    if (obj == nullptr) return PyErr_NoMemory();
    // PyObject_Init sets only the type and the refcount, so standalone, world and handle must each
    // be written below. The body area stays uninitialised and must never be read while standalone
    // == 0.
    PyObject_Init(reinterpret_cast<PyObject*>(obj), &RigidBodyType);
    obj->standalone = 0;
    // The handle keeps its World alive for as long as the handle exists.
    Py_INCREF(world);
    obj->world = world;
    obj->handle = handle;
    return reinterpret_cast<PyObject*>(obj);
}

// Serves both kinds: a standalone body has world == nullptr, so Py_CLEAR does nothing there.
static void RigidBody_dealloc(PyObject* self) {
    Py_CLEAR(as_body(self)->world);
    Py_TYPE(self)->tp_free(self);
}

// ---- construction ----------------------------------------------------------------------

// Allocates through the class and makes the body with `build`; the caller has already
// parsed and validated every argument.
template <typename Build>
static PyObject* new_standalone(PyTypeObject* type, Build build) {
    // tp_alloc gives the full tp_basicsize, zero-filled by the default allocator, before build
    // writes the body.
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    RigidBodyObject* obj = as_body(self);
    // The caller has already validated every input, so nothing after the allocation can fail and
    // no error path has to free self.
    build(obj->body);
    obj->standalone = 1;
    obj->world = nullptr;
    // BODY_HANDLE_NONE marks "no world slot". Hash and compare check standalone first, so they
    // never use it.
    obj->handle = cubol::BODY_HANDLE_NONE;
    return self;
}

// Makes a standalone object of exactly RigidBodyType whose body is assigned from the given one
// inside new_standalone.
PyObject* rigid_body_standalone(const Body& body) {
    return new_standalone(&RigidBodyType, [&](Body& b) { b = body; });
}

// The box constructor, used as tp_new. position and half_extents are required, and mass defaults
// to 0.0, which the type doc calls static. Both vectors are converted before any allocation, so a
// bad argument leaves nothing to free.
static PyObject* RigidBody_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"position", "half_extents", "mass", nullptr};
    PyObject *position_obj, *half_obj;
    double mass = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|d", const_cast<char**>(kwlist), &position_obj, &half_obj, &mass)) {
        return nullptr;
    }
    Vec3 position, half;
    if (vec3_from_object(position_obj, &position) < 0 || vec3_from_object(half_obj, &half) < 0) return nullptr;
    // narrow_f32 turns the Python double mass into the engine's float.
    return new_standalone(type, [&](Body& b) { cubol::body_make_box(b, position, half, narrow_f32(mass)); });
}

// Class method: cls is the class it was called on and serves as the allocation type, the same as
// in RigidBody_new.
static PyObject* RigidBody_sphere(PyObject* cls, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"position", "radius", "mass", nullptr};
    PyObject* position_obj;
    double radius, mass = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "Od|d", const_cast<char**>(kwlist), &position_obj, &radius, &mass)) {
        return nullptr;
    }
    Vec3 position;
    if (vec3_from_object(position_obj, &position) < 0) return nullptr;
    return new_standalone(reinterpret_cast<PyTypeObject*>(cls), [&](Body& b) {
        cubol::body_make_sphere(b, position, narrow_f32(radius), narrow_f32(mass));
    });
}

static PyObject* RigidBody_capsule(PyObject* cls, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"position", "radius", "half_height", "mass", nullptr};
    PyObject* position_obj;
    double radius, half_height, mass = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "Odd|d", const_cast<char**>(kwlist), &position_obj, &radius,
                                     &half_height, &mass)) {
        return nullptr;
    }
    Vec3 position;
    if (vec3_from_object(position_obj, &position) < 0) return nullptr;
    return new_standalone(reinterpret_cast<PyTypeObject*>(cls), [&](Body& b) {
        cubol::body_make_capsule(b, position, narrow_f32(radius), narrow_f32(half_height), narrow_f32(mass));
    });
}

static PyObject* RigidBody_hull(PyObject* cls, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"position", "vertices", "mass", nullptr};
    PyObject *position_obj, *vertices_obj;
    double mass = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|d", const_cast<char**>(kwlist), &position_obj, &vertices_obj,
                                     &mass)) {
        return nullptr;
    }
    Vec3 position;
    if (vec3_from_object(position_obj, &position) < 0) return nullptr;
    // Stack buffer at the engine's cap. parse_vertices fills count entries and raises with the
    // given format when the sequence is longer than the cap.
    Vec3 vertices[cubol::HULL_MAX_VERTICES];
    int count = 0;
    if (parse_vertices(vertices_obj, "hull supports at most %d vertices, got %zd", vertices, &count) < 0) return nullptr;
    return new_standalone(reinterpret_cast<PyTypeObject*>(cls), [&](Body& b) {
        cubol::body_make_hull(b, position, vertices, count, narrow_f32(mass));
    });
}

static PyObject* RigidBody_compound(PyObject* cls, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"position", "children", "mass", nullptr};
    PyObject *position_obj, *children_obj;
    double mass = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|d", const_cast<char**>(kwlist), &position_obj, &children_obj,
                                     &mass)) {
        return nullptr;
    }
    Vec3 position;
    if (vec3_from_object(position_obj, &position) < 0) return nullptr;
    // Same pattern as hull: a fixed buffer at COMPOUND_MAX_CHILDREN, filled and counted by
    // parse_compound_children.
    cubol::CompoundChild children[cubol::COMPOUND_MAX_CHILDREN];
    int count = 0;
    if (parse_compound_children(children_obj, children, &count) < 0) return nullptr;
    return new_standalone(reinterpret_cast<PyTypeObject*>(cls), [&](Body& b) {
        cubol::body_make_compound(b, position, children, count, narrow_f32(mass));
    });
}

// No mass parameter: body_make_mesh takes none, matching the always-static doc in the method
// table.
static PyObject* RigidBody_mesh(PyObject* cls, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"position", "triangles", nullptr};
    PyObject *position_obj, *triangles_obj;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO", const_cast<char**>(kwlist), &position_obj, &triangles_obj)) {
        return nullptr;
    }
    Vec3 position;
    if (vec3_from_object(position_obj, &position) < 0) return nullptr;
    // Fixed buffer at MESH_MAX_TRIANGLES. parse_triangles sets count to the number actually used.
    cubol::Triangle triangles[cubol::MESH_MAX_TRIANGLES];
    int count = 0;
    if (parse_triangles(triangles_obj, "mesh supports at most %d triangles, got %zd", triangles, &count) < 0) {
        return nullptr;
    }
    return new_standalone(reinterpret_cast<PyTypeObject*>(cls),
                          [&](Body& b) { cubol::body_make_mesh(b, position, triangles, count); });
}

static PyObject* RigidBody_heightfield(PyObject* cls, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"position", "heights", "cell_size", nullptr};
    PyObject *position_obj, *heights_obj;
    // cell_size defaults to 1.0 when omitted.
    double cell_size = 1.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|d", const_cast<char**>(kwlist), &position_obj, &heights_obj,
                                     &cell_size)) {
        return nullptr;
    }
    Vec3 position;
    if (vec3_from_object(position_obj, &position) < 0) return nullptr;
    // Static, so the message table is built once. Its middle entry is null.
    static const HeightsMessages messages = {"heightfield supports 1-%d rows, got %zd", nullptr,
                                             "heightfield supports at most %d columns, got %zd"};
    // One flat buffer sized for the largest grid, MAX_ROWS × MAX_COLS floats. parse_heights
    // reports the rows and cols actually filled.
    float heights[cubol::HEIGHTFIELD_MAX_ROWS * cubol::HEIGHTFIELD_MAX_COLS];
    int rows = 0, cols = 0;
    if (parse_heights(heights_obj, messages, heights, &rows, &cols) < 0) return nullptr;
    return new_standalone(reinterpret_cast<PyTypeObject*>(cls), [&](Body& b) {
        cubol::body_make_heightfield(b, position, narrow_f32(cell_size), heights, rows, cols);
    });
}

// ---- attributes ------------------------------------------------------------------------

static PyObject* RigidBody_get_position(PyObject* self, void*) {
    // A null from rigid_body_read already carries its exception, so it is passed straight up.
    const Body* body = rigid_body_read(self);
    return body == nullptr ? nullptr : vec3_to_object(body->position);
}

static int RigidBody_set_position(PyObject* self, PyObject* value, void*) {
    // refuse_delete runs first, so `del body.position` reports the deletion even on a stale
    // handle. The early resolve then rejects a stale or busy handle before any conversion code
    // runs.
    if (refuse_delete(value, "position") < 0 || rigid_body_resolve(self) == nullptr) return -1;
    Vec3 v;
    if (vec3_from_object(value, &v) < 0) return -1;
    Body* body = rigid_body_resolve(self);
    if (body == nullptr) return -1;
    // body_sync_shape brings the stored collision shape in line with the new pose, which is why
    // the shape getter can promise a synced snapshot. The wake lets World.step integrate a
    // sleeping body again.
    body->position = v;
    cubol::body_sync_shape(*body);
    cubol::body_wake(*body);
    return 0;
}

static PyObject* RigidBody_get_orientation(PyObject* self, void*) {
    const Body* body = rigid_body_read(self);
    return body == nullptr ? nullptr : quat_to_object(body->orientation);
}

static int RigidBody_set_orientation(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "orientation") < 0 || rigid_body_resolve(self) == nullptr) return -1;
    Quat q;
    if (quat_from_object(value, &q) < 0) return -1;
    Body* body = rigid_body_resolve(self);
    if (body == nullptr) return -1;
    // Normalised before storing: a quaternion scaled by 2 is stored at unit length.
    body->orientation = cubol::quat_normalize(q);
    cubol::body_sync_shape(*body);
    cubol::body_wake(*body);
    return 0;
}

// The two velocities share one getter/setter pair; the closure picks the field.
static Vec3* velocity_field(Body* body, void* closure) {
    // The angular_velocity table entry passes ANGULAR, which is non-null, and gets
    // &angular_velocity. linear_velocity passes nullptr and gets &linear_velocity.
    return closure != nullptr ? &body->angular_velocity : &body->linear_velocity;
}

// Const overload for the getter, which reads through rigid_body_read.
static const Vec3* velocity_field(const Body* body, void* closure) {
    return closure != nullptr ? &body->angular_velocity : &body->linear_velocity;
}

static PyObject* RigidBody_get_velocity(PyObject* self, void* closure) {
    const Body* body = rigid_body_read(self);
    return body == nullptr ? nullptr : vec3_to_object(*velocity_field(body, closure));
}

static int RigidBody_set_velocity(PyObject* self, PyObject* value, void* closure) {
    // The closure also chooses the attribute name used in the deletion error.
    if (refuse_delete(value, closure != nullptr ? "angular_velocity" : "linear_velocity") < 0) return -1;
    if (rigid_body_resolve(self) == nullptr) return -1;
    Vec3 v;
    if (vec3_from_object(value, &v) < 0) return -1;
    Body* body = rigid_body_resolve(self);
    if (body == nullptr) return -1;
    *velocity_field(body, closure) = v;
    // Velocity does not move the shape, so unlike position and orientation there is no
    // body_sync_shape, only a wake.
    cubol::body_wake(*body);
    return 0;
}

static PyObject* RigidBody_get_mass(PyObject* self, void*) {
    const Body* body = rigid_body_read(self);
    return body == nullptr ? nullptr : PyFloat_FromDouble(body->mass);
}

static int RigidBody_set_mass(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "mass") < 0 || rigid_body_resolve(self) == nullptr) return -1;
    // PyFloat_AsDouble accepts any object with __float__ or __index__, which can run Python code.
    // A -1.0 with an error set is its failure signal; a plain -1.0 goes on to the range check.
    double m = PyFloat_AsDouble(value);
    if (m == -1.0 && PyErr_Occurred()) return -1;
    Body* body = rigid_body_resolve(self);
    if (body == nullptr) return -1;
    // Validation waits until after the second resolve because the static-only rule needs the
    // body's current shape type.
    if (m < 0.0) {
        PyErr_SetString(PyExc_ValueError, "mass must be >= 0 (0 means static)");
        return -1;
    }
    // Mass 2.0 on a mesh or heightfield body raises and leaves the body unchanged. Mass 0.0 on the
    // same body passes and keeps it static.
    if (m > 0.0 && (body->shape.type == cubol::SHAPE_MESH || body->shape.type == cubol::SHAPE_HEIGHTFIELD)) {
        PyErr_SetString(PyExc_ValueError, "TriangleMesh/HeightField bodies are always static (mass must be 0)");
        return -1;
    }
    // Goes through body_set_mass, not a direct write to mass, because inv_mass, which inv_mass and
    // is_static read, is a separate field this setter never writes itself.
    cubol::body_set_mass(*body, narrow_f32(m));
    cubol::body_wake(*body);
    return 0;
}

static PyObject* RigidBody_get_inv_mass(PyObject* self, void*) {
    const Body* body = rigid_body_read(self);
    // Read-only: the table gives inv_mass no setter.
    return body == nullptr ? nullptr : PyFloat_FromDouble(body->inv_mass);
}

// Restitution and friction: stored as given, no range check and no wake.
static float* material_field(Body* body, void* closure) {
    // FRICTION is non-null and selects friction; a null closure selects restitution.
    return closure != nullptr ? &body->friction : &body->restitution;
}

static const float* material_field(const Body* body, void* closure) {
    return closure != nullptr ? &body->friction : &body->restitution;
}

static PyObject* RigidBody_get_material(PyObject* self, void* closure) {
    const Body* body = rigid_body_read(self);
    return body == nullptr ? nullptr : PyFloat_FromDouble(*material_field(body, closure));
}

static int RigidBody_set_material(PyObject* self, PyObject* value, void* closure) {
    if (refuse_delete(value, closure != nullptr ? "friction" : "restitution") < 0) return -1;
    if (rigid_body_resolve(self) == nullptr) return -1;
    // Same shape as set_mass: convert, which may run Python code, then resolve again before
    // writing.
    double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) return -1;
    Body* body = rigid_body_resolve(self);
    if (body == nullptr) return -1;
    *material_field(body, closure) = narrow_f32(d);
    return 0;
}

static PyObject* RigidBody_get_shape(PyObject* self, void*) {
    const Body* body = rigid_body_read(self);
    // shape_to_py builds a new shape object on every call, so changing it does not reach the body.
    return body == nullptr ? nullptr : shape_to_py(body->shape);
}

static PyObject* RigidBody_get_is_static(PyObject* self, void*) {
    const Body* body = rigid_body_read(self);
    // Static is judged by inv_mass == 0, not by the mass field.
    return body == nullptr ? nullptr : PyBool_FromLong(body->inv_mass == 0.0f);
}

static PyObject* RigidBody_get_is_sleeping(PyObject* self, void*) {
    const Body* body = rigid_body_read(self);
    return body == nullptr ? nullptr : PyBool_FromLong(body->sleeping != 0);
}

// velocity_field and material_field only test for null or non-null, so both tokens can be 1. Each
// is read by its own getter/setter pair.
static void* const ANGULAR = reinterpret_cast<void*>(1);
static void* const FRICTION = reinterpret_cast<void*>(1);

// A nullptr setter makes an entry read-only. The last column is the closure passed to the shared
// velocity and material getter/setter pairs.
static PyGetSetDef RigidBody_getset[] = {
    {"position", BodyCall::getter<RigidBody_get_position>, BodyCall::setter<RigidBody_set_position>, "world-space position (Vec3)", nullptr},
    {"orientation", BodyCall::getter<RigidBody_get_orientation>, BodyCall::setter<RigidBody_set_orientation>, "orientation (Quat)", nullptr},
    {"linear_velocity", BodyCall::getter<RigidBody_get_velocity>, BodyCall::setter<RigidBody_set_velocity>, "linear velocity (Vec3)", nullptr},
    {"angular_velocity", BodyCall::getter<RigidBody_get_velocity>, BodyCall::setter<RigidBody_set_velocity>, "angular velocity, rad/s (Vec3)", ANGULAR},
    {"mass", BodyCall::getter<RigidBody_get_mass>, BodyCall::setter<RigidBody_set_mass>, "mass; 0 means static (infinite mass)", nullptr},
    {"inv_mass", BodyCall::getter<RigidBody_get_inv_mass>, nullptr, "1/mass, or 0 for static bodies (read-only)", nullptr},
    {"restitution", BodyCall::getter<RigidBody_get_material>, BodyCall::setter<RigidBody_set_material>,
     "bounciness coefficient; combined with the other body's via max() for each contact", nullptr},
    {"friction", BodyCall::getter<RigidBody_get_material>, BodyCall::setter<RigidBody_set_material>,
     "friction coefficient; combined with the other body's via sqrt(a*b) for each contact", FRICTION},
    {"shape", BodyCall::getter<RigidBody_get_shape>, nullptr,
     "current collision shape as a snapshot, kept in sync with position/orientation (read-only)", nullptr},
    {"is_static", BodyCall::getter<RigidBody_get_is_static>, nullptr, "True if mass == 0", nullptr},
    {"is_sleeping", BodyCall::getter<RigidBody_get_is_sleeping>, nullptr,
     "True if World.step is currently skipping this body's integration (see World.sleeping_enabled); always "
     "False for a standalone body not attached to a World (read-only)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- methods -----------------------------------------------------------------------------

// apply_force / apply_impulse: resolve, convert the vector and the optional point, then
// resolve again (the conversions may have run code that moved or removed the body).
static PyObject* apply(PyObject* self, PyObject* args, PyObject* kwds, const char* vector_name, bool impulse) {
    // Not static, because the first keyword name depends on the caller: "force" or "impulse".
    const char* kwlist[] = {vector_name, "point", nullptr};
    PyObject* vector_obj;
    // Py_None stands for "no point given", which is distinct from any vector.
    PyObject* point_obj = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "O|O", const_cast<char**>(kwlist), &vector_obj, &point_obj)) {
        return nullptr;
    }
    // An early resolve, so a stale or busy handle fails before the vector's conversion code runs.
    if (rigid_body_resolve(self) == nullptr) return nullptr;
    Vec3 vector;
    if (vec3_from_object(vector_obj, &vector) < 0) return nullptr;
    Vec3 point{};
    const bool has_point = point_obj != Py_None;
    if (has_point && vec3_from_object(point_obj, &point) < 0) return nullptr;
    Body* body = rigid_body_resolve(self);
    if (body == nullptr) return nullptr;
    // The default point is read after the second resolve, so it is the body's position at the
    // moment of applying. The docstring says a point at the position gives no torque.
    if (!has_point) point = body->position;
    if (impulse) {
        cubol::body_apply_impulse(*body, vector, point);
    } else {
        cubol::body_apply_force(*body, vector, point);
    }
    // Both forces and impulses wake the body, so a sleeping body feels them on the next step.
    cubol::body_wake(*body);
    Py_RETURN_NONE;
}

static PyObject* RigidBody_apply_force(PyObject* self, PyObject* args, PyObject* kwds) {
    return apply(self, args, kwds, "force", false);
}

static PyObject* RigidBody_apply_impulse(PyObject* self, PyObject* args, PyObject* kwds) {
    return apply(self, args, kwds, "impulse", true);
}

static PyObject* RigidBody_clear_accumulators(PyObject* self, PyObject*) {
    // Resolving for writing also runs world_touch on a world-backed body, for clear_accumulators
    // as for wake.
    Body* body = rigid_body_resolve(self);
    if (body == nullptr) return nullptr;
    cubol::body_clear_accumulators(*body);
    Py_RETURN_NONE;
}

static PyObject* RigidBody_wake(PyObject* self, PyObject*) {
    Body* body = rigid_body_resolve(self);
    if (body == nullptr) return nullptr;
    cubol::body_wake(*body);
    Py_RETURN_NONE;
}

// Returns a new list of (start, end) tuples, one per entry; n must not exceed the entries in
// lines. On any failure the Ref drops the partly filled list, whose unset slots are still null,
// which list dealloc skips.
PyObject* debug_lines_to_list(const cubol::DebugLine* lines, Py_ssize_t n) {
    Ref list(PyList_New(n));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        Ref start(vec3_to_object(lines[i].start));
        if (!start) return nullptr;
        Ref end(vec3_to_object(lines[i].end));
        if (!end) return nullptr;
        // PyTuple_Pack takes its own references; start and end drop theirs when the iteration
        // ends.
        PyObject* pair = PyTuple_Pack(2, start.get(), end.get());
        if (pair == nullptr) return nullptr;
        // PyList_SET_ITEM steals pair, so it is not released here.
        PyList_SET_ITEM(list.get(), i, pair);
    }
    return list.release();
}

static PyObject* RigidBody_debug_lines(PyObject* self, PyObject*) {
    const Body* body = rigid_body_read(self);
    if (body == nullptr) return nullptr;
    // The first of two passes: called with no buffer, it returns how many lines the shape needs.
    int32_t count = cubol::shape_debug_lines(body->shape, nullptr, 0);
    // A count of zero or less yields an empty list, not an error.
    if (count <= 0) return PyList_New(0);
    // count is positive here, so the size_t cast is exact.
    auto* lines = static_cast<cubol::DebugLine*>(PyMem_Malloc(static_cast<size_t>(count) * sizeof(cubol::DebugLine)));
    if (lines == nullptr) return PyErr_NoMemory();
    // The second pass fills exactly count lines. The buffer is freed below whether or not the
    // conversion succeeded.
    cubol::shape_debug_lines(body->shape, lines, count);
    PyObject* list = debug_lines_to_list(lines, count);
    PyMem_Free(lines);
    return list;
}

// A world-backed handle pickles as its world and handle; a standalone body as its state.
static PyObject* RigidBody_reduce(PyObject* self, PyObject*) {
    // No resolve: a world-backed object is reduced from its world and handle without checking that
    // the handle is still live.
    RigidBodyObject* obj = as_body(self);
    if (!obj->standalone) return reduce_handle(obj->world, 0, obj->handle);
    const Body& body = obj->body;
    // reduce_with_archive supplies the buffer and its capacity. archive_save_body writes the body
    // into it, and the lambda captures the body by reference.
    return reduce_with_archive([&](uint8_t* out, size_t capacity) { return cubol::archive_save_body(body, out, capacity); });
}

static PyMethodDef RigidBody_methods[] = {
    {"__reduce__", RigidBody_reduce, METH_NOARGS, REDUCE_DOC},
    {"sphere", KW_METHOD(RigidBody_sphere), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "sphere(position, radius, mass=0.0) -> RigidBody (a standalone sphere-shaped body)"},
    {"capsule", KW_METHOD(RigidBody_capsule), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "capsule(position, radius, half_height, mass=0.0) -> RigidBody (a standalone capsule-shaped body)"},
    {"hull", KW_METHOD(RigidBody_hull), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "hull(position, vertices, mass=0.0) -> RigidBody (a standalone convex-hull-shaped body; vertices are local to "
     "position, at most ConvexHull's vertex cap)"},
    {"compound", KW_METHOD(RigidBody_compound), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "compound(position, children, mass=0.0) -> RigidBody (a standalone compound-shaped body; see Compound for the "
     "children format)"},
    {"mesh", KW_METHOD(RigidBody_mesh), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "mesh(position, triangles) -> RigidBody (a standalone, always-static triangle-mesh body; see TriangleMesh)"},
    {"heightfield", KW_METHOD(RigidBody_heightfield), METH_VARARGS | METH_KEYWORDS | METH_CLASS,
     "heightfield(position, heights, cell_size=1.0) -> RigidBody (a standalone, always-static height-field body; see "
     "HeightField)"},
    {"apply_force", KW_METHOD(BodyCall::kw_method<RigidBody_apply_force>), METH_VARARGS | METH_KEYWORDS,
     "apply_force(force, point=None) -> None (point defaults to the body's position, i.e. no torque)"},
    {"apply_impulse", KW_METHOD(BodyCall::kw_method<RigidBody_apply_impulse>), METH_VARARGS | METH_KEYWORDS,
     "apply_impulse(impulse, point=None) -> None"},
    {"clear_accumulators", BodyCall::method<RigidBody_clear_accumulators>, METH_NOARGS, "clear_accumulators() -> None"},
    {"wake", BodyCall::method<RigidBody_wake>, METH_NOARGS,
     "wake() -> None (clears is_sleeping/its sleep timer; see World.sleeping_enabled -- a no-op if this body isn't "
     "attached to a World, or is already awake)"},
    {"debug_lines", BodyCall::method<RigidBody_debug_lines>, METH_NOARGS,
     "debug_lines() -> list[tuple[Vec3, Vec3]] (a wireframe approximation of this body's current shape, in world "
     "space -- pure data, no rendering; see docs)"},
    {nullptr, nullptr, 0, nullptr},
};

// World-backed handles are equal when they name the same body of the same world (its slot
// and generation: a handle to a removed body never equals one to a body that reuses the
// slot). Standalone bodies are equal to themselves only. Comparing never raises.
static PyObject* RigidBody_richcompare(PyObject* self, PyObject* other, int op) {
    // Only == and != are supported. Other operators, or a non-RigidBody operand, give
    // NotImplemented, so Python tries the reflected operation or falls back to its default.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &RigidBodyType)) Py_RETURN_NOTIMPLEMENTED;
    const RigidBodyObject* a = as_body(self);
    const RigidBodyObject* b = as_body(other);
    // Two handles from World.get_body for the same body are separate objects, but both are
    // world-backed with the same world pointer and handle, so same is true. A standalone body and
    // a handle are never equal, even with identical state.
    const bool same = self == other || (!a->standalone && !b->standalone && a->world == b->world && a->handle == b->handle);
    // For != the result is inverted: op != Py_EQ flips same.
    return PyBool_FromLong((op == Py_EQ) == same);
}

static Py_hash_t RigidBody_hash(PyObject* self) {
    const RigidBodyObject* b = as_body(self);
    // Agrees with richcompare: equal handles share world and handle, so they hash alike, while
    // standalone objects hash by identity. Body state is not hashed, so moving a body never
    // changes its hash.
    return b->standalone ? identity_hash(self, 0) : identity_hash(b->world, b->handle);
}

static PyObject* RigidBody_repr(PyObject* self) {
    const Body* body = rigid_body_read(self);
    if (body == nullptr) {
        // Any read failure, a stale handle or a refused world_check_free, is cleared and shown
        // with this fixed text, so repr does not raise in either case.
        PyErr_Clear();
        return PyUnicode_FromString("<RigidBody (stale World reference)>");
    }
    // %g keeps the coordinates short, and world-backed objects are marked in the text.
    return format_repr("RigidBody(position=(%g, %g, %g), mass=%g%s)", double(body->position.x),
                       double(body->position.y), double(body->position.z), double(body->mass),
                       as_body(self)->standalone ? "" : ", world-backed");
}

// tp_basicsize is the full standalone size, used by tp_alloc in new_standalone. Handles are sized
// by RIGID_BODY_HANDLE_SIZE instead. Without Py_TPFLAGS_BASETYPE the type cannot be subclassed.
PyTypeObject RigidBodyType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.RigidBody",
    .tp_basicsize = sizeof(RigidBodyObject),
    .tp_dealloc = RigidBody_dealloc,
    .tp_repr = BodyCall::unary<RigidBody_repr>,
    .tp_hash = RigidBody_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "RigidBody(position, half_extents, mass=0.0)\n\nA box-shaped rigid body. mass=0 creates a static body. "
              "A handle returned by World.add_body()/World.get_body() is 'world-backed': it reads/writes the body "
              "stored inside that World rather than an independent copy.",
    .tp_richcompare = RigidBody_richcompare,
    .tp_methods = RigidBody_methods,
    .tp_getset = RigidBody_getset,
    .tp_new = RigidBody_new,
};

}  // namespace rodoviz
