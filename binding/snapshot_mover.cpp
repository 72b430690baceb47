// WorldSnapshot (an opaque, owned copy of snapshot records) and CharacterMover (the
// Python face of the kinematic move-and-slide controller).
#include "binding.hpp"

#include <climits>
#include <cstring>

namespace rodoviz {

using cubol::Vec3;

// ---- WorldSnapshot -------------------------------------------------------------------

static WorldSnapshotObject* as_snapshot(PyObject* self) { return reinterpret_cast<WorldSnapshotObject*>(self); }

// A PyMem copy of n items, or null (with MemoryError set when n > 0).
template <typename T>
static T* copy_items(const T* items, int32_t n) {
    if (n <= 0) return nullptr;
    auto* copy = static_cast<T*>(PyMem_Malloc(static_cast<size_t>(n) * sizeof(T)));
    if (copy == nullptr) {
        PyErr_NoMemory();
        return nullptr;
    }
    std::memcpy(static_cast<void*>(copy), items, static_cast<size_t>(n) * sizeof(T));
    return copy;
}

// Every pointer is nulled and every count zeroed before anything can fail, so
// WorldSnapshot_dealloc can free a half-built snapshot: PyMem_Free ignores null pointers.
WorldSnapshotObject* snapshot_new_empty() {
    WorldSnapshotObject* obj = PyObject_New(WorldSnapshotObject, &WorldSnapshotType);
    if (obj == nullptr) return nullptr;
    obj->records = nullptr;
    obj->count = 0;
    obj->contacts = nullptr;
    obj->contact_count = 0;
    obj->joints = nullptr;
    obj->joint_count = 0;
    return obj;
}

// Copies body records, and under the stable solver also the contact cache and joint impulses, into
// buffers the snapshot owns. On any failure the Ref drops the object, and dealloc frees whatever
// buffers were already attached.
PyObject* world_snapshot_take(const cubol::World& world) {
    WorldSnapshotObject* obj = snapshot_new_empty();
    if (obj == nullptr) return nullptr;
    Ref owner(reinterpret_cast<PyObject*>(obj));
    // No bodies means no records buffer: records stays null and count stays 0, which world_restore
    // later receives as-is.
    const int32_t n = world.body_count;
    if (n > 0) {
        obj->records = static_cast<cubol::SnapshotRecord*>(PyMem_Malloc(static_cast<size_t>(n) * sizeof(cubol::SnapshotRecord)));
        if (obj->records == nullptr) return PyErr_NoMemory();
        // The engine writes the number of records it actually produced into obj->count, which is
        // what len() and repr report.
        if (check_status(cubol::world_snapshot(world, obj->records, n, &obj->count), "World.snapshot") < 0) return nullptr;
    }
    // Under any other solver the contact and joint fields keep their null/0 values from
    // snapshot_new_empty.
    if (world.solver == cubol::WORLD_SOLVER_STABLE) {
        const int32_t contacts = world.contact_cache.count;
        const int32_t joints = world.joint_count;
        if (contacts > 0) {
            // copy_items sets MemoryError itself on failure, so this path returns null without
            // raising again.
            obj->contacts = copy_items(world.contact_cache.items, contacts);
            if (obj->contacts == nullptr) return nullptr;
            obj->contact_count = contacts;
        }
        if (joints > 0) {
            // Unlike the contact buffer, this one is left unfilled here; it is handed to
            // world_snapshot_warm_state with joint_count.
            obj->joints = static_cast<cubol::JointImpulseRecord*>(
                PyMem_Malloc(static_cast<size_t>(joints) * sizeof(cubol::JointImpulseRecord)));
            if (obj->joints == nullptr) return PyErr_NoMemory();
            obj->joint_count = joints;
        }
        // Runs even when both counts are 0, in which case both pointers passed are null.
        if (check_status(cubol::world_snapshot_warm_state(world, obj->contacts, obj->contact_count, obj->joints,
                                                          obj->joint_count),
                         "World.snapshot") < 0) {
            return nullptr;
        }
    }
    // Hands the single reference to the caller so the Ref's destructor does not drop it.
    return owner.release();
}

void world_snapshot_restore(cubol::World& world, const WorldSnapshotObject* snapshot) {
    // The count is the one recorded at snapshot time, not the world's current body count.
    cubol::world_restore(world, snapshot->records, snapshot->count);
    // The simple solver keeps no warm-start state; the stable one takes the snapshot's,
    // which is empty when the snapshot was taken under the simple solver.
    if (world.solver == cubol::WORLD_SOLVER_STABLE) {
        cubol::world_restore_warm_state(world, snapshot->contacts, snapshot->contact_count, snapshot->joints,
                                        snapshot->joint_count);
    }
}

// Construction from Python always raises; instances come only from snapshot_new_empty, whose
// PyObject_New does not go through tp_new.
static PyObject* WorldSnapshot_new(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "WorldSnapshot cannot be constructed directly; use World.snapshot()");
    return nullptr;
}

static void WorldSnapshot_dealloc(PyObject* self) {
    PyMem_Free(as_snapshot(self)->records);
    PyMem_Free(as_snapshot(self)->contacts);
    PyMem_Free(as_snapshot(self)->joints);
    Py_TYPE(self)->tp_free(self);
}

// Reports the record count the engine wrote when the snapshot was taken.
static Py_ssize_t WorldSnapshot_length(PyObject* self) { return as_snapshot(self)->count; }

static PyObject* WorldSnapshot_repr(PyObject* self) {
    // The count is cast to int because %d in PyUnicode_FromFormat expects an int.
    return PyUnicode_FromFormat("WorldSnapshot(body_count=%d)", static_cast<int>(as_snapshot(self)->count));
}

static PyMethodDef WorldSnapshot_methods[] = {
    {"__reduce__", snapshot_reduce, METH_NOARGS, REDUCE_DOC},
    {nullptr, nullptr, 0, nullptr},
};

// Length only: no item access, so indexing and iteration raise TypeError.
static PySequenceMethods WorldSnapshot_as_sequence = {
    .sq_length = WorldSnapshot_length,
};

// Py_TPFLAGS_BASETYPE is absent, so Python code cannot subclass WorldSnapshot.
PyTypeObject WorldSnapshotType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.WorldSnapshot",
    .tp_basicsize = sizeof(WorldSnapshotObject),
    .tp_dealloc = WorldSnapshot_dealloc,
    .tp_repr = WorldSnapshot_repr,
    .tp_as_sequence = &WorldSnapshot_as_sequence,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "An opaque, point-in-time recording of every body's transform/velocity in a World, created via "
              "World.snapshot() and consumed by World.restore(). len(snapshot) is how many bodies it recorded. For "
              "simple state recording/replay: call World.snapshot() once per step you want to be able to rewind to, "
              "keep the results in a list, and hand any of them back to World.restore() later.",
    .tp_methods = WorldSnapshot_methods,
    .tp_new = WorldSnapshot_new,
};

// ---- CharacterMover ------------------------------------------------------------------

static cubol::CharacterMover& mover_of(PyObject* self) {
    // The mover is stored by value inside the Python object, so the returned reference is valid
    // only while self is alive.
    return reinterpret_cast<CharacterMoverObject*>(self)->mover;
}

static PyObject* CharacterMover_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"position", "shape", nullptr};
    PyObject *position_obj, *shape_obj;
    // Both arguments are required, positionally or by keyword.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO", const_cast<char**>(kwlist), &position_obj, &shape_obj)) {
        return nullptr;
    }
    Vec3 position;
    // Both conversions run before allocation, so a bad position or shape raises without creating
    // an object.
    if (vec3_from_object(position_obj, &position) < 0) return nullptr;
    cubol::Shape shape;
    if (shape_from_py(shape_obj, &shape) < 0) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // Every mover field the getters read is set up by character_mover_init, not by this function.
    cubol::character_mover_init(mover_of(self), position, shape);
    return self;
}

static PyObject* CharacterMover_get_position(PyObject* self, void*) { return vec3_to_object(mover_of(self).position); }

static int CharacterMover_set_position(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "position") < 0) return -1;
    Vec3 v;
    if (vec3_from_object(value, &v) < 0) return -1;
    cubol::CharacterMover& mover = mover_of(self);
    mover.position = v;
    // Re-posing the shape at the new position with identity rotation keeps the collision shape
    // where the position says, so the next move() tests from there; setting velocity does not
    // touch the shape.
    cubol::shape_set_pose(mover.shape, v, cubol::quat_identity());
    return 0;
}

static PyObject* CharacterMover_get_velocity(PyObject* self, void*) { return vec3_to_object(mover_of(self).velocity); }

static int CharacterMover_set_velocity(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "velocity") < 0) return -1;
    Vec3 v;
    if (vec3_from_object(value, &v) < 0) return -1;
    mover_of(self).velocity = v;
    return 0;
}

static PyObject* CharacterMover_get_is_grounded(PyObject* self, void*) {
    return PyBool_FromLong(mover_of(self).is_grounded != 0);
}

static PyObject* CharacterMover_get_shape(PyObject* self, void*) { return shape_to_py(mover_of(self).shape); }

static PyObject* CharacterMover_get_skin_width(PyObject* self, void*) {
    return PyFloat_FromDouble(mover_of(self).skin_width);
}

// Any number accepted by PyFloat_AsDouble works, including ints and objects with __float__. 0 is
// allowed, while -0.5 raises ValueError.
static int CharacterMover_set_skin_width(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "skin_width") < 0) return -1;
    double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) return -1;
    if (d < 0.0) {
        PyErr_SetString(PyExc_ValueError, "skin_width must be >= 0");
        return -1;
    }
    // Stored as f32, so a double value is rounded on the way in.
    mover_of(self).skin_width = narrow_f32(d);
    return 0;
}

static PyObject* CharacterMover_get_max_slide_iterations(PyObject* self, void*) {
    return PyLong_FromLong(mover_of(self).max_slide_iterations);
}

static int CharacterMover_set_max_slide_iterations(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "max_slide_iterations") < 0) return -1;
    long n = PyLong_AsLong(value);
    if (n == -1 && PyErr_Occurred()) return -1;
    // This check runs before the n < 1 test, so a large negative value gets OverflowError rather
    // than ValueError. With a 64-bit long, 2**31 gives "greater than maximum" and 0 gives the
    // ValueError below.
    if (n > INT32_MAX || n < INT32_MIN) {
        PyErr_SetString(PyExc_OverflowError, n > INT32_MAX ? "signed integer is greater than maximum"
                                                           : "signed integer is less than minimum");
        return -1;
    }
    if (n < 1) {
        PyErr_SetString(PyExc_ValueError, "max_slide_iterations must be >= 1");
        return -1;
    }
    // The cast cannot overflow, because the checks above leave n in 1..INT32_MAX.
    mover_of(self).max_slide_iterations = static_cast<int32_t>(n);
    return 0;
}

static PyObject* CharacterMover_get_ground_normal_min_y(PyObject* self, void*) {
    return PyFloat_FromDouble(mover_of(self).ground_normal_min_y);
}

// No range check is applied here; any float, including values above 1 or below -1, is stored after
// narrowing to f32.
static int CharacterMover_set_ground_normal_min_y(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "ground_normal_min_y") < 0) return -1;
    double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) return -1;
    mover_of(self).ground_normal_min_y = narrow_f32(d);
    return 0;
}

static PyGetSetDef CharacterMover_getset[] = {
    {"position", CharacterMover_get_position, CharacterMover_set_position, "world-space position (Vec3)", nullptr},
    {"velocity", CharacterMover_get_velocity, CharacterMover_set_velocity,
     "current velocity (Vec3); move() removes any into-the-surface component it resolves", nullptr},
    {"is_grounded", CharacterMover_get_is_grounded, nullptr,
     "whether the last move() call resolved a contact with an up-facing-enough normal (>= ground_normal_min_y); not "
     "sticky between calls (read-only)",
     nullptr},
    {"shape", CharacterMover_get_shape, nullptr,
     "current collision shape as a snapshot, kept in sync with position (read-only)", nullptr},
    {"skin_width", CharacterMover_get_skin_width, CharacterMover_set_skin_width,
     "depenetration margin beyond exact contact, added to every push-out (default 0.01)", nullptr},
    {"max_slide_iterations", CharacterMover_get_max_slide_iterations, CharacterMover_set_max_slide_iterations,
     "discrete push-out passes per move() call (>= 1, default 4)", nullptr},
    {"ground_normal_min_y", CharacterMover_get_ground_normal_min_y, CharacterMover_set_ground_normal_min_y,
     "dot(resolved contact normal, +Y) threshold for is_grounded (default 0.5)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

static PyObject* CharacterMover_move(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"world", "displacement", nullptr};
    PyObject *world_obj, *displacement_obj;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO", const_cast<char**>(kwlist), &world_obj, &displacement_obj)) {
        return nullptr;
    }
    // The exact-type check is done before WorldUse is constructed on the object, so only World
    // instances reach WorldUse.
    if (!PyObject_TypeCheck(world_obj, &WorldType)) {
        PyErr_SetString(PyExc_TypeError, "move() world argument must be a World");
        return nullptr;
    }
    // use lives until move() returns, so it spans the engine call below.
    WorldUse use(world_obj);
    if (use.failed()) return nullptr;
    Vec3 displacement;
    if (vec3_from_object(displacement_obj, &displacement) < 0) return nullptr;
    // The world is read only now, after the conversion (which may have changed it).
    cubol::character_mover_move(mover_of(self), reinterpret_cast<WorldObject*>(world_obj)->world, displacement);
    // The results are not returned; they land in the mover's position, velocity, shape and
    // is_grounded, which the getters expose.
    Py_RETURN_NONE;
}

static PyMethodDef CharacterMover_methods[] = {
    {"__reduce__", mover_reduce, METH_NOARGS, REDUCE_DOC},
    {"move", KW_METHOD(CharacterMover_move),
     METH_VARARGS | METH_KEYWORDS,
     "move(world: World, displacement: VecLike) -> None (moves by `displacement`, then resolves any resulting "
     "overlaps against `world`'s bodies via discrete push-out + slide -- not continuous/swept collision; see docs)"},
    {nullptr, nullptr, 0, nullptr},
};

static PyObject* CharacterMover_repr(PyObject* self) {
    const cubol::CharacterMover& m = mover_of(self);
    // Components are widened to double because %g in a variadic call takes a double.
    return format_repr("CharacterMover(position=(%g, %g, %g), is_grounded=%s)", double(m.position.x),
                       double(m.position.y), double(m.position.z), m.is_grounded ? "True" : "False");
}

PyTypeObject CharacterMoverType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.CharacterMover",
    .tp_basicsize = sizeof(CharacterMoverObject),
    .tp_dealloc = shape_dealloc,
    .tp_repr = CharacterMover_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "CharacterMover(position, shape)\n\nA kinematic move-and-slide character controller, driven directly by "
              "the caller each step (via move()) and tested against a World's bodies for collision -- it is not a "
              "RigidBody and is never added to a World, so it plays no part in that World's own physics (gravity, "
              "joints, contact response all stay up to the caller).",
    .tp_methods = CharacterMover_methods,
    .tp_getset = CharacterMover_getset,
    .tp_new = CharacterMover_new,
};

}  // namespace rodoviz
