// Triangle meshes and height fields: construction and grid layout, bounds, the triangle
// helpers, the deepest-contact search with its tie-breaks, and the bounding-box ray cast.
#include <gtest/gtest.h>

#include <vector>

#include "cubol/dispatch.hpp"
#include "cubol/mesh.hpp"

using namespace cubol;

namespace {

constexpr float kPi = 3.14159265358979f;

void expect_vec(Vec3 got, Vec3 want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

Quat rot(Vec3 axis, float degrees) { return quat_from_axis_angle(axis, degrees * kPi / 180.0f); }

MeshShape mesh_of(std::vector<Triangle> tris, Vec3 center = {0, 0, 0}, Quat orientation = quat_identity()) {
    return mesh_make(center, orientation, tris.data(), static_cast<int>(tris.size()));
}

HeightFieldShape grid_of(int rows, int cols, std::vector<float> heights, float cell = 1.0f,
                         Vec3 center = {0, 0, 0}) {
    return heightfield_make(center, quat_identity(), cell, heights.data(), rows, cols);
}

HeightFieldShape flat_grid(int rows, int cols, float cell = 1.0f) {
    return grid_of(rows, cols, std::vector<float>(static_cast<size_t>(rows * cols), 0.0f), cell);
}

// A large triangle in the plane y = height, covering the square |x|, |z| <= 4 and more.
Triangle floor_tri(float height = 0.0f) { return Triangle{{{-10, height, -10}, {10, height, -10}, {0, height, 10}}}; }

Triangle reversed(Triangle t) { return Triangle{{t.v[0], t.v[2], t.v[1]}}; }

// The convex side of a pair test, kept alive for the support callback.
struct Convex {
    Shape shape;
    Aabb bounds;
    explicit Convex(Shape s) : shape(s), bounds(shape_aabb(s)) {}
};

Convex sphere_at(Vec3 c, float r) { return Convex(shape_from_sphere(sphere_make(c, r))); }
Convex box_at(Vec3 c, Vec3 half) { return Convex(shape_from_box(box_make_aabb(c, half))); }

bool collide(const MeshShape& m, const Convex& cv, Contact* out) {
    return mesh_collide(m, &cv.shape, shape_support_fn, cv.bounds, out);
}

bool collide(const HeightFieldShape& h, const Convex& cv, Contact* out) {
    return heightfield_collide(h, &cv.shape, shape_support_fn, cv.bounds, out);
}

}  // namespace

// ---- construction and layout -----------------------------------------------------------

TEST(MeshMake, ClampsTriangleCountAndNormalisesOrientation) {
    std::vector<Triangle> tris;
    for (int i = 0; i < 70; ++i) {
        float f = static_cast<float>(i);
        tris.push_back(Triangle{{{f, 0, 0}, {f, 1, 0}, {f, 0, 1}}});
    }
    struct Case {
        int n;
        int want;
    };
    for (Case c : {Case{70, 64}, Case{64, 64}, Case{5, 5}, Case{0, 0}, Case{-1, 0}}) {
        SCOPED_TRACE(c.n);
        MeshShape m = mesh_make({1, 2, 3}, {0, 3, 0, 4}, tris.data(), c.n);
        EXPECT_EQ(m.triangle_count, c.want);
        expect_vec(m.center, {1, 2, 3});
        EXPECT_NEAR(m.orientation.y, 0.6f, 1e-7f);
        EXPECT_NEAR(m.orientation.w, 0.8f, 1e-7f);
        for (int i = 0; i < m.triangle_count; ++i)
            for (int k = 0; k < 3; ++k) expect_vec(m.triangles[i].v[k], tris[i].v[k]);
    }
}

TEST(HeightFieldMake, StoresRowMajorSamplesWithFixedRowStride) {
    std::vector<float> in = {0, 1, 2, 10, 11, 12};  // 2 rows x 3 cols
    HeightFieldShape h = heightfield_make({1, 2, 3}, {0, 0, 0, 2}, 0.5f, in.data(), 2, 3);
    EXPECT_EQ(h.rows, 2);
    EXPECT_EQ(h.cols, 3);
    EXPECT_EQ(h.cell_size, 0.5f);
    expect_vec(h.center, {1, 2, 3});
    EXPECT_EQ(h.orientation.w, 1.0f);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(h.heights[r][c], in[static_cast<size_t>(r * 3 + c)]) << r << "," << c;

    // Readers use the stride of 16 too: junk past the used columns never reaches the bounds.
    h.heights[0][3] = 100.0f;
    h.heights[0][15] = -100.0f;
    Aabb b = heightfield_aabb(h);
    EXPECT_EQ(b.min.y, 2.0f);
    EXPECT_EQ(b.max.y, 14.0f);
}

TEST(HeightFieldMake, ClampsRowsAndCols) {
    std::vector<float> in(20 * 20);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i);
    struct Case {
        int rows, cols;
        int want_rows, want_cols;
    };
    for (Case c : {Case{20, 2, 16, 2}, Case{2, 20, 2, 16}, Case{-1, 3, 0, 3}, Case{3, -5, 3, 0}}) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols);
        HeightFieldShape h = heightfield_make({0, 0, 0}, quat_identity(), 1.0f, in.data(), c.rows, c.cols);
        EXPECT_EQ(h.rows, c.want_rows);
        EXPECT_EQ(h.cols, c.want_cols);
    }
    // Sixteen of twenty rows kept, read with the row length the caller gave.
    HeightFieldShape h = heightfield_make({0, 0, 0}, quat_identity(), 1.0f, in.data(), 20, 2);
    EXPECT_EQ(h.heights[15][1], 31.0f);
}

TEST(HeightFieldVertex, GridIsCentredWithColumnsAlongXAndRowsAlongZ) {
    std::vector<float> hs = {0, 1, 2, 3, 4, 5, 6, 7, 8};  // 3 x 3, heights[r][c] = 3r + c
    HeightFieldShape h = grid_of(3, 3, hs, 2.0f, {1, 2, 3});
    struct Case {
        int row, col;
        Vec3 want;
    };
    const Case cases[] = {
        {0, 0, {-1, 2, 1}},  // (-cell, h00, -cell) from the center
        {0, 2, {3, 4, 1}},   {2, 0, {-1, 8, 5}}, {1, 1, {1, 6, 3}}, {2, 2, {3, 10, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.row << "," << c.col);
        expect_vec(heightfield_vertex(h, c.row, c.col), c.want);
    }
    // The frame rotates the grid about its center: local +X turns to world -Z about +Y.
    h.orientation = rot({0, 1, 0}, 90);
    expect_vec(heightfield_vertex(h, 0, 2), {1 - 2, 2 + 2, 3 - 2}, 1e-5f);
}

TEST(MeshWorldTriangle, AppliesFrameInStoredOrder) {
    Triangle t{{{0, 0, 0}, {1, 0, 0}, {0, 0, -2}}};
    MeshShape m = mesh_of({t}, {1, 2, 3}, rot({0, 1, 0}, 90));
    Triangle w = mesh_world_triangle(m, 0);
    expect_vec(w.v[0], {1, 2, 3}, 1e-6f);
    expect_vec(w.v[1], {1, 2, 2}, 1e-6f);
    expect_vec(w.v[2], {-1, 2, 3}, 1e-6f);
    Aabb b = mesh_aabb(m);
    expect_vec(b.min, {-1, 2, 2}, 1e-6f);
    expect_vec(b.max, {1, 2, 3}, 1e-6f);
}

// ---- bounds --------------------------------------------------------------------------

TEST(MeshBounds, DegenerateAndSmallShapes) {
    struct Case {
        const char* name;
        Aabb got;
        Aabb want;
    };
    const Vec3 c{1, 2, 3};
    MeshShape empty_mesh = mesh_make(c, quat_identity(), nullptr, 0);
    HeightFieldShape no_rows = heightfield_make(c, quat_identity(), 1.0f, nullptr, 0, 4);
    HeightFieldShape no_cols = heightfield_make(c, quat_identity(), 1.0f, nullptr, 4, 0);
    const Case cases[] = {
        {"empty mesh", mesh_aabb(empty_mesh), {c, c}},
        {"no rows", heightfield_aabb(no_rows), {c, c}},
        {"no cols", heightfield_aabb(no_cols), {c, c}},
        {"one row", heightfield_aabb(grid_of(1, 3, {1, 2, 3})), {{-1, 1, 0}, {1, 3, 0}}},
        {"one col", heightfield_aabb(grid_of(3, 1, {1, 2, 3})), {{0, 1, -1}, {0, 3, 1}}},
        {"flat 2x2", heightfield_aabb(flat_grid(2, 2)), {{-0.5f, 0, -0.5f}, {0.5f, 0, 0.5f}}},
        {"two triangles", mesh_aabb(mesh_of({Triangle{{{0, 0, 0}, {2, 0, 0}, {0, 1, 0}}},
                                             Triangle{{{-1, 0, 0}, {0, 0, 5}, {0, -3, 0}}}})),
         {{-1, -3, 0}, {2, 1, 5}}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        expect_vec(k.got.min, k.want.min);
        expect_vec(k.got.max, k.want.max);
    }
}

// ---- triangle helpers ------------------------------------------------------------------

struct ClosestCase {
    const char* region;
    Vec3 p;
    Vec3 want;
};

class ClosestPointOnTriangle : public ::testing::TestWithParam<ClosestCase> {};

TEST_P(ClosestPointOnTriangle, EachVoronoiRegion) {
    const Triangle tri{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
    expect_vec(closest_point_on_triangle(tri, GetParam().p), GetParam().want, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(
    Regions, ClosestPointOnTriangle,
    ::testing::Values(ClosestCase{"vertex a", {-1, -1, 0.5f}, {0, 0, 0}}, ClosestCase{"vertex b", {2, -0.5f, 0}, {1, 0, 0}},
                      ClosestCase{"vertex c", {-0.5f, 2, 1}, {0, 1, 0}},
                      ClosestCase{"edge ab", {0.5f, -1, 2}, {0.5f, 0, 0}},
                      ClosestCase{"edge ac", {-1, 0.5f, 0}, {0, 0.5f, 0}},
                      ClosestCase{"edge bc", {1, 1, -1}, {0.5f, 0.5f, 0}},
                      ClosestCase{"face", {0.25f, 0.25f, 3}, {0.25f, 0.25f, 0}},
                      ClosestCase{"on the face", {0.1f, 0.2f, 0}, {0.1f, 0.2f, 0}},
                      ClosestCase{"at a vertex", {1, 0, 0}, {1, 0, 0}}),
    [](const ::testing::TestParamInfo<ClosestCase>& info) {
        std::string name = info.param.region;
        for (char& ch : name)
            if (ch == ' ') ch = '_';
        return name;
    });

TEST(TriangleSupport, FurthestVertexWithTiesToTheLowestIndex) {
    const Triangle tri{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}};
    struct Case {
        Vec3 dir;
        Vec3 want;
    };
    const Case cases[] = {
        {{1, 0, 0}, {1, 0, 0}},   // v1 and v2 tie
        {{0, 0, 1}, {0, 0, 0}},   // all three tie
        {{0, 1, 0}, {1, 1, 0}},   // v2 alone
        {{-1, 0, 0}, {0, 0, 0}},  // v0 alone
        {{0, 0, 0}, {0, 0, 0}},   // zero direction: all tie
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dir.x << "," << c.dir.y << "," << c.dir.z);
        expect_vec(triangle_support(&tri, c.dir), c.want);
    }
}

// ---- pair search -----------------------------------------------------------------------

TEST(MeshCollide, TrianglesAreTwoSided) {
    // Whatever the winding, the normal points from the triangle to the side the sphere is on.
    struct Case {
        const char* name;
        Triangle tri;
        float sphere_y;
        float normal_y;
    };
    const Case cases[] = {
        {"above", floor_tri(), 0.8f, 1},
        {"below", floor_tri(), -0.8f, -1},
        {"above, reversed", reversed(floor_tri()), 0.8f, 1},
        {"below, reversed", reversed(floor_tri()), -0.8f, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Contact ct{};
        ASSERT_TRUE(collide(mesh_of({c.tri}), sphere_at({0, c.sphere_y, 0}, 1), &ct));
        expect_vec(ct.normal, {0, c.normal_y, 0}, 1e-4f);
        EXPECT_NEAR(ct.penetration, 0.2f, 1e-4f);
        EXPECT_EQ(ct.point.y, 0.0f);
    }
}

TEST(MeshCollide, ContactPointLiesOnTheTriangle) {
    // EPA's midpoint of the two supports would sit halfway into the overlap; the reported
    // point is the sphere's deepest point moved onto the triangle.
    Contact ct{};
    ASSERT_TRUE(collide(mesh_of({floor_tri()}), sphere_at({0.3f, 0.8f, -0.2f}, 1), &ct));
    EXPECT_EQ(ct.point.y, 0.0f);
    EXPECT_NEAR(ct.point.x, 0.3f, 1e-3f);
    EXPECT_NEAR(ct.point.z, -0.2f, 1e-3f);

    // The same on a tilted triangle in a moved frame: the point is on its plane.
    MeshShape tilted = mesh_of({floor_tri()}, {1, 2, 3}, rot({1, 0, 0}, 30));
    Triangle w = mesh_world_triangle(tilted, 0);
    Vec3 n = vec3_normalize(vec3_cross(vec3_sub(w.v[1], w.v[0]), vec3_sub(w.v[2], w.v[0])));
    Vec3 sphere_center = vec3_add({1, 2, 3}, vec3_scale(n, 0.7f));
    ASSERT_TRUE(collide(tilted, sphere_at(sphere_center, 1), &ct));
    EXPECT_NEAR(vec3_dot(vec3_sub(ct.point, w.v[0]), n), 0.0f, 1e-5f);
    EXPECT_NEAR(ct.penetration, 0.3f, 1e-3f);
    EXPECT_NEAR(std::fabs(vec3_dot(ct.normal, n)), 1.0f, 1e-4f);
    // Normal from the mesh towards the sphere.
    EXPECT_GT(vec3_dot(ct.normal, n), 0.0f);
}

TEST(MeshCollide, DeepestTriangleWinsWhateverItsIndex) {
    // Two stacked floors under a unit sphere at height 0.8: 0.2 into the lower, 0.3 into the upper.
    for (bool upper_first : {false, true}) {
        SCOPED_TRACE(upper_first ? "upper first" : "lower first");
        MeshShape m = upper_first ? mesh_of({floor_tri(0.1f), floor_tri(0.0f)}) : mesh_of({floor_tri(0.0f), floor_tri(0.1f)});
        Contact ct{};
        ASSERT_TRUE(collide(m, sphere_at({0, 0.8f, 0}, 1), &ct));
        EXPECT_NEAR(ct.penetration, 0.3f, 1e-4f);
        EXPECT_NEAR(ct.point.y, 0.1f, 1e-6f);
        expect_vec(ct.normal, {0, 1, 0}, 1e-4f);
    }
}

TEST(MeshCollide, EqualPenetrationGoesToTheLowestIndex) {
    // Two separate floor triangles under one wide box sunk 0.25 into both; they differ only
    // in where the box's bottom-face center lands: on the left one's edge x = -0.5 or the
    // right one's edge x = 0.5.
    const Triangle left{{{-3, 0, -1}, {-0.5f, 0, -1}, {-0.5f, 0, 1}}};
    const Triangle right{{{0.5f, 0, -1}, {3, 0, -1}, {0.5f, 0, 1}}};
    const Convex box = box_at({0, 0.25f, 0}, {2, 0.5f, 2});
    struct Case {
        const char* name;
        MeshShape mesh;
        float point_x;
    };
    const Case cases[] = {{"left first", mesh_of({left, right}), -0.5f}, {"right first", mesh_of({right, left}), 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Contact ct{};
        ASSERT_TRUE(collide(c.mesh, box, &ct));
        EXPECT_NEAR(ct.penetration, 0.25f, 1e-5f);
        expect_vec(ct.normal, {0, 1, 0}, 1e-5f);
        expect_vec(ct.point, {c.point_x, 0, 0}, 1e-5f);
    }
}

TEST(HeightFieldCollide, EqualPenetrationGoesToTheFirstCellAndItsFirstTriangle) {
    // A flat 3 x 3 grid (x, z in [-1, 1]) under a wide box sunk 0.2 into all eight triangles.
    // The box's bottom-face center (-0.25, -0.2, -0.75) lies over cell (0, 0)'s second
    // triangle; the first triangle (p00, p10, p11) brings it to its diagonal at (-0.5, 0, -0.5).
    Contact ct{};
    ASSERT_TRUE(collide(flat_grid(3, 3), box_at({-0.25f, 0.3f, -0.75f}, {2, 0.5f, 2}), &ct));
    EXPECT_NEAR(ct.penetration, 0.2f, 1e-6f);
    expect_vec(ct.normal, {0, 1, 0}, 1e-6f);
    expect_vec(ct.point, {-0.5f, 0, -0.5f}, 1e-6f);
}

TEST(HeightFieldCollide, FindsTheRaisedSampleWhereTheLayoutPutsIt) {
    // Only sample (row 2, col 0) is raised, to 0.2; it sits at x = -1, z = +1. A small sphere
    // hanging over it reaches no other part of the grid.
    std::vector<float> hs(9, 0.0f);
    hs[2 * 3 + 0] = 0.2f;
    HeightFieldShape h = grid_of(3, 3, hs);
    Contact ct{};
    ASSERT_TRUE(collide(h, sphere_at({-1, 0.6f, 1}, 0.5f), &ct));
    EXPECT_NEAR(ct.penetration, 0.1f, 2e-3f);
    expect_vec(ct.normal, {0, 1, 0}, 2e-2f);
    // The sphere's lowest point, under the raised vertex, is moved onto the sloping triangle.
    expect_vec(ct.point, {-1, 0.2f, 1}, 0.05f);
    // The mirrored spot (x = +1, z = -1) is flat and out of reach.
    EXPECT_FALSE(collide(h, sphere_at({1, 0.6f, -1}, 0.5f), nullptr));
}

TEST(HeightFieldCollide, DeepestCellWins) {
    // Sample (1, 1) at the grid's middle is raised to 0.5; only triangles through it reach 0.8
    // into the box, the rest 0.3.
    std::vector<float> hs(9, 0.0f);
    hs[1 * 3 + 1] = 0.5f;
    Contact ct{};
    ASSERT_TRUE(collide(grid_of(3, 3, hs), box_at({0.1f, 0.3f, -0.05f}, {1.7f, 0.6f, 2.3f}), &ct));
    EXPECT_NEAR(ct.penetration, 0.8f, 1e-4f);
    expect_vec(ct.normal, {0, 1, 0}, 1e-4f);
}

TEST(MeshCollide, TooLittleGeometryNeverCollides) {
    const Convex ball = sphere_at({0, 0, 0}, 3);
    // The triangle slots beyond the count are not geometry even when they hold some.
    MeshShape m = mesh_of({floor_tri()});
    m.triangle_count = 0;
    EXPECT_FALSE(collide(m, ball, nullptr));

    struct Case {
        int rows, cols;
    };
    for (Case c : {Case{0, 0}, Case{1, 16}, Case{16, 1}, Case{1, 1}, Case{0, 5}}) {
        SCOPED_TRACE(testing::Message() << c.rows << "x" << c.cols);
        HeightFieldShape h = flat_grid(16, 16, 0.1f);
        h.rows = c.rows;
        h.cols = c.cols;
        Contact ct{};
        EXPECT_FALSE(collide(h, ball, &ct));
    }
}

TEST(MeshCollide, CandidatesAreFilteredByTheGivenBoundsWithTouchingKept) {
    // The filter uses the bounds it is handed, so they show it: the sphere overlaps the
    // triangle either way, but the triangle is tested only when the boxes meet.
    const Triangle tri{{{-1, 0, -1}, {1, 0, -1}, {0, 0, 1}}};  // x in [-1, 1]
    Convex ball = sphere_at({0, 0.5f, 0}, 1);
    struct Case {
        const char* name;
        Aabb bounds;
        bool hit;
    };
    const Case cases[] = {
        {"own bounds", ball.bounds, true},
        {"touching at x = 1", {{1, -1, -1}, {3, 1, 1}}, true},
        {"just past x = 1", {{1.001f, -1, -1}, {3, 1, 1}}, false},
        {"below in y", {{-1, -2, -1}, {1, -0.001f, 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Contact ct{};
        EXPECT_EQ(mesh_collide(mesh_of({tri}), &ball.shape, shape_support_fn, c.bounds, &ct), c.hit);
        // Cells are filtered the same way (a 2 x 2 grid spans x in [-0.5, 0.5]).
        Aabb shifted = c.bounds;
        shifted.min.x -= 0.5f;
        shifted.max.x -= 0.5f;
        EXPECT_EQ(heightfield_collide(flat_grid(2, 2), &ball.shape, shape_support_fn, shifted, &ct), c.hit);
    }
}

TEST(MeshCollide, FrameMovesTheGeometry) {
    // A floor in the mesh's local XZ plane, stood up as the wall x = 2 by a 90 degree turn
    // about Z and a shift: a sphere near the wall touches it, one on the old floor does not.
    MeshShape wall = mesh_of({floor_tri()}, {2, 0, 0}, rot({0, 0, 1}, 90));
    Contact ct{};
    ASSERT_TRUE(collide(wall, sphere_at({2.8f, 0, 0}, 1), &ct));
    expect_vec(ct.normal, {1, 0, 0}, 1e-4f);
    EXPECT_NEAR(ct.penetration, 0.2f, 1e-4f);
    EXPECT_NEAR(ct.point.x, 2.0f, 1e-5f);
    EXPECT_FALSE(collide(wall, sphere_at({0, 0.5f, 0}, 1), nullptr));
}

// ---- ray casts ---------------------------------------------------------------------------

TEST(MeshRaycast, HitsTheBoundingBoxNotTheTriangles) {
    // One triangle in the plane y = z spanning the box (0, 0, 0)..(2, 2, 2). The ray keeps
    // y = 1.5, z = 0.2, never meeting that plane, yet hits the box's -X face.
    MeshShape m = mesh_of({Triangle{{{0, 0, 0}, {2, 0, 0}, {0, 2, 2}}}});
    RayHit h = mesh_raycast(m, {-5, 1.5f, 0.2f}, {1, 0, 0}, 100.0f);
    EXPECT_EQ(h.hit, 1);
    EXPECT_EQ(h.t, 5.0f);
    expect_vec(h.point, {0, 1.5f, 0.2f});
    expect_vec(h.normal, {-1, 0, 0});
    EXPECT_EQ(mesh_raycast(m, {-5, 1.5f, 0.2f}, {1, 0, 0}, 4.9f).hit, 0);
    EXPECT_EQ(mesh_raycast(m, {-5, 2.5f, 0.2f}, {1, 0, 0}, 100.0f).hit, 0);
}

TEST(HeightFieldRaycast, HitsTheBoundingBox) {
    // A flat 2 x 2 grid at height 1: its box is the square (-0.5, 1, -0.5)..(0.5, 1, 0.5).
    HeightFieldShape h = grid_of(2, 2, {1, 1, 1, 1});
    RayHit hit = heightfield_raycast(h, {0.25f, 5, -0.25f}, {0, -2, 0}, 100.0f);
    EXPECT_EQ(hit.hit, 1);
    EXPECT_EQ(hit.t, 2.0f);
    expect_vec(hit.point, {0.25f, 1, -0.25f});
    expect_vec(hit.normal, {0, 1, 0});
    EXPECT_EQ(heightfield_raycast(h, {0.75f, 5, 0}, {0, -1, 0}, 100.0f).hit, 0);
    EXPECT_EQ(heightfield_raycast(h, {0, 5, 0}, {0, -1, 0}, 3.9f).hit, 0);
}
