// Joints: the records of the nine kinds with their parameters and defaults, and the
// solver: a position pass that removes a fraction of each positional error and a velocity
// pass of impulses, motors and springs. Angular errors are only ever corrected at the
// velocity level.
#pragma once

#include <cstdint>

#include "body.hpp"

namespace cubol {

enum JointType : int32_t {
    JOINT_DISTANCE = 0,
    JOINT_SPHERICAL = 1,
    JOINT_REVOLUTE = 2,
    JOINT_PRISMATIC = 3,
    JOINT_WELD = 4,
    JOINT_MOTOR = 5,
    JOINT_WHEEL = 6,
    JOINT_FILTER = 7,
    JOINT_PARALLEL = 8,
};

// Axes are body_a-local and stored as given; the solver normalises them in world space.
struct DistanceParams {
    float rest_length;
    float min_length;
    float max_length;
    int32_t has_limits;
    float stiffness;
    float damping;
};

struct RevoluteParams {
    Vec3 axis;
    int32_t enable_motor;
    float motor_speed;
    float max_motor_effort;
};

struct PrismaticParams {
    Vec3 axis;
    float min_translation;
    float max_translation;
    int32_t has_limits;
    int32_t enable_motor;
    float motor_speed;
    float max_motor_effort;
};

struct MotorParams {
    Vec3 linear_offset;
    Quat angular_offset;
    float linear_stiffness;
    float linear_damping;
    float angular_stiffness;
    float angular_damping;
};

struct WheelParams {
    Vec3 suspension_axis;
    Vec3 axle_axis;
    float min_translation;
    float max_translation;
    int32_t has_limits;
    float suspension_stiffness;
    float suspension_damping;
};

inline constexpr int JOINT_PARAMETER_WORDS = 11;

union JointParams {
    DistanceParams distance;
    RevoluteParams revolute;
    PrismaticParams prismatic;
    MotorParams motor;
    WheelParams wheel;
    uint32_t words[JOINT_PARAMETER_WORDS];
};

static_assert(sizeof(JointParams) == JOINT_PARAMETER_WORDS * 4);

// Constraint rows a joint may have in the stable mode (a prismatic joint: two linear, three
// angular, two limits and a motor).
inline constexpr int JOINT_MAX_ROWS = 8;

struct Joint {
    BodyHandle body_a;
    BodyHandle body_b;
    JointType type;
    Vec3 anchor_a;  // body_a-local offset of the anchor from body_a's position
    Vec3 anchor_b;
    JointParams params;  // all zero unless set
    uint64_t handle;     // own handle in the world's joint table
    // body_b's orientation relative to body_a's when the joint was made: the stable mode
    // holds locked turning axes at it.
    Quat reference;
    // The stable mode's accumulated impulse of each constraint row, kept between steps
    // for warm starting (zero in the simple mode, which keeps none).
    float impulses[JOINT_MAX_ROWS];
};

// Writes the defaults of the joint's kind into its (zeroed) parameters; a distance joint
// takes `rest_length` as its rest length and upper limit.
void joint_apply_defaults(Joint& joint, float rest_length);

// A body-local anchor (offset from the body's position) in world space.
inline Vec3 body_anchor_world(const Body& body, Vec3 local) {
    return vec3_add(body.position, quat_rotate(body.orientation, local));
}

// Fraction of a positional error removed per position pass.
inline constexpr float JOINT_CORRECTION = 0.2f;

struct Basis {
    Vec3 t1;
    Vec3 t2;
};

// Two unit vectors perpendicular to unit axis a (and to each other).
Basis perpendicular_basis(Vec3 a);
void point_position_correction(Body& A, Body& B, Vec3 pA, Vec3 pB, const Vec3* axes, int count);
void point_velocity_constraint(Body& A, Body& B, Vec3 pA, Vec3 pB, const Vec3* axes, int count);
void angular_velocity_lock(Body& A, Body& B, const Vec3* axes, int count);
void axis_limit_correction(Body& A, Body& B, Vec3 axis, float x, float lower, float upper, int32_t enabled);
void apply_angular_impulse_pair(Body& A, Body& B, Vec3 L);

// A is the joint's body_a, B its body_b; they are distinct bodies.
void joint_solve_position(Body& A, Body& B, const Joint& joint);
void joint_solve_velocity(Body& A, Body& B, const Joint& joint, float h);

}  // namespace cubol
