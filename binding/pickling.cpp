// Pickling and copying: every type reduces either to its constructor's arguments (Vec3,
// Quat), to the module's _restore function and an archive of its state (shapes, bodies
// outside a world, movers, snapshots, worlds), or, for handles, to _handle and the world
// they belong to, so that handles pickled beside their world come back naming the same
// bodies of the restored world.
#include "binding.hpp"

#include "cubol/archive.hpp"

namespace rodoviz {

// Both are read back from the module by pickling_setup, so reduce functions can place them in
// their results without another lookup.
static PyObject* g_restore = nullptr;  // the module's _restore (strong, for the process)
static PyObject* g_handle = nullptr;   // the module's _handle

// Returns null until pickling_setup has run.
PyObject* restore_function() { return g_restore; }

// Returns -1 with the attribute lookup's exception set if either function is missing. If only the
// second lookup fails, g_restore stays set.
int pickling_setup(PyObject* module) {
    g_restore = PyObject_GetAttrString(module, "_restore");
    if (g_restore == nullptr) return -1;
    g_handle = PyObject_GetAttrString(module, "_handle");
    return g_handle == nullptr ? -1 : 0;
}

// The codes _handle takes for the three kinds of world-backed handle.
enum HandleKind : int { HANDLE_BODY = 0, HANDLE_DISTANCE_JOINT = 1, HANDLE_JOINT = 2 };

// Builds the (callable, args) pair that pickle stores, so unpickling calls _handle(world, kind,
// id). For example, a body with id 7 gives (_handle, (world, 0, 7)). Because the world is pickled
// as an argument, pickle's memo makes handles and their world in one dump share a single restored
// world.
PyObject* reduce_handle(PyObject* world, int kind, uint64_t id) {
    return Py_BuildValue("O(OiK)", g_handle, world, kind, static_cast<unsigned long long>(id));
}

// The test is pointer equality, so any type other than DistanceJointType itself, including a
// subclass of it, is reduced as HANDLE_JOINT.
PyObject* joint_handle_reduce_kind(PyTypeObject* type, PyObject* world, uint64_t id) {
    return reduce_handle(world, type == &DistanceJointType ? HANDLE_DISTANCE_JOINT : HANDLE_JOINT, id);
}

// ---- saving ------------------------------------------------------------------------------

PyObject* shape_reduce(PyObject* self, PyObject*) {
    // The Python shape is converted to its engine form first, and a failed conversion has already
    // set the exception. The lambda only writes into the buffer and capacity that
    // reduce_with_archive passes, and returns the engine's status.
    cubol::Shape shape;
    if (shape_from_py(self, &shape) < 0) return nullptr;
    return reduce_with_archive([&](uint8_t* out, size_t capacity) {
        return cubol::archive_save_shape(shape, out, capacity);
    });
}

PyObject* world_reduce(PyObject* self, PyObject*) {
    const cubol::World& world = world_of(self);
    return reduce_with_archive([&](uint8_t* out, size_t capacity) {
        return cubol::archive_save_world(world, out, capacity);
    });
}

PyObject* snapshot_reduce(PyObject* self, PyObject*) {
    const auto* s = reinterpret_cast<WorldSnapshotObject*>(self);
    // A non-owning view of the snapshot's three arrays and their counts, listed in the order
    // SnapshotArchive declares its members. Nothing is copied here.
    const cubol::SnapshotArchive archive{s->records, s->count, s->contacts, s->contact_count, s->joints, s->joint_count};
    return reduce_with_archive([&](uint8_t* out, size_t capacity) {
        return cubol::archive_save_snapshot(archive, out, capacity);
    });
}

PyObject* mover_reduce(PyObject* self, PyObject*) {
    const cubol::CharacterMover& mover = reinterpret_cast<CharacterMoverObject*>(self)->mover;
    return reduce_with_archive([&](uint8_t* out, size_t capacity) {
        return cubol::archive_save_mover(mover, out, capacity);
    });
}

// ---- loading -------------------------------------------------------------------------------

// The ValueError (or MemoryError) of a failed load.
static PyObject* load_failure(cubol::Status status, const cubol::ArchiveProblem& problem) {
    if (status == cubol::STATUS_OUT_OF_MEMORY) return PyErr_NoMemory();
    switch (problem.error) {
        case cubol::ARCHIVE_ERROR_VERSION:
            PyErr_Format(PyExc_ValueError,
                         "cannot load rodoviz state: saved by format version %u; this build reads version %u",
                         static_cast<unsigned>(problem.version), static_cast<unsigned>(cubol::ARCHIVE_VERSION));
            break;
        case cubol::ARCHIVE_ERROR_CORRUPT:
            // A corrupt report without detail text still gives a readable message, "corrupted
            // (unknown)".
            PyErr_Format(PyExc_ValueError, "cannot load rodoviz state: corrupted (%s)",
                         problem.detail != nullptr ? problem.detail : "unknown");
            break;
        default:
            PyErr_Format(PyExc_ValueError, "cannot load rodoviz state: %s", cubol::archive_error_text(problem.error));
            break;
    }
    return nullptr;
}

// Loads in two passes. The counts are read and checked first so the three arrays can be sized
// exactly, and then the archive is decoded into them.
static PyObject* load_snapshot(const uint8_t* data, size_t size) {
    cubol::ArchiveProblem problem{};
    cubol::SnapshotCounts counts{};
    cubol::Status status = cubol::archive_snapshot_counts(data, size, &counts, &problem);
    if (status != cubol::STATUS_OK) return load_failure(status, problem);
    WorldSnapshotObject* obj = snapshot_new_empty();
    if (obj == nullptr) return nullptr;
    // owner holds the new snapshot, so every early return below drops it. release() hands the
    // reference to the caller only after a full load.
    Ref owner(reinterpret_cast<PyObject*>(obj));
    // Counts were checked against the archive's size, so these are bounded by it.
    if (counts.records > 0 && (obj->records = PyMem_New(cubol::SnapshotRecord, counts.records)) == nullptr) {
        return PyErr_NoMemory();
    }
    if (counts.contacts > 0 && (obj->contacts = PyMem_New(cubol::ContactCacheEntry, counts.contacts)) == nullptr) {
        return PyErr_NoMemory();
    }
    if (counts.joints > 0 && (obj->joints = PyMem_New(cubol::JointImpulseRecord, counts.joints)) == nullptr) {
        return PyErr_NoMemory();
    }
    status = cubol::archive_load_snapshot(data, size, obj->records, obj->contacts, obj->joints, &problem);
    if (status != cubol::STATUS_OK) return load_failure(status, problem);
    // The counts are stored only after the load succeeds, so the object never reports records that
    // were not written.
    obj->count = counts.records;
    obj->contact_count = counts.contacts;
    obj->joint_count = counts.joints;
    return owner.release();
}

// Allocates the World object directly and has the engine fill its world in place with the default
// allocator, without running World's constructor.
static PyObject* load_world(const uint8_t* data, size_t size) {
    // A failed load leaves the world zeroed or destroyed, both of which World's
    // deallocation handles.
    Ref self(WorldType.tp_alloc(&WorldType, 0));
    if (!self) return nullptr;
    cubol::ArchiveProblem problem{};
    const cubol::Status status =
        cubol::archive_load_world(data, size, world_of(self.get()), cubol::allocator_default(), &problem);
    if (status != cubol::STATUS_OK) return load_failure(status, problem);
    return self.release();
}

// archive_open reads the header and reports the kind. Each branch then decodes the whole data
// again with its kind-specific loader.
static PyObject* load(const uint8_t* data, size_t size) {
    cubol::ArchiveProblem problem{};
    cubol::ArchiveKind kind{};
    cubol::Status status = cubol::archive_open(data, size, &kind, &problem);
    if (status != cubol::STATUS_OK) return load_failure(status, problem);
    switch (kind) {
        case cubol::ARCHIVE_SHAPE: {
            cubol::Shape shape;
            status = cubol::archive_load_shape(data, size, &shape, &problem);
            return status == cubol::STATUS_OK ? shape_to_py(shape) : load_failure(status, problem);
        }
        case cubol::ARCHIVE_BODY: {
            cubol::Body body;
            status = cubol::archive_load_body(data, size, &body, &problem);
            // A body loaded this way is standalone, outside any world. Bodies inside a world come
            // back through _handle instead.
            return status == cubol::STATUS_OK ? rigid_body_standalone(body) : load_failure(status, problem);
        }
        case cubol::ARCHIVE_MOVER: {
            cubol::CharacterMover mover;
            status = cubol::archive_load_mover(data, size, &mover, &problem);
            if (status != cubol::STATUS_OK) return load_failure(status, problem);
            // If allocation fails, tp_alloc has set the exception and null is returned. The mover
            // is copied in only on success.
            PyObject* obj = CharacterMoverType.tp_alloc(&CharacterMoverType, 0);
            if (obj != nullptr) reinterpret_cast<CharacterMoverObject*>(obj)->mover = mover;
            return obj;
        }
        case cubol::ARCHIVE_SNAPSHOT: return load_snapshot(data, size);
        case cubol::ARCHIVE_WORLD: return load_world(data, size);
    }
    // Reached for a kind value outside the cases above. It is reported as corrupt data, which
    // surfaces as a ValueError.
    return load_failure(cubol::STATUS_INVALID_ARGUMENT,
                        cubol::ArchiveProblem{cubol::ARCHIVE_ERROR_CORRUPT, 0, "an unknown kind of object"});
}

PyObject* module_restore(PyObject*, PyObject* arg) {
    Py_buffer view;
    // PyBUF_SIMPLE accepts bytes, bytearray and other contiguous buffers. The buffer protocol's
    // own error is replaced with a TypeError that names the argument's type.
    if (PyObject_GetBuffer(arg, &view, PyBUF_SIMPLE) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "_restore() argument must be a bytes-like object, not %s", Py_TYPE(arg)->tp_name);
        return nullptr;
    }
    PyObject* result = load(static_cast<const uint8_t*>(view.buf), static_cast<size_t>(view.len));
    // The view is released only after load returns, so load reads the caller's bytes in place
    // without copying them first.
    PyBuffer_Release(&view);
    return result;
}

PyObject* module_handle(PyObject*, PyObject* args) {
    PyObject* world;
    int kind;
    unsigned long long id;
    // O! accepts only World instances, subclasses included. K reads the id as unsigned long long,
    // matching the K format that reduce_handle wrote.
    if (!PyArg_ParseTuple(args, "O!iK:_handle", &WorldType, &world, &kind, &id)) return nullptr;
    switch (kind) {
        case HANDLE_BODY: return rigid_body_from_handle(world, id);
        case HANDLE_DISTANCE_JOINT: return joint_handle_from_id(&DistanceJointType, world, id);
        case HANDLE_JOINT: return joint_handle_from_id(&JointType, world, id);
        // Any kind other than the three codes raises ValueError instead of building a handle.
        default: PyErr_SetString(PyExc_ValueError, "_handle() kind must be 0, 1 or 2"); return nullptr;
    }
}

}  // namespace rodoviz
