// World: owns one engine world and hands out world-backed RigidBody and joint handles.
// Every method converts and validates before its one engine call, so a rejected call
// adds nothing; and since converting arguments can run Python code that changes this
// very world, body records are looked up again after the last conversion.
#include "binding.hpp"

#include <cfloat>
#include <climits>

namespace rodoviz {

using cubol::Body;
using cubol::Joint;
using cubol::Quat;
using cubol::Vec3;

// Reads an index argument as a 32-bit signed integer (OverflowError outside that range).
static int read_index(PyObject* arg, int32_t* out) {
    // PyLong_AsLong raises for non-integers and for values that do not fit in a C long. Because -1
    // is also a legal index, the result alone cannot signal failure, so PyErr_Occurred decides.
    long value = PyLong_AsLong(arg);
    if (value == -1 && PyErr_Occurred()) return -1;
    // These range checks only matter where long is wider than 32 bits. There, 2**31 converts
    // cleanly and is rejected here. Where long is 32 bits, PyLong_AsLong has already raised for
    // it.
    if (value > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
        return -1;
    }
    // Mirrors the upper bound. For example, -(2**31) - 1 is rejected here instead of wrapping to a
    // positive value in the cast below.
    if (value < INT32_MIN) {
        PyErr_SetString(PyExc_OverflowError, "signed integer is less than minimum");
        return -1;
    }
    *out = static_cast<int32_t>(value);
    // 0 means *out was written; -1 means an exception is set and *out is untouched.
    return 0;
}

// ---- lifecycle -------------------------------------------------------------------------

// The solver named by a Python value: "simple" or "stable"; -1 with an exception otherwise.
static int solver_from_object(PyObject* value, cubol::WorldSolver* out) {
    // Only str is accepted. A bytes value such as b"simple" gets TypeError, not ValueError, so the
    // two failure kinds stay distinct.
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "solver must be a str, not %s", Py_TYPE(value)->tp_name);
        return -1;
    }
    // The comparison is exact and case-sensitive. "Stable" or " stable" falls through to
    // ValueError.
    if (PyUnicode_CompareWithASCIIString(value, "simple") == 0) {
        *out = cubol::WORLD_SOLVER_SIMPLE;
    } else if (PyUnicode_CompareWithASCIIString(value, "stable") == 0) {
        *out = cubol::WORLD_SOLVER_STABLE;
    } else {
        // *out is left unwritten on every failure path, so callers keep their previous or default
        // solver.
        PyErr_SetString(PyExc_ValueError, "solver must be 'simple' or 'stable'");
        return -1;
    }
    return 0;
}

// Every argument is parsed and checked before tp_alloc. A bad argument therefore returns before
// any object or engine world exists, and nothing needs tearing down.
static PyObject* World_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    // The "$" in the format string makes solver keyword-only. World((0, -9.8, 0), 8, 4, "stable")
    // is rejected, while World(solver="stable") works.
    static const char* kwlist[] = {"gravity", "initial_capacity", "solver_iterations", "solver", nullptr};
    PyObject* gravity_obj = nullptr;
    PyObject* solver_obj = nullptr;
    // initial_capacity is not range-checked here. Whether a value is acceptable is left to
    // world_init's status.
    int initial_capacity = 8;
    int solver_iterations = cubol::WORLD_DEFAULT_SOLVER_ITERATIONS;
    // Only gravity and solver are taken as raw objects. They are converted below, after the
    // integers, and solver is converted before gravity.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|Oii$O", const_cast<char**>(kwlist), &gravity_obj,
                                     &initial_capacity, &solver_iterations, &solver_obj)) {
        return nullptr;
    }
    // The lower bound is checked before anything is allocated. solver_iterations=0 or -3 raises
    // ValueError.
    if (solver_iterations < 1) {
        PyErr_SetString(PyExc_ValueError, "solver_iterations must be >= 1");
        return nullptr;
    }
    // The default solver is "simple" unless a solver keyword was passed and parsed successfully.
    cubol::WorldSolver solver = cubol::WORLD_SOLVER_SIMPLE;
    if (solver_obj != nullptr && solver_from_object(solver_obj, &solver) < 0) return nullptr;
    // The default gravity points down the y axis. A gravity argument overwrites the whole vector
    // only if vec3_from_object succeeds.
    Vec3 gravity{0.0f, -9.81f, 0.0f};
    if (gravity_obj != nullptr && vec3_from_object(gravity_obj, &gravity) < 0) return nullptr;
    // Allocation comes after all conversions. Conversion can run Python code, and there is no
    // object yet for that code to reach.
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    // world_init builds the engine world inside the freshly allocated object. Its status decides
    // whether the object survives.
    int status = cubol::world_init(world_of(self), gravity, initial_capacity);
    if (status != cubol::STATUS_OK) {
        // check_status is called only for the exception it raises. Its return value is not needed
        // because this path fails regardless.
        check_status(status, "World()");
        // Nothing was allocated by the failed initialisation: free without teardown.
        type->tp_free(self);
        // World_dealloc is not reached here, so world_destroy never runs on a world whose init
        // failed.
        return nullptr;
    }
    // solver_iterations is written after world_init so that it replaces whatever init put there.
    world_of(self).solver_iterations = solver_iterations;
    // The solver goes through world_set_solver, the same route as the solver setter, rather than a
    // direct field write.
    cubol::world_set_solver(world_of(self), solver);
    return self;
}

// The engine world is torn down before the Python memory holding it is released. Reversing the
// order would destroy a world inside freed memory.
static void World_dealloc(PyObject* self) {
    cubol::world_destroy(world_of(self));
    Py_TYPE(self)->tp_free(self);
}

// The solver is shown only when it is "stable". A default world reprs as "World(body_count=3)" and
// a stable one as "World(body_count=3, solver='stable')".
static PyObject* World_repr(PyObject* self) {
    const cubol::World& world = world_of(self);
    if (world.solver == cubol::WORLD_SOLVER_STABLE) {
        return PyUnicode_FromFormat("World(body_count=%d, solver='stable')", static_cast<int>(world.body_count));
    }
    return PyUnicode_FromFormat("World(body_count=%d)", static_cast<int>(world.body_count));
}

// ---- attributes -------------------------------------------------------------------------

static PyObject* World_get_gravity(PyObject* self, void*) { return vec3_to_object(world_of(self).gravity); }

// The new vector is converted into a local first. A failed conversion leaves the world's gravity
// exactly as it was.
static int World_set_gravity(PyObject* self, PyObject* value, void*) {
    // Deleting the attribute passes a null value, which refuse_delete turns into an error before
    // any conversion.
    if (refuse_delete(value, "gravity") < 0) return -1;
    Vec3 g;
    if (vec3_from_object(value, &g) < 0) return -1;
    world_of(self).gravity = g;
    return 0;
}

// Both counts are read from the engine world at call time, so they reflect adds and removes made
// since the last step.
static PyObject* World_get_body_count(PyObject* self, void*) { return PyLong_FromLong(world_of(self).body_count); }
static PyObject* World_get_joint_count(PyObject* self, void*) { return PyLong_FromLong(world_of(self).joint_count); }

static PyObject* World_get_solver_iterations(PyObject* self, void*) {
    return PyLong_FromLong(world_of(self).solver_iterations);
}

// The checks mirror World_new, with the < 1 test before the overflow test. 0 gives ValueError;
// 2**31 gives OverflowError where long is 64 bits. True is accepted as 1, since bool is an int
// subclass.
static int World_set_solver_iterations(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "solver_iterations") < 0) return -1;
    // A non-integer value such as 4.0 makes PyLong_AsLong raise TypeError, which is passed
    // straight back.
    long n = PyLong_AsLong(value);
    if (n == -1 && PyErr_Occurred()) return -1;
    if (n < 1) {
        PyErr_SetString(PyExc_ValueError, "solver_iterations must be >= 1");
        return -1;
    }
    if (n > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
        return -1;
    }
    // The cast is safe by this point: n lies in 1..INT32_MAX.
    world_of(self).solver_iterations = static_cast<int32_t>(n);
    return 0;
}

// Any solver value other than stable is reported as "simple", matching the two names
// solver_from_object accepts.
static PyObject* World_get_solver(PyObject* self, void*) {
    return PyUnicode_FromString(world_of(self).solver == cubol::WORLD_SOLVER_STABLE ? "stable" : "simple");
}

// The change goes through world_set_solver even when the value is unchanged. Assigning "stable" to
// a stable world still takes that path.
static int World_set_solver(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "solver") < 0) return -1;
    cubol::WorldSolver solver;
    if (solver_from_object(value, &solver) < 0) return -1;
    cubol::world_set_solver(world_of(self), solver);
    return 0;
}

static PyObject* World_get_sleeping_enabled(PyObject* self, void*) {
    return PyBool_FromLong(world_of(self).sleeping_enabled != 0);
}

// Any object with a truth value is accepted. 0, "" and [] disable sleeping, and an object whose
// __bool__ raises makes PyObject_IsTrue return -1.
static int World_set_sleeping_enabled(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "sleeping_enabled") < 0) return -1;
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    // The field is stored as a plain 0 or 1, whatever truthy object was given.
    world_of(self).sleeping_enabled = truth ? 1 : 0;
    return 0;
}

// The three sleep thresholds; the closure is the field's index.
struct Threshold {
    // Passed to refuse_delete so that a deletion error names the right attribute.
    const char* name;
    // The exact ValueError text for a negative value, kept per field so that each message names
    // its own attribute.
    const char* negative_message;
    // A pointer to member that selects which float in cubol::World the getter and setter read and
    // write.
    float cubol::World::*field;
};

// The order here must match the threshold_closure(0..2) indices in World_getset. Swapping two
// entries would make one attribute read and write another's field.
static const Threshold THRESHOLDS[3] = {
    {"sleep_linear_threshold", "sleep_linear_threshold must be >= 0", &cubol::World::sleep_linear_threshold},
    {"sleep_angular_threshold", "sleep_angular_threshold must be >= 0", &cubol::World::sleep_angular_threshold},
    {"sleep_time_threshold", "sleep_time_threshold must be >= 0", &cubol::World::sleep_time_threshold},
};

static PyObject* World_get_threshold(PyObject* self, void* closure) {
    // closure is the address of one THRESHOLDS entry, handed in through the PyGetSetDef closure
    // slot.
    const Threshold& t = *static_cast<const Threshold*>(closure);
    return PyFloat_FromDouble(world_of(self).*t.field);
}

// One setter serves all three thresholds. Which field it writes and which messages it uses come
// entirely from the closure.
static int World_set_threshold(PyObject* self, PyObject* value, void* closure) {
    const Threshold& t = *static_cast<const Threshold*>(closure);
    if (refuse_delete(value, t.name) < 0) return -1;
    // PyFloat_AsDouble also accepts ints and objects with __float__, so 0 and 1 are valid
    // thresholds.
    double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) return -1;
    // Zero is allowed; only strictly negative values are rejected, for example -0.01.
    if (d < 0.0) {
        PyErr_SetString(PyExc_ValueError, t.negative_message);
        return -1;
    }
    // The double is narrowed to the engine's float field only after validation has passed.
    world_of(self).*t.field = narrow_f32(d);
    return 0;
}

// A new list of (RigidBody, RigidBody) tuples from an engine pair list.
static PyObject* pair_list_to_py(PyObject* self, const cubol::BodyPairList& pairs) {
    // The list is created at full size and owned by the Ref. An early return inside the loop
    // releases it, together with the tuples already stored.
    Ref list(PyList_New(pairs.count));
    if (!list) return nullptr;
    for (int32_t i = 0; i < pairs.count; ++i) {
        // Each side of a pair gets its own fresh world-backed handle. a and b are Refs, so a
        // failure on b also drops a.
        Ref a(rigid_body_from_handle(self, pairs.items[i].a));
        if (!a) return nullptr;
        Ref b(rigid_body_from_handle(self, pairs.items[i].b));
        if (!b) return nullptr;
        // PyTuple_Pack takes its own references to a and b. The Refs can then release theirs at
        // the end of the iteration without freeing the bodies.
        PyObject* pair = PyTuple_Pack(2, a.get(), b.get());
        if (pair == nullptr) return nullptr;
        // PyList_SET_ITEM steals the tuple's reference and does no bounds check. That is sound
        // here because i < pairs.count, the size the list was created with.
        PyList_SET_ITEM(list.get(), i, pair);
    }
    return list.release();
}

// Every read builds a new list from the engine's stored pairs. Mutating the returned list never
// touches the world.
static PyObject* World_get_contacts_began(PyObject* self, void*) {
    return pair_list_to_py(self, world_of(self).contacts_began);
}

static PyObject* World_get_contacts_ended(PyObject* self, void*) {
    return pair_list_to_py(self, world_of(self).contacts_ended);
}

// The const_cast only satisfies the void* closure slot. World_set_threshold writes through the
// member pointer into the World, never into the table entry.
static void* threshold_closure(int i) { return const_cast<Threshold*>(&THRESHOLDS[i]); }

// Every entry is wrapped in WorldCall::getter or WorldCall::setter. Entries with a null setter,
// such as body_count and contacts_began, are read-only from Python.
static PyGetSetDef World_getset[] = {
    {"gravity", WorldCall::getter<World_get_gravity>, WorldCall::setter<World_set_gravity>, "gravitational acceleration (Vec3)", nullptr},
    {"body_count", WorldCall::getter<World_get_body_count>, nullptr, "number of bodies currently in the world (read-only)", nullptr},
    {"joint_count", WorldCall::getter<World_get_joint_count>, nullptr, "number of joints currently in the world (read-only)", nullptr},
    {"solver_iterations", WorldCall::getter<World_get_solver_iterations>, WorldCall::setter<World_set_solver_iterations>,
     "number of velocity-resolution passes per step over the same joint/contact set (>= 1, default 4)", nullptr},
    {"solver", WorldCall::getter<World_get_solver>, WorldCall::setter<World_set_solver>,
     "the contact and joint solver, 'simple' (the default: one contact point per pair, resolved at once, no "
     "warm starting) or 'stable' (contact manifolds, accumulated warm-started impulses, soft constraints, "
     "sub-steps); a change takes effect at the next step and clears the stable solver's warm-start state",
     nullptr},
    {"sleeping_enabled", WorldCall::getter<World_get_sleeping_enabled>, WorldCall::setter<World_set_sleeping_enabled>,
     "whether World.step lets bodies fall asleep (default True)", nullptr},
    {"sleep_linear_threshold", WorldCall::getter<World_get_threshold>, WorldCall::setter<World_set_threshold>,
     "linear speed (m/s) a dynamic body must stay below to accumulate sleep_timer (default 0.05)",
     threshold_closure(0)},
    {"sleep_angular_threshold", WorldCall::getter<World_get_threshold>, WorldCall::setter<World_set_threshold>,
     "angular speed (rad/s) a dynamic body must stay below to accumulate sleep_timer (default 0.05)",
     threshold_closure(1)},
    {"sleep_time_threshold", WorldCall::getter<World_get_threshold>, WorldCall::setter<World_set_threshold>,
     "seconds below both thresholds before a body falls asleep (default 0.5)", threshold_closure(2)},
    {"contacts_began", WorldCall::getter<World_get_contacts_began>, nullptr,
     "list of (RigidBody, RigidBody) pairs that started overlapping on the last World.step() call (read-only)",
     nullptr},
    {"contacts_ended", WorldCall::getter<World_get_contacts_ended>, nullptr,
     "list of (RigidBody, RigidBody) pairs that stopped overlapping on the last World.step() call -- also fires when "
     "both bodies in a pair become static/asleep at the same time, even though they're still touching, since "
     "sleeping pairs are excluded from collision entirely (read-only)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- bodies -------------------------------------------------------------------------------

static PyObject* World_add_body(PyObject* self, PyObject* arg) {
    // PyObject_TypeCheck also accepts subclasses of RigidBody. Any other type is rejected before
    // the world is touched.
    if (!PyObject_TypeCheck(arg, &RigidBodyType)) {
        PyErr_SetString(PyExc_TypeError, "add_body() argument must be a RigidBody");
        return nullptr;
    }
    // A null result already carries its exception, so it is passed straight back.
    Body* body = rigid_body_resolve(arg);
    if (body == nullptr) return nullptr;
    // The body may live in this very world, whose array the add can move: copy it first.
    Body copy = *body;
    // The handle object is made first: once the body is in, nothing may fail, or the call
    // would raise with the body added anyway.
    Ref handle(rigid_body_from_handle(self, cubol::BODY_HANDLE_NONE));
    if (!handle) return nullptr;
    int32_t index = -1;
    // On failure, nothing of the body remains in the world. The Ref then frees the unused handle
    // object on return.
    if (check_status(cubol::world_add_body(world_of(self), &copy, &index), "World.add_body") < 0) return nullptr;
    // The handle is looked up by the index the add reported, and written into the already-created
    // object. No step after the add can fail.
    reinterpret_cast<RigidBodyObject*>(handle.get())->handle = cubol::world_body_handle_at(world_of(self), index);
    return handle.release();
}

// Negative indices are not counted from the end. get_body(-1) raises IndexError, as does any index
// >= body_count.
static PyObject* World_get_body(PyObject* self, PyObject* arg) {
    int32_t index;
    if (read_index(arg, &index) < 0) return nullptr;
    if (index < 0 || index >= world_of(self).body_count) {
        PyErr_Format(PyExc_IndexError, "World.get_body: index %ld out of range", static_cast<long>(index));
        return nullptr;
    }
    // Each call makes a new handle object, so two get_body(0) calls return distinct objects for
    // the same body.
    return rigid_body_from_handle(self, cubol::world_body_handle_at(world_of(self), index));
}

// Range checking is left to world_remove_body's status, unlike get_body, which checks body_count
// here.
static PyObject* World_remove_body(PyObject* self, PyObject* arg) {
    int32_t index;
    if (read_index(arg, &index) < 0) return nullptr;
    // The method docs describe this as a swap-remove, so the removed index is filled by the last
    // body and indices above it can shift.
    if (check_status(cubol::world_remove_body(world_of(self), index), "World.remove_body") < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject* World_get_joint(PyObject* self, PyObject* arg) {
    int32_t index;
    if (read_index(arg, &index) < 0) return nullptr;
    // world_joint_at returns null for an index out of range, negative ones included. That null is
    // the only bounds check here.
    const Joint* joint = cubol::world_joint_at(world_of(self), index);
    if (joint == nullptr) {
        PyErr_Format(PyExc_IndexError, "World.get_joint: index %ld out of range", static_cast<long>(index));
        return nullptr;
    }
    // Only distance joints get DistanceJointType; every other joint kind gets the generic
    // JointType.
    PyTypeObject* type = joint->type == cubol::JOINT_DISTANCE ? &DistanceJointType : &JointType;
    return joint_handle_from_id(type, self, joint->handle);
}

static PyObject* World_remove_joint(PyObject* self, PyObject* arg) {
    int32_t index;
    if (read_index(arg, &index) < 0) return nullptr;
    if (check_status(cubol::world_remove_joint(world_of(self), index), "World.remove_joint") < 0) return nullptr;
    Py_RETURN_NONE;
}

// The world is in use by this thread for the whole call (see WorldCall), so once dt is
// converted the engine can run without the GIL: no other thread can reach this world.
static PyObject* World_step(PyObject* self, PyObject* arg) {
    // dt is converted while the GIL is still held, because the Python API cannot be used inside
    // the released section. Its sign and size are not checked here.
    double dt = PyFloat_AsDouble(arg);
    if (dt == -1.0 && PyErr_Occurred()) return nullptr;
    cubol::World& world = world_of(self);
    // Narrowing is also done before releasing, so only the engine call itself runs without the
    // GIL.
    const float h = narrow_f32(dt);
    Py_BEGIN_ALLOW_THREADS
    cubol::world_step(world, h);
    Py_END_ALLOW_THREADS
    Py_RETURN_NONE;
}

// ---- queries, snapshots, debug data -----------------------------------------------------

// A query over more bodies than this scans without the GIL; below it, releasing and
// taking the lock back costs more than the scan.
static constexpr int32_t QUERY_RELEASE_BODIES = 256;
// Results a query collects on the stack before it needs the heap.
static constexpr int32_t QUERY_SMALL_RESULTS = 64;

// Heap scratch for one call; PyMem, freed on scope exit.
template <typename T>
struct Buffer {
    // items is null when nothing was requested or when PyMem_Malloc failed. Callers tell these
    // apart by the size they asked for.
    T* items = nullptr;
    // A non-positive n allocates nothing, so a count of 0 never reaches PyMem_Malloc.
    explicit Buffer(int32_t n) {
        if (n > 0) items = static_cast<T*>(PyMem_Malloc(static_cast<size_t>(n) * sizeof(T)));
    }
    // Copying is disabled because two copies would both free the same block in their destructors.
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    // PyMem_Free(nullptr) does nothing, so an empty or failed Buffer destructs without harm.
    ~Buffer() { PyMem_Free(items); }
    // The old block is freed before the new allocation. If that allocation fails, items is null
    // and the previous contents are gone.
    void reset(int32_t n) {
        PyMem_Free(items);
        items = n > 0 ? static_cast<T*>(PyMem_Malloc(static_cast<size_t>(n) * sizeof(T))) : nullptr;
    }
};

// Runs a world query that writes at most `capacity` results and returns the full count:
// first into a small buffer on the stack, then, only when more was found, once more into
// a heap buffer of the exact size, so a query costs what it finds, not what the world
// holds. The engine runs without the GIL when the world is large. Null (MemoryError set)
// when the heap buffer cannot be had; otherwise *count results are at *items.
template <typename T, int32_t Small, typename Query>
static bool run_query(const cubol::World& world, T (&small)[Small], Buffer<T>& heap, T** items, int32_t* count,
                      Query query) {
    // Each pass decides separately whether to release the GIL, using the world's body count. With
    // 300 bodies both passes run unlocked; with 10 neither does.
    auto run = [&](T* out, int32_t capacity) {
        int32_t n = 0;
        if (world.body_count >= QUERY_RELEASE_BODIES) {
            Py_BEGIN_ALLOW_THREADS
            n = query(out, capacity);
            Py_END_ALLOW_THREADS
        } else {
            n = query(out, capacity);
        }
        return n;
    };
    // The first pass writes at most Small results on the stack but returns the full count. That
    // count tells whether a second pass is needed.
    int32_t n = run(small, Small);
    *items = small;
    // Example: 100 hits with Small = 64. The first pass stores 64 and returns 100, a heap buffer
    // of 100 is allocated, and the second pass fills all 100.
    if (n > Small) {
        heap.reset(n);
        if (heap.items == nullptr) {
            PyErr_NoMemory();
            return false;
        }
        // n is replaced by the second pass's count. This is the value reported through *count.
        n = run(heap.items, n);  // the world cannot change in between: it is ours for the call
        *items = heap.items;
    }
    *count = n;
    return true;
}

// Both corners are required. They are converted before the world is read, so any Python code run
// by conversion finishes before the query.
static PyObject* World_query_aabb(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"min", "max", nullptr};
    PyObject *min_obj, *max_obj;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO", const_cast<char**>(kwlist), &min_obj, &max_obj)) return nullptr;
    Vec3 lo, hi;
    // The || short-circuits: if min fails to convert, max is never converted.
    if (vec3_from_object(min_obj, &lo) < 0 || vec3_from_object(max_obj, &hi) < 0) return nullptr;
    const cubol::World& world = world_of(self);
    // The stack buffer holds QUERY_SMALL_RESULTS handles. Results beyond that go to the heap
    // Buffer, which starts empty.
    cubol::BodyHandle small[QUERY_SMALL_RESULTS];
    Buffer<cubol::BodyHandle> heap(0);
    cubol::BodyHandle* found = nullptr;
    int32_t n = 0;
    // The lambda captures lo and hi by reference. Both passes of run_query therefore query the
    // same box.
    if (!run_query(world, small, heap, &found, &n, [&](cubol::BodyHandle* out, int32_t capacity) {
            return cubol::world_query_aabb(world, lo, hi, out, capacity);
        })) {
        return nullptr;
    }
    // Handle objects are created only after the query, with the GIL held, because
    // rigid_body_from_handle builds Python objects.
    Ref list(PyList_New(n));
    if (!list) return nullptr;
    for (int32_t i = 0; i < n; ++i) {
        // No Ref is needed here: PyList_SET_ITEM takes the new reference directly. On failure, the
        // Ref'd list releases the items already stored.
        PyObject* body = rigid_body_from_handle(self, found[i]);
        if (body == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i, body);
    }
    return list.release();
}

// Hits come back in whatever order the engine writes them. Each one is paired with its body as a
// (RigidBody, RayHit) tuple.
static PyObject* World_raycast_all(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"origin", "direction", "max_distance", nullptr};
    PyObject *origin_obj, *direction_obj;
    // The largest double narrows to +infinity: an unbounded ray by default.
    double max_distance = DBL_MAX;
    // max_distance is optional, and the "d" format accepts ints as well as floats.
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|d", const_cast<char**>(kwlist), &origin_obj, &direction_obj,
                                     &max_distance)) {
        return nullptr;
    }
    Vec3 origin, direction;
    if (vec3_from_object(origin_obj, &origin) < 0 || vec3_from_object(direction_obj, &direction) < 0) return nullptr;
    const cubol::World& world = world_of(self);
    // The distance is narrowed once, outside the lambda, so both query passes use the same float
    // reach.
    const float reach = narrow_f32(max_distance);
    cubol::RaycastAllHit small[QUERY_SMALL_RESULTS];
    Buffer<cubol::RaycastAllHit> heap(0);
    cubol::RaycastAllHit* hits = nullptr;
    int32_t n = 0;
    if (!run_query(world, small, heap, &hits, &n, [&](cubol::RaycastAllHit* out, int32_t capacity) {
            return cubol::world_raycast_all(world, origin, direction, reach, out, capacity);
        })) {
        return nullptr;
    }
    Ref list(PyList_New(n));
    if (!list) return nullptr;
    for (int32_t i = 0; i < n; ++i) {
        // The body and the hit are separate Refs. A failure on either drops the other and the
        // partly filled list.
        Ref body(rigid_body_from_handle(self, hits[i].handle));
        if (!body) return nullptr;
        Ref hit(make_ray_hit(hits[i].hit));
        if (!hit) return nullptr;
        // PyTuple_Pack adds its own references, so the Refs still release theirs when the
        // iteration ends.
        PyObject* pair = PyTuple_Pack(2, body.get(), hit.get());
        if (pair == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i, pair);
    }
    return list.release();
}

// The snapshot is built entirely by world_snapshot_take from the current world.
static PyObject* World_snapshot(PyObject* self, PyObject*) { return world_snapshot_take(world_of(self)); }

// Only WorldSnapshot instances and their subclasses are accepted. The type is checked before the
// reinterpret_cast.
static PyObject* World_restore(PyObject* self, PyObject* arg) {
    if (!PyObject_TypeCheck(arg, &WorldSnapshotType)) {
        PyErr_SetString(PyExc_TypeError, "restore() argument must be a WorldSnapshot");
        return nullptr;
    }
    // No status is checked. Per the method docs, bodies removed since the snapshot are skipped
    // rather than reported.
    world_snapshot_restore(world_of(self), reinterpret_cast<WorldSnapshotObject*>(arg));
    Py_RETURN_NONE;
}

// Count, then fill: the debug generators never write past the capacity they are given.
static PyObject* debug_records(PyObject* self, int32_t (*generate)(const cubol::World&, cubol::DebugLine*, int32_t)) {
    // Called with a null buffer and zero capacity, the generator writes nothing and returns how
    // many lines exist.
    const int32_t count = generate(world_of(self), nullptr, 0);
    // With a count of 0, no memory is allocated and items stays null. debug_lines_to_list then
    // receives null and 0.
    Buffer<cubol::DebugLine> lines(count);
    // A null buffer is an error only when lines were expected. A world with no contacts returns an
    // empty list.
    if (count > 0 && lines.items == nullptr) return PyErr_NoMemory();
    // The second call fills exactly count lines. The world cannot change between the two calls,
    // since it is held for the whole method call.
    generate(world_of(self), lines.items, count);
    return debug_lines_to_list(lines.items, count);
}

static PyObject* World_debug_contacts(PyObject* self, PyObject*) {
    return debug_records(self, cubol::world_debug_contacts);
}

static PyObject* World_debug_joint_anchors(PyObject* self, PyObject*) {
    return debug_records(self, cubol::world_debug_joint_anchors);
}

// Every method is wrapped in WorldCall::method or WorldCall::kw_method, so no method body runs
// outside that wrapper.
static PyMethodDef World_methods[] = {
    {"__reduce__", WorldCall::method<world_reduce>, METH_NOARGS, REDUCE_DOC},
    {"add_body", WorldCall::method<World_add_body>, METH_O,
     "add_body(body: RigidBody) -> RigidBody (deep-copies `body` in; returns a new world-backed handle)"},
    {"get_body", WorldCall::method<World_get_body>, METH_O, "get_body(index: int) -> RigidBody (a fresh world-backed handle each call)"},
    {"remove_body", WorldCall::method<World_remove_body>, METH_O,
     "remove_body(index: int) -> None (swap-remove; see RigidBody docs on stale handles)"},
    {"add_joint", KW_METHOD(WorldCall::kw_method<World_add_joint>), METH_VARARGS | METH_KEYWORDS, World_add_joint__doc__},
    {"add_spherical_joint", KW_METHOD(WorldCall::kw_method<World_add_spherical_joint>), METH_VARARGS | METH_KEYWORDS,
     World_add_spherical_joint__doc__},
    {"add_revolute_joint", KW_METHOD(WorldCall::kw_method<World_add_revolute_joint>), METH_VARARGS | METH_KEYWORDS,
     World_add_revolute_joint__doc__},
    {"add_prismatic_joint", KW_METHOD(WorldCall::kw_method<World_add_prismatic_joint>), METH_VARARGS | METH_KEYWORDS,
     World_add_prismatic_joint__doc__},
    {"add_weld_joint", KW_METHOD(WorldCall::kw_method<World_add_weld_joint>), METH_VARARGS | METH_KEYWORDS, World_add_weld_joint__doc__},
    {"add_motor_joint", KW_METHOD(WorldCall::kw_method<World_add_motor_joint>), METH_VARARGS | METH_KEYWORDS, World_add_motor_joint__doc__},
    {"add_wheel_joint", KW_METHOD(WorldCall::kw_method<World_add_wheel_joint>), METH_VARARGS | METH_KEYWORDS, World_add_wheel_joint__doc__},
    {"add_filter_joint", KW_METHOD(WorldCall::kw_method<World_add_filter_joint>), METH_VARARGS | METH_KEYWORDS,
     World_add_filter_joint__doc__},
    {"add_parallel_joint", KW_METHOD(WorldCall::kw_method<World_add_parallel_joint>), METH_VARARGS | METH_KEYWORDS,
     World_add_parallel_joint__doc__},
    {"get_joint", WorldCall::method<World_get_joint>, METH_O,
     "get_joint(index: int) -> DistanceJoint | Joint (a fresh world-backed handle each call; the type depends on what "
     "kind of joint is at `index`)"},
    {"remove_joint", WorldCall::method<World_remove_joint>, METH_O,
     "remove_joint(index: int) -> None (swap-remove; see DistanceJoint/Joint docs on stale handles)"},
    {"step", WorldCall::method<World_step>, METH_O, "step(dt: float) -> None"},
    {"get_positions", KW_METHOD(WorldCall::kw_method<World_get_positions>), METH_VARARGS | METH_KEYWORDS, World_get_positions__doc__},
    {"get_orientations", KW_METHOD(WorldCall::kw_method<World_get_orientations>), METH_VARARGS | METH_KEYWORDS,
     World_get_orientations__doc__},
    {"get_linear_velocities", KW_METHOD(WorldCall::kw_method<World_get_linear_velocities>), METH_VARARGS | METH_KEYWORDS,
     World_get_linear_velocities__doc__},
    {"get_angular_velocities", KW_METHOD(WorldCall::kw_method<World_get_angular_velocities>), METH_VARARGS | METH_KEYWORDS,
     World_get_angular_velocities__doc__},
    {"set_positions", WorldCall::method<World_set_positions>, METH_O, World_set_positions__doc__},
    {"set_orientations", WorldCall::method<World_set_orientations>, METH_O, World_set_orientations__doc__},
    {"set_linear_velocities", WorldCall::method<World_set_linear_velocities>, METH_O, World_set_linear_velocities__doc__},
    {"set_angular_velocities", WorldCall::method<World_set_angular_velocities>, METH_O, World_set_angular_velocities__doc__},
    {"raycast_closest", KW_METHOD(WorldCall::kw_method<World_raycast_closest>), METH_VARARGS | METH_KEYWORDS,
     World_raycast_closest__doc__},
    {"query_aabb", KW_METHOD(WorldCall::kw_method<World_query_aabb>), METH_VARARGS | METH_KEYWORDS,
     "query_aabb(min: VecLike, max: VecLike) -> list[RigidBody] (every body whose AABB overlaps the given box)"},
    {"raycast_all", KW_METHOD(WorldCall::kw_method<World_raycast_all>), METH_VARARGS | METH_KEYWORDS,
     "raycast_all(origin: VecLike, direction: VecLike, max_distance: float = inf) -> list[tuple[RigidBody, RayHit]] "
     "(every body the ray hits, unsorted; max_distance is in units of direction's own length, matching "
     "RigidBody.shape.raycast())"},
    {"snapshot", WorldCall::method<World_snapshot>, METH_NOARGS,
     "snapshot() -> WorldSnapshot (records every body's current transform/velocity; pair with restore() for simple "
     "state recording/replay)"},
    {"restore", WorldCall::method<World_restore>, METH_O,
     "restore(snapshot: WorldSnapshot) -> None (resets every body named in `snapshot` to its recorded state and wakes "
     "it; bodies removed since the snapshot are silently skipped, bodies added since are left untouched)"},
    {"debug_contacts", WorldCall::method<World_debug_contacts>, METH_NOARGS,
     "debug_contacts() -> list[tuple[Vec3, Vec3]] (point, normal for every currently-overlapping body pair, from a "
     "fresh scan independent of the last step() -- pure data, no rendering; does not respect Filter joints, unlike "
     "step() itself)"},
    {"debug_joint_anchors", WorldCall::method<World_debug_joint_anchors>, METH_NOARGS,
     "debug_joint_anchors() -> list[tuple[Vec3, Vec3]] (world-space anchor_a, anchor_b for every joint, in the same "
     "order as get_joint(0..joint_count-1); Filter/Motor/Parallel joints report each body's own center, since their "
     "anchors are unused)"},
    {nullptr, nullptr, 0, nullptr},
};

// There is no tp_init: the whole world is built in tp_new, so World() arguments are parsed and
// validated once, at creation.
PyTypeObject WorldType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.World",
    .tp_basicsize = sizeof(WorldObject),
    .tp_dealloc = World_dealloc,
    .tp_repr = WorldCall::unary<World_repr>,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "World(gravity=(0, -9.81, 0), initial_capacity=8, solver_iterations=4, *, solver='simple')\n\nA "
              "rigid-body simulation world: "
              "naive O(n^2) collision detection and full 6-DOF impulse-based resolution (using each pair's own "
              "RigidBody.restitution/friction, combined via standard mixing rules), plus distance joints (see "
              "add_joint()). solver_iterations velocity-resolution passes run per step over the same detected "
              "joint/contact set. solver='stable' solves contact manifolds and joints with accumulated, "
              "warm-started impulses and soft constraints over solver_iterations sub-steps instead: stacks stand, "
              "boxes slide and stop, pendulums keep their energy.",
    .tp_methods = World_methods,
    .tp_getset = World_getset,
    .tp_new = World_new,
};

}  // namespace rodoviz
