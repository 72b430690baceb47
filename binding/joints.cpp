// DistanceJoint and Joint: handles to joints stored in a World. Every access resolves the
// joint id afresh; a Joint exposes only the attributes of its kind. Attribute access is
// table-driven: each descriptor names the field's type, the kinds that have it, where
// it lives in the joint record for each kind, and its sign rule.
#include "binding.hpp"

#include <cstddef>
#include <cstdint>

namespace rodoviz {

using cubol::Joint;

using cubol::Quat;
using cubol::Vec3;

// Python handle for a joint. It owns a reference to its World object and keeps only the joint id,
// so every access goes through resolve and sees either the joint's current state or a stale error.
struct JointHandleObject {
    PyObject_HEAD
    PyObject* world;  // strong, never null
    // Passed to world_find_joint on each access. It is also compared and hashed together with
    // world.
    uint64_t id;
};

// Assumes self is a DistanceJoint or Joint instance; both types share this layout.
static JointHandleObject* as_handle(PyObject* self) { return reinterpret_cast<JointHandleObject*>(self); }

// Supplies the handle's world to the InUse wrapper that JointCall names for the getters, setters
// and reprs.
static PyObject* joint_world(PyObject* self) { return as_handle(self)->world; }
using JointCall = InUse<joint_world>;

// Joint handles are equal when they name the same joint of the same world (slot and
// generation). Comparing never raises, stale handles included.
static PyObject* JointHandle_richcompare(PyObject* self, PyObject* other, int op) {
    // Ordering comparisons return NotImplemented, and so do comparisons with any other type,
    // including DistanceJoint against Joint. Python then falls back to identity for == and !=.
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(other) != Py_TYPE(self)) Py_RETURN_NOTIMPLEMENTED;
    const bool same = as_handle(self)->world == as_handle(other)->world && as_handle(self)->id == as_handle(other)->id;
    // (op == Py_EQ) == same gives True for Py_EQ when the handles match and for Py_NE when they do
    // not.
    return PyBool_FromLong((op == Py_EQ) == same);
}

// Hashes the same pair that equality compares, so equal handles hash equally, as dicts and sets
// require.
static Py_hash_t JointHandle_hash(PyObject* self) { return identity_hash(as_handle(self)->world, as_handle(self)->id); }

// Maps a joint type to the name used by kind, by error messages and by reprs. A value outside the
// nine listed kinds gives "unknown" rather than failing.
const char* joint_kind_name(int32_t type) {
    switch (type) {
        case cubol::JOINT_DISTANCE: return "distance";
        case cubol::JOINT_SPHERICAL: return "spherical";
        case cubol::JOINT_REVOLUTE: return "revolute";
        case cubol::JOINT_PRISMATIC: return "prismatic";
        case cubol::JOINT_WELD: return "weld";
        case cubol::JOINT_MOTOR: return "motor";
        case cubol::JOINT_WHEEL: return "wheel";
        case cubol::JOINT_FILTER: return "filter";
        case cubol::JOINT_PARALLEL: return "parallel";
    }
    return "unknown";
}

// Builds a handle of the given type around world and id without checking that the id resolves, so
// staleness is only found at first use. The handle takes a new reference to world, which
// JointHandle_dealloc releases.
PyObject* joint_handle_from_id(PyTypeObject* type, PyObject* world, uint64_t id) {
    JointHandleObject* obj = PyObject_New(JointHandleObject, type);
    if (obj == nullptr) return nullptr;
    Py_INCREF(world);
    obj->world = world;
    obj->id = id;
    return reinterpret_cast<PyObject*>(obj);
}

// Picks the text by exact type, so a DistanceJoint names itself and every other handle uses the
// generic wording.
static const char* stale_message(PyObject* self) {
    return Py_IS_TYPE(self, &DistanceJointType)
               ? "this DistanceJoint is no longer valid: it was removed from its World (via World.remove_joint, or as "
                 "a side effect of removing a body it referenced)"
               : "this joint is no longer valid: it was removed from its World (via World.remove_joint, or as a side "
                 "effect of removing a body it referenced)";
}

// Looks the id up in the handle's world on each call and returns null with ValueError set once the
// joint is gone. The returned pointer points into world storage.
static Joint* resolve(PyObject* self) {
    JointHandleObject* h = as_handle(self);
    Joint* joint = cubol::world_find_joint(reinterpret_cast<WorldObject*>(h->world)->world, h->id);
    if (joint == nullptr) PyErr_SetString(PyExc_ValueError, stale_message(self));
    return joint;
}

// Py_CLEAR drops the world reference taken in joint_handle_from_id, and tp_free then releases the
// handle's memory.
static void JointHandle_dealloc(PyObject* self) {
    Py_CLEAR(as_handle(self)->world);
    Py_TYPE(self)->tp_free(self);
}

// ---- attribute descriptors ---------------------------------------------------------------

enum FieldType { FIELD_VEC3, FIELD_QUAT, FIELD_FLOAT, FIELD_FLAG };

// Number of joint kinds, matching the nine names in joint_kind_name. It sizes the per-kind offset
// arrays and the kind bitmask.
constexpr int KIND_COUNT = 9;
// One bit per kind, so a mask such as REVOLUTE | PRISMATIC lists a set of kinds. Kind values must
// stay below KIND_COUNT to fit in ALL_KINDS.
constexpr uint32_t kind_bit(cubol::JointType t) { return 1u << t; }
// (1 << 9) - 1 = 511, which has bits 0 through 8 set.
constexpr uint32_t ALL_KINDS = (1u << KIND_COUNT) - 1u;

// One attribute descriptor. Each getset entry points its closure at one of these, and
// JointHandle_get and JointHandle_set read its type, kinds, offsets and sign message.
struct JointField {
    const char* name;
    FieldType type;
    uint32_t kinds;                   // kinds that have the attribute
    ptrdiff_t offset[KIND_COUNT];     // byte offset in the Joint record, per kind
    const char* nonnegative_message;  // ValueError text for a negative value, or null
};

// Byte offset of a member of a per-kind parameter struct, counted from the start of Joint through
// its params member. The cast is needed because offsetof yields a size_t.
#define PARAM(kind_struct, member) \
    static_cast<ptrdiff_t>(offsetof(Joint, params) + offsetof(cubol::kind_struct, member))
// Anchors sit directly in Joint rather than in params, so the same offset is repeated for all nine
// kinds.
#define ANCHOR(member)                                                                              \
    {                                                                                               \
        offsetof(Joint, member), offsetof(Joint, member), offsetof(Joint, member),                  \
            offsetof(Joint, member), offsetof(Joint, member), offsetof(Joint, member),              \
            offsetof(Joint, member), offsetof(Joint, member), offsetof(Joint, member)               \
    }

// Offsets by kind: distance, spherical, revolute, prismatic, weld, motor, wheel, filter, parallel.
static const JointField DISTANCE_FIELDS[] = {
    {"rest_length", FIELD_FLOAT, ALL_KINDS, {PARAM(DistanceParams, rest_length)}, "rest_length must be >= 0"},
    {"anchor_a", FIELD_VEC3, ALL_KINDS, ANCHOR(anchor_a), nullptr},
    {"anchor_b", FIELD_VEC3, ALL_KINDS, ANCHOR(anchor_b), nullptr},
    {"has_limits", FIELD_FLAG, ALL_KINDS, {PARAM(DistanceParams, has_limits)}, nullptr},
    {"min_length", FIELD_FLOAT, ALL_KINDS, {PARAM(DistanceParams, min_length)}, "min_length must be >= 0"},
    {"max_length", FIELD_FLOAT, ALL_KINDS, {PARAM(DistanceParams, max_length)}, "max_length must be >= 0"},
    {"stiffness", FIELD_FLOAT, ALL_KINDS, {PARAM(DistanceParams, stiffness)}, "stiffness must be >= 0"},
    {"damping", FIELD_FLOAT, ALL_KINDS, {PARAM(DistanceParams, damping)}, "damping must be >= 0"},
};

// Bits for the kinds that the entries of JOINT_FIELDS are restricted to.
constexpr uint32_t REVOLUTE = kind_bit(cubol::JOINT_REVOLUTE);
constexpr uint32_t PRISMATIC = kind_bit(cubol::JOINT_PRISMATIC);
constexpr uint32_t MOTOR = kind_bit(cubol::JOINT_MOTOR);
constexpr uint32_t WHEEL = kind_bit(cubol::JOINT_WHEEL);

// Offset lists are positional by kind. Entries left out or set to zero belong to kinds outside the
// mask and are never read, because field_address rejects those kinds first. For example,
// has_limits on a wheel joint reads offset[6], which is PARAM(WheelParams, has_limits).
// Joint_getset refers to this table by index, so the order here must match it.
static const JointField JOINT_FIELDS[] = {
    {"anchor_a", FIELD_VEC3, ALL_KINDS, ANCHOR(anchor_a), nullptr},
    {"anchor_b", FIELD_VEC3, ALL_KINDS, ANCHOR(anchor_b), nullptr},
    {"axis", FIELD_VEC3, REVOLUTE | PRISMATIC, {0, 0, PARAM(RevoluteParams, axis), PARAM(PrismaticParams, axis)}, nullptr},
    {"suspension_axis", FIELD_VEC3, WHEEL, {0, 0, 0, 0, 0, 0, PARAM(WheelParams, suspension_axis)}, nullptr},
    {"axle_axis", FIELD_VEC3, WHEEL, {0, 0, 0, 0, 0, 0, PARAM(WheelParams, axle_axis)}, nullptr},
    {"has_limits", FIELD_FLAG, PRISMATIC | WHEEL,
     {0, 0, 0, PARAM(PrismaticParams, has_limits), 0, 0, PARAM(WheelParams, has_limits)}, nullptr},
    {"min_translation", FIELD_FLOAT, PRISMATIC | WHEEL,
     {0, 0, 0, PARAM(PrismaticParams, min_translation), 0, 0, PARAM(WheelParams, min_translation)}, nullptr},
    {"max_translation", FIELD_FLOAT, PRISMATIC | WHEEL,
     {0, 0, 0, PARAM(PrismaticParams, max_translation), 0, 0, PARAM(WheelParams, max_translation)}, nullptr},
    {"enable_motor", FIELD_FLAG, REVOLUTE | PRISMATIC,
     {0, 0, PARAM(RevoluteParams, enable_motor), PARAM(PrismaticParams, enable_motor)}, nullptr},
    {"motor_speed", FIELD_FLOAT, REVOLUTE | PRISMATIC,
     {0, 0, PARAM(RevoluteParams, motor_speed), PARAM(PrismaticParams, motor_speed)}, nullptr},
    {"max_motor_effort", FIELD_FLOAT, REVOLUTE | PRISMATIC,
     {0, 0, PARAM(RevoluteParams, max_motor_effort), PARAM(PrismaticParams, max_motor_effort)},
     "max_motor_effort must be >= 0"},
    {"suspension_stiffness", FIELD_FLOAT, WHEEL, {0, 0, 0, 0, 0, 0, PARAM(WheelParams, suspension_stiffness)},
     "suspension_stiffness must be >= 0"},
    {"suspension_damping", FIELD_FLOAT, WHEEL, {0, 0, 0, 0, 0, 0, PARAM(WheelParams, suspension_damping)},
     "suspension_damping must be >= 0"},
    {"linear_offset", FIELD_VEC3, MOTOR, {0, 0, 0, 0, 0, PARAM(MotorParams, linear_offset)}, nullptr},
    {"angular_offset", FIELD_QUAT, MOTOR, {0, 0, 0, 0, 0, PARAM(MotorParams, angular_offset)}, nullptr},
    {"linear_stiffness", FIELD_FLOAT, MOTOR, {0, 0, 0, 0, 0, PARAM(MotorParams, linear_stiffness)},
     "linear_stiffness must be >= 0"},
    {"linear_damping", FIELD_FLOAT, MOTOR, {0, 0, 0, 0, 0, PARAM(MotorParams, linear_damping)},
     "linear_damping must be >= 0"},
    {"angular_stiffness", FIELD_FLOAT, MOTOR, {0, 0, 0, 0, 0, PARAM(MotorParams, angular_stiffness)},
     "angular_stiffness must be >= 0"},
    {"angular_damping", FIELD_FLOAT, MOTOR, {0, 0, 0, 0, 0, PARAM(MotorParams, angular_damping)},
     "angular_damping must be >= 0"},
};

// Resolves the handle and checks the kind (a DistanceJoint's id always names a distance
// joint). Returns the field's address or null with the error set.
static char* field_address(PyObject* self, const JointField& field) {
    // Resolving first means a stale handle reports ValueError before any kind check.
    Joint* joint = resolve(self);
    if (joint == nullptr) return nullptr;
    int32_t type = joint->type;
    const bool distance_handle = Py_IS_TYPE(self, &DistanceJointType);
    // For Joint handles the type must be a known kind whose bit is in field.kinds, and the range
    // test keeps both the shift and offset[type] in bounds. Reading axis on a spherical joint, for
    // example, fails with "'axis' is not available on a spherical joint". DistanceJoint handles
    // skip this test, and only their offset[0] is read.
    if (!distance_handle && (type < 0 || type >= KIND_COUNT || !(field.kinds & (1u << type)))) {
        PyErr_Format(PyExc_AttributeError, "'%s' is not available on a %s joint", field.name, joint_kind_name(type));
        return nullptr;
    }
    // A DistanceJoint's fields are laid out for the distance kind (index 0).
    return reinterpret_cast<char*>(joint) + field.offset[distance_handle ? 0 : type];
}

// Reads the field in place and converts it to a new Python object. FIELD_FLAG is stored as
// int32_t, and any non-zero value reads as True.
static PyObject* JointHandle_get(PyObject* self, void* closure) {
    const JointField& field = *static_cast<const JointField*>(closure);
    char* p = field_address(self, field);
    if (p == nullptr) return nullptr;
    switch (field.type) {
        case FIELD_VEC3: return vec3_to_object(*reinterpret_cast<Vec3*>(p));
        case FIELD_QUAT: return quat_to_object(*reinterpret_cast<Quat*>(p));
        case FIELD_FLOAT: return PyFloat_FromDouble(*reinterpret_cast<float*>(p));
        case FIELD_FLAG: return PyBool_FromLong(*reinterpret_cast<int32_t*>(p) != 0);
    }
    // Reached only for a FieldType outside the four cases.
    Py_RETURN_NONE;
}

// Refuse deletion, resolve, check the kind, convert, validate -- then resolve again,
// since the conversion may have run Python code that removed or moved the joint.
static int JointHandle_set(PyObject* self, PyObject* value, void* closure) {
    const JointField& field = *static_cast<const JointField*>(closure);
    if (value == nullptr) {
        PyErr_Format(PyExc_AttributeError, "cannot delete %s", field.name);
        return -1;
    }
    // This first lookup only validates, so a stale handle or wrong kind is reported before the
    // value is converted. The address is discarded.
    if (field_address(self, field) == nullptr) return -1;
    // Each possible result has its own zero-initialized local. Only the one matching field.type is
    // filled and written.
    Vec3 v{};
    Quat q{};
    float f = 0.0f;
    int32_t flag = 0;
    switch (field.type) {
        case FIELD_VEC3:
            if (vec3_from_object(value, &v) < 0) return -1;
            break;
        case FIELD_QUAT:
            if (quat_from_object(value, &q) < 0) return -1;
            break;
        case FIELD_FLOAT: {
            double d = PyFloat_AsDouble(value);
            if (d == -1.0 && PyErr_Occurred()) return -1;
            // The sign check runs on the double, before narrowing, and only for fields that have a
            // message. Setting damping to -0.5, for example, raises "damping must be >= 0" and
            // leaves the joint unchanged.
            if (field.nonnegative_message != nullptr && d < 0.0) {
                PyErr_SetString(PyExc_ValueError, field.nonnegative_message);
                return -1;
            }
            f = narrow_f32(d);
            break;
        }
        case FIELD_FLAG: {
            // Any object is accepted and normalized to 1 or 0. PyObject_IsTrue returns -1 when
            // __bool__ or __len__ raises.
            int truth = PyObject_IsTrue(value);
            if (truth < 0) return -1;
            flag = truth ? 1 : 0;
            break;
        }
    }
    // This second lookup is needed because the conversions above can run Python code. The value is
    // written only if the joint still resolves and is still of an accepted kind.
    char* p = field_address(self, field);
    if (p == nullptr) return -1;
    switch (field.type) {
        case FIELD_VEC3: *reinterpret_cast<Vec3*>(p) = v; break;
        case FIELD_QUAT: *reinterpret_cast<Quat*>(p) = q; break;
        case FIELD_FLOAT: *reinterpret_cast<float*>(p) = f; break;
        case FIELD_FLAG: *reinterpret_cast<int32_t*>(p) = flag; break;
    }
    return 0;
}

// closure is null for body_a and BODY_B for body_b, which selects the stored BodyHandle to wrap.
// Each access makes a new RigidBody handle from the joint's world.
static PyObject* JointHandle_get_body(PyObject* self, void* closure) {
    Joint* joint = resolve(self);
    if (joint == nullptr) return nullptr;
    return rigid_body_from_handle(as_handle(self)->world, closure != nullptr ? joint->body_b : joint->body_a);
}

// Returns the resolved joint's kind name, or null with the stale ValueError set.
static PyObject* Joint_get_kind(PyObject* self, void*) {
    Joint* joint = resolve(self);
    return joint == nullptr ? nullptr : PyUnicode_FromString(joint_kind_name(joint->type));
}

// Non-null marker used only as a closure value to select body_b. It is compared, never
// dereferenced.
static void* const BODY_B = reinterpret_cast<void*>(1);

static const char* const BODY_A_DOC = "first connected body (a fresh world-backed RigidBody handle each access, read-only)";
static const char* const BODY_B_DOC = "second connected body (a fresh world-backed RigidBody handle each access, read-only)";

// PyGetSetDef.closure is a non-const void*, so the const descriptor is cast for storage. The
// getter and setter cast it back to a const JointField.
static void* field_closure(const JointField& field) { return const_cast<JointField*>(&field); }

static const char* const ANCHOR_A_DOC = "body_a-local offset from its center that this joint is anchored to (Vec3)";
static const char* const ANCHOR_B_DOC = "body_b-local offset from its center that this joint is anchored to (Vec3)";

// Every attribute of a joint handle reads or writes its world, which is in use for the call.
#define JOINT_GET JointCall::getter<JointHandle_get>
#define JOINT_SET JointCall::setter<JointHandle_set>
#define JOINT_GET_BODY JointCall::getter<JointHandle_get_body>
#define JOINT_GET_KIND JointCall::getter<Joint_get_kind>

// The first eight entries point at DISTANCE_FIELDS[0..7] in order, so that table's order must stay
// as written. body_a and body_b have no setter, so assigning them raises AttributeError.
static PyGetSetDef DistanceJoint_getset[] = {
    {"rest_length", JOINT_GET, JOINT_SET,
     "target distance between the two world-space anchors (rigid mode) or the spring's target distance (spring "
     "mode, stiffness > 0)",
     field_closure(DISTANCE_FIELDS[0])},
    {"anchor_a", JOINT_GET, JOINT_SET, ANCHOR_A_DOC, field_closure(DISTANCE_FIELDS[1])},
    {"anchor_b", JOINT_GET, JOINT_SET, ANCHOR_B_DOC, field_closure(DISTANCE_FIELDS[2])},
    {"has_limits", JOINT_GET, JOINT_SET, "whether min_length/max_length are enforced",
     field_closure(DISTANCE_FIELDS[3])},
    {"min_length", JOINT_GET, JOINT_SET, "lower distance bound, only enforced while has_limits is true",
     field_closure(DISTANCE_FIELDS[4])},
    {"max_length", JOINT_GET, JOINT_SET, "upper distance bound, only enforced while has_limits is true",
     field_closure(DISTANCE_FIELDS[5])},
    {"stiffness", JOINT_GET, JOINT_SET,
     "spring stiffness; <= 0 (default) means a rigid constraint instead of a spring", field_closure(DISTANCE_FIELDS[6])},
    {"damping", JOINT_GET, JOINT_SET, "spring damping coefficient, only used while stiffness > 0",
     field_closure(DISTANCE_FIELDS[7])},
    {"body_a", JOINT_GET_BODY, nullptr, BODY_A_DOC, nullptr},
    {"body_b", JOINT_GET_BODY, nullptr, BODY_B_DOC, BODY_B},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Every field attribute here exists on every Joint handle, and field_address raises AttributeError
// at access time for kinds that lack it. The closures index JOINT_FIELDS by position.
static PyGetSetDef Joint_getset[] = {
    {"kind", JOINT_GET_KIND, nullptr,
     "which joint kind this is: 'spherical', 'revolute', 'prismatic', 'weld', 'motor', 'wheel', 'filter', or "
     "'parallel' (read-only)",
     nullptr},
    {"anchor_a", JOINT_GET, JOINT_SET, ANCHOR_A_DOC, field_closure(JOINT_FIELDS[0])},
    {"anchor_b", JOINT_GET, JOINT_SET, ANCHOR_B_DOC, field_closure(JOINT_FIELDS[1])},
    {"axis", JOINT_GET, JOINT_SET, "body_a-local hinge axis (Revolute) or slide axis (Prismatic)",
     field_closure(JOINT_FIELDS[2])},
    {"suspension_axis", JOINT_GET, JOINT_SET, "body_a-local suspension (translation) axis (Wheel only)",
     field_closure(JOINT_FIELDS[3])},
    {"axle_axis", JOINT_GET, JOINT_SET, "body_a-local free-spin axis (Wheel only)",
     field_closure(JOINT_FIELDS[4])},
    {"has_limits", JOINT_GET, JOINT_SET,
     "whether min_translation/max_translation are enforced (Prismatic/Wheel only)", field_closure(JOINT_FIELDS[5])},
    {"min_translation", JOINT_GET, JOINT_SET,
     "lower translation bound along axis/suspension_axis (Prismatic/Wheel only)", field_closure(JOINT_FIELDS[6])},
    {"max_translation", JOINT_GET, JOINT_SET,
     "upper translation bound along axis/suspension_axis (Prismatic/Wheel only)", field_closure(JOINT_FIELDS[7])},
    {"enable_motor", JOINT_GET, JOINT_SET,
     "whether the motor drives toward motor_speed (Revolute/Prismatic only)", field_closure(JOINT_FIELDS[8])},
    {"motor_speed", JOINT_GET, JOINT_SET,
     "target relative angular (Revolute, rad/s) or linear (Prismatic, m/s) velocity", field_closure(JOINT_FIELDS[9])},
    {"max_motor_effort", JOINT_GET, JOINT_SET,
     "clamps the motor's torque (Revolute, N*m) or force (Prismatic, N) per step", field_closure(JOINT_FIELDS[10])},
    {"suspension_stiffness", JOINT_GET, JOINT_SET,
     "suspension spring stiffness; <= 0 (default) means free slide (Wheel only)", field_closure(JOINT_FIELDS[11])},
    {"suspension_damping", JOINT_GET, JOINT_SET,
     "suspension spring damping, only used while suspension_stiffness > 0 (Wheel only)",
     field_closure(JOINT_FIELDS[12])},
    {"linear_offset", JOINT_GET, JOINT_SET, "target position of body_b relative to body_a's frame (Motor only)",
     field_closure(JOINT_FIELDS[13])},
    {"angular_offset", JOINT_GET, JOINT_SET,
     "target orientation of body_b relative to body_a (Quat, Motor only)", field_closure(JOINT_FIELDS[14])},
    {"linear_stiffness", JOINT_GET, JOINT_SET,
     "linear spring stiffness toward linear_offset; <= 0 disables it (Motor only)", field_closure(JOINT_FIELDS[15])},
    {"linear_damping", JOINT_GET, JOINT_SET, "linear spring damping (Motor only)",
     field_closure(JOINT_FIELDS[16])},
    {"angular_stiffness", JOINT_GET, JOINT_SET,
     "angular spring stiffness toward angular_offset; <= 0 disables it (Motor only)", field_closure(JOINT_FIELDS[17])},
    {"angular_damping", JOINT_GET, JOINT_SET, "angular spring damping (Motor only)",
     field_closure(JOINT_FIELDS[18])},
    {"body_a", JOINT_GET_BODY, nullptr, BODY_A_DOC, nullptr},
    {"body_b", JOINT_GET_BODY, nullptr, BODY_B_DOC, BODY_B},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef JOINT_GET
#undef JOINT_SET
#undef JOINT_GET_BODY
#undef JOINT_GET_KIND

// ---- construction refused, reprs ------------------------------------------------------

static PyObject* DistanceJoint_new(PyTypeObject*, PyObject*, PyObject*) {
    // tp_new always refuses, so instances come only from C code that builds them directly, such as
    // joint_handle_from_id.
    PyErr_SetString(PyExc_TypeError, "DistanceJoint cannot be constructed directly; use World.add_joint()");
    return nullptr;
}

static PyObject* Joint_new(PyTypeObject*, PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError,
                    "Joint cannot be constructed directly; use one of "
                    "World.add_spherical_joint()/add_revolute_joint()/add_prismatic_joint()/add_weld_joint()/"
                    "add_motor_joint()/add_wheel_joint()/add_filter_joint()/add_parallel_joint()");
    return nullptr;
}

// Only the slot part of a body handle is shown. It is converted to int32_t to match %d in the
// reprs.
static int body_id(cubol::BodyHandle handle) { return static_cast<int32_t>(cubol::handle_slot(handle)); }

static PyObject* DistanceJoint_repr(PyObject* self) {
    Joint* joint = resolve(self);
    // repr never raises for a removed joint: the stale ValueError is cleared and a fixed
    // placeholder is returned.
    if (joint == nullptr) {
        PyErr_Clear();
        return PyUnicode_FromString("<DistanceJoint (stale World reference)>");
    }
    // rest_length is read straight from the distance parameters, since a DistanceJoint handle
    // names a distance joint.
    return format_repr("DistanceJoint(body_a_id=%d, body_b_id=%d, rest_length=%g)", body_id(joint->body_a),
                       body_id(joint->body_b), double(joint->params.distance.rest_length));
}

static PyObject* Joint_repr(PyObject* self) {
    Joint* joint = resolve(self);
    if (joint == nullptr) {
        PyErr_Clear();
        return PyUnicode_FromString("<Joint (stale World reference)>");
    }
    return format_repr("Joint(kind=%s, body_a_id=%d, body_b_id=%d)", joint_kind_name(joint->type),
                       body_id(joint->body_a), body_id(joint->body_b));
}

// A joint handle pickles as its world and id, so it comes back naming the same joint of
// the restored world.
static PyObject* JointHandle_reduce(PyObject* self, PyObject*) {
    // Passes the handle's own type, so a DistanceJoint is restored as a DistanceJoint and a Joint
    // as a Joint.
    return joint_handle_reduce_kind(Py_TYPE(self), as_handle(self)->world, as_handle(self)->id);
}

// Both joint types share this table, and __reduce__ is its only method.
static PyMethodDef JointHandle_methods[] = {
    {"__reduce__", JointHandle_reduce, METH_NOARGS, REDUCE_DOC},
    {nullptr, nullptr, 0, nullptr},
};

// Both handle types share the JointHandleObject layout, dealloc, hash and equality. They differ in
// getset table, repr and refusing constructor. repr is wrapped by JointCall, while hash and
// comparison read only the handle's own fields and do no world lookup.
PyTypeObject DistanceJointType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.DistanceJoint",
    .tp_basicsize = sizeof(JointHandleObject),
    .tp_dealloc = JointHandle_dealloc,
    .tp_repr = JointCall::unary<DistanceJoint_repr>,
    .tp_hash = JointHandle_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A distance constraint between two bodies, created via World.add_joint(). Anchored at anchor_a/anchor_b "
              "(body-local offsets, default each body's center). In rigid mode (stiffness <= 0, the default) it holds "
              "the distance between the two world-space anchors at exactly rest_length -- a stiff rod. In spring mode "
              "(stiffness > 0) it instead applies a Hooke's-law force toward rest_length, optionally hard-stopped at "
              "min_length/max_length when has_limits is set.",
    .tp_richcompare = JointHandle_richcompare,
    .tp_methods = JointHandle_methods,
    .tp_getset = DistanceJoint_getset,
    .tp_new = DistanceJoint_new,
};

PyTypeObject JointType = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "rodoviz.Joint",
    .tp_basicsize = sizeof(JointHandleObject),
    .tp_dealloc = JointHandle_dealloc,
    .tp_repr = JointCall::unary<Joint_repr>,
    .tp_hash = JointHandle_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc = "A joint other than DistanceJoint, created via one of World's add_*_joint() methods -- see `kind` for "
              "which one. Every attribute that doesn't apply to this handle's kind raises AttributeError; see World's "
              "add_*_joint() docstrings for which attributes matter for each kind.",
    .tp_richcompare = JointHandle_richcompare,
    .tp_methods = JointHandle_methods,
    .tp_getset = Joint_getset,
    .tp_new = Joint_new,
};

}  // namespace rodoviz
