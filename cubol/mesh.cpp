// Triangle meshes and height fields: world geometry, bounds, the per-triangle deepest-
// contact search against a convex shape, and bounding-box ray casts.
#include "mesh.hpp"

#include <cstring>

namespace cubol {

namespace {

// Negative counts become 0 and counts above max become max, e.g. clamp_count(-3, 64) is 0 and
// clamp_count(70, 64) is 64, so loops and array indices stay inside the fixed arrays.
int clamp_count(int n, int max) { return n < 0 ? 0 : (n > max ? max : n); }

// fminf and fmaxf return the other operand when one is NaN, so a NaN coordinate is left out of a
// box rather than spreading into it.
Vec3 vmin(Vec3 a, Vec3 b) { return Vec3{fminf(a.x, b.x), fminf(a.y, b.y), fminf(a.z, b.z)}; }
Vec3 vmax(Vec3 a, Vec3 b) { return Vec3{fmaxf(a.x, b.x), fmaxf(a.y, b.y), fmaxf(a.z, b.z)}; }

// Touching boxes count as overlapping.
bool aabb_disjoint(const Aabb& a, const Aabb& b) {
    // Any comparison with NaN is false, so a box with NaN coordinates is never reported disjoint
    // and its triangle still reaches the full test.
    return a.min.x > b.max.x || a.max.x < b.min.x || a.min.y > b.max.y || a.max.y < b.min.y ||
           a.min.z > b.max.z || a.max.z < b.min.z;
}

// Reads p[0] unconditionally, so n must be at least 1; callers here pass 3 or 4.
Aabb points_aabb(const Vec3* p, int n) {
    Aabb bounds{p[0], p[0]};
    for (int i = 1; i < n; ++i) {
        bounds.min = vmin(bounds.min, p[i]);
        bounds.max = vmax(bounds.max, p[i]);
    }
    return bounds;
}

// Tests one candidate triangle and keeps it when it is the first contact or strictly
// deeper than the best so far (ties keep the earlier triangle).
void consider_triangle(const Triangle& tri, const void* convex, SupportFn support, bool& have_best,
                       Contact& best) {
    Contact c;
    // c is only read after a hit, so a miss leaves best and have_best untouched.
    if (!triangle_collide(tri, convex, support, &c)) return;
    if (!have_best || c.penetration > best.penetration) {
        best = c;
        have_best = true;
    }
}

// The stored counts are clamped again, so a shape whose counts were set directly, not through
// heightfield_make, still indexes inside the heights array.
int rows_of(const HeightFieldShape& hf) { return clamp_count(hf.rows, HEIGHTFIELD_MAX_ROWS); }
int cols_of(const HeightFieldShape& hf) { return clamp_count(hf.cols, HEIGHTFIELD_MAX_COLS); }

}  // namespace

MeshShape mesh_make(Vec3 center, Quat orientation, const Triangle* triangles, int n) {
    MeshShape mesh;
    // Zeroing first leaves the triangle slots past triangle_count, and any padding, at zero rather
    // than indeterminate.
    std::memset(static_cast<void*>(&mesh), 0, sizeof mesh);
    mesh.center = center;
    // A unit quaternion makes quat_rotate a pure rotation in mesh_world_triangle; a near-zero one
    // becomes the identity.
    mesh.orientation = quat_normalize(orientation);
    mesh.triangle_count = clamp_count(n, MESH_MAX_TRIANGLES);
    // When n is positive, triangles must hold at least the clamped count.
    for (int i = 0; i < mesh.triangle_count; ++i) mesh.triangles[i] = triangles[i];
    return mesh;
}

HeightFieldShape heightfield_make(Vec3 center, Quat orientation, float cell_size, const float* heights, int rows,
                                  int cols) {
    HeightFieldShape hf;
    std::memset(static_cast<void*>(&hf), 0, sizeof hf);
    hf.center = center;
    hf.orientation = quat_normalize(orientation);
    hf.cell_size = cell_size;
    // The input is dense with the caller's row length; a clamped grid keeps the caller's
    // stride so every stored sample is the one the caller meant.
    const int in_cols = cols;
    hf.rows = clamp_count(rows, HEIGHTFIELD_MAX_ROWS);
    hf.cols = clamp_count(cols, HEIGHTFIELD_MAX_COLS);
    for (int r = 0; r < hf.rows; ++r) {
        // Example: rows 3 and cols 20 store a 3 x 16 grid, and sample (1, 0) comes from
        // heights[20], not heights[16].
        for (int c = 0; c < hf.cols; ++c) hf.heights[r][c] = heights[r * in_cols + c];
    }
    return hf;
}

// No range check: i must lie in [0, triangle_count).
Triangle mesh_world_triangle(const MeshShape& mesh, int i) {
    Triangle world;
    for (int k = 0; k < 3; ++k) {
        world.v[k] = vec3_add(mesh.center, quat_rotate(mesh.orientation, mesh.triangles[i].v[k]));
    }
    return world;
}

Vec3 heightfield_vertex(const HeightFieldShape& hf, int row, int col) {
    // The grid is centred on center: with cols 5 and cell_size 2, column 0 sits at local x = (0 -
    // 2) * 2 = -4 and column 4 at x = 4. Rows run along local z, and heights give local y.
    Vec3 local{(static_cast<float>(col) - static_cast<float>(hf.cols - 1) * 0.5f) * hf.cell_size,
               hf.heights[row][col],
               (static_cast<float>(row) - static_cast<float>(hf.rows - 1) * 0.5f) * hf.cell_size};
    return vec3_add(hf.center, quat_rotate(hf.orientation, local));
}

Aabb mesh_aabb(const MeshShape& mesh) {
    int n = clamp_count(mesh.triangle_count, MESH_MAX_TRIANGLES);
    // An empty mesh gets a zero-size box at its centre, so callers always receive a finite box for
    // finite poses.
    if (n == 0) return Aabb{mesh.center, mesh.center};
    Triangle first = mesh_world_triangle(mesh, 0);
    // Seeding from a real vertex, not the zero vector, keeps the origin out of the bounds.
    Aabb bounds = points_aabb(first.v, 3);
    for (int i = 1; i < n; ++i) {
        Triangle t = mesh_world_triangle(mesh, i);
        for (const Vec3& v : t.v) {
            bounds.min = vmin(bounds.min, v);
            bounds.max = vmax(bounds.max, v);
        }
    }
    return bounds;
}

Aabb heightfield_aabb(const HeightFieldShape& hf) {
    int rows = rows_of(hf), cols = cols_of(hf);
    // An empty grid also yields a zero-size box at the centre.
    if (rows == 0 || cols == 0) return Aabb{hf.center, hf.center};
    Vec3 first = heightfield_vertex(hf, 0, 0);
    Aabb bounds{first, first};
    // The loop visits (0, 0) again, which leaves the seeded bounds unchanged.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            Vec3 v = heightfield_vertex(hf, r, c);
            bounds.min = vmin(bounds.min, v);
            bounds.max = vmax(bounds.max, v);
        }
    }
    return bounds;
}

Vec3 triangle_support(const void* object, Vec3 direction) {
    const Triangle& tri = *static_cast<const Triangle*>(object);
    int best = 0;
    // A NaN dot product never compares greater, so vertex 0 is kept when the direction is NaN.
    float best_dot = vec3_dot(tri.v[0], direction);
    for (int k = 1; k < 3; ++k) {
        float d = vec3_dot(tri.v[k], direction);
        if (d > best_dot) {
            best = k;
            best_dot = d;
        }
    }
    return tri.v[best];
}

// The point's Voronoi region is found in turn: vertex a, vertex b, edge ab, vertex c, edge ac,
// edge bc, then the interior. Example: a (0,0,0), b (1,0,0), c (0,1,0) and p (2,0,0) give d1 = 2
// and d2 = 0, so a is passed by; then d3 = 1 and d4 = 0, so b is returned.
Vec3 closest_point_on_triangle(const Triangle& tri, Vec3 p) {
    const Vec3 a = tri.v[0], b = tri.v[1], c = tri.v[2];
    Vec3 ab = vec3_sub(b, a);
    Vec3 ac = vec3_sub(c, a);
    Vec3 ap = vec3_sub(p, a);
    float d1 = vec3_dot(ab, ap);
    float d2 = vec3_dot(ac, ap);
    if (d1 <= 0.0f && d2 <= 0.0f) return a;

    Vec3 bp = vec3_sub(p, b);
    float d3 = vec3_dot(ab, bp);
    float d4 = vec3_dot(ac, bp);
    if (d3 >= 0.0f && d4 <= d3) return b;

    float vc = d1 * d4 - d3 * d2;
    // The projection onto ab has parameter d1 / (d1 - d3), which lies in [0, 1] inside this
    // region.
    if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return vec3_add(a, vec3_scale(ab, d1 / (d1 - d3)));

    Vec3 cp = vec3_sub(p, c);
    float d5 = vec3_dot(ab, cp);
    float d6 = vec3_dot(ac, cp);
    if (d6 >= 0.0f && d5 <= d6) return c;

    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return vec3_add(a, vec3_scale(ac, d2 / (d2 - d6)));

    float va = d3 * d6 - d5 * d4;
    if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) {
        return vec3_add(b, vec3_scale(vec3_sub(c, b), (d4 - d3) / ((d4 - d3) + (d5 - d6))));
    }
    // Inside the triangle the point is a + ab * vb / sum + ac * vc / sum, with the barycentric
    // weights from the three signed areas.
    float denom = 1.0f / (va + vb + vc);
    return vec3_add(vec3_add(a, vec3_scale(ab, vb * denom)), vec3_scale(ac, vc * denom));
}

bool triangle_collide(const Triangle& tri, const void* convex, SupportFn convex_support, Contact* contact_out) {
    // The triangle is the pair's first object and the convex side its second.
    SupportPair pair{&tri, triangle_support, convex, convex_support};
    Contact c;
    if (!convex_collide(pair, &c)) return false;
    if (contact_out != nullptr) {
        // EPA's midpoint of the supports floats between the bodies; the convex side's
        // deepest point, projected onto the triangle, gives a point on the surface.
        Vec3 deepest = convex_support(convex, vec3_neg(c.normal));
        c.point = closest_point_on_triangle(tri, deepest);
        *contact_out = c;
    }
    return true;
}

bool mesh_collide(const MeshShape& mesh, const void* convex, SupportFn convex_support, const Aabb& convex_bounds,
                  Contact* contact_out) {
    int n = clamp_count(mesh.triangle_count, MESH_MAX_TRIANGLES);
    bool have_best = false;
    Contact best{};
    for (int i = 0; i < n; ++i) {
        Triangle tri = mesh_world_triangle(mesh, i);
        // A cheap box test per world triangle skips GJK/EPA for triangles far from the convex
        // side.
        if (aabb_disjoint(points_aabb(tri.v, 3), convex_bounds)) continue;
        consider_triangle(tri, convex, convex_support, have_best, best);
    }
    if (have_best && contact_out != nullptr) *contact_out = best;
    return have_best;
}

bool heightfield_collide(const HeightFieldShape& hf, const void* convex, SupportFn convex_support,
                         const Aabb& convex_bounds, Contact* contact_out) {
    int rows = rows_of(hf), cols = cols_of(hf);
    bool have_best = false;
    Contact best{};
    // At least two rows and two columns of samples are needed to form one cell.
    if (rows < 2 || cols < 2) return false;
    for (int r = 0; r + 1 < rows; ++r) {
        for (int c = 0; c + 1 < cols; ++c) {
            Vec3 corners[4] = {heightfield_vertex(hf, r, c), heightfield_vertex(hf, r, c + 1),
                               heightfield_vertex(hf, r + 1, c), heightfield_vertex(hf, r + 1, c + 1)};
            // All four corners are boxed together, so one test can reject both of the cell's
            // triangles.
            if (aabb_disjoint(points_aabb(corners, 4), convex_bounds)) continue;
            const Vec3 &p00 = corners[0], &p01 = corners[1], &p10 = corners[2], &p11 = corners[3];
            // Each cell is split along the p00 to p11 diagonal. The order, first triangle then
            // second, decides ties at equal depth, and ray_surface.cpp tests the triangles in this
            // same order.
            consider_triangle(Triangle{{p00, p10, p11}}, convex, convex_support, have_best, best);
            consider_triangle(Triangle{{p00, p11, p01}}, convex, convex_support, have_best, best);
        }
    }
    if (have_best && contact_out != nullptr) *contact_out = best;
    return have_best;
}

RayHit mesh_raycast(const MeshShape& mesh, Vec3 origin, Vec3 direction, float max_t) {
    // The ray is tested against the world box from mesh_aabb, not the triangles, so a ray through
    // empty space inside that box still reports a hit.
    return aabb_raycast(mesh_aabb(mesh), origin, direction, max_t);
}

RayHit heightfield_raycast(const HeightFieldShape& hf, Vec3 origin, Vec3 direction, float max_t) {
    // Like mesh_raycast, this hits the grid's world bounds, not its surface.
    return aabb_raycast(heightfield_aabb(hf), origin, direction, max_t);
}

}  // namespace cubol
