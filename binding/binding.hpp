// Declarations shared by the sources of the _rodoviz extension: the owned-reference
// helper, f64 -> f32 narrowing, the process-wide exception and result types, and the
// converters every type uses to move vectors and orientations across the boundary.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cfloat>
#include <cstddef>
#include <cmath>
#include <limits>

#include "cubol/body.hpp"
#include "cubol/character.hpp"
#include "cubol/debug.hpp"
#include "cubol/math.hpp"
#include "cubol/shape.hpp"
#include "cubol/status.hpp"
#include "cubol/world.hpp"

namespace rodoviz {

// Owns one strong reference and drops it on scope exit; release() hands it over.
class Ref {
public:
    Ref() = default;
    explicit Ref(PyObject* obj) : obj_(obj) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(obj_); }

    PyObject* get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    PyObject* release() {
        PyObject* obj = obj_;
        obj_ = nullptr;
        return obj;
    }
    void reset(PyObject* obj) {
        Py_XDECREF(obj_);
        obj_ = obj;
    }

private:
    PyObject* obj_ = nullptr;
};

// Narrows a Python double to the engine's f32 exactly as IEEE round-to-nearest does,
// without the undefined behaviour of a C++ cast of an out-of-range value: magnitudes
// from FLT_MAX plus half an ulp upwards become infinity (FLT_MAX has an odd
// significand, so the tie rounds away), smaller overshoots round down to FLT_MAX.
inline float narrow_f32(double value) {
    constexpr double kMax = 0x1.fffffep127;        // FLT_MAX
    constexpr double kToInfinity = 0x1.ffffffp127;  // FLT_MAX + half an ulp
    if (std::isnan(value)) {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        return std::signbit(value) ? -nan : nan;
    }
    if (value >= kToInfinity) return std::numeric_limits<float>::infinity();
    if (value <= -kToInfinity) return -std::numeric_limits<float>::infinity();
    if (value > kMax) return FLT_MAX;
    if (value < -kMax) return -FLT_MAX;
    return static_cast<float>(value);
}

// PySequence_Fast, except that a list comes back as a tuple copy. Converting an item
// can run the caller's code (__float__, __iter__, ...), which may resize the very list
// being walked; a tuple snapshot keeps every item owned and every index in bounds.
PyObject* sequence_snapshot(PyObject* obj, const char* type_message);

// A method table entry for a function taking (self, args, kwds).
#define KW_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

// The first step of every setter: deleting an attribute is refused with AttributeError.
inline int refuse_delete(PyObject* value, const char* name) {
    if (value != nullptr) return 0;
    PyErr_Format(PyExc_AttributeError, "cannot delete %s", name);
    return -1;
}

// ---- module.cpp -----------------------------------------------------------------

// 0 for STATUS_OK (error state untouched); otherwise sets the mapped exception with
// "<context>: ..." and returns -1. Never fails itself.
int check_status(int status, const char* context);

PyObject* cubol_error_type();
PyObject* capacity_error_type();
PyTypeObject* contact_info_type();
PyTypeObject* ray_hit_type();

// ---- vec_quat.cpp ---------------------------------------------------------------

struct Vec3Object {
    PyObject_HEAD
    cubol::Vec3 v;
};

struct QuatObject {
    PyObject_HEAD
    cubol::Quat q;
};

extern PyTypeObject Vec3Type;
extern PyTypeObject QuatType;

// Accept a Vec3 (or subtype) or any iterable of exactly three numbers.
int vec3_from_object(PyObject* obj, cubol::Vec3* out);
// Accept a Quat (or subtype) or any iterable of exactly four numbers, x, y, z, w.
int quat_from_object(PyObject* obj, cubol::Quat* out);
// New object of exactly Vec3 / Quat, or NULL with the allocation error set.
PyObject* vec3_to_object(cubol::Vec3 v);
PyObject* quat_to_object(cubol::Quat q);

// ---- shapes.cpp / complex_shapes.cpp ------------------------------------------------

struct CubolObject {
    PyObject_HEAD
    cubol::Box box;
};

struct SphereObject {
    PyObject_HEAD
    cubol::SphereShape sphere;
};

struct CapsuleObject {
    PyObject_HEAD
    cubol::CapsuleShape capsule;
};

struct ConvexHullObject {
    PyObject_HEAD
    cubol::HullShape hull;
};

struct CompoundObject {
    PyObject_HEAD
    cubol::CompoundShape compound;
};

struct TriangleMeshObject {
    PyObject_HEAD
    cubol::MeshShape mesh;
};

struct HeightFieldObject {
    PyObject_HEAD
    cubol::HeightFieldShape heightfield;
};

extern PyTypeObject CubolType;
extern PyTypeObject SphereType;
extern PyTypeObject CapsuleType;
extern PyTypeObject ConvexHullType;
extern PyTypeObject CompoundType;
extern PyTypeObject TriangleMeshType;
extern PyTypeObject HeightFieldType;

// New ContactInfo / RayHit struct sequences; all-or-nothing on allocation failure.
PyObject* make_contact_info(const cubol::Contact& contact);
PyObject* make_ray_hit(const cubol::RayHit& hit);

// Any of the seven shape objects into an engine Shape (an independent copy), or -1 with
// TypeError for anything else.
int shape_from_py(PyObject* obj, cubol::Shape* out);
// A new shape object of the kind the tag names (an unknown tag gives a Cubol).
PyObject* shape_to_py(const cubol::Shape& shape);
// Parses a children sequence into up to COMPOUND_MAX_CHILDREN slots.
int parse_compound_children(PyObject* children, cubol::CompoundChild* out, int* count);

// List parsers shared by the shape constructors and the RigidBody class methods, which
// word their limit errors differently. Each checks the length before converting items.
int parse_vertices(PyObject* vertices, const char* limit_format, cubol::Vec3* out, int* count);
int parse_triangles(PyObject* triangles, const char* limit_format, cubol::Triangle* out, int* count);
struct HeightsMessages {
    const char* too_many_rows;  // "%d" limit, "%zd" count
    const char* no_rows;        // plain text, or null to report an empty grid with too_many_rows
    const char* too_many_cols;  // "%d" limit, "%zd" count
};
// Dense row-major heights, rows x cols (both at most 16, at least one row).
int parse_heights(PyObject* heights, const HeightsMessages& messages, float* out, int* rows, int* cols);

// Accessors and methods shared by the shape types (every payload stores center first;
// all but Cubol and Sphere store orientation right after it).
PyObject* shape_get_center(PyObject* self, void* closure);
int shape_set_center(PyObject* self, PyObject* value, void* closure);
PyObject* shape_get_orientation(PyObject* self, void* closure);
int shape_set_orientation(PyObject* self, PyObject* value, void* closure);
PyObject* shape_contains_point(PyObject* self, PyObject* point);
PyObject* shape_aabb_method(PyObject* self, PyObject* unused);
PyObject* shape_overlaps(PyObject* self, PyObject* other);
PyObject* shape_raycast_method(PyObject* self, PyObject* args, PyObject* kwds);
// "expected a Vec3 or ..."-style helper: orientation None -> identity, else converted.
int optional_quat(PyObject* obj, cubol::Quat* out);
// The shapes' reprs print numbers the way C's %g does.
PyObject* format_repr(const char* format, ...);
void shape_dealloc(PyObject* self);

// ---- world.cpp / rigid_body.cpp ----------------------------------------------------------

struct WorldObject {
    PyObject_HEAD
    cubol::World world;
    // One thread at a time: the thread inside a call on this world (valid while
    // use_depth > 0), and how deeply its calls nest (a conversion may call back in).
    unsigned long user_thread;
    int32_t use_depth;
};

extern PyTypeObject WorldType;

inline cubol::World& world_of(PyObject* self) { return reinterpret_cast<WorldObject*>(self)->world; }

// ---- one thread at a time (world_use.cpp) -------------------------------------------------
//
// A world's step and its large queries run with the GIL released, so a call on a world
// marks it in use by its thread for the whole call, conversions included; a call from
// any other thread meanwhile raises WORLD_BUSY and changes nothing. Nested calls from the
// thread already inside (a __float__ that adds a body) go ahead as before.

extern const char* const WORLD_BUSY;

// 0 and the world marked in use by this thread; -1 with RuntimeError(WORLD_BUSY) when
// another thread is inside a call on it. A null world (a standalone body's) is no-op.
int world_enter(PyObject* world);
void world_leave(PyObject* world);
// -1 with RuntimeError(WORLD_BUSY) when another thread is inside a call on the world.
int world_check_free(PyObject* world);

// Holds a world in use for a scope.
class WorldUse {
public:
    explicit WorldUse(PyObject* world) : world_(nullptr), ok_(world_enter(world) == 0) {
        if (ok_) world_ = world;
    }
    ~WorldUse() {
        if (world_ != nullptr) world_leave(world_);
    }
    WorldUse(const WorldUse&) = delete;
    WorldUse& operator=(const WorldUse&) = delete;
    bool failed() const { return !ok_; }

private:
    PyObject* world_;
    bool ok_;
};

// Entry points wrapped so the world that `Owner(self)` names is in use for the call:
// InUse<owner>::method<F> in a method table, ::getter<F> / ::setter<F> in a getset table.
template <PyObject* (*Owner)(PyObject*)>
struct InUse {
    template <PyObject* (*F)(PyObject*, PyObject*)>
    static PyObject* method(PyObject* self, PyObject* arg) {
        WorldUse use(Owner(self));
        return use.failed() ? nullptr : F(self, arg);
    }
    template <PyObject* (*F)(PyObject*, PyObject*, PyObject*)>
    static PyObject* kw_method(PyObject* self, PyObject* args, PyObject* kwds) {
        WorldUse use(Owner(self));
        return use.failed() ? nullptr : F(self, args, kwds);
    }
    template <PyObject* (*F)(PyObject*, void*)>
    static PyObject* getter(PyObject* self, void* closure) {
        WorldUse use(Owner(self));
        return use.failed() ? nullptr : F(self, closure);
    }
    template <int (*F)(PyObject*, PyObject*, void*)>
    static int setter(PyObject* self, PyObject* value, void* closure) {
        WorldUse use(Owner(self));
        return use.failed() ? -1 : F(self, value, closure);
    }
    template <PyObject* (*F)(PyObject*)>
    static PyObject* unary(PyObject* self) {
        WorldUse use(Owner(self));
        return use.failed() ? nullptr : F(self);
    }
};

inline PyObject* world_itself(PyObject* self) { return self; }
using WorldCall = InUse<world_itself>;

// ---- world_joints.cpp: the World's joint constructors and their docstrings --------------

#define RODOVIZ_JOINT_CONSTRUCTOR(name)                                  \
    PyObject* World_##name(PyObject* self, PyObject* args, PyObject* kwds); \
    extern const char World_##name##__doc__[];
RODOVIZ_JOINT_CONSTRUCTOR(add_joint)
RODOVIZ_JOINT_CONSTRUCTOR(add_spherical_joint)
RODOVIZ_JOINT_CONSTRUCTOR(add_revolute_joint)
RODOVIZ_JOINT_CONSTRUCTOR(add_prismatic_joint)
RODOVIZ_JOINT_CONSTRUCTOR(add_weld_joint)
RODOVIZ_JOINT_CONSTRUCTOR(add_motor_joint)
RODOVIZ_JOINT_CONSTRUCTOR(add_wheel_joint)
RODOVIZ_JOINT_CONSTRUCTOR(add_filter_joint)
RODOVIZ_JOINT_CONSTRUCTOR(add_parallel_joint)
#undef RODOVIZ_JOINT_CONSTRUCTOR

// ---- world_arrays.cpp: every body's pose and velocities as one float array -----------------

#define RODOVIZ_WORLD_ARRAY_GETTER(name)                                  \
    PyObject* World_##name(PyObject* self, PyObject* args, PyObject* kwds); \
    extern const char World_##name##__doc__[];
RODOVIZ_WORLD_ARRAY_GETTER(get_positions)
RODOVIZ_WORLD_ARRAY_GETTER(get_orientations)
RODOVIZ_WORLD_ARRAY_GETTER(get_linear_velocities)
RODOVIZ_WORLD_ARRAY_GETTER(get_angular_velocities)
#undef RODOVIZ_WORLD_ARRAY_GETTER

#define RODOVIZ_WORLD_ARRAY_SETTER(name)                  \
    PyObject* World_##name(PyObject* self, PyObject* values); \
    extern const char World_##name##__doc__[];
RODOVIZ_WORLD_ARRAY_SETTER(set_positions)
RODOVIZ_WORLD_ARRAY_SETTER(set_orientations)
RODOVIZ_WORLD_ARRAY_SETTER(set_linear_velocities)
RODOVIZ_WORLD_ARRAY_SETTER(set_angular_velocities)
#undef RODOVIZ_WORLD_ARRAY_SETTER

// The private float32 array behind the memoryviews the getters return: readied by module
// init, never added to the module (it cannot be instantiated from Python).
PyObject* World_raycast_closest(PyObject* self, PyObject* args, PyObject* kwds);
extern const char World_raycast_closest__doc__[];
extern PyTypeObject FloatArrayType;

// Standalone bodies own their Body; world-backed ones hold a strong reference to their
// World object and a handle, resolved afresh on every access (the world's storage moves
// when bodies are added or removed, including by Python code run during a conversion).
struct RigidBodyObject {
    PyObject_HEAD
    int32_t standalone;
    PyObject* world;  // world-backed only (strong)
    cubol::BodyHandle handle;
    // Standalone only, and last: a world-backed object is allocated without it, so the
    // handles that queries hand out by the thousand are a few dozen bytes, not kilobytes.
    cubol::Body body;
};

// A hash of a handle within a world, or of an object's address: never -1, which CPython
// reads as an error.
inline Py_hash_t identity_hash(const void* world, uint64_t handle) {
    uint64_t h = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(world)) * 0x9E3779B97F4A7C15ull;
    h ^= handle + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    Py_hash_t out = static_cast<Py_hash_t>(h);
    return out == -1 ? -2 : out;
}

// The allocation size of a world-backed RigidBody.
inline constexpr size_t RIGID_BODY_HANDLE_SIZE = offsetof(RigidBodyObject, body);

extern PyTypeObject RigidBodyType;

// The world a world-backed body belongs to; null for a standalone one.
PyObject* rigid_body_world(PyObject* obj);
using BodyCall = InUse<rigid_body_world>;

// The Body an object stands for, for reading only (reading leaves the world's query
// index as it is); null with the stale-handle ValueError set.
const cubol::Body* rigid_body_read(PyObject* obj);
// The Body an object stands for, or null with the stale-handle ValueError set. The
// pointer is valid only until the next Python code runs or the world changes.
cubol::Body* rigid_body_resolve(PyObject* obj);
// A new world-backed RigidBody for handle (not checked: a stale one fails on first use).
PyObject* rigid_body_from_handle(PyObject* world, cubol::BodyHandle handle);
// A list of (Vec3, Vec3) tuples from n debug records; null with the error set on failure.
PyObject* debug_lines_to_list(const cubol::DebugLine* lines, Py_ssize_t n);

// ---- joints.cpp -------------------------------------------------------------------------

extern PyTypeObject DistanceJointType;
extern PyTypeObject JointType;

// "distance", "spherical", ..., or "unknown".
const char* joint_kind_name(int32_t type);
// A new DistanceJoint or Joint handle (type picks which) for joint id in world.
PyObject* joint_handle_from_id(PyTypeObject* type, PyObject* world, uint64_t id);

// ---- snapshot_mover.cpp -----------------------------------------------------------------

struct WorldSnapshotObject {
    PyObject_HEAD
    cubol::SnapshotRecord* records;  // owned (PyMem); null when count is 0
    int32_t count;
    // The stable solver's warm-start state at the snapshot (empty for the simple solver).
    cubol::ContactCacheEntry* contacts;  // owned (PyMem); null when contact_count is 0
    int32_t contact_count;
    cubol::JointImpulseRecord* joints;  // owned (PyMem); null when joint_count is 0
    int32_t joint_count;
};

struct CharacterMoverObject {
    PyObject_HEAD
    cubol::CharacterMover mover;
};

extern PyTypeObject WorldSnapshotType;
extern PyTypeObject CharacterMoverType;

// A new WorldSnapshot holding nothing yet (every pointer null, every count 0).
WorldSnapshotObject* snapshot_new_empty();
// A new WorldSnapshot owning a copy of count records.
// A snapshot of the world's bodies and, for the stable solver, its warm-start state.
PyObject* world_snapshot_take(const cubol::World& world);
// Writes the snapshot back into the world (see World.restore).
void world_snapshot_restore(cubol::World& world, const WorldSnapshotObject* snapshot);

// ---- pickling.cpp --------------------------------------------------------------------

// Looks up the module's _restore and _handle functions once module init has added them.
int pickling_setup(PyObject* module);
// The module's _restore function (borrowed).
PyObject* restore_function();

// (_restore, (state,)) for the archive that save(out, capacity) writes (a save called
// with no room returns the size it needs).
template <typename Save>
PyObject* reduce_with_archive(Save save) {
    const size_t size = save(nullptr, 0);
    if (size > static_cast<size_t>(PY_SSIZE_T_MAX)) return PyErr_NoMemory();
    Ref state(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
    if (!state) return nullptr;
    save(reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(state.get())), size);
    return Py_BuildValue("O(O)", restore_function(), state.get());
}

// (_handle, (world, kind, id)) for a world-backed body (kind 0) or joint handle.
PyObject* reduce_handle(PyObject* world, int kind, uint64_t id);
PyObject* joint_handle_reduce_kind(PyTypeObject* type, PyObject* world, uint64_t id);

// __reduce__ of the types that pickle as an archive.
PyObject* shape_reduce(PyObject* self, PyObject* unused);
PyObject* world_reduce(PyObject* self, PyObject* unused);
PyObject* snapshot_reduce(PyObject* self, PyObject* unused);
PyObject* mover_reduce(PyObject* self, PyObject* unused);

// The module functions pickles call: _restore(state) and _handle(world, kind, id).
PyObject* module_restore(PyObject* module, PyObject* state);
PyObject* module_handle(PyObject* module, PyObject* args);

// A new standalone RigidBody holding a copy of body.
PyObject* rigid_body_standalone(const cubol::Body& body);

inline constexpr const char* REDUCE_DOC = "__reduce__() -> tuple (pickle and copy support)";

// ---- batch.cpp ---------------------------------------------------------------------------

PyObject* module_step_worlds(PyObject* module, PyObject* args, PyObject* kwds);
extern const char module_step_worlds__doc__[];

}  // namespace rodoviz
