// Static non-convex terrain: triangle meshes and height fields. Pair tests run GJK/EPA
// per candidate triangle and keep the deepest contact; ray casts hit the world bounds.
#pragma once

#include "gjk.hpp"
#include "shape.hpp"

namespace cubol {

// Copies the first n (clamped to 0..64) triangles; orientation normalised.
MeshShape mesh_make(Vec3 center, Quat orientation, const Triangle* triangles, int n);
// heights is dense row-major, rows x cols (each clamped to 0..16).
HeightFieldShape heightfield_make(Vec3 center, Quat orientation, float cell_size, const float* heights,
                                  int rows, int cols);

Triangle mesh_world_triangle(const MeshShape& mesh, int i);
Vec3 heightfield_vertex(const HeightFieldShape& heightfield, int row, int col);

Aabb mesh_aabb(const MeshShape& mesh);
Aabb heightfield_aabb(const HeightFieldShape& heightfield);

// Vertex furthest along direction; ties go to the lowest index. `object` is a Triangle*.
Vec3 triangle_support(const void* object, Vec3 direction);
Vec3 closest_point_on_triangle(const Triangle& tri, Vec3 p);

// One world triangle against a convex object; the contact point is moved onto the
// triangle. Normal from the triangle towards the convex side.
bool triangle_collide(const Triangle& tri, const void* convex, SupportFn convex_support, Contact* contact_out);

// Deepest contact of any candidate triangle with the convex side (whose world bounds
// are given), normal from the mesh / height field towards it.
bool mesh_collide(const MeshShape& mesh, const void* convex, SupportFn convex_support, const Aabb& convex_bounds,
                  Contact* contact_out);
bool heightfield_collide(const HeightFieldShape& heightfield, const void* convex, SupportFn convex_support,
                         const Aabb& convex_bounds, Contact* contact_out);

RayHit mesh_raycast(const MeshShape& mesh, Vec3 origin, Vec3 direction, float max_t);
RayHit heightfield_raycast(const HeightFieldShape& heightfield, Vec3 origin, Vec3 direction, float max_t);

}  // namespace cubol
