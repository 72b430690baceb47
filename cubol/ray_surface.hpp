// Ray casts that hit the true surface of every shape kind: hull faces, mesh triangles and
// the height field's triangulated cells, where shape_raycast answers with bounding boxes.
// Results follow shape_raycast's conventions (RayHit in shape.hpp).
#pragma once

#include "shape.hpp"
#include "status.hpp"

namespace cubol {

// A closed convex polyhedron with n vertices has at most 2n - 4 faces; the six planes of
// the hull's local bounding box are kept as well.
inline constexpr int HULL_MAX_FACE_PLANES = 2 * HULL_MAX_VERTICES - 4 + 6;

// The half-space dot(normal, p) <= offset; normal is unit length and points outwards.
struct Plane {
    Vec3 normal;
    float offset;
};

// The supporting planes of a hull's vertices, in the hull's local frame (so a caller can
// keep them per body and reuse them whatever the pose). Coplanar faces come out as one
// plane; every plane touches the furthest vertex, so none is ever outside. The six planes
// of the local bounding box are always among them (a face lying in one is that plane), so
// a face too thin to compute reliably never leaves the hull open. A flat hull (every
// vertex within tolerance of one plane) gives both sides of that plane plus one plane per
// outline edge, at right angles to it; a hull with fewer than three non-collinear
// vertices, or with a non-finite vertex, gives none.
// Writes at most capacity planes and their number to count_out (which may be null);
// STATUS_CAPACITY_EXCEEDED when there were more than capacity, or more than
// HULL_MAX_FACE_PLANES (only nearly coplanar vertex sets, such as a thin noisy disc, make
// that many: shape_raycast_surface then clips against them as they are found).
Status hull_face_planes(const HullShape& hull, Plane* out, int capacity, int* count_out);

// The surface cast of a hull from planes made by hull_face_planes for its vertices.
RayHit hull_raycast_face_planes(const HullShape& hull, const Plane* planes, int count, Vec3 origin,
                                Vec3 direction, float max_t);

// The hit with the smallest t in [0, max_t] on the shape's surface.
//  - box, sphere, capsule: shape_raycast's result, bit for bit (a start inside or on the
//    boundary hits at t = 0 with a zero normal, as those casts do).
//  - hull: the convex hull of its posed vertices; a start inside or on the boundary hits
//    at t = 0 with a zero normal, like the box, and so does a zero direction from inside.
//    A flat hull is a two-sided polygon (a ray in its plane meets the outline's edge);
//    a hull without area is never hit.
//  - compound: children in index order, each cast with the best t so far as its limit,
//    so an equal t goes to the highest index exactly as compound_raycast does.
//  - mesh, height field: two-sided triangles (as their pair tests treat them); the
//    normal faces the side the ray comes from. Equal t keeps the first triangle met
//    (mesh index order; height-field rows, then columns, then the cell's two halves).
//    Height-field cells split along the diagonal from (row, col) to (row+1, col+1). A
//    zero direction never hits them.
// Every kind misses for a non-finite origin or direction, a NaN or -infinity max_t
// (+infinity is an unbounded ray); only there can the simple kinds differ from
// shape_raycast, which may report a finite hit at the origin for them. Hull, mesh and
// height field take the orientation as the unit quaternion the constructors make.
RayHit shape_raycast_surface(const Shape& shape, Vec3 origin, Vec3 direction, float max_t);

}  // namespace cubol
