// The joint solver: a position pass that removes a fraction of each positional error and
// a velocity pass of impulses, motors and springs, for all nine joint kinds. Angular
// errors are only ever corrected at the velocity level.
#pragma once

#include "body.hpp"
#include "world.hpp"

namespace cubol {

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
