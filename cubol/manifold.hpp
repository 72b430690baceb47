// Contact manifolds: for every touching pair of convex parts, one normal and up to four
// points found by clipping the touching features against each other, each point with its
// own separation and a feature id that persists while the same features keep touching.
#pragma once

#include <cstdint>

#include "shape.hpp"

namespace cubol {

inline constexpr int MANIFOLD_MAX_POINTS = 4;
// Manifolds one body pair may produce (compound children, triangles); a sizing hint for
// callers, shape_manifolds itself honours whatever capacity it is given.
inline constexpr int MANIFOLD_MAX_PER_PAIR = 16;

// Feature ids only ever need comparing for equality. The layout, for reading them while
// debugging: bit 31 set when the reference face belongs to B; bits 16..30 the reference
// face (box face 2*axis + (negative side), a hull face's vertex set folded to 15 bits, a
// triangle's side), or 0x7fff when no face was clipped against (edge or point contacts);
// bits 0..15 the incident vertex, or 0x8000 | side << 8 | edge for a point where an
// incident edge crosses a side plane of the reference face.
struct ManifoldPoint {
    Vec3 point;        // world point midway between the two surfaces
    float separation;  // signed distance along the normal: < 0 penetrating, > 0 apart (speculative)
    uint32_t feature;  // id that stays the same from step to step while the same features touch
};

struct Manifold {
    Vec3 normal;    // unit, from A towards B (same convention as Contact)
    int32_t count;  // 1..MANIFOLD_MAX_POINTS
    uint32_t key;   // which part pair it comes from: A's part index << 16 | B's part index
    ManifoldPoint points[MANIFOLD_MAX_POINTS];
};

// Manifolds of every part of A near a part of B: points whose separation is at or below
// `margin` (margin >= 0: speculative contacts just before touching; a negative or NaN
// margin counts as 0). Parts are compound children (index = child), mesh triangles (index =
// triangle) and height-field triangles (index = (row * HEIGHTFIELD_MAX_COLS + col) * 2 +
// which of the cell's two); a box, sphere, capsule or hull is its own part 0, so a plain
// convex pair has key 0. Terrain never meets terrain. Writes at most `capacity`, keeping
// the deepest (ties to the lower key), in increasing key order, and returns how many.
int shape_manifolds(const Shape& A, const Shape& B, float margin, Manifold* out, int capacity);

// Picks at most MANIFOLD_MAX_POINTS of `count` points spread over the contact area:
// the deepest (near ties to the lowest feature id), the one furthest from it across the
// normal, then the two that add the most area. Writes them to out and returns how many.
int manifold_reduce(const ManifoldPoint* points, int count, Vec3 normal, ManifoldPoint* out);

}  // namespace cubol
