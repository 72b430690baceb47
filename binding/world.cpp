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

static cubol::World& world_of(PyObject* self) { return reinterpret_cast<WorldObject*>(self)->world; }

// Reads an index argument as a 32-bit signed integer (OverflowError outside that range).
static int read_index(PyObject* arg, int32_t* out) {
    long value = PyLong_AsLong(arg);
    if (value == -1 && PyErr_Occurred()) return -1;
    if (value > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
        return -1;
    }
    if (value < INT32_MIN) {
        PyErr_SetString(PyExc_OverflowError, "signed integer is less than minimum");
        return -1;
    }
    *out = static_cast<int32_t>(value);
    return 0;
}

// ---- lifecycle -------------------------------------------------------------------------

// The solver named by a Python value: "simple" or "stable"; -1 with an exception otherwise.
static int solver_from_object(PyObject* value, cubol::WorldSolver* out) {
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "solver must be a str, not %s", Py_TYPE(value)->tp_name);
        return -1;
    }
    if (PyUnicode_CompareWithASCIIString(value, "simple") == 0) {
        *out = cubol::WORLD_SOLVER_SIMPLE;
    } else if (PyUnicode_CompareWithASCIIString(value, "stable") == 0) {
        *out = cubol::WORLD_SOLVER_STABLE;
    } else {
        PyErr_SetString(PyExc_ValueError, "solver must be 'simple' or 'stable'");
        return -1;
    }
    return 0;
}

static PyObject* World_new(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"gravity", "initial_capacity", "solver_iterations", "solver", nullptr};
    PyObject* gravity_obj = nullptr;
    PyObject* solver_obj = nullptr;
    int initial_capacity = 8;
    int solver_iterations = cubol::WORLD_DEFAULT_SOLVER_ITERATIONS;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|Oii$O", const_cast<char**>(kwlist), &gravity_obj,
                                     &initial_capacity, &solver_iterations, &solver_obj)) {
        return nullptr;
    }
    if (solver_iterations < 1) {
        PyErr_SetString(PyExc_ValueError, "solver_iterations must be >= 1");
        return nullptr;
    }
    cubol::WorldSolver solver = cubol::WORLD_SOLVER_SIMPLE;
    if (solver_obj != nullptr && solver_from_object(solver_obj, &solver) < 0) return nullptr;
    Vec3 gravity{0.0f, -9.81f, 0.0f};
    if (gravity_obj != nullptr && vec3_from_object(gravity_obj, &gravity) < 0) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    int status = cubol::world_init(world_of(self), gravity, initial_capacity);
    if (status != cubol::STATUS_OK) {
        check_status(status, "World()");
        // Nothing was allocated by the failed initialisation: free without teardown.
        type->tp_free(self);
        return nullptr;
    }
    world_of(self).solver_iterations = solver_iterations;
    cubol::world_set_solver(world_of(self), solver);
    return self;
}

static void World_dealloc(PyObject* self) {
    cubol::world_destroy(world_of(self));
    Py_TYPE(self)->tp_free(self);
}

static PyObject* World_repr(PyObject* self) {
    const cubol::World& world = world_of(self);
    if (world.solver == cubol::WORLD_SOLVER_STABLE) {
        return PyUnicode_FromFormat("World(body_count=%d, solver='stable')", static_cast<int>(world.body_count));
    }
    return PyUnicode_FromFormat("World(body_count=%d)", static_cast<int>(world.body_count));
}

// ---- attributes -------------------------------------------------------------------------

static int refuse_delete(PyObject* value, const char* name) {
    if (value != nullptr) return 0;
    PyErr_Format(PyExc_AttributeError, "cannot delete %s", name);
    return -1;
}

static PyObject* World_get_gravity(PyObject* self, void*) { return vec3_to_object(world_of(self).gravity); }

static int World_set_gravity(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "gravity") < 0) return -1;
    Vec3 g;
    if (vec3_from_object(value, &g) < 0) return -1;
    world_of(self).gravity = g;
    return 0;
}

static PyObject* World_get_body_count(PyObject* self, void*) { return PyLong_FromLong(world_of(self).body_count); }
static PyObject* World_get_joint_count(PyObject* self, void*) { return PyLong_FromLong(world_of(self).joint_count); }

static PyObject* World_get_solver_iterations(PyObject* self, void*) {
    return PyLong_FromLong(world_of(self).solver_iterations);
}

static int World_set_solver_iterations(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "solver_iterations") < 0) return -1;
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
    world_of(self).solver_iterations = static_cast<int32_t>(n);
    return 0;
}

static PyObject* World_get_solver(PyObject* self, void*) {
    return PyUnicode_FromString(world_of(self).solver == cubol::WORLD_SOLVER_STABLE ? "stable" : "simple");
}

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

static int World_set_sleeping_enabled(PyObject* self, PyObject* value, void*) {
    if (refuse_delete(value, "sleeping_enabled") < 0) return -1;
    int truth = PyObject_IsTrue(value);
    if (truth < 0) return -1;
    world_of(self).sleeping_enabled = truth ? 1 : 0;
    return 0;
}

// The three sleep thresholds; the closure is the field's index.
struct Threshold {
    const char* name;
    const char* negative_message;
    float cubol::World::*field;
};

static const Threshold THRESHOLDS[3] = {
    {"sleep_linear_threshold", "sleep_linear_threshold must be >= 0", &cubol::World::sleep_linear_threshold},
    {"sleep_angular_threshold", "sleep_angular_threshold must be >= 0", &cubol::World::sleep_angular_threshold},
    {"sleep_time_threshold", "sleep_time_threshold must be >= 0", &cubol::World::sleep_time_threshold},
};

static PyObject* World_get_threshold(PyObject* self, void* closure) {
    const Threshold& t = *static_cast<const Threshold*>(closure);
    return PyFloat_FromDouble(world_of(self).*t.field);
}

static int World_set_threshold(PyObject* self, PyObject* value, void* closure) {
    const Threshold& t = *static_cast<const Threshold*>(closure);
    if (refuse_delete(value, t.name) < 0) return -1;
    double d = PyFloat_AsDouble(value);
    if (d == -1.0 && PyErr_Occurred()) return -1;
    if (d < 0.0) {
        PyErr_SetString(PyExc_ValueError, t.negative_message);
        return -1;
    }
    world_of(self).*t.field = narrow_f32(d);
    return 0;
}

// A new list of (RigidBody, RigidBody) tuples from an engine pair list.
static PyObject* pair_list_to_py(PyObject* self, const cubol::BodyPairList& pairs) {
    Ref list(PyList_New(pairs.count));
    if (!list) return nullptr;
    for (int32_t i = 0; i < pairs.count; ++i) {
        Ref a(rigid_body_from_handle(self, pairs.items[i].a));
        if (!a) return nullptr;
        Ref b(rigid_body_from_handle(self, pairs.items[i].b));
        if (!b) return nullptr;
        PyObject* pair = PyTuple_Pack(2, a.get(), b.get());
        if (pair == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i, pair);
    }
    return list.release();
}

static PyObject* World_get_contacts_began(PyObject* self, void*) {
    return pair_list_to_py(self, world_of(self).contacts_began);
}

static PyObject* World_get_contacts_ended(PyObject* self, void*) {
    return pair_list_to_py(self, world_of(self).contacts_ended);
}

static void* threshold_closure(int i) { return const_cast<Threshold*>(&THRESHOLDS[i]); }

static PyGetSetDef World_getset[] = {
    {"gravity", World_get_gravity, World_set_gravity, "gravitational acceleration (Vec3)", nullptr},
    {"body_count", World_get_body_count, nullptr, "number of bodies currently in the world (read-only)", nullptr},
    {"joint_count", World_get_joint_count, nullptr, "number of joints currently in the world (read-only)", nullptr},
    {"solver_iterations", World_get_solver_iterations, World_set_solver_iterations,
     "number of velocity-resolution passes per step over the same joint/contact set (>= 1, default 4)", nullptr},
    {"solver", World_get_solver, World_set_solver,
     "the contact and joint solver, 'simple' (the default: one contact point per pair, resolved at once, no "
     "warm starting) or 'stable' (contact manifolds, accumulated warm-started impulses, soft constraints, "
     "sub-steps); a change takes effect at the next step and clears the stable solver's warm-start state",
     nullptr},
    {"sleeping_enabled", World_get_sleeping_enabled, World_set_sleeping_enabled,
     "whether World.step lets bodies fall asleep (default True)", nullptr},
    {"sleep_linear_threshold", World_get_threshold, World_set_threshold,
     "linear speed (m/s) a dynamic body must stay below to accumulate sleep_timer (default 0.05)",
     threshold_closure(0)},
    {"sleep_angular_threshold", World_get_threshold, World_set_threshold,
     "angular speed (rad/s) a dynamic body must stay below to accumulate sleep_timer (default 0.05)",
     threshold_closure(1)},
    {"sleep_time_threshold", World_get_threshold, World_set_threshold,
     "seconds below both thresholds before a body falls asleep (default 0.5)", threshold_closure(2)},
    {"contacts_began", World_get_contacts_began, nullptr,
     "list of (RigidBody, RigidBody) pairs that started overlapping on the last World.step() call (read-only)",
     nullptr},
    {"contacts_ended", World_get_contacts_ended, nullptr,
     "list of (RigidBody, RigidBody) pairs that stopped overlapping on the last World.step() call -- also fires when "
     "both bodies in a pair become static/asleep at the same time, even though they're still touching, since "
     "sleeping pairs are excluded from collision entirely (read-only)",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- bodies -------------------------------------------------------------------------------

static PyObject* World_add_body(PyObject* self, PyObject* arg) {
    if (!PyObject_TypeCheck(arg, &RigidBodyType)) {
        PyErr_SetString(PyExc_TypeError, "add_body() argument must be a RigidBody");
        return nullptr;
    }
    Body* body = rigid_body_resolve(arg);
    if (body == nullptr) return nullptr;
    // The body may live in this very world, whose array the add can move: copy it first.
    Body copy = *body;
    // The handle object is made first: once the body is in, nothing may fail, or the call
    // would raise with the body added anyway.
    Ref handle(rigid_body_from_handle(self, cubol::BODY_HANDLE_NONE));
    if (!handle) return nullptr;
    int32_t index = -1;
    if (check_status(cubol::world_add_body(world_of(self), &copy, &index), "World.add_body") < 0) return nullptr;
    reinterpret_cast<RigidBodyObject*>(handle.get())->handle = cubol::world_body_handle_at(world_of(self), index);
    return handle.release();
}

static PyObject* World_get_body(PyObject* self, PyObject* arg) {
    int32_t index;
    if (read_index(arg, &index) < 0) return nullptr;
    if (index < 0 || index >= world_of(self).body_count) {
        PyErr_Format(PyExc_IndexError, "World.get_body: index %ld out of range", static_cast<long>(index));
        return nullptr;
    }
    return rigid_body_from_handle(self, cubol::world_body_handle_at(world_of(self), index));
}

static PyObject* World_remove_body(PyObject* self, PyObject* arg) {
    int32_t index;
    if (read_index(arg, &index) < 0) return nullptr;
    if (check_status(cubol::world_remove_body(world_of(self), index), "World.remove_body") < 0) return nullptr;
    Py_RETURN_NONE;
}

// ---- joints -------------------------------------------------------------------------------

// The two bodies of a joint method: type, ownership and staleness checks, in that order.
static int joint_bodies(PyObject* self, const char* method, PyObject* a, PyObject* b) {
    if (!PyObject_TypeCheck(a, &RigidBodyType) || !PyObject_TypeCheck(b, &RigidBodyType)) {
        PyErr_Format(PyExc_TypeError, "%s() arguments must be RigidBody instances", method);
        return -1;
    }
    auto* ra = reinterpret_cast<RigidBodyObject*>(a);
    auto* rb = reinterpret_cast<RigidBodyObject*>(b);
    if (ra->standalone || rb->standalone || ra->world != self || rb->world != self) {
        PyErr_Format(PyExc_ValueError,
                     "%s() requires body_a and body_b to be world-backed handles already belonging to this World "
                     "(e.g. returned by World.add_body())",
                     method);
        return -1;
    }
    if (rigid_body_resolve(a) == nullptr || rigid_body_resolve(b) == nullptr) return -1;
    return 0;
}

static int optional_vec3(PyObject* obj, Vec3* out) {
    if (obj == nullptr || obj == Py_None) {
        *out = cubol::vec3_zero();
        return 0;
    }
    return vec3_from_object(obj, out);
}

// A float argument that may be None; *given tells which.
static int optional_double(PyObject* obj, double* out, bool* given) {
    *given = obj != nullptr && obj != Py_None;
    *out = 0.0;
    if (!*given) return 0;
    double d = PyFloat_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) return -1;
    *out = d;
    return 0;
}

static int value_error(const char* message) {
    PyErr_SetString(PyExc_ValueError, message);
    return -1;
}

// Translation limits of prismatic and wheel joints: either bound given turns limits on,
// and a missing bound is 0.
struct TranslationLimits {
    double min;
    double max;
    bool has_limits;
};

static int parse_translation_limits(PyObject* min_obj, PyObject* max_obj, TranslationLimits* out) {
    bool min_given, max_given;
    if (optional_double(min_obj, &out->min, &min_given) < 0) return -1;
    if (optional_double(max_obj, &out->max, &max_given) < 0) return -1;
    out->has_limits = min_given || max_given;
    if (out->has_limits && out->min > out->max) return value_error("max_translation must be >= min_translation");
    return 0;
}

// The engine call of one joint kind plus writing its parameters; returns the new handle
// object. Bodies are looked up again by the caller right before, after all conversions.
static PyObject* finish_joint(PyObject* self, int status, int32_t index, const char* context, PyTypeObject* handle_type) {
    if (check_status(status, context) < 0) return nullptr;
    PyObject* handle = joint_handle_from_id(handle_type, self, cubol::world_joint_handle_at(world_of(self), index));
    // A call that raises must not leave the joint behind: it is the last one, so taking
    // it out again leaves every other joint where it was.
    if (handle == nullptr) cubol::world_remove_joint(world_of(self), index);
    return handle;
}

static cubol::BodyHandle handle_of(PyObject* body) { return reinterpret_cast<RigidBodyObject*>(body)->handle; }

static PyObject* World_add_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"body_a",     "body_b",     "rest_length", "anchor_a", "anchor_b",
                                   "min_length", "max_length", "stiffness",   "damping",  nullptr};
    PyObject *a, *b, *rest_obj = nullptr, *anchor_a_obj = nullptr, *anchor_b_obj = nullptr, *min_obj = nullptr,
                     *max_obj = nullptr;
    double stiffness = 0.0, damping = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|OOOOOdd", const_cast<char**>(kwlist), &a, &b, &rest_obj,
                                     &anchor_a_obj, &anchor_b_obj, &min_obj, &max_obj, &stiffness, &damping)) {
        return nullptr;
    }
    if (joint_bodies(self, "add_joint", a, b) < 0) return nullptr;
    Vec3 anchor_a, anchor_b;
    if (optional_vec3(anchor_a_obj, &anchor_a) < 0 || optional_vec3(anchor_b_obj, &anchor_b) < 0) return nullptr;
    double rest_length;
    bool rest_given;
    if (optional_double(rest_obj, &rest_length, &rest_given) < 0) return nullptr;
    if (rest_given && rest_length < 0.0) return value_error("rest_length must be >= 0"), nullptr;
    double min_length, max_length;
    bool min_given, max_given;
    if (optional_double(min_obj, &min_length, &min_given) < 0) return nullptr;
    const bool has_limits = min_given || (max_obj != nullptr && max_obj != Py_None);
    if (min_given && min_length < 0.0) return value_error("min_length must be >= 0"), nullptr;
    if (optional_double(max_obj, &max_length, &max_given) < 0) return nullptr;
    // Every conversion is done: look the bodies up again before reading their poses.
    Body* A = rigid_body_resolve(a);
    if (A == nullptr) return nullptr;
    Body* B = rigid_body_resolve(b);
    if (B == nullptr) return nullptr;
    float rest = narrow_f32(rest_length);
    if (!rest_given) {
        Vec3 pa = cubol::body_anchor_world(*A, anchor_a);
        Vec3 pb = cubol::body_anchor_world(*B, anchor_b);
        rest = cubol::vec3_length(cubol::vec3_sub(pb, pa));
        rest_length = rest;
    }
    if (!max_given) max_length = (min_given && min_length > rest_length) ? min_length : rest_length;
    if (has_limits && min_length > max_length) return value_error("max_length must be >= min_length"), nullptr;
    if (stiffness < 0.0) return value_error("stiffness must be >= 0"), nullptr;
    if (damping < 0.0) return value_error("damping must be >= 0"), nullptr;

    int32_t index = -1;
    int status = cubol::world_add_distance_joint(world_of(self), handle_of(a), handle_of(b), rest, &index);
    if (status == cubol::STATUS_OK) {
        Joint& j = world_of(self).joints[index];
        j.anchor_a = anchor_a;
        j.anchor_b = anchor_b;
        j.params.distance.min_length = narrow_f32(min_length);
        j.params.distance.max_length = narrow_f32(max_length);
        j.params.distance.has_limits = has_limits ? 1 : 0;
        j.params.distance.stiffness = narrow_f32(stiffness);
        j.params.distance.damping = narrow_f32(damping);
    }
    return finish_joint(self, status, index, "World.add_joint", &DistanceJointType);
}

// Spherical and weld joints: two bodies and two optional anchors.
static PyObject* add_anchored_joint(PyObject* self, PyObject* args, PyObject* kwds, const char* method,
                                    const char* context,
                                    cubol::Status (*add)(cubol::World&, cubol::BodyHandle, cubol::BodyHandle, int32_t*)) {
    static const char* kwlist[] = {"body_a", "body_b", "anchor_a", "anchor_b", nullptr};
    PyObject *a, *b, *anchor_a_obj = nullptr, *anchor_b_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|OO", const_cast<char**>(kwlist), &a, &b, &anchor_a_obj,
                                     &anchor_b_obj)) {
        return nullptr;
    }
    if (joint_bodies(self, method, a, b) < 0) return nullptr;
    Vec3 anchor_a, anchor_b;
    if (optional_vec3(anchor_a_obj, &anchor_a) < 0 || optional_vec3(anchor_b_obj, &anchor_b) < 0) return nullptr;
    if (rigid_body_resolve(a) == nullptr || rigid_body_resolve(b) == nullptr) return nullptr;
    int32_t index = -1;
    int status = add(world_of(self), handle_of(a), handle_of(b), &index);
    if (status == cubol::STATUS_OK) {
        world_of(self).joints[index].anchor_a = anchor_a;
        world_of(self).joints[index].anchor_b = anchor_b;
    }
    return finish_joint(self, status, index, context, &JointType);
}

static PyObject* World_add_spherical_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    return add_anchored_joint(self, args, kwds, "add_spherical_joint", "World.add_spherical_joint",
                              cubol::world_add_spherical_joint);
}

static PyObject* World_add_weld_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    return add_anchored_joint(self, args, kwds, "add_weld_joint", "World.add_weld_joint", cubol::world_add_weld_joint);
}

static PyObject* World_add_revolute_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"body_a",       "body_b",      "axis",             "anchor_a", "anchor_b",
                                   "enable_motor", "motor_speed", "max_motor_effort", nullptr};
    PyObject *a, *b, *axis_obj, *anchor_a_obj = nullptr, *anchor_b_obj = nullptr;
    int enable_motor = 0;
    double motor_speed = 0.0, max_effort = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO|OOpdd", const_cast<char**>(kwlist), &a, &b, &axis_obj,
                                     &anchor_a_obj, &anchor_b_obj, &enable_motor, &motor_speed, &max_effort)) {
        return nullptr;
    }
    if (joint_bodies(self, "add_revolute_joint", a, b) < 0) return nullptr;
    Vec3 axis, anchor_a, anchor_b;
    if (vec3_from_object(axis_obj, &axis) < 0) return nullptr;
    if (optional_vec3(anchor_a_obj, &anchor_a) < 0 || optional_vec3(anchor_b_obj, &anchor_b) < 0) return nullptr;
    if (max_effort < 0.0) return value_error("max_motor_effort must be >= 0"), nullptr;
    if (rigid_body_resolve(a) == nullptr || rigid_body_resolve(b) == nullptr) return nullptr;
    int32_t index = -1;
    int status = cubol::world_add_revolute_joint(world_of(self), handle_of(a), handle_of(b), &index);
    if (status == cubol::STATUS_OK) {
        Joint& j = world_of(self).joints[index];
        j.anchor_a = anchor_a;
        j.anchor_b = anchor_b;
        j.params.revolute.axis = axis;
        j.params.revolute.enable_motor = enable_motor ? 1 : 0;
        j.params.revolute.motor_speed = narrow_f32(motor_speed);
        j.params.revolute.max_motor_effort = narrow_f32(max_effort);
    }
    return finish_joint(self, status, index, "World.add_revolute_joint", &JointType);
}

static PyObject* World_add_prismatic_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"body_a",          "body_b",       "axis",        "anchor_a",
                                   "anchor_b",        "min_translation", "max_translation",
                                   "enable_motor",    "motor_speed",  "max_motor_effort", nullptr};
    PyObject *a, *b, *axis_obj, *anchor_a_obj = nullptr, *anchor_b_obj = nullptr, *min_obj = nullptr,
                               *max_obj = nullptr;
    int enable_motor = 0;
    double motor_speed = 0.0, max_effort = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO|OOOOpdd", const_cast<char**>(kwlist), &a, &b, &axis_obj,
                                     &anchor_a_obj, &anchor_b_obj, &min_obj, &max_obj, &enable_motor, &motor_speed,
                                     &max_effort)) {
        return nullptr;
    }
    if (joint_bodies(self, "add_prismatic_joint", a, b) < 0) return nullptr;
    Vec3 axis, anchor_a, anchor_b;
    if (vec3_from_object(axis_obj, &axis) < 0) return nullptr;
    if (optional_vec3(anchor_a_obj, &anchor_a) < 0 || optional_vec3(anchor_b_obj, &anchor_b) < 0) return nullptr;
    TranslationLimits limits;
    if (parse_translation_limits(min_obj, max_obj, &limits) < 0) return nullptr;
    if (max_effort < 0.0) return value_error("max_motor_effort must be >= 0"), nullptr;
    if (rigid_body_resolve(a) == nullptr || rigid_body_resolve(b) == nullptr) return nullptr;
    int32_t index = -1;
    int status = cubol::world_add_prismatic_joint(world_of(self), handle_of(a), handle_of(b), &index);
    if (status == cubol::STATUS_OK) {
        Joint& j = world_of(self).joints[index];
        j.anchor_a = anchor_a;
        j.anchor_b = anchor_b;
        j.params.prismatic.axis = axis;
        j.params.prismatic.min_translation = narrow_f32(limits.min);
        j.params.prismatic.max_translation = narrow_f32(limits.max);
        j.params.prismatic.has_limits = limits.has_limits ? 1 : 0;
        j.params.prismatic.enable_motor = enable_motor ? 1 : 0;
        j.params.prismatic.motor_speed = narrow_f32(motor_speed);
        j.params.prismatic.max_motor_effort = narrow_f32(max_effort);
    }
    return finish_joint(self, status, index, "World.add_prismatic_joint", &JointType);
}

static PyObject* World_add_motor_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"body_a",         "body_b",           "linear_offset",     "angular_offset",
                                   "linear_stiffness", "linear_damping", "angular_stiffness", "angular_damping",
                                   nullptr};
    PyObject *a, *b, *linear_obj = nullptr, *angular_obj = nullptr;
    double ls = 0.0, ld = 0.0, as = 0.0, ad = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|OOdddd", const_cast<char**>(kwlist), &a, &b, &linear_obj,
                                     &angular_obj, &ls, &ld, &as, &ad)) {
        return nullptr;
    }
    if (joint_bodies(self, "add_motor_joint", a, b) < 0) return nullptr;
    Vec3 linear_offset;
    Quat angular_offset;
    if (optional_vec3(linear_obj, &linear_offset) < 0) return nullptr;
    // Stored as given, not normalised.
    if (optional_quat(angular_obj, &angular_offset) < 0) return nullptr;
    if (ls < 0.0 || ld < 0.0 || as < 0.0 || ad < 0.0) return value_error("stiffness/damping values must be >= 0"), nullptr;
    if (rigid_body_resolve(a) == nullptr || rigid_body_resolve(b) == nullptr) return nullptr;
    int32_t index = -1;
    int status = cubol::world_add_motor_joint(world_of(self), handle_of(a), handle_of(b), &index);
    if (status == cubol::STATUS_OK) {
        cubol::MotorParams& p = world_of(self).joints[index].params.motor;
        p.linear_offset = linear_offset;
        p.angular_offset = angular_offset;
        p.linear_stiffness = narrow_f32(ls);
        p.linear_damping = narrow_f32(ld);
        p.angular_stiffness = narrow_f32(as);
        p.angular_damping = narrow_f32(ad);
    }
    return finish_joint(self, status, index, "World.add_motor_joint", &JointType);
}

static PyObject* World_add_wheel_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"body_a",          "body_b",          "suspension_axis",      "axle_axis",
                                   "anchor_a",        "anchor_b",        "min_translation",      "max_translation",
                                   "suspension_stiffness", "suspension_damping", nullptr};
    PyObject *a, *b, *suspension_obj, *axle_obj, *anchor_a_obj = nullptr, *anchor_b_obj = nullptr, *min_obj = nullptr,
                                                 *max_obj = nullptr;
    double stiffness = 0.0, damping = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOOO|OOOOdd", const_cast<char**>(kwlist), &a, &b, &suspension_obj,
                                     &axle_obj, &anchor_a_obj, &anchor_b_obj, &min_obj, &max_obj, &stiffness,
                                     &damping)) {
        return nullptr;
    }
    if (joint_bodies(self, "add_wheel_joint", a, b) < 0) return nullptr;
    Vec3 suspension, axle, anchor_a, anchor_b;
    if (vec3_from_object(suspension_obj, &suspension) < 0 || vec3_from_object(axle_obj, &axle) < 0) return nullptr;
    if (optional_vec3(anchor_a_obj, &anchor_a) < 0 || optional_vec3(anchor_b_obj, &anchor_b) < 0) return nullptr;
    TranslationLimits limits;
    if (parse_translation_limits(min_obj, max_obj, &limits) < 0) return nullptr;
    if (stiffness < 0.0 || damping < 0.0) {
        return value_error("suspension_stiffness/suspension_damping must be >= 0"), nullptr;
    }
    if (rigid_body_resolve(a) == nullptr || rigid_body_resolve(b) == nullptr) return nullptr;
    int32_t index = -1;
    int status = cubol::world_add_wheel_joint(world_of(self), handle_of(a), handle_of(b), &index);
    if (status == cubol::STATUS_OK) {
        Joint& j = world_of(self).joints[index];
        j.anchor_a = anchor_a;
        j.anchor_b = anchor_b;
        j.params.wheel.suspension_axis = suspension;
        j.params.wheel.axle_axis = axle;
        j.params.wheel.min_translation = narrow_f32(limits.min);
        j.params.wheel.max_translation = narrow_f32(limits.max);
        j.params.wheel.has_limits = limits.has_limits ? 1 : 0;
        j.params.wheel.suspension_stiffness = narrow_f32(stiffness);
        j.params.wheel.suspension_damping = narrow_f32(damping);
    }
    return finish_joint(self, status, index, "World.add_wheel_joint", &JointType);
}

// Filter and parallel joints: two bodies, nothing else.
static PyObject* add_bare_joint(PyObject* self, PyObject* args, PyObject* kwds, const char* method, const char* context,
                                cubol::Status (*add)(cubol::World&, cubol::BodyHandle, cubol::BodyHandle, int32_t*)) {
    static const char* kwlist[] = {"body_a", "body_b", nullptr};
    PyObject *a, *b;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO", const_cast<char**>(kwlist), &a, &b)) return nullptr;
    if (joint_bodies(self, method, a, b) < 0) return nullptr;
    int32_t index = -1;
    int status = add(world_of(self), handle_of(a), handle_of(b), &index);
    return finish_joint(self, status, index, context, &JointType);
}

static PyObject* World_add_filter_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    return add_bare_joint(self, args, kwds, "add_filter_joint", "World.add_filter_joint", cubol::world_add_filter_joint);
}

static PyObject* World_add_parallel_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    return add_bare_joint(self, args, kwds, "add_parallel_joint", "World.add_parallel_joint",
                          cubol::world_add_parallel_joint);
}

static PyObject* World_get_joint(PyObject* self, PyObject* arg) {
    int32_t index;
    if (read_index(arg, &index) < 0) return nullptr;
    const Joint* joint = cubol::world_joint_at(world_of(self), index);
    if (joint == nullptr) {
        PyErr_Format(PyExc_IndexError, "World.get_joint: index %ld out of range", static_cast<long>(index));
        return nullptr;
    }
    PyTypeObject* type = joint->type == cubol::JOINT_DISTANCE ? &DistanceJointType : &JointType;
    return joint_handle_from_id(type, self, joint->handle);
}

static PyObject* World_remove_joint(PyObject* self, PyObject* arg) {
    int32_t index;
    if (read_index(arg, &index) < 0) return nullptr;
    if (check_status(cubol::world_remove_joint(world_of(self), index), "World.remove_joint") < 0) return nullptr;
    Py_RETURN_NONE;
}

static PyObject* World_step(PyObject* self, PyObject* arg) {
    double dt = PyFloat_AsDouble(arg);
    if (dt == -1.0 && PyErr_Occurred()) return nullptr;
    cubol::world_step(world_of(self), narrow_f32(dt));
    Py_RETURN_NONE;
}

// ---- queries, snapshots, debug data -----------------------------------------------------

// Heap scratch for one call; PyMem, freed on scope exit.
template <typename T>
struct Buffer {
    T* items = nullptr;
    explicit Buffer(int32_t n) {
        if (n > 0) items = static_cast<T*>(PyMem_Malloc(static_cast<size_t>(n) * sizeof(T)));
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { PyMem_Free(items); }
};

static PyObject* World_query_aabb(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"min", "max", nullptr};
    PyObject *min_obj, *max_obj;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO", const_cast<char**>(kwlist), &min_obj, &max_obj)) return nullptr;
    Vec3 lo, hi;
    if (vec3_from_object(min_obj, &lo) < 0 || vec3_from_object(max_obj, &hi) < 0) return nullptr;
    // Sized after the conversions, which may have added or removed bodies.
    const int32_t capacity = world_of(self).body_count;
    Buffer<cubol::BodyHandle> handles(capacity);
    if (capacity > 0 && handles.items == nullptr) return PyErr_NoMemory();
    int32_t n = cubol::world_query_aabb(world_of(self), lo, hi, handles.items, capacity);
    if (n > capacity) n = capacity;
    Ref list(PyList_New(n));
    if (!list) return nullptr;
    for (int32_t i = 0; i < n; ++i) {
        PyObject* body = rigid_body_from_handle(self, handles.items[i]);
        if (body == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i, body);
    }
    return list.release();
}

static PyObject* World_raycast_all(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"origin", "direction", "max_distance", nullptr};
    PyObject *origin_obj, *direction_obj;
    // The largest double narrows to +infinity: an unbounded ray by default.
    double max_distance = DBL_MAX;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|d", const_cast<char**>(kwlist), &origin_obj, &direction_obj,
                                     &max_distance)) {
        return nullptr;
    }
    Vec3 origin, direction;
    if (vec3_from_object(origin_obj, &origin) < 0 || vec3_from_object(direction_obj, &direction) < 0) return nullptr;
    const int32_t capacity = world_of(self).body_count;
    Buffer<cubol::RaycastAllHit> hits(capacity);
    if (capacity > 0 && hits.items == nullptr) return PyErr_NoMemory();
    int32_t n = cubol::world_raycast_all(world_of(self), origin, direction, narrow_f32(max_distance), hits.items,
                                         capacity);
    if (n > capacity) n = capacity;
    Ref list(PyList_New(n));
    if (!list) return nullptr;
    for (int32_t i = 0; i < n; ++i) {
        Ref body(rigid_body_from_handle(self, hits.items[i].handle));
        if (!body) return nullptr;
        Ref hit(make_ray_hit(hits.items[i].hit));
        if (!hit) return nullptr;
        PyObject* pair = PyTuple_Pack(2, body.get(), hit.get());
        if (pair == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i, pair);
    }
    return list.release();
}

static PyObject* World_snapshot(PyObject* self, PyObject*) { return world_snapshot_take(world_of(self)); }

static PyObject* World_restore(PyObject* self, PyObject* arg) {
    if (!PyObject_TypeCheck(arg, &WorldSnapshotType)) {
        PyErr_SetString(PyExc_TypeError, "restore() argument must be a WorldSnapshot");
        return nullptr;
    }
    world_snapshot_restore(world_of(self), reinterpret_cast<WorldSnapshotObject*>(arg));
    Py_RETURN_NONE;
}

// Count, then fill: the debug generators never write past the capacity they are given.
static PyObject* debug_records(PyObject* self, int32_t (*generate)(const cubol::World&, cubol::DebugLine*, int32_t)) {
    const int32_t count = generate(world_of(self), nullptr, 0);
    Buffer<cubol::DebugLine> lines(count);
    if (count > 0 && lines.items == nullptr) return PyErr_NoMemory();
    generate(world_of(self), lines.items, count);
    return debug_lines_to_list(lines.items, count);
}

static PyObject* World_debug_contacts(PyObject* self, PyObject*) {
    return debug_records(self, cubol::world_debug_contacts);
}

static PyObject* World_debug_joint_anchors(PyObject* self, PyObject*) {
    return debug_records(self, cubol::world_debug_joint_anchors);
}

#define KW_METHOD(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(fn))

static PyMethodDef World_methods[] = {
    {"add_body", World_add_body, METH_O,
     "add_body(body: RigidBody) -> RigidBody (deep-copies `body` in; returns a new world-backed handle)"},
    {"get_body", World_get_body, METH_O, "get_body(index: int) -> RigidBody (a fresh world-backed handle each call)"},
    {"remove_body", World_remove_body, METH_O,
     "remove_body(index: int) -> None (swap-remove; see RigidBody docs on stale handles)"},
    {"add_joint", KW_METHOD(World_add_joint), METH_VARARGS | METH_KEYWORDS,
     "add_joint(body_a: RigidBody, body_b: RigidBody, rest_length: float | None = None, anchor_a: VecLike = (0, 0, "
     "0), anchor_b: VecLike = (0, 0, 0), min_length: float | None = None, max_length: float | None = None, stiffness: "
     "float = 0.0, damping: float = 0.0) -> DistanceJoint (body_a/body_b must already be world-backed handles in "
     "this World; rest_length defaults to the current distance between the two world-space anchors; "
     "min_length/max_length are only enforced if either is given; stiffness > 0 makes this a spring toward "
     "rest_length instead of a rigid constraint)"},
    {"add_spherical_joint", KW_METHOD(World_add_spherical_joint), METH_VARARGS | METH_KEYWORDS,
     "add_spherical_joint(body_a: RigidBody, body_b: RigidBody, anchor_a: VecLike = (0, 0, 0), anchor_b: VecLike = "
     "(0, 0, 0)) -> Joint (a ball-and-socket point constraint: the two world-space anchors are held coincident, "
     "rotation is free)"},
    {"add_revolute_joint", KW_METHOD(World_add_revolute_joint), METH_VARARGS | METH_KEYWORDS,
     "add_revolute_joint(body_a: RigidBody, body_b: RigidBody, axis: VecLike, anchor_a: VecLike = (0, 0, 0), "
     "anchor_b: VecLike = (0, 0, 0), enable_motor: bool = False, motor_speed: float = 0.0, max_motor_effort: float = "
     "0.0) -> Joint (a hinge: point constraint plus a lock on every rotation axis except `axis`, body_a-local; an "
     "optional motor drives relative angular velocity around `axis` toward motor_speed, clamped by max_motor_effort "
     "as a per-step torque limit)"},
    {"add_prismatic_joint", KW_METHOD(World_add_prismatic_joint), METH_VARARGS | METH_KEYWORDS,
     "add_prismatic_joint(body_a: RigidBody, body_b: RigidBody, axis: VecLike, anchor_a: VecLike = (0, 0, 0), "
     "anchor_b: VecLike = (0, 0, 0), min_translation: float | None = None, max_translation: float | None = None, "
     "enable_motor: bool = False, motor_speed: float = 0.0, max_motor_effort: float = 0.0) -> Joint (a slider: locks "
     "every DOF except translation along `axis` (body_a-local), optionally hard-capped at "
     "min_translation/max_translation; an optional motor drives relative linear velocity along `axis` toward "
     "motor_speed, clamped by max_motor_effort as a per-step force limit)"},
    {"add_weld_joint", KW_METHOD(World_add_weld_joint), METH_VARARGS | METH_KEYWORDS,
     "add_weld_joint(body_a: RigidBody, body_b: RigidBody, anchor_a: VecLike = (0, 0, 0), anchor_b: VecLike = (0, 0, "
     "0)) -> Joint (full 6-DOF lock: point constraint plus a lock on every rotation axis)"},
    {"add_motor_joint", KW_METHOD(World_add_motor_joint), METH_VARARGS | METH_KEYWORDS,
     "add_motor_joint(body_a: RigidBody, body_b: RigidBody, linear_offset: VecLike = (0, 0, 0), angular_offset: "
     "QuatLike = (0, 0, 0, 1), linear_stiffness: float = 0.0, linear_damping: float = 0.0, angular_stiffness: float "
     "= 0.0, angular_damping: float = 0.0) -> Joint (soft, not a hard constraint: independently springs body_b's "
     "position toward body_a.position + rotate(body_a.orientation, linear_offset), and body_b's orientation toward "
     "body_a.orientation * angular_offset -- each spring only active while its stiffness > 0)"},
    {"add_wheel_joint", KW_METHOD(World_add_wheel_joint), METH_VARARGS | METH_KEYWORDS,
     "add_wheel_joint(body_a: RigidBody, body_b: RigidBody, suspension_axis: VecLike, axle_axis: VecLike, anchor_a: "
     "VecLike = (0, 0, 0), anchor_b: VecLike = (0, 0, 0), min_translation: float | None = None, max_translation: "
     "float | None = None, suspension_stiffness: float = 0.0, suspension_damping: float = 0.0) -> Joint (a "
     "Prismatic-style suspension_axis translation freedom, both body-A-local, combined with free rotation around "
     "axle_axis; suspension_axis translation is hard-capped if min_translation/max_translation are given, otherwise "
     "springs toward zero offset if suspension_stiffness > 0, otherwise free-slides)"},
    {"add_filter_joint", KW_METHOD(World_add_filter_joint), METH_VARARGS | METH_KEYWORDS,
     "add_filter_joint(body_a: RigidBody, body_b: RigidBody) -> Joint (not a real constraint: makes World.step skip "
     "collision detection/resolution between body_a and body_b entirely)"},
    {"add_parallel_joint", KW_METHOD(World_add_parallel_joint), METH_VARARGS | METH_KEYWORDS,
     "add_parallel_joint(body_a: RigidBody, body_b: RigidBody) -> Joint (angular-only Weld: locks relative "
     "orientation, translation is completely free)"},
    {"get_joint", World_get_joint, METH_O,
     "get_joint(index: int) -> DistanceJoint | Joint (a fresh world-backed handle each call; the type depends on what "
     "kind of joint is at `index`)"},
    {"remove_joint", World_remove_joint, METH_O,
     "remove_joint(index: int) -> None (swap-remove; see DistanceJoint/Joint docs on stale handles)"},
    {"step", World_step, METH_O, "step(dt: float) -> None"},
    {"query_aabb", KW_METHOD(World_query_aabb), METH_VARARGS | METH_KEYWORDS,
     "query_aabb(min: VecLike, max: VecLike) -> list[RigidBody] (every body whose AABB overlaps the given box)"},
    {"raycast_all", KW_METHOD(World_raycast_all), METH_VARARGS | METH_KEYWORDS,
     "raycast_all(origin: VecLike, direction: VecLike, max_distance: float = inf) -> list[tuple[RigidBody, RayHit]] "
     "(every body the ray hits, unsorted; max_distance is in units of direction's own length, matching "
     "RigidBody.shape.raycast())"},
    {"snapshot", World_snapshot, METH_NOARGS,
     "snapshot() -> WorldSnapshot (records every body's current transform/velocity; pair with restore() for simple "
     "state recording/replay)"},
    {"restore", World_restore, METH_O,
     "restore(snapshot: WorldSnapshot) -> None (resets every body named in `snapshot` to its recorded state and wakes "
     "it; bodies removed since the snapshot are silently skipped, bodies added since are left untouched)"},
    {"debug_contacts", World_debug_contacts, METH_NOARGS,
     "debug_contacts() -> list[tuple[Vec3, Vec3]] (point, normal for every currently-overlapping body pair, from a "
     "fresh scan independent of the last step() -- pure data, no rendering; does not respect Filter joints, unlike "
     "step() itself)"},
    {"debug_joint_anchors", World_debug_joint_anchors, METH_NOARGS,
     "debug_joint_anchors() -> list[tuple[Vec3, Vec3]] (world-space anchor_a, anchor_b for every joint, in the same "
     "order as get_joint(0..joint_count-1); Filter/Motor/Parallel joints report each body's own center, since their "
     "anchors are unused)"},
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject WorldType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.World",
    .tp_basicsize = sizeof(WorldObject),
    .tp_dealloc = World_dealloc,
    .tp_repr = World_repr,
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
