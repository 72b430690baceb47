// The World's joint constructors: one method per joint kind, each converting and checking
// its bodies and parameters before the one engine call that adds the joint, so a rejected
// call adds nothing.
#include "binding.hpp"

namespace rodoviz {

using cubol::Body;
using cubol::Joint;
using cubol::Quat;
using cubol::Vec3;

// ---- joints -------------------------------------------------------------------------------

// The two bodies of a joint method: type, ownership and staleness checks, in that order.
static int joint_bodies(PyObject* self, const char* method, PyObject* a, PyObject* b) {
    // PyObject_TypeCheck accepts RigidBody and its subclasses, and the casts below are made only
    // once both arguments pass. The message carries `method`, so each joint kind reports under its
    // own name.
    if (!PyObject_TypeCheck(a, &RigidBodyType) || !PyObject_TypeCheck(b, &RigidBodyType)) {
        PyErr_Format(PyExc_TypeError, "%s() arguments must be RigidBody instances", method);
        return -1;
    }
    auto* ra = reinterpret_cast<RigidBodyObject*>(a);
    auto* rb = reinterpret_cast<RigidBodyObject*>(b);
    // A standalone body, or one whose world pointer is another World, is refused with ValueError
    // before any lookup. A handle is therefore never resolved in a world it does not belong to.
    if (ra->standalone || rb->standalone || ra->world != self || rb->world != self) {
        PyErr_Format(PyExc_ValueError,
                     "%s() requires body_a and body_b to be world-backed handles already belonging to this World "
                     "(e.g. returned by World.add_body())",
                     method);
        return -1;
    }
    // The last of the three checks: a handle that no longer resolves to a body fails here. The -1
    // is returned without an error of this function's own, leaving the one from
    // rigid_body_resolve.
    if (rigid_body_resolve(a) == nullptr || rigid_body_resolve(b) == nullptr) return -1;
    return 0;
}

// An argument left out (still nullptr from the caller's initialiser) and an explicit None both
// give the zero vector. That is the (0, 0, 0) default the docstrings name for anchors and
// linear_offset; anything else goes through vec3_from_object and fails with its error.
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
    // For an absent or None argument, *out has already been set to 0.0, which is the "missing
    // bound is 0" rule the limit checks rely on.
    if (!*given) return 0;
    // Any object PyFloat_AsDouble converts is taken, so an int works as well as a float.
    double d = PyFloat_AsDouble(obj);
    // -1.0 is both a legal value and PyFloat_AsDouble's error return, so only PyErr_Occurred tells
    // a real -1.0 from a failed conversion. On failure *given is left true and *out stays 0.0.
    if (d == -1.0 && PyErr_Occurred()) return -1;
    *out = d;
    return 0;
}

// Returns -1 so that int helpers can write `return value_error(...)`. Functions returning
// PyObject* use it as `value_error(...), nullptr`, where the comma operator discards the -1.
static int value_error(const char* message) {
    PyErr_SetString(PyExc_ValueError, message);
    return -1;
}

// Translation limits of prismatic and wheel joints: either bound given turns limits on,
// and a missing bound is 0.
struct TranslationLimits {
    // Bounds stay doubles until they are written into the joint, so the order check compares the
    // values as given, not as narrowed.
    double min;
    double max;
    // True when either bound was passed; when false, both bounds are 0.0 and are still stored, but
    // flagged off.
    bool has_limits;
};

static int parse_translation_limits(PyObject* min_obj, PyObject* max_obj, TranslationLimits* out) {
    bool min_given, max_given;
    // Both bounds are converted before anything is checked, so a max_translation that is not a
    // number is reported even when min_translation is fine.
    if (optional_double(min_obj, &out->min, &min_given) < 0) return -1;
    if (optional_double(max_obj, &out->max, &max_given) < 0) return -1;
    out->has_limits = min_given || max_given;
    // The missing bound counts as 0. min_translation=0.5 alone gives min 0.5 and max 0, and fails;
    // max_translation=-1 alone gives min 0 > -1, and fails too. min=-0.2 with max=0.3 passes with
    // limits on.
    if (out->has_limits && out->min > out->max) return value_error("max_translation must be >= min_translation");
    return 0;
}

// The engine call of one joint kind plus writing its parameters; returns the new handle
// object. Bodies are looked up again by the caller right before, after all conversions.
static PyObject* finish_joint(PyObject* self, int status, int32_t index, const char* context, PyTypeObject* handle_type) {
    // The status is checked before index is used, so a failed engine call never reaches the handle
    // lookup by index.
    if (check_status(status, context) < 0) return nullptr;
    // handle_type picks the Python class of the result: DistanceJointType for add_joint, JointType
    // for every other kind here.
    PyObject* handle = joint_handle_from_id(handle_type, self, cubol::world_joint_handle_at(world_of(self), index));
    // A call that raises must not leave the joint behind: it is the last one, so taking
    // it out again leaves every other joint where it was.
    if (handle == nullptr) cubol::world_remove_joint(world_of(self), index);
    // Either the new handle object or null with an error set; in the second case the joint has
    // been removed again.
    return handle;
}

// Called only after joint_bodies has confirmed that both arguments are RigidBody objects of this
// World, so the cast is to a known type.
static cubol::BodyHandle handle_of(PyObject* body) { return reinterpret_cast<RigidBodyObject*>(body)->handle; }

// The distance joint is the only kind whose engine call takes a parameter, the rest length. It is
// also the only kind whose missing rest and max lengths are derived from the bodies' current
// poses.
PyObject* World_add_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"body_a",     "body_b",     "rest_length", "anchor_a", "anchor_b",
                                   "min_length", "max_length", "stiffness",   "damping",  nullptr};
    PyObject *a, *b, *rest_obj = nullptr, *anchor_a_obj = nullptr, *anchor_b_obj = nullptr, *min_obj = nullptr,
                     *max_obj = nullptr;
    // Both default to 0.0; negative values are refused below, after the bodies are resolved again.
    double stiffness = 0.0, damping = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|OOOOOdd", const_cast<char**>(kwlist), &a, &b, &rest_obj,
                                     &anchor_a_obj, &anchor_b_obj, &min_obj, &max_obj, &stiffness, &damping)) {
        return nullptr;
    }
    // Bodies are checked before any other argument is converted, so a wrong body is reported ahead
    // of a bad anchor or length.
    if (joint_bodies(self, "add_joint", a, b) < 0) return nullptr;
    Vec3 anchor_a, anchor_b;
    if (optional_vec3(anchor_a_obj, &anchor_a) < 0 || optional_vec3(anchor_b_obj, &anchor_b) < 0) return nullptr;
    double rest_length;
    bool rest_given;
    if (optional_double(rest_obj, &rest_length, &rest_given) < 0) return nullptr;
    // A given rest_length is checked as a double, before narrowing; a derived one is a vector
    // length and is never negative.
    if (rest_given && rest_length < 0.0) return value_error("rest_length must be >= 0"), nullptr;
    double min_length, max_length;
    bool min_given, max_given;
    if (optional_double(min_obj, &min_length, &min_given) < 0) return nullptr;
    // Whether limits are on depends only on which bounds were passed; this is read before
    // max_length is converted.
    const bool has_limits = min_given || (max_obj != nullptr && max_obj != Py_None);
    // Only min_length is checked for sign here. A negative max_length alone is caught by the order
    // check below, since an absent min_length is 0: max_length=-1 gives 0 > -1 and fails.
    if (min_given && min_length < 0.0) return value_error("min_length must be >= 0"), nullptr;
    if (optional_double(max_obj, &max_length, &max_given) < 0) return nullptr;
    // Every conversion is done: look the bodies up again before reading their poses.
    Body* A = rigid_body_resolve(a);
    // A body that no longer resolves fails here with the resolver's error, before its pose is
    // read.
    if (A == nullptr) return nullptr;
    Body* B = rigid_body_resolve(b);
    if (B == nullptr) return nullptr;
    // Narrowed once; this float is what the engine receives, and when rest_length is derived it is
    // brought to the same value.
    float rest = narrow_f32(rest_length);
    if (!rest_given) {
        Vec3 pa = cubol::body_anchor_world(*A, anchor_a);
        Vec3 pb = cubol::body_anchor_world(*B, anchor_b);
        // The distance between the two anchors in world space: anchors whose world positions are
        // (0, 0, 0) and (3, 4, 0) give a rest length of 5.
        rest = cubol::vec3_length(cubol::vec3_sub(pb, pa));
        // rest_length now holds the narrowed float, so the defaulting and order checks below
        // compare against exactly the length the engine is given.
        rest_length = rest;
    }
    // A missing max_length becomes the larger of the rest length and min_length. Rest 5 with min 7
    // gives max 7, and rest 5 with min 2 gives max 5; with neither bound, max is 5 but has_limits
    // stays off.
    if (!max_given) max_length = (min_given && min_length > rest_length) ? min_length : rest_length;
    // Checked only with limits on. An explicit max_length 3 with min_length 4 fails, while a
    // defaulted max never does, because it is at least min_length.
    if (has_limits && min_length > max_length) return value_error("max_length must be >= min_length"), nullptr;
    // These checks come after the pose-dependent defaults but still before the engine call, so a
    // refused value adds no joint.
    if (stiffness < 0.0) return value_error("stiffness must be >= 0"), nullptr;
    if (damping < 0.0) return value_error("damping must be >= 0"), nullptr;

    int32_t index = -1;
    // The engine takes only the bodies and the rest length; every other parameter is written into
    // the new joint afterwards, through index.
    int status = cubol::world_add_distance_joint(world_of(self), handle_of(a), handle_of(b), rest, &index);
    if (status == cubol::STATUS_OK) {
        // Index into the world's joints array, read only when the add succeeded.
        Joint& j = world_of(self).joints[index];
        j.anchor_a = anchor_a;
        j.anchor_b = anchor_b;
        // Both bounds are stored even with limits off; has_limits decides whether they apply.
        j.params.distance.min_length = narrow_f32(min_length);
        j.params.distance.max_length = narrow_f32(max_length);
        j.params.distance.has_limits = has_limits ? 1 : 0;
        j.params.distance.stiffness = narrow_f32(stiffness);
        j.params.distance.damping = narrow_f32(damping);
    }
    // A failed status is handled inside finish_joint, which reads index only after its status
    // check.
    return finish_joint(self, status, index, "World.add_joint", &DistanceJointType);
}

// Spherical and weld joints: two bodies and two optional anchors.
static PyObject* add_anchored_joint(PyObject* self, PyObject* args, PyObject* kwds, const char* method,
                                    const char* context,
                                    cubol::Status (*add)(cubol::World&, cubol::BodyHandle, cubol::BodyHandle, int32_t*)) {
    // Shared by spherical and weld joints, which differ only in the engine function passed as
    // `add`. Neither takes parameters beyond the two anchors.
    static const char* kwlist[] = {"body_a", "body_b", "anchor_a", "anchor_b", nullptr};
    PyObject *a, *b, *anchor_a_obj = nullptr, *anchor_b_obj = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|OO", const_cast<char**>(kwlist), &a, &b, &anchor_a_obj,
                                     &anchor_b_obj)) {
        return nullptr;
    }
    if (joint_bodies(self, method, a, b) < 0) return nullptr;
    Vec3 anchor_a, anchor_b;
    if (optional_vec3(anchor_a_obj, &anchor_a) < 0 || optional_vec3(anchor_b_obj, &anchor_b) < 0) return nullptr;
    // Looked up again after the anchors are converted, the same order add_joint keeps, so a body
    // that is gone by now is reported before the engine is called.
    if (rigid_body_resolve(a) == nullptr || rigid_body_resolve(b) == nullptr) return nullptr;
    int32_t index = -1;
    // `add` is the engine function of the kind, chosen by the wrapper below; its status is
    // compared with STATUS_OK.
    int status = add(world_of(self), handle_of(a), handle_of(b), &index);
    if (status == cubol::STATUS_OK) {
        // Anchors are written only when the joint exists; on failure nothing is touched, and
        // finish_joint reports the status.
        world_of(self).joints[index].anchor_a = anchor_a;
        world_of(self).joints[index].anchor_b = anchor_b;
    }
    // `context` is the qualified name used for status errors, while `method` is the bare name used
    // in joint_bodies messages.
    return finish_joint(self, status, index, context, &JointType);
}

PyObject* World_add_spherical_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    return add_anchored_joint(self, args, kwds, "add_spherical_joint", "World.add_spherical_joint",
                              cubol::world_add_spherical_joint);
}

PyObject* World_add_weld_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    return add_anchored_joint(self, args, kwds, "add_weld_joint", "World.add_weld_joint", cubol::world_add_weld_joint);
}

PyObject* World_add_revolute_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"body_a",       "body_b",      "axis",             "anchor_a", "anchor_b",
                                   "enable_motor", "motor_speed", "max_motor_effort", nullptr};
    PyObject *a, *b, *axis_obj, *anchor_a_obj = nullptr, *anchor_b_obj = nullptr;
    // Filled by the "p" converter, which takes the truth value of any object: enable_motor=1 and
    // any truthy object both turn the motor on.
    int enable_motor = 0;
    double motor_speed = 0.0, max_effort = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOO|OOpdd", const_cast<char**>(kwlist), &a, &b, &axis_obj,
                                     &anchor_a_obj, &anchor_b_obj, &enable_motor, &motor_speed, &max_effort)) {
        return nullptr;
    }
    if (joint_bodies(self, "add_revolute_joint", a, b) < 0) return nullptr;
    Vec3 axis, anchor_a, anchor_b;
    // The axis is required and is stored as converted, with no normalising or zero-length check
    // here.
    if (vec3_from_object(axis_obj, &axis) < 0) return nullptr;
    if (optional_vec3(anchor_a_obj, &anchor_a) < 0 || optional_vec3(anchor_b_obj, &anchor_b) < 0) return nullptr;
    // motor_speed may have any sign; only the effort limit must be non-negative, and it is checked
    // before the bodies are resolved again.
    if (max_effort < 0.0) return value_error("max_motor_effort must be >= 0"), nullptr;
    if (rigid_body_resolve(a) == nullptr || rigid_body_resolve(b) == nullptr) return nullptr;
    int32_t index = -1;
    int status = cubol::world_add_revolute_joint(world_of(self), handle_of(a), handle_of(b), &index);
    if (status == cubol::STATUS_OK) {
        Joint& j = world_of(self).joints[index];
        j.anchor_a = anchor_a;
        j.anchor_b = anchor_b;
        j.params.revolute.axis = axis;
        // Stored as 1 or 0, the same convention as has_limits.
        j.params.revolute.enable_motor = enable_motor ? 1 : 0;
        j.params.revolute.motor_speed = narrow_f32(motor_speed);
        j.params.revolute.max_motor_effort = narrow_f32(max_effort);
    }
    return finish_joint(self, status, index, "World.add_revolute_joint", &JointType);
}

PyObject* World_add_prismatic_joint(PyObject* self, PyObject* args, PyObject* kwds) {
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
    // Shared with wheel joints: either bound turns limits on, and the missing one is 0.
    TranslationLimits limits;
    if (parse_translation_limits(min_obj, max_obj, &limits) < 0) return nullptr;
    // The effort is checked after the limits, so when both are wrong, the limits error is the one
    // raised.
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
        // The bounds stay in the joint when limits are off; has_limits alone decides whether they
        // are enforced.
        j.params.prismatic.has_limits = limits.has_limits ? 1 : 0;
        j.params.prismatic.enable_motor = enable_motor ? 1 : 0;
        j.params.prismatic.motor_speed = narrow_f32(motor_speed);
        j.params.prismatic.max_motor_effort = narrow_f32(max_effort);
    }
    return finish_joint(self, status, index, "World.add_prismatic_joint", &JointType);
}

PyObject* World_add_motor_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"body_a",         "body_b",           "linear_offset",     "angular_offset",
                                   "linear_stiffness", "linear_damping", "angular_stiffness", "angular_damping",
                                   nullptr};
    PyObject *a, *b, *linear_obj = nullptr, *angular_obj = nullptr;
    // Linear and angular stiffness and damping, in keyword order. All default to 0.0, which, per
    // the docstring, leaves the matching spring inactive.
    double ls = 0.0, ld = 0.0, as = 0.0, ad = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO|OOdddd", const_cast<char**>(kwlist), &a, &b, &linear_obj,
                                     &angular_obj, &ls, &ld, &as, &ad)) {
        return nullptr;
    }
    if (joint_bodies(self, "add_motor_joint", a, b) < 0) return nullptr;
    Vec3 linear_offset;
    Quat angular_offset;
    // A missing or None linear_offset is the zero vector.
    if (optional_vec3(linear_obj, &linear_offset) < 0) return nullptr;
    // Stored as given, not normalised.
    if (optional_quat(angular_obj, &angular_offset) < 0) return nullptr;
    // One message covers all four values; the first negative one is not named.
    if (ls < 0.0 || ld < 0.0 || as < 0.0 || ad < 0.0) return value_error("stiffness/damping values must be >= 0"), nullptr;
    if (rigid_body_resolve(a) == nullptr || rigid_body_resolve(b) == nullptr) return nullptr;
    int32_t index = -1;
    int status = cubol::world_add_motor_joint(world_of(self), handle_of(a), handle_of(b), &index);
    if (status == cubol::STATUS_OK) {
        // The parameters live in the motor member of the joint's params, and are written only when
        // the add succeeded.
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

PyObject* World_add_wheel_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    static const char* kwlist[] = {"body_a",          "body_b",          "suspension_axis",      "axle_axis",
                                   "anchor_a",        "anchor_b",        "min_translation",      "max_translation",
                                   "suspension_stiffness", "suspension_damping", nullptr};
    PyObject *a, *b, *suspension_obj, *axle_obj, *anchor_a_obj = nullptr, *anchor_b_obj = nullptr, *min_obj = nullptr,
                                                 *max_obj = nullptr;
    // Suspension spring parameters; per the docstring, they act only when no translation limits
    // are given.
    double stiffness = 0.0, damping = 0.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OOOO|OOOOdd", const_cast<char**>(kwlist), &a, &b, &suspension_obj,
                                     &axle_obj, &anchor_a_obj, &anchor_b_obj, &min_obj, &max_obj, &stiffness,
                                     &damping)) {
        return nullptr;
    }
    if (joint_bodies(self, "add_wheel_joint", a, b) < 0) return nullptr;
    Vec3 suspension, axle, anchor_a, anchor_b;
    // Both axes are required. The suspension axis is converted first, so it is the one reported
    // when both are invalid.
    if (vec3_from_object(suspension_obj, &suspension) < 0 || vec3_from_object(axle_obj, &axle) < 0) return nullptr;
    if (optional_vec3(anchor_a_obj, &anchor_a) < 0 || optional_vec3(anchor_b_obj, &anchor_b) < 0) return nullptr;
    TranslationLimits limits;
    // The same rule as for prismatic joints: min_translation=0.2 alone gives limits [0.2, 0] and
    // is refused.
    if (parse_translation_limits(min_obj, max_obj, &limits) < 0) return nullptr;
    // Checked as doubles, after the limits and before the bodies are resolved again.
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
        // Stored as 1 or 0. With it off, the bounds are kept, but the suspension is sprung or free
        // as the docstring describes.
        j.params.wheel.has_limits = limits.has_limits ? 1 : 0;
        j.params.wheel.suspension_stiffness = narrow_f32(stiffness);
        j.params.wheel.suspension_damping = narrow_f32(damping);
    }
    return finish_joint(self, status, index, "World.add_wheel_joint", &JointType);
}

// Filter and parallel joints: two bodies, nothing else.
static PyObject* add_bare_joint(PyObject* self, PyObject* args, PyObject* kwds, const char* method, const char* context,
                                cubol::Status (*add)(cubol::World&, cubol::BodyHandle, cubol::BodyHandle, int32_t*)) {
    // Filter and parallel joints take only the two bodies, so the format has no optional part, and
    // a third argument is refused by argument parsing.
    static const char* kwlist[] = {"body_a", "body_b", nullptr};
    PyObject *a, *b;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "OO", const_cast<char**>(kwlist), &a, &b)) return nullptr;
    // No conversion runs between this check and the engine call, so the lookup inside joint_bodies
    // is still current and no second resolve is needed.
    if (joint_bodies(self, method, a, b) < 0) return nullptr;
    int32_t index = -1;
    int status = add(world_of(self), handle_of(a), handle_of(b), &index);
    // Nothing is written after the add; the engine call and finish_joint are all that follow.
    return finish_joint(self, status, index, context, &JointType);
}

PyObject* World_add_filter_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    return add_bare_joint(self, args, kwds, "add_filter_joint", "World.add_filter_joint", cubol::world_add_filter_joint);
}

PyObject* World_add_parallel_joint(PyObject* self, PyObject* args, PyObject* kwds) {
    return add_bare_joint(self, args, kwds, "add_parallel_joint", "World.add_parallel_joint",
                          cubol::world_add_parallel_joint);
}


// Each docstring holds the call signature followed by a parenthesised description of the joint,
// the same form the World's other docstrings use.
const char World_add_joint__doc__[] =
     "add_joint(body_a: RigidBody, body_b: RigidBody, rest_length: float | None = None, anchor_a: VecLike = (0, 0, "
     "0), anchor_b: VecLike = (0, 0, 0), min_length: float | None = None, max_length: float | None = None, stiffness: "
     "float = 0.0, damping: float = 0.0) -> DistanceJoint (body_a/body_b must already be world-backed handles in "
     "this World; rest_length defaults to the current distance between the two world-space anchors; "
     "min_length/max_length are only enforced if either is given; stiffness > 0 makes this a spring toward "
     "rest_length instead of a rigid constraint)";

const char World_add_spherical_joint__doc__[] =
     "add_spherical_joint(body_a: RigidBody, body_b: RigidBody, anchor_a: VecLike = (0, 0, 0), anchor_b: VecLike = "
     "(0, 0, 0)) -> Joint (a ball-and-socket point constraint: the two world-space anchors are held coincident, "
     "rotation is free)";

const char World_add_revolute_joint__doc__[] =
     "add_revolute_joint(body_a: RigidBody, body_b: RigidBody, axis: VecLike, anchor_a: VecLike = (0, 0, 0), "
     "anchor_b: VecLike = (0, 0, 0), enable_motor: bool = False, motor_speed: float = 0.0, max_motor_effort: float = "
     "0.0) -> Joint (a hinge: point constraint plus a lock on every rotation axis except `axis`, body_a-local; an "
     "optional motor drives relative angular velocity around `axis` toward motor_speed, clamped by max_motor_effort "
     "as a per-step torque limit)";

const char World_add_prismatic_joint__doc__[] =
     "add_prismatic_joint(body_a: RigidBody, body_b: RigidBody, axis: VecLike, anchor_a: VecLike = (0, 0, 0), "
     "anchor_b: VecLike = (0, 0, 0), min_translation: float | None = None, max_translation: float | None = None, "
     "enable_motor: bool = False, motor_speed: float = 0.0, max_motor_effort: float = 0.0) -> Joint (a slider: locks "
     "every DOF except translation along `axis` (body_a-local), optionally hard-capped at "
     "min_translation/max_translation; an optional motor drives relative linear velocity along `axis` toward "
     "motor_speed, clamped by max_motor_effort as a per-step force limit)";

const char World_add_weld_joint__doc__[] =
     "add_weld_joint(body_a: RigidBody, body_b: RigidBody, anchor_a: VecLike = (0, 0, 0), anchor_b: VecLike = (0, 0, "
     "0)) -> Joint (full 6-DOF lock: point constraint plus a lock on every rotation axis)";

const char World_add_motor_joint__doc__[] =
     "add_motor_joint(body_a: RigidBody, body_b: RigidBody, linear_offset: VecLike = (0, 0, 0), angular_offset: "
     "QuatLike = (0, 0, 0, 1), linear_stiffness: float = 0.0, linear_damping: float = 0.0, angular_stiffness: float "
     "= 0.0, angular_damping: float = 0.0) -> Joint (soft, not a hard constraint: independently springs body_b's "
     "position toward body_a.position + rotate(body_a.orientation, linear_offset), and body_b's orientation toward "
     "body_a.orientation * angular_offset -- each spring only active while its stiffness > 0)";

const char World_add_wheel_joint__doc__[] =
     "add_wheel_joint(body_a: RigidBody, body_b: RigidBody, suspension_axis: VecLike, axle_axis: VecLike, anchor_a: "
     "VecLike = (0, 0, 0), anchor_b: VecLike = (0, 0, 0), min_translation: float | None = None, max_translation: "
     "float | None = None, suspension_stiffness: float = 0.0, suspension_damping: float = 0.0) -> Joint (a "
     "Prismatic-style suspension_axis translation freedom, both body-A-local, combined with free rotation around "
     "axle_axis; suspension_axis translation is hard-capped if min_translation/max_translation are given, otherwise "
     "springs toward zero offset if suspension_stiffness > 0, otherwise free-slides)";

const char World_add_filter_joint__doc__[] =
     "add_filter_joint(body_a: RigidBody, body_b: RigidBody) -> Joint (not a real constraint: makes World.step skip "
     "collision detection/resolution between body_a and body_b entirely)";

const char World_add_parallel_joint__doc__[] =
     "add_parallel_joint(body_a: RigidBody, body_b: RigidBody) -> Joint (angular-only Weld: locks relative "
     "orientation, translation is completely free)";

}  // namespace rodoviz
