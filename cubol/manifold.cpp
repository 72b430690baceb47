// Contact manifold generation: each shape is split into convex parts (compound children,
// terrain triangles, or the shape itself), and every pair of parts near each other gets a
// normal and up to four points from clipping the touching feature of one against the other.
#include "manifold.hpp"

#include <cstring>
#include <initializer_list>

#include "box_box.hpp"
#include "compound.hpp"
#include "gjk.hpp"
#include "mesh.hpp"

namespace cubol {

namespace {

// ---- tuning ------------------------------------------------------------------------

// Sine (and cosine) of the angle within which a face or edge counts as square to the
// contact normal and is taken whole as the touching feature. It absorbs the normal error
// EPA leaves on curved supports (spheres, capsules, the margin-inflated shapes); a wider
// angle would call tilted faces flat and put points where nothing touches.
constexpr float FEATURE_SIN_TOL = 0.02f;  // about 1.15 degrees
constexpr float FEATURE_COS_TOL = 0.9998f;
// Of two faces both square to the normal, B's is the reference only when its alignment is
// better by more than this, so equal faces resting on each other keep A's step after step.
constexpr float REFERENCE_ALIGN_TOL = 1e-3f;
// Between box separating axes of almost equal separation the first box's face beats the
// second's, and a face beats an edge pair, unless the other separates by more than this
// fraction of |separation| plus BOX_AXIS_ABS_TOL: resting stacks then keep one axis
// instead of flickering between a face manifold and a single edge point.
constexpr float BOX_AXIS_REL_TOL = 0.05f;
constexpr float BOX_AXIS_ABS_TOL = 5e-4f;  // metres
// Squared length of the cross product of two unit edges below which they are parallel:
// the axis is ill-conditioned and the face axes already cover the pair.
constexpr float EDGE_PARALLEL_EPSILON = 1e-6f;
// Distance of a vertex from a hull face's plane, relative to the hull's size, within
// which it belongs to the face (rounding in user-supplied coplanar vertices).
constexpr float HULL_PLANE_TOL = 1e-4f;
// Squared sine below which three hull vertices span no plane (collinear).
constexpr float HULL_COLLINEAR_EPSILON = 1e-10f;
// Squared length (square metres) below which a segment is a point, as in the closest-point routine.
constexpr float SEGMENT_POINT_EPSILON = 1e-9f;
// Parallel segments give two points only when they overlap by more than this fraction of
// the first one's length; less is an end-to-end touch with one point.
constexpr float PARALLEL_MIN_OVERLAP = 1e-3f;
// Distance (metres) between round shapes' cores below which the cores intersect and give
// no direction of their own.
constexpr float CORE_EPSILON = 1e-6f;
// An incident vertex this far (metres, at most CLIP_SIDE_SLOP_REL of the side's length)
// past a reference face's rim still counts as inside and is kept as it is. Equal boxes
// stacked flush have their corners on the rim, and a clip exactly there would turn them
// into crossing points with other ids at every sub-millimetre nudge.
constexpr float CLIP_SIDE_SLOP = 1e-3f;
constexpr float CLIP_SIDE_SLOP_REL = 0.01f;
// Depth difference (metres) within which the reduction's first point goes to the lowest
// feature id rather than the deepest, so depth noise at rest does not swap the anchor.
constexpr float REDUCE_DEPTH_TIE = 1e-3f;

// A feature has at most as many vertices as a hull; clipping a convex n-gon by m planes
// gives at most n + m, and the rest is headroom for rounding.
constexpr int FEATURE_MAX_VERTICES = HULL_MAX_VERTICES;
constexpr int CLIP_MAX_VERTICES = 2 * FEATURE_MAX_VERTICES + 8;

constexpr uint32_t FEATURE_REFERENCE_B = 1u << 31;
constexpr uint32_t FEATURE_NO_FACE = 0x7fffu;
constexpr uint16_t FEATURE_CLIPPED = 0x8000u;
constexpr uint8_t EDGE_ON_PLANE = 0x80u;

// ---- small helpers -----------------------------------------------------------------

float component(Vec3 v, int k) { return k == 0 ? v.x : (k == 1 ? v.y : v.z); }

float clamp01(float v) {
    if (v < 0.0f) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

bool vec3_finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

Vec3 vec3_lerp(Vec3 a, Vec3 b, float t) { return vec3_add(a, vec3_scale(vec3_sub(b, a), t)); }

// Distance of w from the line through the origin along unit d.
float lateral(Vec3 w, Vec3 d) {
    float along = vec3_dot(w, d);
    return sqrtf(fmaxf(0.0f, vec3_length_squared(w) - along * along));
}

Vec3 box_local(const BoxAxes& ax, Vec3 center, Vec3 p) {
    Vec3 d = vec3_sub(p, center);
    return Vec3{vec3_dot(d, ax.axis[0]), vec3_dot(d, ax.axis[1]), vec3_dot(d, ax.axis[2])};
}

Vec3 box_world_direction(const BoxAxes& ax, Vec3 v) {
    return vec3_add(vec3_add(vec3_scale(ax.axis[0], v.x), vec3_scale(ax.axis[1], v.y)), vec3_scale(ax.axis[2], v.z));
}

Vec3 box_world(const BoxAxes& ax, Vec3 center, Vec3 v) { return vec3_add(center, box_world_direction(ax, v)); }

// ---- parts ---------------------------------------------------------------------------

enum PartKind : int32_t { PART_BOX, PART_SPHERE, PART_CAPSULE, PART_HULL, PART_TRIANGLE };

// One convex piece in world space.
struct Part {
    PartKind kind;
    union {
        Box box;
        SphereShape sphere;
        CapsuleShape capsule;
        HullShape hull;
        Triangle triangle;
    };
};

Part part_blank(PartKind kind) {
    Part p;
    std::memset(static_cast<void*>(&p), 0, sizeof p);
    p.kind = kind;
    return p;
}

Part part_from_leaf(const LeafShape& leaf) {
    switch (leaf.type) {
        case SHAPE_SPHERE: {
            Part p = part_blank(PART_SPHERE);
            p.sphere = leaf.sphere;
            return p;
        }
        case SHAPE_CAPSULE: {
            Part p = part_blank(PART_CAPSULE);
            p.capsule = leaf.capsule;
            return p;
        }
        case SHAPE_HULL: {
            Part p = part_blank(PART_HULL);
            p.hull = leaf.hull;
            return p;
        }
        default: {
            Part p = part_blank(PART_BOX);
            p.box = leaf.box;
            return p;
        }
    }
}

Part part_from_triangle(const Triangle& tri) {
    Part p = part_blank(PART_TRIANGLE);
    p.triangle = tri;
    return p;
}

bool is_meshlike(ShapeType type) { return type == SHAPE_MESH || type == SHAPE_HEIGHTFIELD; }

int clamp_count(int n, int max) { return n < 0 ? 0 : (n > max ? max : n); }

int shape_part_count(const Shape& s) {
    switch (s.type) {
        case SHAPE_BOX:
        case SHAPE_SPHERE:
        case SHAPE_CAPSULE:
        case SHAPE_HULL: return 1;
        case SHAPE_COMPOUND: return clamp_count(s.compound.child_count, COMPOUND_MAX_CHILDREN);
        case SHAPE_MESH: return clamp_count(s.mesh.triangle_count, MESH_MAX_TRIANGLES);
        case SHAPE_HEIGHTFIELD: {
            int rows = clamp_count(s.heightfield.rows, HEIGHTFIELD_MAX_ROWS);
            int cols = clamp_count(s.heightfield.cols, HEIGHTFIELD_MAX_COLS);
            return rows < 2 || cols < 2 ? 0 : (rows - 1) * (cols - 1) * 2;
        }
    }
    return 0;
}

// Part i of a shape (0 <= i < shape_part_count) and the index its manifolds' keys carry.
// Height-field triangles are split as the pair test splits them, and their index uses the
// fixed row stride so it does not depend on the grid's width.
Part shape_part(const Shape& s, int i, uint32_t& index) {
    index = static_cast<uint32_t>(i);
    switch (s.type) {
        case SHAPE_BOX: {
            Part p = part_blank(PART_BOX);
            p.box = s.box;
            return p;
        }
        case SHAPE_SPHERE: {
            Part p = part_blank(PART_SPHERE);
            p.sphere = s.sphere;
            return p;
        }
        case SHAPE_CAPSULE: {
            Part p = part_blank(PART_CAPSULE);
            p.capsule = s.capsule;
            return p;
        }
        case SHAPE_HULL: {
            Part p = part_blank(PART_HULL);
            p.hull = s.hull;
            return p;
        }
        case SHAPE_COMPOUND: return part_from_leaf(compound_world_leaf(s.compound, i));
        case SHAPE_MESH: return part_from_triangle(mesh_world_triangle(s.mesh, i));
        case SHAPE_HEIGHTFIELD: {
            const HeightFieldShape& hf = s.heightfield;
            const int cells_per_row = clamp_count(hf.cols, HEIGHTFIELD_MAX_COLS) - 1;
            const int cell = i / 2;
            const int r = cell / cells_per_row;
            const int c = cell % cells_per_row;
            index = static_cast<uint32_t>(((r * HEIGHTFIELD_MAX_COLS) + c) * 2 + (i % 2));
            const Vec3 p00 = heightfield_vertex(hf, r, c), p01 = heightfield_vertex(hf, r, c + 1);
            const Vec3 p10 = heightfield_vertex(hf, r + 1, c), p11 = heightfield_vertex(hf, r + 1, c + 1);
            return part_from_triangle(i % 2 == 0 ? Triangle{{p00, p10, p11}} : Triangle{{p00, p11, p01}});
        }
    }
    return part_blank(PART_SPHERE);
}

Vec3 vmin(Vec3 a, Vec3 b) { return Vec3{fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z)}; }
Vec3 vmax(Vec3 a, Vec3 b) { return Vec3{fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z)}; }

// Bounds of the geometry the pair tests see: a box's from its axes whatever its kind.
Aabb part_aabb(const Part& p) {
    switch (p.kind) {
        case PART_BOX: {
            Box obb = p.box;
            obb.kind = BOX_KIND_OBB;
            return box_aabb(obb);
        }
        case PART_SPHERE: return sphere_aabb(p.sphere);
        case PART_CAPSULE: return capsule_aabb(p.capsule);
        case PART_HULL: return hull_aabb(p.hull);
        case PART_TRIANGLE: {
            const Triangle& t = p.triangle;
            return Aabb{vmin(vmin(t.v[0], t.v[1]), t.v[2]), vmax(vmax(t.v[0], t.v[1]), t.v[2])};
        }
    }
    return Aabb{vec3_zero(), vec3_zero()};
}

// Touching (and NaN) bounds count as overlapping, so only a clear gap skips a pair.
bool aabb_apart(const Aabb& a, const Aabb& b, float margin) {
    return a.min.x - margin > b.max.x || a.max.x + margin < b.min.x || a.min.y - margin > b.max.y ||
           a.max.y + margin < b.min.y || a.min.z - margin > b.max.z || a.max.z + margin < b.min.z;
}

Vec3 part_support(const void* object, Vec3 d) {
    const Part& p = *static_cast<const Part*>(object);
    switch (p.kind) {
        case PART_BOX: return box_support(p.box, d);
        case PART_SPHERE: return sphere_support(p.sphere, d);
        case PART_CAPSULE: return capsule_support(p.capsule, d);
        case PART_HULL: return hull_support(p.hull, d);
        case PART_TRIANGLE: return triangle_support(&p.triangle, d);
    }
    return vec3_zero();
}

// A part grown by a sphere of radius margin: it overlaps another exactly when the part is
// within margin of it, and the penetration normal is then the direction between them.
struct InflatedPart {
    const Part* part;
    float margin;
};

Vec3 inflated_support(const void* object, Vec3 d) {
    const InflatedPart& p = *static_cast<const InflatedPart*>(object);
    return vec3_add(part_support(p.part, d), vec3_scale(vec3_normalize(d), p.margin));
}

// ---- features ------------------------------------------------------------------------

// The part of a shape's surface that faces a direction: a point (count 1), a segment (2)
// or a convex polygon (3+, counter-clockwise about its outward normal), on the shape's
// core; rounded shapes add radius. Vertex ids are the shape's own vertex numbering, so
// they stay the same while the same feature faces the direction.
struct Feature {
    Vec3 v[FEATURE_MAX_VERTICES];
    uint8_t id[FEATURE_MAX_VERTICES];
    int count;
    Vec3 normal;  // polygons: unit outward face normal
    float radius;
    uint16_t face;
};

Feature feature_point(Vec3 p, uint8_t id, float radius) {
    Feature f{};
    f.v[0] = p;
    f.id[0] = id;
    f.count = 1;
    f.radius = radius;
    return f;
}

Feature feature_segment(Vec3 a, uint8_t id_a, Vec3 b, uint8_t id_b, float radius) {
    if (vec3_length_squared(vec3_sub(b, a)) <= SEGMENT_POINT_EPSILON) return feature_point(a, id_a, radius);
    Feature f = feature_point(a, id_a, radius);
    f.v[1] = b;
    f.id[1] = id_b;
    f.count = 2;
    return f;
}

// Corners are numbered by their signs: bit k set for +half_extent along axis k.
uint8_t box_corner_id(int k, float sk, int u, float su, int v, float sv) {
    return static_cast<uint8_t>((sk > 0.0f ? 1 << k : 0) | (su > 0.0f ? 1 << u : 0) | (sv > 0.0f ? 1 << v : 0));
}

// Face of a box on side s (+1 or -1) of axis k, counter-clockwise about its outward normal
// (the axes are right-handed: axis u x axis v = axis k).
Feature box_face(const Box& box, const BoxAxes& ax, int k, float s) {
    static constexpr float first[4] = {1.0f, -1.0f, -1.0f, 1.0f};
    static constexpr float second[4] = {1.0f, 1.0f, -1.0f, -1.0f};
    const int u = (k + 1) % 3, v = (k + 2) % 3;
    const Vec3 h = box.half_extents;
    const Vec3 mid = vec3_add(box.center, vec3_scale(ax.axis[k], s * component(h, k)));
    Feature f{};
    for (int q = 0; q < 4; ++q) {
        // The negative face runs the same square the other way round.
        const float su = s > 0.0f ? first[q] : second[q];
        const float sv = s > 0.0f ? second[q] : first[q];
        f.v[q] = vec3_add(vec3_add(mid, vec3_scale(ax.axis[u], su * component(h, u))),
                          vec3_scale(ax.axis[v], sv * component(h, v)));
        f.id[q] = box_corner_id(k, s, u, su, v, sv);
    }
    f.count = 4;
    f.normal = vec3_scale(ax.axis[k], s);
    f.face = static_cast<uint16_t>(2 * k + (s > 0.0f ? 0 : 1));
    return f;
}

Feature box_feature(const Box& box, Vec3 d) {
    const BoxAxes ax = box_axes(box);
    const Vec3 h = box.half_extents;
    float t[3];
    int face = 0, edge = 0;
    for (int k = 0; k < 3; ++k) {
        t[k] = vec3_dot(ax.axis[k], d);
        if (fabsf(t[k]) > fabsf(t[face])) face = k;
        if (fabsf(t[k]) < fabsf(t[edge])) edge = k;
    }
    if (fabsf(t[face]) >= FEATURE_COS_TOL) return box_face(box, ax, face, t[face] >= 0.0f ? 1.0f : -1.0f);
    float s[3];
    Vec3 base = box.center;
    uint8_t bits = 0;
    for (int k = 0; k < 3; ++k) {
        s[k] = t[k] >= 0.0f ? 1.0f : -1.0f;
        if (k == edge) continue;
        base = vec3_add(base, vec3_scale(ax.axis[k], s[k] * component(h, k)));
        if (s[k] > 0.0f) bits = static_cast<uint8_t>(bits | (1 << k));
    }
    const Vec3 half_edge = vec3_scale(ax.axis[edge], component(h, edge));
    const uint8_t plus = static_cast<uint8_t>(bits | (1 << edge));
    if (fabsf(t[edge]) <= FEATURE_SIN_TOL) {
        return feature_segment(vec3_sub(base, half_edge), bits, vec3_add(base, half_edge), plus, 0.0f);
    }
    return s[edge] > 0.0f ? feature_point(vec3_add(base, half_edge), plus, 0.0f)
                          : feature_point(vec3_sub(base, half_edge), bits, 0.0f);
}

Feature capsule_feature(const CapsuleShape& capsule, Vec3 d) {
    const Segment seg = capsule_segment(capsule);
    const Vec3 u = vec3_sub(seg.b, seg.a);
    const float t = vec3_dot(u, d);
    if (fabsf(t) <= FEATURE_SIN_TOL * vec3_length(u)) return feature_segment(seg.a, 0, seg.b, 1, capsule.radius);
    return t > 0.0f ? feature_point(seg.b, 1, capsule.radius) : feature_point(seg.a, 0, capsule.radius);
}

// Convex hull of 2D points by the monotone chain, counter-clockwise, collinear and
// repeated points dropped. Writes indices into `order` (room for 2n + 1), returns the count.
int hull_2d(const float* x, const float* y, int n, int* order) {
    int sorted[FEATURE_MAX_VERTICES];
    for (int i = 0; i < n; ++i) {
        // Insertion sort by x, then y, then input position: a strict order for finite input,
        // and bounded whatever the input.
        int j = i;
        while (j > 0) {
            const int p = sorted[j - 1];
            const bool after = x[p] > x[i] || (x[p] == x[i] && y[p] > y[i]);
            if (!after) break;
            sorted[j] = p;
            --j;
        }
        sorted[j] = i;
    }
    if (n < 3) {
        for (int i = 0; i < n; ++i) order[i] = sorted[i];
        return n;
    }
    auto turn = [&](int o, int a, int b) { return (x[a] - x[o]) * (y[b] - y[o]) - (y[a] - y[o]) * (x[b] - x[o]); };
    int k = 0;
    for (int i = 0; i < n; ++i) {
        while (k >= 2 && turn(order[k - 2], order[k - 1], sorted[i]) <= 0.0f) --k;
        order[k++] = sorted[i];
    }
    const int lower = k + 1;
    for (int i = n - 2; i >= 0; --i) {
        while (k >= lower && turn(order[k - 2], order[k - 1], sorted[i]) <= 0.0f) --k;
        order[k++] = sorted[i];
    }
    return k - 1;
}

// Folds a set of hull vertices to the 15 bits of a feature id's face field.
uint16_t fold_vertex_set(uint32_t mask) {
    return static_cast<uint16_t>((mask ^ (mask >> 15) ^ (mask >> 30)) & 0x7fffu);
}

// A hull keeps no faces, so the face facing d is found around the support vertex s: the
// vertices within the feature angle of the tangent plane at s are candidates, and of the
// planes through s and two candidates that have the whole hull behind them the one best
// aligned with d is the face. Without such a plane the candidates span an edge or are s alone.
Feature hull_feature(const HullShape& hull, Vec3 d) {
    const int n = clamp_count(hull.vertex_count, HULL_MAX_VERTICES);
    if (n == 0) return feature_point(hull.center, 0, 0.0f);
    const Vec3* v = hull.vertices;
    const Vec3 dl = vec3_normalize(quat_rotate(quat_conjugate(hull.orientation), d));
    float e[HULL_MAX_VERTICES];
    int s = 0;
    for (int i = 0; i < n; ++i) {
        e[i] = vec3_dot(v[i], dl);
        if (e[i] > e[s]) s = i;
    }
    float size = 0.0f;
    for (int i = 0; i < n; ++i) size = fmaxf(size, vec3_length(vec3_sub(v[i], v[s])));
    int cand[HULL_MAX_VERTICES];
    int nc = 0;
    for (int i = 0; i < n; ++i) {
        if (i == s || e[s] - e[i] <= FEATURE_SIN_TOL * lateral(vec3_sub(v[i], v[s]), dl)) cand[nc++] = i;
    }
    auto to_world = [&](Vec3 p) { return vec3_add(hull.center, quat_rotate(hull.orientation, p)); };

    const float plane_tol = HULL_PLANE_TOL * size;
    const float collinear = HULL_COLLINEAR_EPSILON * (size * size) * (size * size);
    Vec3 best{0.0f, 0.0f, 0.0f};
    float best_align = FEATURE_COS_TOL;
    bool found = false;
    for (int a = 0; a < nc && nc >= 3; ++a) {
        if (cand[a] == s) continue;
        for (int b = a + 1; b < nc; ++b) {
            if (cand[b] == s) continue;
            Vec3 m = vec3_cross(vec3_sub(v[cand[a]], v[s]), vec3_sub(v[cand[b]], v[s]));
            const float len2 = vec3_length_squared(m);
            if (!(len2 > collinear)) continue;
            m = vec3_scale(m, 1.0f / sqrtf(len2));
            if (vec3_dot(m, dl) < 0.0f) m = vec3_neg(m);
            const float align = vec3_dot(m, dl);
            // The first plane within the feature angle, then only strictly better ones.
            if (!(found ? align > best_align : align >= best_align)) continue;
            bool supporting = true;
            for (int i = 0; i < n && supporting; ++i) supporting = vec3_dot(vec3_sub(v[i], v[s]), m) <= plane_tol;
            if (!supporting) continue;
            best = m;
            best_align = align;
            found = true;
        }
    }
    if (found) {
        const Vec3 t1 = vec3_normalize(any_perpendicular(best));
        const Vec3 t2 = vec3_cross(best, t1);
        float x[HULL_MAX_VERTICES], y[HULL_MAX_VERTICES];
        int index[HULL_MAX_VERTICES];
        int on_plane = 0;
        for (int i = 0; i < n; ++i) {
            if (!(fabsf(vec3_dot(vec3_sub(v[i], v[s]), best)) <= plane_tol)) continue;
            x[on_plane] = vec3_dot(v[i], t1);
            y[on_plane] = vec3_dot(v[i], t2);
            index[on_plane++] = i;
        }
        int order[2 * HULL_MAX_VERTICES + 1];
        const int count = hull_2d(x, y, on_plane, order);
        if (count >= 3) {
            Feature f{};
            uint32_t mask = 0;
            for (int q = 0; q < count; ++q) {
                const int i = index[order[q]];
                f.v[q] = to_world(v[i]);
                f.id[q] = static_cast<uint8_t>(i);
                mask |= 1u << i;
            }
            f.count = count;
            f.normal = vec3_normalize(quat_rotate(hull.orientation, best));
            f.face = fold_vertex_set(mask);
            return f;
        }
    }
    // An edge: the two candidates furthest apart (ends ordered by index, so the same edge
    // reads the same way whichever of its vertices is the support).
    int p = s;
    for (int c = 0; c < nc; ++c) {
        if (vec3_length_squared(vec3_sub(v[cand[c]], v[s])) > vec3_length_squared(vec3_sub(v[p], v[s]))) p = cand[c];
    }
    int q = p;
    for (int c = 0; c < nc; ++c) {
        if (vec3_length_squared(vec3_sub(v[cand[c]], v[p])) > vec3_length_squared(vec3_sub(v[q], v[p]))) q = cand[c];
    }
    if (p == q) return feature_point(to_world(v[s]), static_cast<uint8_t>(s), 0.0f);
    const int lo = p < q ? p : q, hi = p < q ? q : p;
    return feature_segment(to_world(v[lo]), static_cast<uint8_t>(lo), to_world(v[hi]), static_cast<uint8_t>(hi),
                           0.0f);
}

// Triangles are two-sided: the face is the triangle seen from d's side.
Feature triangle_feature(const Triangle& tri, Vec3 d) {
    float e[3];
    int s = 0;
    for (int i = 0; i < 3; ++i) {
        e[i] = vec3_dot(tri.v[i], d);
        if (e[i] > e[s]) s = i;
    }
    int cand[3];
    int nc = 0;
    for (int i = 0; i < 3; ++i) {
        if (i == s || e[s] - e[i] <= FEATURE_SIN_TOL * lateral(vec3_sub(tri.v[i], tri.v[s]), d)) cand[nc++] = i;
    }
    if (nc == 3) {
        const Vec3 n = vec3_normalize(vec3_cross(vec3_sub(tri.v[1], tri.v[0]), vec3_sub(tri.v[2], tri.v[0])));
        if (vec3_length_squared(n) > 0.5f) {
            const bool front = vec3_dot(n, d) >= 0.0f;
            static constexpr int front_order[3] = {0, 1, 2};
            static constexpr int back_order[3] = {0, 2, 1};
            Feature f{};
            for (int q = 0; q < 3; ++q) {
                const int i = front ? front_order[q] : back_order[q];
                f.v[q] = tri.v[i];
                f.id[q] = static_cast<uint8_t>(i);
            }
            f.count = 3;
            f.normal = front ? n : vec3_neg(n);
            f.face = front ? 0 : 1;
            return f;
        }
    }
    if (nc == 1) return feature_point(tri.v[s], static_cast<uint8_t>(s), 0.0f);
    // Two candidates, or three on a degenerate triangle: its longest side.
    int a = cand[0], b = cand[1];
    for (int i = 0; i < nc; ++i) {
        for (int j = i + 1; j < nc; ++j) {
            if (vec3_length_squared(vec3_sub(tri.v[cand[j]], tri.v[cand[i]])) >
                vec3_length_squared(vec3_sub(tri.v[b], tri.v[a]))) {
                a = cand[i];
                b = cand[j];
            }
        }
    }
    return feature_segment(tri.v[a], static_cast<uint8_t>(a), tri.v[b], static_cast<uint8_t>(b), 0.0f);
}

Feature part_feature(const Part& p, Vec3 d) {
    switch (p.kind) {
        case PART_BOX: return box_feature(p.box, d);
        case PART_SPHERE: return feature_point(p.sphere.center, 0, p.sphere.radius);
        case PART_CAPSULE: return capsule_feature(p.capsule, d);
        case PART_HULL: return hull_feature(p.hull, d);
        case PART_TRIANGLE: return triangle_feature(p.triangle, d);
    }
    return feature_point(vec3_zero(), 0, 0.0f);
}

// ---- assembling a manifold ------------------------------------------------------------

struct PointList {
    ManifoldPoint p[CLIP_MAX_VERTICES];
    int count;
};

// Non-finite points never reach the solver; whatever produced them is dropped here.
void point_list_add(PointList& list, Vec3 point, float separation, uint32_t feature) {
    if (list.count >= CLIP_MAX_VERTICES || !vec3_finite(point) || !std::isfinite(separation)) return;
    list.p[list.count++] = ManifoldPoint{point, separation, feature};
}

bool manifold_finish(const PointList& list, Vec3 normal, Manifold& out) {
    const Vec3 n = vec3_normalize(normal);
    if (list.count == 0 || !vec3_finite(n) || vec3_length_squared(n) < 0.5f) return false;
    out = Manifold{};
    out.normal = n;
    out.count = manifold_reduce(list.p, list.count, n, out.points);
    return out.count > 0;
}

bool manifold_single(Vec3 normal, Vec3 point, float separation, uint32_t feature, Manifold& out) {
    PointList list;
    list.count = 0;
    point_list_add(list, point, separation, feature);
    return manifold_finish(list, normal, out);
}

uint32_t feature_without_face(uint32_t low) { return (FEATURE_NO_FACE << 16) | (low & 0xffffu); }

// ---- clipping ----------------------------------------------------------------------------

struct ClipVertex {
    Vec3 p;
    uint16_t id;
    uint8_t edge;  // the incident edge leaving this vertex, or EDGE_ON_PLANE | side along a side plane
};

uint16_t clipped_id(uint8_t side, uint8_t edge) {
    return static_cast<uint16_t>(FEATURE_CLIPPED | ((side & 0x7fu) << 8) | edge);
}

// A side plane of the reference polygon: its edge e and the outward direction (as long as
// the edge, the face normal being unit), with the slop in the same scaled units.
struct SidePlane {
    Vec3 origin;
    Vec3 out;
    float slop;
};

SidePlane side_plane(const Feature& ref, int e) {
    const Vec3 a = ref.v[e];
    const Vec3 edge = vec3_sub(ref.v[e + 1 < ref.count ? e + 1 : 0], a);
    const float length = vec3_length(edge);
    return SidePlane{a, vec3_cross(edge, ref.normal), length * fminf(CLIP_SIDE_SLOP, CLIP_SIDE_SLOP_REL * length)};
}

// Scaled distance past the rim; up to the slop counts as inside.
float side_distance(const SidePlane& plane, Vec3 p) { return vec3_dot(vec3_sub(p, plane.origin), plane.out); }

// One Sutherland-Hodgman pass. An edge leaving or entering is cut at the rim itself; when
// its inside end is inside only by the slop, that end stands on the rim and is not cut.
int clip_by_plane(const ClipVertex* in, int n, const SidePlane& plane, uint8_t side, ClipVertex* out) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const ClipVertex& a = in[i];
        const ClipVertex& b = in[i + 1 < n ? i + 1 : 0];
        const float da = side_distance(plane, a.p);
        const float db = side_distance(plane, b.p);
        const bool a_in = da <= plane.slop;
        const bool b_in = db <= plane.slop;
        bool a_kept = false;
        if (a_in && m < CLIP_MAX_VERTICES) {
            out[m++] = a;
            a_kept = true;
        }
        if (a_in == b_in) continue;
        // Leaving the region, what follows runs along the side plane; entering, it
        // continues the incident edge.
        const uint8_t along = static_cast<uint8_t>(EDGE_ON_PLANE | (side & 0x7fu));
        if ((a_in ? da : db) <= 0.0f) {
            if (m < CLIP_MAX_VERTICES) {
                const Vec3 p = vec3_lerp(a.p, b.p, da / (da - db));
                out[m++] = ClipVertex{p, clipped_id(side, a.edge), a_in ? along : a.edge};
            }
        } else if (a_kept) {
            out[m - 1].edge = along;
        }
    }
    return m;
}

// The incident feature cut down to the prism the reference polygon's side planes bound.
int clip_incident(const Feature& ref, const Feature& inc, ClipVertex* out) {
    if (inc.count == 2) {
        // A segment clipped as a parameter range, so each end keeps its own id.
        const Vec3 a = inc.v[0], b = inc.v[1];
        float t0 = 0.0f, t1 = 1.0f;
        uint16_t id0 = inc.id[0], id1 = inc.id[1];
        for (int e = 0; e < ref.count; ++e) {
            const SidePlane plane = side_plane(ref, e);
            const float da = side_distance(plane, a);
            const float db = side_distance(plane, b);
            const bool a_in = da <= plane.slop, b_in = db <= plane.slop;
            if (!a_in && !b_in) return 0;
            if (a_in == b_in) continue;
            // Cut at the rim, or at the inside end when it is inside only by the slop.
            const bool at_rim = (a_in ? da : db) <= 0.0f;
            const float t = at_rim ? da / (da - db) : (a_in ? 0.0f : 1.0f);
            const uint16_t id = at_rim ? clipped_id(ref.id[e], inc.id[0]) : (a_in ? inc.id[0] : inc.id[1]);
            if (!a_in && t > t0) {
                t0 = t;
                id0 = id;
            } else if (!b_in && t < t1) {
                t1 = t;
                id1 = id;
            }
        }
        if (!(t0 <= t1)) return 0;
        out[0] = ClipVertex{vec3_lerp(a, b, t0), id0, inc.id[0]};
        out[1] = ClipVertex{vec3_lerp(a, b, t1), id1, inc.id[0]};
        return vec3_length_squared(vec3_sub(out[1].p, out[0].p)) <= SEGMENT_POINT_EPSILON ? 1 : 2;
    }
    ClipVertex buffer[2][CLIP_MAX_VERTICES];
    int n = inc.count;
    for (int i = 0; i < n; ++i) buffer[0][i] = ClipVertex{inc.v[i], inc.id[i], inc.id[i]};
    int cur = 0;
    for (int e = 0; e < ref.count && n > 0; ++e) {
        n = clip_by_plane(buffer[cur], n, side_plane(ref, e), ref.id[e], buffer[1 - cur]);
        cur = 1 - cur;
    }
    for (int i = 0; i < n; ++i) out[i] = buffer[cur][i];
    return n;
}

// Clips the incident feature against the reference polygon and keeps the points within
// margin of its plane. Separations run along the reference face's normal, which becomes the
// manifold's (turned to point from A to B).
bool clip_manifold(const Feature& ref, const Feature& inc, bool ref_is_b, float margin, Manifold& out) {
    ClipVertex clipped[CLIP_MAX_VERTICES];
    const int n = clip_incident(ref, inc, clipped);
    const Vec3 m = ref.normal;
    const uint32_t high = (ref_is_b ? FEATURE_REFERENCE_B : 0u) | (static_cast<uint32_t>(ref.face & 0x7fffu) << 16);
    PointList list;
    list.count = 0;
    for (int i = 0; i < n; ++i) {
        const Vec3 p = clipped[i].p;
        const float sep = vec3_dot(vec3_sub(p, ref.v[0]), m) - ref.radius - inc.radius;
        if (!(sep <= margin)) continue;
        const Vec3 surface = vec3_sub(p, vec3_scale(m, inc.radius));
        point_list_add(list, vec3_sub(surface, vec3_scale(m, sep * 0.5f)), sep, high | clipped[i].id);
    }
    return manifold_finish(list, ref_is_b ? vec3_neg(m) : m, out);
}

// Two points, segments, or a point and a segment (features of count 1 or 2) along the
// normal n from A to B: the two ends of the overlap when segments lie side by side,
// otherwise their closest points.
bool segment_pair_manifold(const Feature& fa, const Feature& fb, Vec3 n, float margin, Manifold& out) {
    const Vec3 a0 = fa.v[0], a1 = fa.count == 2 ? fa.v[1] : fa.v[0];
    const Vec3 b0 = fb.v[0], b1 = fb.count == 2 ? fb.v[1] : fb.v[0];
    const Vec3 da = vec3_sub(a1, a0), db = vec3_sub(b1, b0);
    PointList list;
    list.count = 0;
    auto add = [&](Vec3 pa, Vec3 pb, uint32_t low) {
        const Vec3 sa = vec3_add(pa, vec3_scale(n, fa.radius));
        const Vec3 sb = vec3_sub(pb, vec3_scale(n, fb.radius));
        const float sep = vec3_dot(vec3_sub(sb, sa), n);
        if (sep <= margin) point_list_add(list, vec3_scale(vec3_add(sa, sb), 0.5f), sep, feature_without_face(low));
    };
    const float la = vec3_length_squared(da), lb = vec3_length_squared(db);
    if (fa.count == 2 && fb.count == 2 &&
        vec3_length_squared(vec3_cross(da, db)) <= (FEATURE_SIN_TOL * FEATURE_SIN_TOL) * (la * lb)) {
        const float tb0 = vec3_dot(vec3_sub(b0, a0), da) / la;
        const float tb1 = vec3_dot(vec3_sub(b1, a0), da) / la;
        const float lo = fmaxf(0.0f, fminf(tb0, tb1));
        const float hi = fminf(1.0f, fmaxf(tb0, tb1));
        if (hi - lo > PARALLEL_MIN_OVERLAP) {
            // Each end of the overlap is named by the vertex that bounds it.
            const uint32_t lo_low =
                0x8000u | (fminf(tb0, tb1) <= 0.0f ? fa.id[0] : (0x100u | (tb0 < tb1 ? fb.id[0] : fb.id[1])));
            const uint32_t hi_low =
                0x8000u | (fmaxf(tb0, tb1) >= 1.0f ? fa.id[1] : (0x100u | (tb0 > tb1 ? fb.id[0] : fb.id[1])));
            const float ends[2] = {lo, hi};
            const uint32_t lows[2] = {lo_low, hi_low};
            for (int k = 0; k < 2; ++k) {
                const Vec3 pa = vec3_lerp(a0, a1, ends[k]);
                const Vec3 pb = vec3_lerp(b0, b1, clamp01(vec3_dot(vec3_sub(pa, b0), db) / lb));
                add(pa, pb, lows[k]);
            }
        }
    }
    if (list.count == 0) {
        const SegmentPoints c = segment_closest_points(a0, a1, b0, b1);
        // A segment's id carries 0x40 so it differs from either of its end points.
        const uint32_t ida = fa.count == 2 ? 0x40u | fa.id[0] : fa.id[0];
        const uint32_t idb = fb.count == 2 ? 0x40u | fb.id[0] : fb.id[0];
        add(c.c1, c.c2, (ida << 8) | idb);
    }
    return manifold_finish(list, n, out);
}

// Manifold of two features facing each other along n (from A to B): a polygon on either
// side is clipped against (the better aligned of two is the reference); otherwise closest points.
bool features_manifold(const Feature& fa, const Feature& fb, Vec3 n, float margin, Manifold& out) {
    const bool a_face = fa.count >= 3, b_face = fb.count >= 3;
    if (!a_face && !b_face) return segment_pair_manifold(fa, fb, n, margin, out);
    const bool ref_b =
        !a_face || (b_face && -vec3_dot(fb.normal, n) > vec3_dot(fa.normal, n) + REFERENCE_ALIGN_TOL);
    return ref_b ? clip_manifold(fb, fa, true, margin, out) : clip_manifold(fa, fb, false, margin, out);
}

// ---- box against box --------------------------------------------------------------------

// Signed separation of two boxes along axis L: the projection test of sat_axis_overlap
// with the sign kept, so boxes apart by less than a margin still report how far.
float box_axis_separation(Vec3 L, Vec3 d, const BoxAxes& a, Vec3 hA, const BoxAxes& b, Vec3 hB) {
    float rA = fabsf(vec3_dot(a.axis[0], L)) * hA.x + fabsf(vec3_dot(a.axis[1], L)) * hA.y +
               fabsf(vec3_dot(a.axis[2], L)) * hA.z;
    float rB = fabsf(vec3_dot(b.axis[0], L)) * hB.x + fabsf(vec3_dot(b.axis[1], L)) * hB.y +
               fabsf(vec3_dot(b.axis[2], L)) * hB.z;
    return fabsf(vec3_dot(d, L)) - (rA + rB);
}

// The first comparable separation of a family, then only strictly larger ones (ties keep
// the earlier axis; NaN never wins).
bool larger_separation(float s, int best_index, float best) { return best_index < 0 ? !std::isnan(s) : s > best; }

float axis_tolerance(float separation) { return BOX_AXIS_REL_TOL * fabsf(separation) + BOX_AXIS_ABS_TOL; }

// The face of a box most nearly facing against m.
Feature box_incident_face(const Box& box, const BoxAxes& ax, Vec3 m) {
    int k = 0;
    float best = fabsf(vec3_dot(ax.axis[0], m));
    for (int j = 1; j < 3; ++j) {
        const float t = fabsf(vec3_dot(ax.axis[j], m));
        if (t > best) {
            best = t;
            k = j;
        }
    }
    return box_face(box, ax, k, vec3_dot(ax.axis[k], m) > 0.0f ? -1.0f : 1.0f);
}

// The point of a box's face (numbered as box_face numbers it) nearest p.
Vec3 box_face_nearest(const Box& box, const BoxAxes& ax, int face, Vec3 p) {
    const int k = face / 2;
    Vec3 local = box_local(ax, box.center, p);
    const Vec3 h = box.half_extents;
    local = Vec3{fmaxf(-h.x, fminf(h.x, local.x)), fmaxf(-h.y, fminf(h.y, local.y)), fmaxf(-h.z, fminf(h.z, local.z))};
    const float on_face = face % 2 == 0 ? component(h, k) : -component(h, k);
    local = Vec3{k == 0 ? on_face : local.x, k == 1 ? on_face : local.y, k == 2 ? on_face : local.z};
    return box_world(ax, box.center, local);
}

bool box_box_manifold(const Box& A, const Box& B, float margin, Manifold& out) {
    const BoxAxes a = box_axes(A);
    const BoxAxes b = box_axes(B);
    const Vec3 hA = A.half_extents, hB = B.half_extents;
    const Vec3 d = vec3_sub(B.center, A.center);

    // Best (largest) separation of each axis family; any axis beyond the margin separates.
    int face_a = -1, face_b = -1, edge_i = -1, edge_j = -1;
    float sep_a = 0.0f, sep_b = 0.0f, sep_e = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const float s = box_axis_separation(a.axis[i], d, a, hA, b, hB);
        if (s > margin) return false;
        if (larger_separation(s, face_a, sep_a)) {
            face_a = i;
            sep_a = s;
        }
    }
    for (int j = 0; j < 3; ++j) {
        const float s = box_axis_separation(b.axis[j], d, a, hA, b, hB);
        if (s > margin) return false;
        if (larger_separation(s, face_b, sep_b)) {
            face_b = j;
            sep_b = s;
        }
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const Vec3 c = vec3_cross(a.axis[i], b.axis[j]);
            const float len2 = vec3_length_squared(c);
            if (!(len2 >= EDGE_PARALLEL_EPSILON)) continue;
            const float s = box_axis_separation(vec3_scale(c, 1.0f / sqrtf(len2)), d, a, hA, b, hB);
            if (s > margin) return false;
            if (larger_separation(s, edge_i, sep_e)) {
                edge_i = i;
                edge_j = j;
                sep_e = s;
            }
        }
    }
    if (face_a < 0 || face_b < 0) return false;

    const bool use_b = sep_b > sep_a + axis_tolerance(sep_a);
    const float sep_face = use_b ? sep_b : sep_a;
    if (edge_i >= 0 && sep_e > sep_face + axis_tolerance(sep_face)) {
        Vec3 n = vec3_normalize(vec3_cross(a.axis[edge_i], b.axis[edge_j]));
        if (vec3_dot(n, d) < 0.0f) n = vec3_neg(n);
        // A's edge along axis i on the side facing B, B's along axis j facing A.
        Vec3 pa = A.center, pb = B.center;
        uint32_t ida = static_cast<uint32_t>(edge_i) << 2, idb = static_cast<uint32_t>(edge_j) << 2;
        int bit = 0;
        for (int k = 0; k < 3; ++k) {
            if (k == edge_i) continue;
            const bool plus = vec3_dot(a.axis[k], n) >= 0.0f;
            pa = vec3_add(pa, vec3_scale(a.axis[k], (plus ? 1.0f : -1.0f) * component(hA, k)));
            if (plus) ida |= 1u << bit;
            ++bit;
        }
        bit = 0;
        for (int k = 0; k < 3; ++k) {
            if (k == edge_j) continue;
            const bool plus = vec3_dot(b.axis[k], n) < 0.0f;
            pb = vec3_add(pb, vec3_scale(b.axis[k], (plus ? 1.0f : -1.0f) * component(hB, k)));
            if (plus) idb |= 1u << bit;
            ++bit;
        }
        const Vec3 ea = vec3_scale(a.axis[edge_i], component(hA, edge_i));
        const Vec3 eb = vec3_scale(b.axis[edge_j], component(hB, edge_j));
        const SegmentPoints c =
            segment_closest_points(vec3_sub(pa, ea), vec3_add(pa, ea), vec3_sub(pb, eb), vec3_add(pb, eb));
        return manifold_single(n, vec3_scale(vec3_add(c.c1, c.c2), 0.5f), sep_e,
                               feature_without_face((ida << 8) | idb), out);
    }

    // Reference face on the chosen box, facing the other; incident face of the other box.
    const Box& ref_box = use_b ? B : A;
    const Box& inc_box = use_b ? A : B;
    const BoxAxes& ref_axes = use_b ? b : a;
    const BoxAxes& inc_axes = use_b ? a : b;
    const int k = use_b ? face_b : face_a;
    const Vec3 toward = use_b ? vec3_neg(d) : d;
    const Feature ref = box_face(ref_box, ref_axes, k, vec3_dot(ref_axes.axis[k], toward) >= 0.0f ? 1.0f : -1.0f);
    const Feature inc = box_incident_face(inc_box, inc_axes, ref.normal);
    if (clip_manifold(ref, inc, use_b, margin, out)) return true;
    // Nothing of the incident face within the margin lies over the reference face (the
    // boxes pass each other's rims): one point at the axis separation, between where the
    // two faces come nearest (the incident face's middle pulled onto the reference face,
    // and that onto the incident face).
    const Vec3 inc_middle =
        vec3_scale(vec3_add(vec3_add(inc.v[0], inc.v[1]), vec3_add(inc.v[2], inc.v[3])), 0.25f);
    const Vec3 on_ref = box_face_nearest(ref_box, ref_axes, ref.face, inc_middle);
    const Vec3 on_inc = box_face_nearest(inc_box, inc_axes, inc.face, on_ref);
    const Vec3 n = use_b ? vec3_neg(ref.normal) : ref.normal;
    return manifold_single(n, vec3_scale(vec3_add(on_ref, on_inc), 0.5f), sep_face, feature_without_face(0xffffu),
                           out);
}

// ---- round shapes ------------------------------------------------------------------------

// Spheres and capsules are a core (a point or a segment) and a radius.
Feature round_feature(const Part& p) {
    if (p.kind == PART_SPHERE) return feature_point(p.sphere.center, 0, p.sphere.radius);
    const Segment s = capsule_segment(p.capsule);
    return feature_segment(s.a, 0, s.b, 1, p.capsule.radius);
}

Vec3 feature_end(const Feature& f) { return f.count == 2 ? f.v[1] : f.v[0]; }

// A direction between two cores that touch or cross: square to both segments, or across
// the first one towards the second's middle, or any direction square to the first.
Vec3 crossing_cores_normal(const Feature& fa, const Feature& fb) {
    const Vec3 da = vec3_sub(feature_end(fa), fa.v[0]);
    const Vec3 db = vec3_sub(feature_end(fb), fb.v[0]);
    const Vec3 toward = vec3_sub(vec3_scale(vec3_add(fb.v[0], feature_end(fb)), 0.5f),
                                 vec3_scale(vec3_add(fa.v[0], feature_end(fa)), 0.5f));
    const float la = vec3_length_squared(da);
    Vec3 n = vec3_cross(da, db);
    if (vec3_length_squared(n) <= SEGMENT_POINT_EPSILON) {
        n = la > SEGMENT_POINT_EPSILON ? vec3_sub(toward, vec3_scale(da, vec3_dot(toward, da) / la)) : toward;
    }
    if (vec3_length_squared(n) <= SEGMENT_POINT_EPSILON) {
        if (la > SEGMENT_POINT_EPSILON) {
            n = any_perpendicular(da);
        } else if (vec3_length_squared(db) > SEGMENT_POINT_EPSILON) {
            n = any_perpendicular(db);
        } else {
            n = Vec3{0.0f, 1.0f, 0.0f};
        }
    }
    if (vec3_dot(n, toward) < 0.0f) n = vec3_neg(n);
    return vec3_normalize(n);
}

bool round_round_manifold(const Part& A, const Part& B, float margin, Manifold& out) {
    const Feature fa = round_feature(A), fb = round_feature(B);
    const SegmentPoints c = segment_closest_points(fa.v[0], feature_end(fa), fb.v[0], feature_end(fb));
    const Vec3 delta = vec3_sub(c.c2, c.c1);
    const float dist = vec3_length(delta);
    if (!(dist - fa.radius - fb.radius <= margin)) return false;
    const Vec3 n = dist > CORE_EPSILON ? vec3_scale(delta, 1.0f / dist) : crossing_cores_normal(fa, fb);
    return segment_pair_manifold(fa, fb, n, margin, out);
}

// Does the local segment p0 + t*u, t in [0, 1], meet the box [-h, h]? (Slab test; a NaN
// anywhere reads as a miss.)
bool segment_meets_box(Vec3 p0, Vec3 u, Vec3 h) {
    float t0 = 0.0f, t1 = 1.0f;
    for (int k = 0; k < 3; ++k) {
        const float p = component(p0, k), dk = component(u, k), hk = component(h, k);
        if (dk == 0.0f) {
            if (!(fabsf(p) <= hk)) return false;
            continue;
        }
        float ta = (-hk - p) / dk, tb = (hk - p) / dk;
        if (ta > tb) {
            const float t = ta;
            ta = tb;
            tb = t;
        }
        t0 = fmaxf(t0, ta);
        t1 = fminf(t1, tb);
        if (!(t0 <= t1)) return false;
    }
    return true;
}

// A box against a sphere or capsule (a core segment p0-p1, a point when they coincide,
// and a radius), normal from the box towards the round shape; box_is_b turns it round
// for the caller's order. Apart, the cores' closest points give the normal; crossing,
// the separating axes of a box and a segment give the least penetration. A normal square
// to a box face clips the segment to that face (one or two points), otherwise one point.
bool segment_box_manifold(const Box& box, const Feature& round, bool box_is_b, float margin, Manifold& out) {
    const BoxAxes ax = box_axes(box);
    const Vec3 h = box.half_extents;
    const Vec3 p0 = box_local(ax, box.center, round.v[0]);
    const Vec3 p1 = box_local(ax, box.center, feature_end(round));
    const Vec3 u = vec3_sub(p1, p0);
    const float r = round.radius;

    Vec3 n = vec3_zero();           // local, from the box towards the core
    float core_sep = 0.0f;          // signed distance between core and box along n
    Vec3 core_point = vec3_zero();  // local point of the core nearest the box
    Vec3 box_point = vec3_zero();   // local point of the box nearest the core
    bool crossing = segment_meets_box(p0, u, h);
    if (!crossing) {
        float best = INFINITY;
        auto consider = [&](Vec3 on_core, Vec3 on_box) {
            const float d2 = vec3_length_squared(vec3_sub(on_core, on_box));
            if (d2 < best) {
                best = d2;
                core_point = on_core;
                box_point = on_box;
            }
        };
        for (const Vec3& p : {p0, p1}) {
            consider(p, Vec3{fmaxf(-h.x, fminf(h.x, p.x)), fmaxf(-h.y, fminf(h.y, p.y)), fmaxf(-h.z, fminf(h.z, p.z))});
        }
        for (int k = 0; k < 3; ++k) {
            const int i = (k + 1) % 3, j = (k + 2) % 3;
            for (int q = 0; q < 4; ++q) {
                float e0[3], e1[3];
                e0[k] = -component(h, k);
                e1[k] = component(h, k);
                e0[i] = e1[i] = (q & 1 ? 1.0f : -1.0f) * component(h, i);
                e0[j] = e1[j] = (q & 2 ? 1.0f : -1.0f) * component(h, j);
                const SegmentPoints c =
                    segment_closest_points(p0, p1, Vec3{e0[0], e0[1], e0[2]}, Vec3{e1[0], e1[1], e1[2]});
                consider(c.c1, c.c2);
            }
        }
        if (!(best < INFINITY)) return false;
        core_sep = sqrtf(best);
        if (!(core_sep - r <= margin)) return false;
        crossing = !(core_sep > CORE_EPSILON);
        if (!crossing) n = vec3_scale(vec3_sub(core_point, box_point), 1.0f / core_sep);
    }
    if (crossing) {
        // Least push of the core out of the box over the face axes and the segment's cross
        // axes, a face kept unless a cross axis is clearly shallower.
        Vec3 face_n{0.0f, 0.0f, 0.0f}, edge_n{0.0f, 0.0f, 0.0f};
        float face_depth = INFINITY, edge_depth = INFINITY;
        int edge_axis = -1;
        for (int a = 0; a < 6; ++a) {
            const int k = a % 3;
            Vec3 L{k == 0 ? 1.0f : 0.0f, k == 1 ? 1.0f : 0.0f, k == 2 ? 1.0f : 0.0f};
            if (a >= 3) {
                const Vec3 c = vec3_cross(u, L);
                const float len2 = vec3_length_squared(c);
                if (!(len2 > EDGE_PARALLEL_EPSILON * vec3_length_squared(u))) continue;
                L = vec3_scale(c, 1.0f / sqrtf(len2));
            }
            const float rb = (fabsf(L.x) * h.x + fabsf(L.y) * h.y) + fabsf(L.z) * h.z;
            const float s0 = vec3_dot(p0, L), s1 = vec3_dot(p1, L);
            const float up = rb - fminf(s0, s1);
            const float down = fmaxf(s0, s1) + rb;
            const float depth = fminf(up, down);
            const Vec3 dir = up <= down ? L : vec3_neg(L);
            if (a < 3 && depth < face_depth) {
                face_depth = depth;
                face_n = dir;
            } else if (a >= 3 && depth < edge_depth) {
                edge_depth = depth;
                edge_n = dir;
                edge_axis = k;
            }
        }
        if (!(face_depth < INFINITY)) return false;
        const bool edge = edge_axis >= 0 && edge_depth < face_depth - axis_tolerance(face_depth);
        n = edge ? edge_n : face_n;
        core_sep = -(edge ? edge_depth : face_depth);
        if (edge) {
            // The box edge along the cross axis' box direction, on the side n points to.
            float e0[3], e1[3];
            for (int k = 0; k < 3; ++k) {
                const float hk = component(h, k);
                e0[k] = k == edge_axis ? -hk : (component(n, k) >= 0.0f ? hk : -hk);
                e1[k] = k == edge_axis ? hk : e0[k];
            }
            const SegmentPoints c =
                segment_closest_points(p0, p1, Vec3{e0[0], e0[1], e0[2]}, Vec3{e1[0], e1[1], e1[2]});
            core_point = c.c1;
        } else {
            core_point = vec3_dot(p0, n) <= vec3_dot(p1, n) ? p0 : p1;
        }
    }

    const Vec3 n_world = box_world_direction(ax, n);
    int k = 0;
    for (int j = 1; j < 3; ++j) {
        if (fabsf(component(n, j)) > fabsf(component(n, k))) k = j;
    }
    if (fabsf(component(n, k)) >= FEATURE_COS_TOL) {
        const Feature ref = box_face(box, ax, k, component(n, k) >= 0.0f ? 1.0f : -1.0f);
        if (clip_manifold(ref, round, box_is_b, margin, out)) return true;
    }
    const float sep = core_sep - r;
    if (!(sep <= margin)) return false;
    const Vec3 surface = vec3_sub(box_world(ax, box.center, core_point), vec3_scale(n_world, r));
    const Vec3 mid = vec3_sub(surface, vec3_scale(n_world, sep * 0.5f));
    return manifold_single(box_is_b ? vec3_neg(n_world) : n_world, mid, sep, feature_without_face(0xfffeu), out);
}

// ---- everything else: the convex test, then features around its normal --------------------

// The convex test gives the normal (on the parts grown by the margin when they do not
// overlap as they are); each part's feature facing the other along it is then clipped.
// When clipping keeps nothing the test's own single point stands.
bool convex_manifold(const Part& A, const Part& B, float margin, Manifold& out) {
    const SupportPair pair{&A, part_support, &B, part_support};
    Contact c{};
    float reach = 0.0f;
    if (!convex_collide(pair, &c)) {
        if (!(margin > 0.0f) || !std::isfinite(margin)) return false;
        const InflatedPart grown{&A, margin};
        const SupportPair wide{&grown, inflated_support, &B, part_support};
        if (!convex_collide(wide, &c)) return false;
        reach = margin;
    }
    const Vec3 n = vec3_normalize(c.normal);
    if (!vec3_finite(n) || vec3_length_squared(n) < 0.5f) return false;
    if (features_manifold(part_feature(A, n), part_feature(B, vec3_neg(n)), n, margin, out)) return true;
    const Vec3 sa = part_support(&A, n);
    const Vec3 sb = part_support(&B, vec3_neg(n));
    // The test said they are within reach; a rounding error past it is not a reason to drop the pair.
    float sep = vec3_dot(vec3_sub(sb, sa), n);
    if (!(sep <= reach)) sep = reach;
    return manifold_single(n, vec3_scale(vec3_add(sa, sb), 0.5f), sep, feature_without_face(0xffffu), out);
}

bool is_round(PartKind kind) { return kind == PART_SPHERE || kind == PART_CAPSULE; }

bool part_pair_manifold(const Part& A, const Part& B, float margin, Manifold& out) {
    if (A.kind == PART_BOX && B.kind == PART_BOX) return box_box_manifold(A.box, B.box, margin, out);
    if (is_round(A.kind) && is_round(B.kind)) return round_round_manifold(A, B, margin, out);
    if (A.kind == PART_BOX && is_round(B.kind)) {
        return segment_box_manifold(A.box, round_feature(B), false, margin, out);
    }
    if (is_round(A.kind) && B.kind == PART_BOX) {
        return segment_box_manifold(B.box, round_feature(A), true, margin, out);
    }
    return convex_manifold(A, B, margin, out);
}

// ---- collecting the deepest --------------------------------------------------------------

float manifold_depth(const Manifold& m) {
    float d = m.points[0].separation;
    for (int i = 1; i < m.count; ++i) d = fminf(d, m.points[i].separation);
    return d;
}

// Strict order: deeper first, then the lower key (separations are finite by construction).
bool manifold_before(const Manifold& x, const Manifold& y) {
    const float dx = manifold_depth(x), dy = manifold_depth(y);
    return dx < dy || (dx == dy && x.key < y.key);
}

struct ManifoldSink {
    Manifold* out;
    int capacity;
    int count;
};

void sink_add(ManifoldSink& sink, const Manifold& m) {
    if (sink.count < sink.capacity) {
        sink.out[sink.count++] = m;
        return;
    }
    int last = 0;
    for (int i = 1; i < sink.count; ++i) {
        if (manifold_before(sink.out[last], sink.out[i])) last = i;
    }
    if (manifold_before(m, sink.out[last])) sink.out[last] = m;
}

}  // namespace

int manifold_reduce(const ManifoldPoint* points, int count, Vec3 normal, ManifoldPoint* out) {
    if (count <= 0) return 0;
    if (count <= MANIFOLD_MAX_POINTS) {
        for (int i = 0; i < count; ++i) out[i] = points[i];
        return count;
    }
    float deepest = points[0].separation;
    for (int i = 1; i < count; ++i) deepest = fminf(deepest, points[i].separation);
    int i1 = 0;
    bool have = false;
    for (int i = 0; i < count; ++i) {
        if (!(points[i].separation <= deepest + REDUCE_DEPTH_TIE)) continue;
        if (!have || points[i].feature < points[i1].feature) i1 = i;
        have = true;
    }
    const Vec3 p1 = points[i1].point;
    auto across = [&](Vec3 p) {
        const Vec3 w = vec3_sub(p, p1);
        const float along = vec3_dot(w, normal);
        return vec3_length_squared(w) - along * along;
    };
    int i2 = -1;
    float far = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float d2 = across(points[i].point);
        if (d2 > far) {
            far = d2;
            i2 = i;
        }
    }
    out[0] = points[i1];
    if (i2 < 0) return 1;
    out[1] = points[i2];
    auto area = [&](Vec3 x, Vec3 y, Vec3 p) {
        return vec3_dot(vec3_cross(vec3_sub(y, x), vec3_sub(p, x)), normal);
    };
    int i3 = -1;
    float widest = 0.0f;
    for (int i = 0; i < count; ++i) {
        const float a = fabsf(area(p1, points[i2].point, points[i].point));
        if (a > widest) {
            widest = a;
            i3 = i;
        }
    }
    if (i3 < 0) return 2;
    out[2] = points[i3];
    // With the triangle turned counter-clockwise about the normal, a point outside it adds
    // the area of the triangle it makes with the edge it lies beyond.
    Vec3 q[3] = {p1, points[i2].point, points[i3].point};
    if (area(q[0], q[1], q[2]) < 0.0f) {
        const Vec3 t = q[0];
        q[0] = q[1];
        q[1] = t;
    }
    int i4 = -1;
    float gain = 0.0f;
    for (int i = 0; i < count; ++i) {
        if (i == i1 || i == i2 || i == i3) continue;
        for (int e = 0; e < 3; ++e) {
            const float g = -area(q[e], q[(e + 1) % 3], points[i].point);
            if (g > gain) {
                gain = g;
                i4 = i;
            }
        }
    }
    if (i4 < 0) return 3;
    out[3] = points[i4];
    return 4;
}

int shape_manifolds(const Shape& A, const Shape& B, float margin, Manifold* out, int capacity) {
    if (out == nullptr || capacity <= 0) return 0;
    if (!(margin >= 0.0f)) margin = 0.0f;
    // Static terrain never collides with static terrain.
    if (is_meshlike(A.type) && is_meshlike(B.type)) return 0;
    const int na = shape_part_count(A);
    const int nb = shape_part_count(B);
    const bool cull = na > 1 || nb > 1 || A.type == SHAPE_COMPOUND || B.type == SHAPE_COMPOUND ||
                      is_meshlike(A.type) || is_meshlike(B.type);

    // B's parts are kept when there are few of them (everything but terrain); terrain's
    // triangles are cheap to rebuild for each of the other side's few parts.
    const bool keep_b = !is_meshlike(B.type);
    Part kept[COMPOUND_MAX_CHILDREN];
    Aabb kept_bounds[COMPOUND_MAX_CHILDREN];
    uint32_t kept_index[COMPOUND_MAX_CHILDREN];
    if (keep_b) {
        for (int j = 0; j < nb; ++j) {
            kept[j] = shape_part(B, j, kept_index[j]);
            kept_bounds[j] = part_aabb(kept[j]);
        }
    }

    ManifoldSink sink{out, capacity, 0};
    for (int i = 0; i < na; ++i) {
        uint32_t ia = 0;
        const Part pa = shape_part(A, i, ia);
        const Aabb ba = part_aabb(pa);
        for (int j = 0; j < nb; ++j) {
            uint32_t ib = 0;
            Part built;
            const Part* pb = &built;
            Aabb bb;
            if (keep_b) {
                pb = &kept[j];
                ib = kept_index[j];
                bb = kept_bounds[j];
            } else {
                built = shape_part(B, j, ib);
                bb = part_aabb(built);
            }
            if (cull && aabb_apart(ba, bb, margin)) continue;
            Manifold m{};
            if (!part_pair_manifold(pa, *pb, margin, m)) continue;
            m.key = (ia << 16) | ib;
            sink_add(sink, m);
        }
    }
    // Increasing key order, whatever order the deepest were kept in.
    for (int i = 1; i < sink.count; ++i) {
        const Manifold m = out[i];
        int j = i;
        while (j > 0 && out[j - 1].key > m.key) {
            out[j] = out[j - 1];
            --j;
        }
        out[j] = m;
    }
    return sink.count;
}

}  // namespace cubol
