// The rigid body: pose, velocities, mass properties, accumulators, material, collision
// shape and sleep state in one plain value record, with its builders, mass properties,
// force/impulse application and the explicit integration step. Nothing here fails.
#pragma once

#include <cstdint>

#include "math.hpp"
#include "shape.hpp"

namespace cubol {

using BodyHandle = uint64_t;

// Slot part all ones, generation 0: never resolves in any world.
inline constexpr BodyHandle BODY_HANDLE_NONE = 0x00000000FFFFFFFFull;

// A moment of inertia not above this has no inverse (the body never turns about it).
inline constexpr float INERTIA_EPSILON = 1e-12f;

inline constexpr float BODY_DEFAULT_RESTITUTION = 0.2f;
inline constexpr float BODY_DEFAULT_FRICTION = 0.5f;

struct Body {
    Vec3 position;  // also the shape's center and the point the body turns about
    Quat orientation;
    Vec3 linear_velocity;
    Vec3 angular_velocity;  // rad/s, world frame
    float mass;             // 0 means static
    float inv_mass;         // the engine decides static/dynamic by this, never by mass
    Vec3 inertia;           // principal moments about the body-frame axes
    Vec3 inv_inertia;       // 0 on an axis whose moment is not above INERTIA_EPSILON
    Vec3 force;             // accumulators, cleared by every integration step
    Vec3 torque;
    Shape shape;  // always posed at (position, orientation)
    float restitution;
    float friction;
    float sleep_timer;
    int32_t sleeping;
    BodyHandle handle;  // own handle inside a world; BODY_HANDLE_NONE outside one
};

void body_init(Body& body, const Shape& shape, Vec3 position, float mass);
void body_make_box(Body& body, Vec3 position, Vec3 half_extents, float mass);
void body_make_sphere(Body& body, Vec3 position, float radius, float mass);
void body_make_capsule(Body& body, Vec3 position, float radius, float half_height, float mass);
void body_make_hull(Body& body, Vec3 position, const Vec3* vertices, int count, float mass);
void body_make_compound(Body& body, Vec3 position, const CompoundChild* children, int count, float mass);
// Terrain builders always make static bodies.
void body_make_mesh(Body& body, Vec3 position, const Triangle* triangles, int count);
void body_make_heightfield(Body& body, Vec3 position, float cell_size, const float* heights, int rows, int cols);

// A mass <= 0 makes the body static (mass, inverse mass and inertia all zero).
void body_set_mass(Body& body, float mass);
Vec3 capsule_inertia(float mass, float radius, float half_height);
Vec3 hull_inertia(float mass, const HullShape& hull);

// Both ignore static bodies. point is in world space.
void body_apply_force(Body& body, Vec3 force, Vec3 point);
void body_apply_impulse(Body& body, Vec3 impulse, Vec3 point);
void body_clear_accumulators(Body& body);
void body_wake(Body& body);
void body_sync_shape(Body& body);
// R * diag(inv_inertia) * R^T * v.
Vec3 body_inv_inertia_world(const Body& body, Vec3 v);
// Semi-implicit Euler; accumulators are cleared for every body, moved or not.
void body_integrate(Body& body, Vec3 gravity, float dt);

}  // namespace cubol
