// Compound shapes: up to eight box, sphere, capsule or hull leaves on one rigid frame.
// In pair tests a compound acts as the convex hull of its children.
#pragma once

#include "shape.hpp"

namespace cubol {

// Copies the first n (clamped to 0..8) children; orientation normalised.
CompoundShape compound_make(Vec3 center, Quat orientation, const CompoundChild* children, int n);

CompoundChild compound_child_make_box(Vec3 local_position, Quat local_orientation, const Box& box);
// A sphere leaf has no orientation of its own: the given one is dropped (identity).
CompoundChild compound_child_make_sphere(Vec3 local_position, Quat local_orientation, const SphereShape& sphere);
CompoundChild compound_child_make_capsule(Vec3 local_position, Quat local_orientation,
                                          const CapsuleShape& capsule);
CompoundChild compound_child_make_hull(Vec3 local_position, Quat local_orientation, const HullShape& hull);

struct Pose {
    Vec3 position;
    Quat orientation;
};

// World pose of child i: center + rotate(orientation, local_position) and
// orientation * local_orientation.
Pose compound_child_pose(const CompoundShape& compound, int i);

// Child i's leaf moved into the world (a box leaf always becomes an OBB).
LeafShape compound_world_leaf(const CompoundShape& compound, int i);

Aabb compound_aabb(const CompoundShape& compound);
bool compound_contains_point(const CompoundShape& compound, Vec3 point);
// Closest hit over all children; equal t goes to the highest index.
RayHit compound_raycast(const CompoundShape& compound, Vec3 origin, Vec3 direction, float max_t);
// Furthest child support along direction; ties go to the lowest index.
Vec3 compound_support(const CompoundShape& compound, Vec3 direction);

}  // namespace cubol
