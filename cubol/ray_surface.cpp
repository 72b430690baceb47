// Surface ray casts: hulls clipped against their face planes, meshes and height fields
// triangle by triangle, compounds child by child. Box, sphere and capsule already hit
// their true surface and are passed straight to their own casts.
#include "ray_surface.hpp"

#include <cstdint>

#include "compound.hpp"
#include "dispatch.hpp"
#include "mesh.hpp"

namespace cubol {

namespace {

// Vertices within this fraction of the hull's largest coordinate of a plane count as lying
// on it: rounding of the plane through three of them must not push the rest outside.
constexpr float HULL_PLANE_TOLERANCE = 1e-5f;
// Sine of a vertex triple's angle below which it is too near collinear for its normal to be
// trusted (the normal's rounding grows as 1/sine); when every triple is, the hull has no area.
// Measured per triple, not against the hull's size, so a thin disc keeps its rim faces.
constexpr float HULL_MIN_SINE = 1e-3f;
// Below this |dot(normal, direction)| the ray runs parallel to a face plane (the box
// cast's slab rule).
constexpr float RAY_PARALLEL_EPSILON = 1e-9f;
// Below this sine of the angle between ray and triangle plane the ray grazes the plane,
// where the intersection is pure rounding.
constexpr float TRIANGLE_PARALLEL_SINE = 1e-6f;
// Barycentric slack, a fraction of the triangle: without it rounding opens cracks along
// shared edges and a ray down a height-field diagonal would fall through both halves.
constexpr float TRIANGLE_EDGE_SLACK = 1e-5f;

// Relative padding of a height field's box in height, against rounding of the local ray.
constexpr float HEIGHTFIELD_BOX_PAD = 1e-4f;

RayHit miss() { return RayHit{0, 0.0f, vec3_zero(), vec3_zero()}; }

bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// +infinity max_t is an unbounded ray; NaN and -infinity are not limits.
bool ray_is_finite(Vec3 origin, Vec3 direction, float max_t) {
    return finite(origin) && finite(direction) && !std::isnan(max_t) && max_t != -INFINITY;
}

// ---- hull face planes ----------------------------------------------------------------

struct PlaneSet {
    Plane plane[HULL_MAX_FACE_PLANES];
    uint32_t on_plane[HULL_MAX_FACE_PLANES];  // bit i: vertex i lies on the plane
    float weight[HULL_MAX_FACE_PLANES];       // how well the representative is conditioned
    int count;
    bool overflow;
};

// One face may be offered many times (once per vertex triple on it): the same vertices on
// the plane and the same facing make it the same face, and the best-conditioned triple
// (largest weight, the first on a tie) represents it.
void plane_set_offer(PlaneSet& set, Plane p, uint32_t on_plane, float weight) {
    for (int k = 0; k < set.count; ++k) {
        if (set.on_plane[k] == on_plane && vec3_dot(set.plane[k].normal, p.normal) > 0.0f) {
            if (weight > set.weight[k]) {
                set.plane[k] = p;
                set.weight[k] = weight;
            }
            return;
        }
    }
    if (set.count == HULL_MAX_FACE_PLANES) {
        set.overflow = true;
        return;
    }
    set.plane[set.count] = p;
    set.on_plane[set.count] = on_plane;
    set.weight[set.count] = weight;
    ++set.count;
}

struct HullVertices {
    Vec3 v[HULL_MAX_VERTICES];
    int n;
    float eps;  // on-plane tolerance
};

// Offers the plane through `through` with unit normal n when every vertex lies on one
// side of it (within tolerance), facing away from them. The plane is then moved out to
// the furthest vertex, so that no vertex is ever outside a plane: clipping against planes
// that each cut a rounding's width into a thin hull could otherwise leave nothing.
template <class Offer>
void offer_if_supporting(const HullVertices& h, Vec3 n, Vec3 through, float weight, Offer&& offer) {
    const float offset = vec3_dot(n, through);
    bool all_below = true, all_above = true;
    float s_max = 0.0f, s_min = 0.0f;
    uint32_t on_plane = 0;
    for (int i = 0; i < h.n; ++i) {
        const float s = vec3_dot(n, h.v[i]) - offset;
        if (!(s <= h.eps)) all_below = false;
        if (!(s >= -h.eps)) all_above = false;
        if (fabsf(s) <= h.eps) on_plane |= uint32_t{1} << i;
        s_max = fmaxf(s_max, s);
        s_min = fminf(s_min, s);
    }
    if (all_below) {
        offer(Plane{n, offset + s_max}, on_plane, weight);
    } else if (all_above) {
        offer(Plane{vec3_neg(n), -offset - s_min}, on_plane, weight);
    }
}

// Every supporting plane of the hull's local vertices, offered through offer(plane,
// on_plane mask, weight) in a fixed order; nothing for a hull without area.
template <class Offer>
void hull_for_each_supporting_plane(const HullShape& hull, Offer&& offer) {
    HullVertices h;
    h.n = hull.vertex_count < 0 ? 0 : (hull.vertex_count > HULL_MAX_VERTICES ? HULL_MAX_VERTICES : hull.vertex_count);
    if (h.n < 3) return;
    float scale = 0.0f;
    for (int i = 0; i < h.n; ++i) {
        const Vec3 v = hull.vertices[i];
        if (!finite(v)) return;
        h.v[i] = v;
        scale = fmaxf(scale, fmaxf(fabsf(v.x), fmaxf(fabsf(v.y), fabsf(v.z))));
    }
    h.eps = HULL_PLANE_TOLERANCE * scale;
    // |e1 x e2|^2 >= sine^2 |e1|^2 |e2|^2, in squares.
    const float min_sine2 = HULL_MIN_SINE * HULL_MIN_SINE;
    auto well_conditioned = [&](Vec3 e1, Vec3 e2, float cross2) {
        return cross2 >= min_sine2 * (vec3_length_squared(e1) * vec3_length_squared(e2)) && cross2 > 0.0f;
    };

    // The widest well-conditioned triple decides flat or solid; its plane is the flat hull's plane.
    float best_area2 = 0.0f;
    Vec3 best_cross = vec3_zero();
    int best_i = 0;
    for (int i = 0; i < h.n; ++i) {
        for (int j = i + 1; j < h.n; ++j) {
            for (int k = j + 1; k < h.n; ++k) {
                const Vec3 e1 = vec3_sub(h.v[j], h.v[i]), e2 = vec3_sub(h.v[k], h.v[i]);
                const Vec3 c = vec3_cross(e1, e2);
                const float a2 = vec3_length_squared(c);
                if (a2 > best_area2 && well_conditioned(e1, e2, a2)) {
                    best_area2 = a2;
                    best_cross = c;
                    best_i = i;
                }
            }
        }
    }
    // Overflowing products (inf/NaN) fail this too and leave the hull without surface.
    if (!(best_area2 > 0.0f) || !std::isfinite(best_area2)) return;

    // The local bounding box's planes come first: they support the hull whatever its shape,
    // so a face whose triples are all too thin to trust can never leave the hull open on
    // that side. Where a face lies in one of them the face's triple takes its place.
    for (int axis = 0; axis < 3; ++axis) {
        float lo = 0.0f, hi = 0.0f;
        for (int i = 0; i < h.n; ++i) {
            const float x = axis == 0 ? h.v[i].x : (axis == 1 ? h.v[i].y : h.v[i].z);
            if (i == 0 || x < lo) lo = x;
            if (i == 0 || x > hi) hi = x;
        }
        const Vec3 n{axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f};
        uint32_t on_lo = 0, on_hi = 0;
        for (int i = 0; i < h.n; ++i) {
            const float x = vec3_dot(n, h.v[i]);
            if (x - lo <= h.eps) on_lo |= uint32_t{1} << i;
            if (hi - x <= h.eps) on_hi |= uint32_t{1} << i;
        }
        offer(Plane{vec3_neg(n), -lo}, on_lo, 0.0f);
        offer(Plane{n, hi}, on_hi, 0.0f);
    }

    const Vec3 n0 = vec3_scale(best_cross, 1.0f / sqrtf(best_area2));
    const float d0 = vec3_dot(n0, h.v[best_i]);
    bool flat = true;
    for (int i = 0; i < h.n; ++i) {
        if (!(fabsf(vec3_dot(n0, h.v[i]) - d0) <= h.eps)) flat = false;
    }

    if (flat) {
        // A polygon: both faces, then the outline's edges as planes at right angles.
        offer_if_supporting(h, n0, h.v[best_i], best_area2, offer);
        offer_if_supporting(h, vec3_neg(n0), h.v[best_i], best_area2, offer);
        for (int i = 0; i < h.n; ++i) {
            for (int j = i + 1; j < h.n; ++j) {
                const Vec3 m = vec3_cross(vec3_sub(h.v[j], h.v[i]), n0);
                const float l2 = vec3_length_squared(m);
                if (!(l2 > h.eps * h.eps)) continue;
                offer_if_supporting(h, vec3_scale(m, 1.0f / sqrtf(l2)), h.v[i], l2, offer);
            }
        }
        return;
    }

    for (int i = 0; i < h.n; ++i) {
        for (int j = i + 1; j < h.n; ++j) {
            for (int k = j + 1; k < h.n; ++k) {
                const Vec3 e1 = vec3_sub(h.v[j], h.v[i]), e2 = vec3_sub(h.v[k], h.v[i]);
                const Vec3 c = vec3_cross(e1, e2);
                const float a2 = vec3_length_squared(c);
                if (!well_conditioned(e1, e2, a2)) continue;
                offer_if_supporting(h, vec3_scale(c, 1.0f / sqrtf(a2)), h.v[i], a2, offer);
            }
        }
    }
}

// ---- slab clipping ---------------------------------------------------------------------

// A ray in the hull's local frame being clipped plane by plane, the box cast's slab rule
// generalised: the start counts as inside when it lies on a plane.
struct RayClip {
    Vec3 o, d;
    float tmin, tmax;
    Vec3 entering_normal;
    bool entered;
    bool empty;
};

RayClip ray_clip_make(const HullShape& hull, Vec3 origin, Vec3 direction, float max_t) {
    const Quat inv = quat_conjugate(hull.orientation);
    return RayClip{quat_rotate(inv, vec3_sub(origin, hull.center)), quat_rotate(inv, direction), 0.0f, max_t,
                   vec3_zero(), false, !(max_t >= 0.0f)};
}

void ray_clip_plane(RayClip& clip, const Plane& p) {
    if (clip.empty) return;
    const float dn = vec3_dot(p.normal, clip.d);
    const float dist = vec3_dot(p.normal, clip.o) - p.offset;
    if (fabsf(dn) < RAY_PARALLEL_EPSILON) {
        if (dist > 0.0f) clip.empty = true;
        return;
    }
    const float t = -dist / dn;
    if (dn < 0.0f) {
        // Strictly later: an equal entry keeps the earlier plane.
        if (t > clip.tmin) {
            clip.tmin = t;
            clip.entering_normal = p.normal;
            clip.entered = true;
        }
    } else if (t < clip.tmax) {
        clip.tmax = t;
    }
    // A NaN plane fails every comparison above and changes nothing.
    if (clip.tmin > clip.tmax) clip.empty = true;
}

RayHit ray_clip_result(const RayClip& clip, const HullShape& hull, Vec3 origin, Vec3 direction) {
    if (clip.empty) return miss();
    if (!clip.entered) return RayHit{1, 0.0f, origin, vec3_zero()};
    return RayHit{1, clip.tmin, vec3_add(origin, vec3_scale(direction, clip.tmin)),
                  quat_rotate(hull.orientation, clip.entering_normal)};
}

RayHit hull_raycast_surface(const HullShape& hull, Vec3 origin, Vec3 direction, float max_t) {
    Plane planes[HULL_MAX_FACE_PLANES];
    int count = 0;
    if (hull_face_planes(hull, planes, HULL_MAX_FACE_PLANES, &count) == STATUS_OK) {
        return hull_raycast_face_planes(hull, planes, count, origin, direction, max_t);
    }
    // Too many near-coplanar candidates to keep: clip against every supporting plane as it
    // comes. Repeats of a face cut the ray at the same place, so the hit is the same.
    if (!ray_is_finite(origin, direction, max_t)) return miss();
    RayClip clip = ray_clip_make(hull, origin, direction, max_t);
    hull_for_each_supporting_plane(hull, [&](Plane p, uint32_t, float) { ray_clip_plane(clip, p); });
    return ray_clip_result(clip, hull, origin, direction);
}

// ---- triangles -------------------------------------------------------------------------

// Two-sided ray/triangle test; writes t in [0, max_t] and the unit normal facing the
// side the ray comes from.
bool ray_triangle(Vec3 a, Vec3 b, Vec3 c, Vec3 origin, Vec3 direction, float max_t, float* t_out,
                  Vec3* normal_out) {
    const Vec3 e1 = vec3_sub(b, a);
    const Vec3 e2 = vec3_sub(c, a);
    const Vec3 n = vec3_cross(e1, e2);
    const Vec3 p = vec3_cross(direction, e2);
    const float det = vec3_dot(e1, p);  // -dot(direction, n)
    const float bound = TRIANGLE_PARALLEL_SINE * TRIANGLE_PARALLEL_SINE;
    // Also false for a zero direction, a degenerate triangle and NaN.
    if (!(det * det > bound * (vec3_length_squared(n) * vec3_length_squared(direction)))) return false;
    const float inv = 1.0f / det;
    const Vec3 s = vec3_sub(origin, a);
    const float u = vec3_dot(s, p) * inv;
    if (u < -TRIANGLE_EDGE_SLACK || u > 1.0f + TRIANGLE_EDGE_SLACK) return false;
    const Vec3 q = vec3_cross(s, e1);
    const float v = vec3_dot(direction, q) * inv;
    if (v < -TRIANGLE_EDGE_SLACK || u + v > 1.0f + TRIANGLE_EDGE_SLACK) return false;
    const float t = vec3_dot(e2, q) * inv;
    if (!(t >= 0.0f && t <= max_t)) return false;
    Vec3 normal = vec3_normalize(n);
    if (vec3_dot(normal, direction) > 0.0f) normal = vec3_neg(normal);
    *t_out = t;
    *normal_out = normal;
    return true;
}

RayHit mesh_raycast_surface(const MeshShape& mesh, Vec3 origin, Vec3 direction, float max_t) {
    if (!ray_is_finite(origin, direction, max_t)) return miss();
    const int n = mesh.triangle_count < 0 ? 0
                  : (mesh.triangle_count > MESH_MAX_TRIANGLES ? MESH_MAX_TRIANGLES : mesh.triangle_count);
    bool have = false;
    float best_t = max_t;
    Vec3 best_normal = vec3_zero();
    for (int i = 0; i < n; ++i) {
        // World triangles, exactly the ones the pair tests see.
        const Triangle tri = mesh_world_triangle(mesh, i);
        float t;
        Vec3 normal;
        if (!ray_triangle(tri.v[0], tri.v[1], tri.v[2], origin, direction, best_t, &t, &normal)) continue;
        if (!have || t < best_t) {
            have = true;
            best_t = t;
            best_normal = normal;
        }
    }
    if (!have) return miss();
    return RayHit{1, best_t, vec3_add(origin, vec3_scale(direction, best_t)), best_normal};
}

// ---- height fields -------------------------------------------------------------------

// heightfield_vertex before the pose is applied.
Vec3 heightfield_local_vertex(const HeightFieldShape& hf, int row, int col) {
    return Vec3{(static_cast<float>(col) - static_cast<float>(hf.cols - 1) * 0.5f) * hf.cell_size,
                hf.heights[row][col],
                (static_cast<float>(row) - static_cast<float>(hf.rows - 1) * 0.5f) * hf.cell_size};
}

// Narrows [t0, t1] to where o + t*d lies in [lo, hi] along one axis.
bool clip_slab(float o, float d, float lo, float hi, float& t0, float& t1) {
    if (fabsf(d) < RAY_PARALLEL_EPSILON) return o >= lo && o <= hi;
    const float inv = 1.0f / d;
    float a = (lo - o) * inv;
    float b = (hi - o) * inv;
    if (a > b) {
        const float tmp = a;
        a = b;
        b = tmp;
    }
    if (a > t0) t0 = a;
    if (b < t1) t1 = b;
    return t0 <= t1;
}

// Index of the cell holding coordinate x along an axis of `cells` cells starting at lo,
// clamped into the grid; NaN lands on 0. Never converts an out-of-range float.
int cell_index(float x, float lo, float cell_size, int cells) {
    float f = floorf((x - lo) / cell_size);
    if (!(f >= 0.0f)) f = 0.0f;
    if (f > static_cast<float>(cells - 1)) f = static_cast<float>(cells - 1);
    return static_cast<int>(f);
}

RayHit heightfield_raycast_surface(const HeightFieldShape& hf, Vec3 origin, Vec3 direction, float max_t) {
    if (!ray_is_finite(origin, direction, max_t)) return miss();
    const int rows = hf.rows < 0 ? 0 : (hf.rows > HEIGHTFIELD_MAX_ROWS ? HEIGHTFIELD_MAX_ROWS : hf.rows);
    const int cols = hf.cols < 0 ? 0 : (hf.cols > HEIGHTFIELD_MAX_COLS ? HEIGHTFIELD_MAX_COLS : hf.cols);
    if (rows < 2 || cols < 2) return miss();
    // The grid is walked in its own frame, where the samples sit exactly where the
    // triangulation puts them (placed from the stored counts, as heightfield_vertex does).
    const Quat inv = quat_conjugate(hf.orientation);
    const Vec3 o = quat_rotate(inv, vec3_sub(origin, hf.center));
    const Vec3 d = quat_rotate(inv, direction);

    // Only the cells under the part of the ray inside the grid's box can be hit: their
    // rectangle, one cell wider all round so that rounding at a cell border never drops
    // the cell an edge hit belongs to first. Testing them in the same order as the whole
    // grid keeps the tie rule (first triangle in row, column order) of a full scan.
    int r_lo = 0, r_hi = rows - 2, c_lo = 0, c_hi = cols - 2;
    const float cs = hf.cell_size;
    if (cs > 0.0f && std::isfinite(cs)) {
        const Vec3 first = heightfield_local_vertex(hf, 0, 0);
        const Vec3 last = heightfield_local_vertex(hf, rows - 1, cols - 1);
        float y_lo = INFINITY, y_hi = -INFINITY;
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < cols; ++c) {
                y_lo = fminf(y_lo, hf.heights[r][c]);
                y_hi = fmaxf(y_hi, hf.heights[r][c]);
            }
        }
        // The box is padded so that a ray rounding just outside it still reaches the edge
        // triangles, whose test has slack of its own.
        const float pad_xz = 0.5f * cs;
        const float pad_y = HEIGHTFIELD_BOX_PAD * ((fabsf(y_lo) + fabsf(y_hi)) + cs);
        float t0 = 0.0f, t1 = max_t;
        if (!clip_slab(o.x, d.x, first.x - pad_xz, last.x + pad_xz, t0, t1) ||
            !clip_slab(o.z, d.z, first.z - pad_xz, last.z + pad_xz, t0, t1) ||
            !clip_slab(o.y, d.y, y_lo - pad_y, y_hi + pad_y, t0, t1)) {
            return miss();
        }
        const float xa = o.x + t0 * d.x, xb = o.x + t1 * d.x;
        const float za = o.z + t0 * d.z, zb = o.z + t1 * d.z;
        const int ca = cell_index(fminf(xa, xb), first.x, cs, cols - 1);
        const int cb = cell_index(fmaxf(xa, xb), first.x, cs, cols - 1);
        const int ra = cell_index(fminf(za, zb), first.z, cs, rows - 1);
        const int rb = cell_index(fmaxf(za, zb), first.z, cs, rows - 1);
        c_lo = ca > 0 ? ca - 1 : 0;
        c_hi = cb < cols - 2 ? cb + 1 : cols - 2;
        r_lo = ra > 0 ? ra - 1 : 0;
        r_hi = rb < rows - 2 ? rb + 1 : rows - 2;
    }

    bool have = false;
    float best_t = max_t;
    Vec3 best_normal = vec3_zero();
    for (int r = r_lo; r <= r_hi; ++r) {
        for (int c = c_lo; c <= c_hi; ++c) {
            const Vec3 p00 = heightfield_local_vertex(hf, r, c);
            const Vec3 p01 = heightfield_local_vertex(hf, r, c + 1);
            const Vec3 p10 = heightfield_local_vertex(hf, r + 1, c);
            const Vec3 p11 = heightfield_local_vertex(hf, r + 1, c + 1);
            // The two triangles of heightfield_collide, in its order.
            const Vec3 tris[2][3] = {{p00, p10, p11}, {p00, p11, p01}};
            for (const auto& tri : tris) {
                float t;
                Vec3 normal;
                if (!ray_triangle(tri[0], tri[1], tri[2], o, d, best_t, &t, &normal)) continue;
                if (!have || t < best_t) {
                    have = true;
                    best_t = t;
                    best_normal = normal;
                }
            }
        }
    }
    if (!have) return miss();
    return RayHit{1, best_t, vec3_add(origin, vec3_scale(direction, best_t)),
                  quat_rotate(hf.orientation, best_normal)};
}

// ---- compounds -------------------------------------------------------------------------

RayHit leaf_raycast_surface(const LeafShape& leaf, Vec3 origin, Vec3 direction, float max_t) {
    switch (leaf.type) {
        case SHAPE_SPHERE: return sphere_raycast(leaf.sphere, origin, direction, max_t);
        case SHAPE_CAPSULE: return capsule_raycast(leaf.capsule, origin, direction, max_t);
        case SHAPE_HULL: return hull_raycast_surface(leaf.hull, origin, direction, max_t);
        default: return box_raycast(leaf.box, origin, direction, max_t);
    }
}

// compound_raycast's loop with the leaves cast on their surface: each child is limited by
// the best t so far and any hit replaces it, so an equal t goes to the later child.
RayHit compound_raycast_surface(const CompoundShape& compound, Vec3 origin, Vec3 direction, float max_t) {
    RayHit result = miss();
    float bound = max_t;
    const int n = compound.child_count < 0
                      ? 0
                      : (compound.child_count > COMPOUND_MAX_CHILDREN ? COMPOUND_MAX_CHILDREN : compound.child_count);
    for (int i = 0; i < n; ++i) {
        const RayHit hit = leaf_raycast_surface(compound_world_leaf(compound, i), origin, direction, bound);
        if (hit.hit) {
            result = hit;
            bound = hit.t;
        }
    }
    return result;
}

}  // namespace

Status hull_face_planes(const HullShape& hull, Plane* out, int capacity, int* count_out) {
    PlaneSet set;
    set.count = 0;
    set.overflow = false;
    hull_for_each_supporting_plane(
        hull, [&](Plane p, uint32_t on_plane, float weight) { plane_set_offer(set, p, on_plane, weight); });
    const int room = capacity < 0 ? 0 : capacity;
    const int written = set.count < room ? set.count : room;
    for (int i = 0; i < written; ++i) out[i] = set.plane[i];
    if (count_out != nullptr) *count_out = written;
    return set.overflow || set.count > room ? STATUS_CAPACITY_EXCEEDED : STATUS_OK;
}

RayHit hull_raycast_face_planes(const HullShape& hull, const Plane* planes, int count, Vec3 origin, Vec3 direction,
                                float max_t) {
    if (!ray_is_finite(origin, direction, max_t) || count <= 0) return miss();
    RayClip clip = ray_clip_make(hull, origin, direction, max_t);
    for (int i = 0; i < count; ++i) ray_clip_plane(clip, planes[i]);
    return ray_clip_result(clip, hull, origin, direction);
}

RayHit shape_raycast_surface(const Shape& shape, Vec3 origin, Vec3 direction, float max_t) {
    // The simple casts would report a finite hit at the origin for a NaN direction (every
    // slab comparison fails); a ray that is not a ray hits nothing, whatever the kind.
    if (!ray_is_finite(origin, direction, max_t)) return miss();
    switch (shape.type) {
        case SHAPE_BOX:
        case SHAPE_SPHERE:
        case SHAPE_CAPSULE: return shape_raycast(shape, origin, direction, max_t);
        case SHAPE_HULL: return hull_raycast_surface(shape.hull, origin, direction, max_t);
        case SHAPE_COMPOUND: return compound_raycast_surface(shape.compound, origin, direction, max_t);
        case SHAPE_MESH: return mesh_raycast_surface(shape.mesh, origin, direction, max_t);
        case SHAPE_HEIGHTFIELD: return heightfield_raycast_surface(shape.heightfield, origin, direction, max_t);
    }
    return miss();
}

}  // namespace cubol
