// Convex pair test: GJK from four start directions with EPA for depth and normal, on
// support functions only, so it serves shape pairs, point-in-hull and triangle tests.
// Fixed-capacity stack storage only; no heap.
#pragma once

#include "shape.hpp"

namespace cubol {

// Support of a convex object along a raw (not necessarily unit) direction.
using SupportFn = Vec3 (*)(const void* object, Vec3 direction);

struct SupportPair {
    const void* first;
    SupportFn first_support;
    const void* second;
    SupportFn second_support;
};

inline constexpr float GJK_START_K = 0.57735026f;  // 1/sqrt(3)
inline constexpr Vec3 GJK_START_DIRECTIONS[4] = {
    {GJK_START_K, GJK_START_K, GJK_START_K},
    {GJK_START_K, -GJK_START_K, GJK_START_K},
    {-GJK_START_K, GJK_START_K, -GJK_START_K},
    {GJK_START_K, GJK_START_K, -GJK_START_K},
};

inline constexpr int GJK_MAX_ITERATIONS = 64;  // per start direction
inline constexpr int EPA_MAX_VERTICES = 64;
inline constexpr int EPA_MAX_FACES = 128;
inline constexpr int EPA_MAX_HORIZON_EDGES = 384;
inline constexpr int EPA_MAX_ROUNDS = 128;

// True when the two objects overlap (touching within tolerance counts); the deepest
// well-defined EPA result over all starts is written to contact_out when non-null.
bool convex_collide(const SupportPair& pair, Contact* contact_out);

// Contact with normal n, the given depth, and the midpoint of the two supports along n.
Contact epa_contact(const SupportPair& pair, Vec3 n, float depth);

Vec3 sphere_support(const SphereShape& sphere, Vec3 d);
Vec3 capsule_support(const CapsuleShape& capsule, Vec3 d);
// The same point from the segment already worked out (capsule_segment(capsule)).
Vec3 capsule_support_on_segment(const CapsuleShape& capsule, const Segment& segment, Vec3 d);
// Averages all vertices within a relative tolerance of the maximum, so near-ties
// return a face or edge centroid rather than an arbitrary vertex.
Vec3 hull_support(const HullShape& hull, Vec3 d);

// The support of a single point: the point itself. `object` is a const Vec3*.
Vec3 point_support(const void* object, Vec3 d);

// Point containment of a hull by the convex test against the point.
bool hull_contains_point(const HullShape& hull, Vec3 p);

// v x (0, 1, 0), or v x (1, 0, 0) when the first is (nearly) zero.
Vec3 any_perpendicular(Vec3 v);

}  // namespace cubol
