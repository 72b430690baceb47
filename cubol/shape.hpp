// The shape model: every collidable thing is a Shape, a tagged union of seven kinds held
// entirely by value with fixed capacities, so shapes copy freely and never allocate.
// This header holds all the payload records plus the simple kinds' constructors, bounds,
// containment, ray tests and re-posing; compound and mesh operations live in their own
// headers, and dispatch over all kinds in dispatch.hpp.
#pragma once

#include <cstdint>

#include "math.hpp"

namespace cubol {

inline constexpr int HULL_MAX_VERTICES = 32;
inline constexpr int COMPOUND_MAX_CHILDREN = 8;
inline constexpr int MESH_MAX_TRIANGLES = 64;
inline constexpr int HEIGHTFIELD_MAX_ROWS = 16;
inline constexpr int HEIGHTFIELD_MAX_COLS = 16;

inline constexpr int32_t BOX_KIND_AABB = 0;
inline constexpr int32_t BOX_KIND_OBB = 1;

enum ShapeType : int32_t {
    SHAPE_BOX = 0,
    SHAPE_SPHERE = 1,
    SHAPE_CAPSULE = 2,
    SHAPE_HULL = 3,
    SHAPE_COMPOUND = 4,
    SHAPE_MESH = 5,
    SHAPE_HEIGHTFIELD = 6,
};

// Every payload but the sphere starts with center then orientation (the box has
// half_extents between them); world = center + rotate(orientation, local).

struct Box {
    Vec3 center;
    Vec3 half_extents;
    Quat orientation;
    int32_t kind;  // BOX_KIND_AABB ignores orientation in bounds and containment
};

struct SphereShape {
    Vec3 center;
    float radius;
};

// Inner segment along local +Y from center - h*u to center + h*u; half_height excludes caps.
struct CapsuleShape {
    Vec3 center;
    Quat orientation;
    float radius;
    float half_height;
};

// Vertices are local and assumed to span a convex polyhedron; only the first
// vertex_count (0..HULL_MAX_VERTICES) entries are ever read.
struct HullShape {
    Vec3 center;
    Quat orientation;
    Vec3 vertices[HULL_MAX_VERTICES];
    int32_t vertex_count;
};

// A compound's leaf: box, sphere, capsule or hull. Its own center, orientation (and a
// box's kind) are kept as supplied but ignored: the child's local pose places it.
struct LeafShape {
    ShapeType type;
    union {
        Box box;
        SphereShape sphere;
        CapsuleShape capsule;
        HullShape hull;
    };
};

struct CompoundChild {
    Vec3 local_position;
    Quat local_orientation;  // identity for a sphere leaf
    LeafShape leaf;
};

struct CompoundShape {
    Vec3 center;
    Quat orientation;
    CompoundChild children[COMPOUND_MAX_CHILDREN];
    int32_t child_count;
};

struct Triangle {
    Vec3 v[3];
};

// Static triangle soup; triangles are local to the mesh frame and two-sided.
struct MeshShape {
    Vec3 center;
    Quat orientation;
    Triangle triangles[MESH_MAX_TRIANGLES];
    int32_t triangle_count;
};

// Regular grid centred on center: columns along local X, rows along local Z,
// heights[row][col] is the local Y of a sample (fixed row stride of 16).
struct HeightFieldShape {
    Vec3 center;
    Quat orientation;
    float cell_size;
    float heights[HEIGHTFIELD_MAX_ROWS][HEIGHTFIELD_MAX_COLS];
    int32_t rows;
    int32_t cols;
};

struct Shape {
    ShapeType type;
    union {
        Box box;
        SphereShape sphere;
        CapsuleShape capsule;
        HullShape hull;
        CompoundShape compound;
        MeshShape mesh;
        HeightFieldShape heightfield;
    };
};

struct Aabb {
    Vec3 min;
    Vec3 max;
};

// One contact of a pair test: normal from the first shape towards the second.
struct Contact {
    Vec3 normal;
    float penetration;  // >= 0
    Vec3 point;         // one representative world point, not a manifold
};

// A ray test's result; every field is zero on a miss. Directions are not normalised, so
// t is in multiples of the direction's length; the normal is zero for a start inside.
struct RayHit {
    int32_t hit;
    float t;
    Vec3 point;
    Vec3 normal;
};

// ---- constructors (pure; clamp counts, normalise orientations, never fail) -------

Box box_make_aabb(Vec3 center, Vec3 half_extents);
Box box_make_obb(Vec3 center, Vec3 half_extents, Quat orientation);
SphereShape sphere_make(Vec3 center, float radius);
CapsuleShape capsule_make(Vec3 center, Quat orientation, float radius, float half_height);
HullShape hull_make(Vec3 center, Quat orientation, const Vec3* vertices, int count);

Shape shape_from_box(const Box& box);
Shape shape_from_sphere(const SphereShape& sphere);
Shape shape_from_capsule(const CapsuleShape& capsule);
Shape shape_from_hull(const HullShape& hull);
Shape shape_from_compound(const CompoundShape& compound);
Shape shape_from_mesh(const MeshShape& mesh);
Shape shape_from_heightfield(const HeightFieldShape& heightfield);

// ---- bounds, containment, geometry helpers --------------------------------------

Aabb box_aabb(const Box& box);
Aabb sphere_aabb(const SphereShape& sphere);
Aabb capsule_aabb(const CapsuleShape& capsule);
Aabb hull_aabb(const HullShape& hull);

// Boundaries count as inside.
bool box_contains_point(const Box& box, Vec3 p);
bool sphere_contains_point(const SphereShape& sphere, Vec3 p);
bool capsule_contains_point(const CapsuleShape& capsule, Vec3 p);

struct Segment {
    Vec3 a;
    Vec3 b;
};

// World endpoints center - h*u and center + h*u of the capsule's inner segment.
Segment capsule_segment(const CapsuleShape& capsule);

struct BoxAxes {
    Vec3 axis[3];
};

// World unit axes of a box: the columns of its rotation matrix (whatever its kind).
BoxAxes box_axes(const Box& box);

// Moves a shape: center always, orientation for every kind that has one (stored as
// given; a box keeps its kind, so an AABB keeps ignoring it).
void shape_set_pose(Shape& shape, Vec3 position, Quat orientation);

// ---- ray tests -------------------------------------------------------------------

RayHit ray_sphere(Vec3 center, float radius, Vec3 origin, Vec3 direction, float max_t);
RayHit box_raycast(const Box& box, Vec3 origin, Vec3 direction, float max_t);
RayHit sphere_raycast(const SphereShape& sphere, Vec3 origin, Vec3 direction, float max_t);
RayHit capsule_raycast(const CapsuleShape& capsule, Vec3 origin, Vec3 direction, float max_t);
// Hits the hull's world bounding box, not its faces.
RayHit hull_raycast(const HullShape& hull, Vec3 origin, Vec3 direction, float max_t);

// Ray against the axis-aligned box spanning bounds; the approximate ray test of the
// kinds without an exact one (hull, mesh, height field).
RayHit aabb_raycast(const Aabb& bounds, Vec3 origin, Vec3 direction, float max_t);

}  // namespace cubol
