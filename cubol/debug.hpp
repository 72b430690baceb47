// Debug geometry: shape wireframes, contact points with normals and joint anchors as
// plain line records. Every routine writes at most `capacity` records into the caller's
// buffer and returns how many the full answer needs (count-then-fill).
#pragma once

#include <cstdint>

#include "shape.hpp"
#include "world.hpp"

namespace cubol {

// A wireframe segment; for contacts (point, normal direction); for joints (anchor A, B).
struct DebugLine {
    Vec3 start;
    Vec3 end;
};

inline constexpr int DEBUG_CIRCLE_SEGMENTS = 16;

// Appends 16 segments of a circle in the plane of u and v to lines[*n...] under the
// shared counter *n.
void debug_circle(Vec3 center, Vec3 u, Vec3 v, float radius, DebugLine* lines, int32_t capacity, int32_t* n);

int32_t box_debug_lines(const Box& box, DebugLine* lines, int32_t capacity);
int32_t sphere_debug_lines(const SphereShape& sphere, DebugLine* lines, int32_t capacity);
int32_t capsule_debug_lines(const CapsuleShape& capsule, DebugLine* lines, int32_t capacity);
int32_t hull_debug_lines(const HullShape& hull, DebugLine* lines, int32_t capacity);
int32_t heightfield_debug_lines(const HeightFieldShape& heightfield, DebugLine* lines, int32_t capacity);
int32_t shape_debug_lines(const Shape& shape, DebugLine* lines, int32_t capacity);

// One record per overlapping body pair (i < j, storage order), normal from i towards j.
int32_t world_debug_contacts(const World& world, DebugLine* lines, int32_t capacity);
// One record per joint, in joint order: the two world anchors.
int32_t world_debug_joint_anchors(const World& world, DebugLine* lines, int32_t capacity);

}  // namespace cubol
