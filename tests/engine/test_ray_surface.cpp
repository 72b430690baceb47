// Surface ray casts: hand-worked hits on mesh triangles, hull faces and height-field cells,
// the hull's face planes, limits and hostile input, and bit-for-bit agreement with
// shape_raycast for the kinds whose casts already hit their surface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "cubol/compound.hpp"
#include "cubol/dispatch.hpp"
#include "cubol/gjk.hpp"
#include "cubol/mesh.hpp"
#include "cubol/ray_surface.hpp"

using namespace cubol;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kInf = INFINITY;
const float kNaN = std::nanf("");
const float kRoot2 = std::sqrt(2.0f);
const float kRoot3 = std::sqrt(3.0f);

const Vec3 kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};

Quat rot(Vec3 axis, float degrees) { return quat_from_axis_angle(axis, degrees * kPi / 180.0f); }

void expect_vec(Vec3 got, Vec3 want, float tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

void expect_hit(const RayHit& h, float t, Vec3 point, Vec3 normal, float tol = 1e-5f) {
    ASSERT_EQ(h.hit, 1);
    EXPECT_NEAR(h.t, t, tol);
    expect_vec(h.point, point, tol);
    expect_vec(h.normal, normal, tol);
}

void expect_miss(const RayHit& h) {
    EXPECT_EQ(h.hit, 0);
    EXPECT_EQ(h.t, 0.0f);
}

// RayHit is 32 bytes of int32 and floats with no padding: equal bytes is bit-for-bit.
bool same_bits(const RayHit& a, const RayHit& b) { return std::memcmp(&a, &b, sizeof(RayHit)) == 0; }

Shape mesh_shape(std::vector<Triangle> tris, Vec3 center = {0, 0, 0}, Quat q = quat_identity()) {
    return shape_from_mesh(mesh_make(center, q, tris.data(), static_cast<int>(tris.size())));
}

Shape hull_shape(std::vector<Vec3> v, Vec3 center = {0, 0, 0}, Quat q = quat_identity()) {
    return shape_from_hull(hull_make(center, q, v.data(), static_cast<int>(v.size())));
}

std::vector<Vec3> cube_vertices(float h) {
    std::vector<Vec3> v;
    for (int i = 0; i < 8; ++i) v.push_back({(i & 1) ? h : -h, (i & 2) ? h : -h, (i & 4) ? h : -h});
    return v;
}

// The corner tetrahedron: three faces on the coordinate planes, the fourth x + y + z = 1.
const std::vector<Vec3> kTetra = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// 3 x 3 samples, cell 1: columns at x = -1, 0, 1, rows at z = -1, 0, 1. The two diagonals
// of every cell average to different heights, so the split the cast uses shows.
const float kHeights[3][3] = {{0, 1, 2}, {3, 5, 4}, {2, 0, 1}};

Shape field(Vec3 center = {0, 0, 0}, Quat q = quat_identity()) {
    return shape_from_heightfield(heightfield_make(center, q, 1.0f, &kHeights[0][0], 3, 3));
}

// ---- mesh --------------------------------------------------------------------------------

// A triangle in the plane x + y = 1 whose cross-section at z = 0 is -0.5 <= x <= 0.5.
const Triangle kTilted{{{1, 0, -2}, {-1, 2, -2}, {0, 1, 2}}};
const Triangle kTiltedReversed{{{1, 0, -2}, {0, 1, 2}, {-1, 2, -2}}};

TEST(RaySurfaceMesh, TiltedTriangleHitByHand) {
    const Vec3 up_side{1 / kRoot2, 1 / kRoot2, 0};
    struct Case {
        const char* name;
        Triangle tri;
        Vec3 origin, dir;
        float t;
        Vec3 point, normal;
    };
    // Along -y from x = 0.2 the plane is met at y = 0.8. Both windings answer the same:
    // triangles are two-sided and the normal faces the ray's side.
    const Case cases[] = {
        {"down", kTilted, {0.2f, 5, 0}, {0, -1, 0}, 4.2f, {0.2f, 0.8f, 0}, up_side},
        {"down reversed", kTiltedReversed, {0.2f, 5, 0}, {0, -1, 0}, 4.2f, {0.2f, 0.8f, 0}, up_side},
        {"up, long direction", kTilted, {0.2f, -5, 0}, {0, 2, 0}, 2.9f, {0.2f, 0.8f, 0}, vec3_neg(up_side)},
        {"along -x", kTilted, {5, 0.7f, 0}, {-1, 0, 0}, 4.7f, {0.3f, 0.7f, 0}, up_side},
        {"near edge", kTilted, {0.499f, 5, 0}, {0, -1, 0}, 4.499f, {0.499f, 0.501f, 0}, up_side},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_hit(shape_raycast_surface(mesh_shape({c.tri}), c.origin, c.dir, 100.0f), c.t, c.point, c.normal);
    }
}

TEST(RaySurfaceMesh, MissesPastTheEdgeAndWhenParallel) {
    const Shape m = mesh_shape({kTilted});
    expect_miss(shape_raycast_surface(m, {0.51f, 5, 0}, {0, -1, 0}, 100.0f));
    expect_miss(shape_raycast_surface(m, {0, 5, 2.01f}, {0, -1, 0}, 100.0f));
    // Directions within the plane's slope: off the plane and in it.
    expect_miss(shape_raycast_surface(m, {0, 5, 0}, {1, -1, 0}, 100.0f));
    expect_miss(shape_raycast_surface(m, {-2, 3, 0}, {1, -1, 0}, 100.0f));
    // The bounding-box cast would have hit here.
    EXPECT_EQ(shape_raycast(m, {0.9f, 5, 0}, {0, -1, 0}, 100.0f).hit, 1);
    expect_miss(shape_raycast_surface(m, {0.9f, 5, 0}, {0, -1, 0}, 100.0f));
}

TEST(RaySurfaceMesh, NearestTriangleWinsInEitherOrderAndPoseApplies) {
    const Triangle low{{{-10, 0, -10}, {10, 0, -10}, {0, 0, 10}}};
    const Triangle high{{{-10, 1, -10}, {0, 1, 10}, {10, 1, -10}}};
    for (const auto& tris : {std::vector<Triangle>{low, high}, std::vector<Triangle>{high, low}}) {
        expect_hit(shape_raycast_surface(mesh_shape(tris), {1, 5, 1}, {0, -1, 0}, 100.0f), 4, {1, 1, 1}, kY);
        expect_hit(shape_raycast_surface(mesh_shape(tris), {1, -5, 1}, {0, 1, 0}, 100.0f), 5, {1, 0, 1},
                   vec3_neg(kY));
    }
    // Turned 90 degrees about z (local +y becomes world -x) and moved to x = 10.
    const Shape posed = mesh_shape({low, high}, {10, 0, 0}, rot(kZ, 90));
    expect_hit(shape_raycast_surface(posed, {0, 1, 1}, {1, 0, 0}, 100.0f), 9, {9, 1, 1}, vec3_neg(kX));
}

TEST(RaySurfaceMesh, EqualTKeepsTheFirstTriangle) {
    // A crease along the z axis between the planes y = x and y = -x: down onto it both
    // triangles are met at t = 3 and the first listed reports its normal.
    const Triangle right{{{0, 0, -5}, {5, 5, -5}, {0, 0, 5}}};
    const Triangle left{{{0, 0, -5}, {-5, 5, -5}, {0, 0, 5}}};
    const Vec3 right_up{-1 / kRoot2, 1 / kRoot2, 0}, left_up{1 / kRoot2, 1 / kRoot2, 0};
    expect_hit(shape_raycast_surface(mesh_shape({right, left}), {0, 3, 0}, {0, -1, 0}, 100), 3, {0, 0, 0}, right_up);
    expect_hit(shape_raycast_surface(mesh_shape({left, right}), {0, 3, 0}, {0, -1, 0}, 100), 3, {0, 0, 0}, left_up);
}

TEST(RaySurfaceMesh, MaxTIsInclusive) {
    // Small integers throughout, so t comes out exact.
    const Shape m = mesh_shape({{{{-10, 0, -10}, {10, 0, -10}, {0, 0, 10}}}});
    expect_hit(shape_raycast_surface(m, {1, 4, 1}, {0, -1, 0}, 4), 4, {1, 0, 1}, kY, 0.0f);
    expect_miss(shape_raycast_surface(m, {1, 4, 1}, {0, -1, 0}, 3.999f));
    // A start on the triangle hits at t = 0.
    expect_hit(shape_raycast_surface(m, {1, 0, 1}, {0, -1, 0}, 0), 0, {1, 0, 1}, kY, 0.0f);
}

// ---- hull --------------------------------------------------------------------------------

TEST(RaySurfaceHull, TetrahedronFacesEdgesAndVertices) {
    const Vec3 slant{1 / kRoot3, 1 / kRoot3, 1 / kRoot3};
    struct Case {
        const char* name;
        Vec3 origin, dir;
        float t;
        Vec3 point, normal;
    };
    const Case cases[] = {
        // Down onto x + y + z = 1 at (0.2, 0.3): z = 0.5.
        {"slanted face", {0.2f, 0.3f, 5}, {0, 0, -1}, 4.5f, {0.2f, 0.3f, 0.5f}, slant},
        {"slanted face, near its edge", {0.49f, 0.49f, 5}, {0, 0, -1}, 4.98f, {0.49f, 0.49f, 0.02f}, slant},
        {"slanted face, near the apex", {0.001f, 0.001f, 5}, {0, 0, -1}, 4.002f, {0.001f, 0.001f, 0.998f}, slant},
        {"bottom face from below", {0.2f, 0.3f, -5}, {0, 0, 2}, 2.5f, {0.2f, 0.3f, 0}, vec3_neg(kZ)},
        {"side face x = 0", {-5, 0.25f, 0.25f}, {1, 0, 0}, 5, {0, 0.25f, 0.25f}, vec3_neg(kX)},
        // Along the slanted face's normal towards its centroid.
        {"slanted face head-on", {1.0f / 3 + 1, 1.0f / 3 + 1, 1.0f / 3 + 1}, {-1, -1, -1}, 1,
         {1.0f / 3, 1.0f / 3, 1.0f / 3}, slant},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_hit(shape_raycast_surface(hull_shape(kTetra), c.origin, c.dir, 100.0f), c.t, c.point, c.normal);
    }
}

TEST(RaySurfaceHull, MissesJustPastAnEdge) {
    const Shape h = hull_shape(kTetra);
    // x + y = 1.01 is beyond the slanted face's edge on z = 0.
    expect_miss(shape_raycast_surface(h, {0.51f, 0.5f, 5}, {0, 0, -1}, 100.0f));
    // Along +x at y + z = 1.1 the tetrahedron would need x <= -0.1.
    expect_miss(shape_raycast_surface(h, {-5, 0.5f, 0.6f}, {1, 0, 0}, 100.0f));
    // The bounding box is hit there.
    EXPECT_EQ(shape_raycast(h, {0.51f, 0.5f, 5}, {0, 0, -1}, 100.0f).hit, 1);
}

TEST(RaySurfaceHull, PosedTetrahedron) {
    // Turned 90 degrees about z, (x, y, z) -> (-y, x, z), and moved to x = 5: the slanted
    // face becomes -(x - 5) + y + z = 1 with normal (-1, 1, 1)/sqrt(3).
    const Shape h = hull_shape(kTetra, {5, 0, 0}, rot(kZ, 90));
    expect_hit(shape_raycast_surface(h, {4.7f, 0.2f, 5}, {0, 0, -1}, 100.0f), 4.5f, {4.7f, 0.2f, 0.5f},
               {-1 / kRoot3, 1 / kRoot3, 1 / kRoot3});
    expect_miss(shape_raycast_surface(h, {5.3f, 0.2f, 5}, {0, 0, -1}, 100.0f));
}

TEST(RaySurfaceHull, RotatedCubeFaceByHand) {
    // A cube of half size 1 turned 45 degrees about z: its side faces have normals
    // (+-1, +-1, 0)/sqrt(2) at distance 1. Along +x at y = 0.3 the face with normal
    // (-1, 1, 0)/sqrt(2) is met where -x + y = sqrt(2).
    const Shape h = hull_shape(cube_vertices(1), {0, 0, 0}, rot(kZ, 45));
    const float x = 0.3f - kRoot2;
    expect_hit(shape_raycast_surface(h, {-5, 0.3f, 0}, {1, 0, 0}, 100.0f), 5 + x, {x, 0.3f, 0},
               {-1 / kRoot2, 1 / kRoot2, 0});
    // Straight at the vertical edge: either face sharing it may report, at the same t.
    RayHit edge = shape_raycast_surface(h, {-5, 0, 0.5f}, {1, 0, 0}, 100.0f);
    ASSERT_EQ(edge.hit, 1);
    EXPECT_NEAR(edge.t, 5 - kRoot2, 1e-5f);
    EXPECT_NEAR(edge.normal.x, -1 / kRoot2, 1e-5f);
    EXPECT_NEAR(std::fabs(edge.normal.y), 1 / kRoot2, 1e-5f);
    // Beyond the top face.
    expect_miss(shape_raycast_surface(h, {-5, 0, 1.001f}, {1, 0, 0}, 100.0f));
}

TEST(RaySurfaceHull, StartInsideOrOnTheBoundaryHitsAtZeroLikeTheBox) {
    const Shape h = hull_shape(kTetra);
    struct Case {
        const char* name;
        Vec3 origin, dir;
    };
    const Case cases[] = {
        {"inside", {0.1f, 0.1f, 0.1f}, {0, 0, 1}},
        {"inside, zero direction", {0.1f, 0.1f, 0.1f}, {0, 0, 0}},
        {"on a face, leaving", {0.2f, 0.3f, 0}, {0, 0, -1}},
        {"on a face, entering", {0.2f, 0.3f, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RayHit got = shape_raycast_surface(h, c.origin, c.dir, 100.0f);
        expect_hit(got, 0, c.origin, {0, 0, 0}, 0.0f);
    }
    expect_miss(shape_raycast_surface(h, {2, 2, 2}, {0, 0, 0}, 100.0f));
}

TEST(RaySurfaceHull, AgreesWithTheBoxCastForACubeHull) {
    // A hull of a box's corners is that box: over random rays the plane clipping must give
    // the box cast's answer up to rounding.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    const Quat q = quat_normalize({0.3f, -0.2f, 0.5f, 0.8f});
    const Vec3 half{1, 0.5f, 2};
    std::vector<Vec3> corners;
    for (int i = 0; i < 8; ++i) corners.push_back({(i & 1) ? half.x : -half.x, (i & 2) ? half.y : -half.y,
                                                   (i & 4) ? half.z : -half.z});
    const Shape hull = hull_shape(corners, {1, 2, 3}, q);
    const Box box = box_make_obb({1, 2, 3}, half, q);
    int hits = 0;
    for (int i = 0; i < 2000; ++i) {
        const Vec3 origin{1 + 4 * u(rng), 2 + 4 * u(rng), 3 + 4 * u(rng)};
        const Vec3 dir{u(rng), u(rng), u(rng)};
        const float max_t = i % 3 == 0 ? kInf : 8 * (u(rng) + 1);
        const RayHit want = box_raycast(box, origin, dir, max_t);
        const RayHit got = shape_raycast_surface(hull, origin, dir, max_t);
        SCOPED_TRACE(i);
        ASSERT_EQ(got.hit, want.hit);
        if (!want.hit) continue;
        ++hits;
        EXPECT_NEAR(got.t, want.t, 1e-4f);
        expect_vec(got.point, want.point, 1e-4f);
        expect_vec(got.normal, want.normal, 1e-4f);
    }
    EXPECT_GT(hits, 100);
}

TEST(RaySurfaceHull, FlatHullIsATwoSidedPolygon) {
    // The square |x|, |z| <= 1 in the plane y = 0, given as four corners and a repeat.
    const Shape h = hull_shape({{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}, {1, 0, 1}});
    expect_hit(shape_raycast_surface(h, {0.5f, 3, 0.5f}, {0, -1, 0}, 100.0f), 3, {0.5f, 0, 0.5f}, kY);
    expect_hit(shape_raycast_surface(h, {0.5f, -3, 0.5f}, {0, 1, 0}, 100.0f), 3, {0.5f, 0, 0.5f}, vec3_neg(kY));
    expect_hit(shape_raycast_surface(h, {-2, 2, 0}, {1, -1, 0}, 100.0f), 2, {0, 0, 0}, kY);
    expect_miss(shape_raycast_surface(h, {1.01f, 3, 0.5f}, {0, -1, 0}, 100.0f));
    expect_miss(shape_raycast_surface(h, {0.5f, 3, 0.5f}, {1, 0, 0}, 100.0f));
    // In its plane the ray meets the outline's edge.
    expect_hit(shape_raycast_surface(h, {-5, 0, 0.5f}, {1, 0, 0}, 100.0f), 4, {-1, 0, 0.5f}, vec3_neg(kX));
}

TEST(RaySurfaceHull, HullsWithoutAreaAreNeverHit) {
    struct Case {
        const char* name;
        std::vector<Vec3> v;
    };
    const Case cases[] = {
        {"no vertices", {}},
        {"one point", {{0, 0, 0}}},
        {"segment", {{-1, 0, 0}, {1, 0, 0}}},
        {"collinear", {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0.5f, 0, 0}}},
        {"coincident", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}}},
        {"non-finite vertex", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, kNaN}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Shape h = hull_shape(c.v);
        int count = -1;
        Plane planes[HULL_MAX_FACE_PLANES];
        EXPECT_EQ(hull_face_planes(h.hull, planes, HULL_MAX_FACE_PLANES, &count), STATUS_OK);
        EXPECT_EQ(count, 0);
        expect_miss(shape_raycast_surface(h, {0, 5, 0}, {0, -1, 0}, 100.0f));
        expect_miss(shape_raycast_surface(h, {-5, 0, 0}, {1, 0, 0}, 100.0f));
        expect_miss(shape_raycast_surface(h, {0, 0, 0}, {1, 0, 0}, 100.0f));
    }
}

TEST(RaySurfaceHull, ThinNoisyDiscStaysClosed) {
    // 32 points round the unit circle, each lifted by a little noise: thicker than the
    // on-plane tolerance or not, with face planes that fit the buffer or too many. Its rim
    // faces are slivers; the disc must neither open sideways nor vanish where it is thin.
    struct Case {
        const char* name;
        float amplitude;
        Status planes_status;
    };
    const Case cases[] = {
        {"flat within tolerance", 1e-6f, STATUS_OK},
        {"too many planes for the buffer", 1e-5f, STATUS_CAPACITY_EXCEEDED},
        {"thicker", 3e-5f, STATUS_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Vec3> v;
        for (int i = 0; i < 32; ++i) {
            const float a = 2 * kPi * static_cast<float>(i) / 32;
            v.push_back({std::cos(a), std::sin(a), static_cast<float>((i * 7919) % 13 - 6) * c.amplitude});
        }
        const Shape disc = hull_shape(v);
        Plane planes[HULL_MAX_FACE_PLANES];
        int count = 0;
        EXPECT_EQ(hull_face_planes(disc.hull, planes, HULL_MAX_FACE_PLANES, &count), c.planes_status);
        for (Vec3 at : {Vec3{0.1f, 0.2f, 5}, Vec3{0.7f, 0.7f, 5}, Vec3{-0.9f, 0.1f, 5}}) {
            const RayHit down = shape_raycast_surface(disc, at, {0, 0, -1}, 100);
            ASSERT_EQ(down.hit, 1);
            EXPECT_NEAR(down.t, 5, 1e-3f);
            EXPECT_GT(down.normal.z, 0.999f);
        }
        expect_miss(shape_raycast_surface(disc, {0.8f, 0.8f, 5}, {0, 0, -1}, 100));
        expect_miss(shape_raycast_surface(disc, {-5, 1.01f, 0}, {1, 0, 0}, 100));
        expect_miss(shape_raycast_surface(disc, {-5, 0.2f, 0.01f}, {1, 0, 0}, 100));
        // Edge-on through the rim, near x = -0.98.
        const RayHit side = shape_raycast_surface(disc, {-5, 0.2f, 0}, {1, 0, 0}, 100);
        ASSERT_EQ(side.hit, 1);
        EXPECT_GT(side.t, 4.0f);
        EXPECT_LT(side.t, 4.1f);
    }
}

// ---- hull face planes ------------------------------------------------------------------

std::vector<Vec3> sphere_points(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0, 1);
    std::vector<Vec3> v;
    for (int i = 0; i < n; ++i) v.push_back(vec3_scale(vec3_normalize({g(rng), g(rng), g(rng)}), 2.0f));
    return v;
}

TEST(RaySurfaceHullPlanes, OnePlanePerFacePlusTheBoxEveryVertexInside) {
    std::vector<Vec3> cube_twice = cube_vertices(1);
    for (const Vec3& v : cube_vertices(1)) cube_twice.push_back(v);
    // A cube with a point in the middle of each face: still six faces.
    std::vector<Vec3> cube_face_points = cube_vertices(1);
    for (Vec3 p : {kX, kY, kZ}) {
        cube_face_points.push_back(p);
        cube_face_points.push_back(vec3_neg(p));
    }
    const std::vector<Vec3> octahedron = {kX, kY, kZ, vec3_neg(kX), vec3_neg(kY), vec3_neg(kZ)};
    struct Case {
        const char* name;
        std::vector<Vec3> v;
        int want;  // faces, plus those planes of the local bounding box that are not faces
    };
    const Case cases[] = {
        {"tetrahedron", kTetra, 4 + 3},
        {"cube", cube_vertices(1), 6},
        {"cube, every vertex twice", cube_twice, 6},
        {"cube with face centres", cube_face_points, 6},
        {"octahedron", octahedron, 8 + 6},
        {"square, flat", {{-1, 0, -1}, {1, 0, -1}, {1, 0, 1}, {-1, 0, 1}}, 2 + 4},
        {"triangle, flat", {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}, 2 + 3 + 2},
        {"32 points on a sphere", sphere_points(32, 3), 60 + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HullShape hull = hull_make({7, 8, 9}, rot(kY, 30), c.v.data(), static_cast<int>(c.v.size()));
        Plane planes[HULL_MAX_FACE_PLANES];
        int count = -1;
        ASSERT_EQ(hull_face_planes(hull, planes, HULL_MAX_FACE_PLANES, &count), STATUS_OK);
        EXPECT_EQ(count, c.want);
        for (int i = 0; i < count; ++i) {
            EXPECT_NEAR(vec3_length(planes[i].normal), 1.0f, 1e-6f);
            float on = 0;
            for (const Vec3& v : c.v) {
                const float s = vec3_dot(planes[i].normal, v) - planes[i].offset;
                EXPECT_LE(s, 1e-5f);
                if (std::fabs(s) <= 1e-5f) ++on;
            }
            EXPECT_GE(on, 1);  // touches the hull
        }
    }
}

TEST(RaySurfaceHullPlanes, TooSmallACapacityWritesWhatFitsAndSaysSo) {
    const HullShape hull = hull_make({0, 0, 0}, quat_identity(), cube_vertices(1).data(), 8);
    Plane planes[6];
    int count = -1;
    EXPECT_EQ(hull_face_planes(hull, planes, 4, &count), STATUS_CAPACITY_EXCEEDED);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(hull_face_planes(hull, nullptr, 0, &count), STATUS_CAPACITY_EXCEEDED);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(hull_face_planes(hull, planes, 6, nullptr), STATUS_OK);
}

TEST(RaySurfaceHullPlanes, CachedPlanesGiveTheSameHitWhereverTheHullMoves) {
    const std::vector<Vec3> v = sphere_points(20, 11);
    HullShape hull = hull_make({0, 0, 0}, quat_identity(), v.data(), 20);
    Plane planes[HULL_MAX_FACE_PLANES];
    int count = 0;
    ASSERT_EQ(hull_face_planes(hull, planes, HULL_MAX_FACE_PLANES, &count), STATUS_OK);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1, 1);
    int hits = 0;
    for (int i = 0; i < 300; ++i) {
        hull.center = {5 * u(rng), 5 * u(rng), 5 * u(rng)};
        hull.orientation = quat_normalize({u(rng), u(rng), u(rng), u(rng)});
        const Vec3 origin = vec3_add(hull.center, {6 * u(rng), 6 * u(rng), 6 * u(rng)});
        const Vec3 target = vec3_add(hull.center, {u(rng), u(rng), u(rng)});
        const Vec3 dir = vec3_sub(target, origin);
        const RayHit cached = hull_raycast_face_planes(hull, planes, count, origin, dir, kInf);
        const RayHit direct = shape_raycast_surface(shape_from_hull(hull), origin, dir, kInf);
        SCOPED_TRACE(i);
        EXPECT_TRUE(same_bits(cached, direct));
        hits += direct.hit;
        // The hit lies on the hull: just before it outside, just after it inside.
        if (direct.hit && direct.t > 0) {
            EXPECT_FALSE(hull_contains_point(hull, vec3_add(origin, vec3_scale(dir, direct.t - 1e-3f))));
            EXPECT_TRUE(hull_contains_point(hull, vec3_add(origin, vec3_scale(dir, direct.t + 1e-3f))));
        }
    }
    EXPECT_GT(hits, 200);
}

// ---- height field ------------------------------------------------------------------------

// Local height of the field at (x, z) worked out from the samples by hand: cell (row, col)
// has corners h00 = (row, col), h01 = (row, col+1), h10 = (row+1, col), h11 = (row+1, col+1)
// and is split from h00 to h11; with fx, fz the position in the cell, the half fx >= fz
// is the plane through h00, h01, h11 and the other the plane through h00, h10, h11.
float field_height(float x, float z) {
    const float fx_all = x + 1, fz_all = z + 1;
    int col = static_cast<int>(std::floor(fx_all)), row = static_cast<int>(std::floor(fz_all));
    if (col > 1) col = 1;
    if (row > 1) row = 1;
    const float fx = fx_all - col, fz = fz_all - row;
    const float h00 = kHeights[row][col], h01 = kHeights[row][col + 1];
    const float h10 = kHeights[row + 1][col], h11 = kHeights[row + 1][col + 1];
    if (fx >= fz) return h00 + fx * (h01 - h00) + fz * (h11 - h01);
    return h00 + fz * (h10 - h00) + fx * (h11 - h10);
}

TEST(RaySurfaceHeightField, StraightDownAtCornersEdgesAndCentres) {
    struct Case {
        const char* name;
        float x, z, height;
    };
    const Case cases[] = {
        // Samples: (x, z) = (col - 1, row - 1).
        {"corner (0,0)", -1, -1, 0},
        {"corner (0,2)", 1, -1, 2},
        {"corner (1,1), shared by four cells", 0, 0, 5},
        {"corner (2,0)", -1, 1, 2},
        {"corner (2,2)", 1, 1, 1},
        // Edges: halfway between two samples.
        {"edge along x, row 0", -0.5f, -1, 0.5f},
        {"edge along x, row 1", 0.5f, 0, 4.5f},
        {"edge along z, col 0", -1, -0.5f, 1.5f},
        {"edge along z, col 2, quarter", 1, 0.25f, 3.25f},
        // Centres: on the diagonal from (row, col) to (row+1, col+1); the other diagonal
        // would give (h01 + h10)/2 instead.
        {"centre of cell (0,0): (0 + 5)/2, not (1 + 3)/2", -0.5f, -0.5f, 2.5f},
        {"centre of cell (0,1): (1 + 4)/2, not (2 + 5)/2", 0.5f, -0.5f, 2.5f},
        {"centre of cell (1,0): (3 + 0)/2, not (5 + 2)/2", -0.5f, 0.5f, 1.5f},
        {"centre of cell (1,1): (5 + 1)/2, not (4 + 0)/2", 0.5f, 0.5f, 3.0f},
        // Inside each half of cell (0,0).
        {"cell (0,0), half fx >= fz", -0.25f, -0.75f, 1.75f},
        {"cell (0,0), half fz > fx", -0.75f, -0.25f, 2.75f},
    };
    const Shape hf = field();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NEAR(field_height(c.x, c.z), c.height, 1e-6f);  // the table and the formula agree
        const RayHit h = shape_raycast_surface(hf, {c.x, 10, c.z}, {0, -1, 0}, 100.0f);
        ASSERT_EQ(h.hit, 1);
        EXPECT_NEAR(h.t, 10 - c.height, 1e-5f);
        expect_vec(h.point, {c.x, c.height, c.z}, 1e-5f);
        EXPECT_GT(h.normal.y, 0.0f);
        EXPECT_NEAR(vec3_length(h.normal), 1.0f, 1e-5f);
    }
}

TEST(RaySurfaceHeightField, NormalsOfBothHalvesAndTheUnderside) {
    // Cell (0,0), half fx >= fz: height = fx + 4 fz, so the upward normal is (-1, 1, -4).
    const float k = 1 / std::sqrt(18.0f);
    const Shape hf = field();
    expect_hit(shape_raycast_surface(hf, {-0.25f, 10, -0.75f}, {0, -1, 0}, 100.0f), 8.25f, {-0.25f, 1.75f, -0.75f},
               {-k, k, -4 * k});
    // Half fz > fx: height = 3 fz + 2 fx, normal (-2, 1, -3).
    const float m = 1 / std::sqrt(14.0f);
    expect_hit(shape_raycast_surface(hf, {-0.75f, 10, -0.25f}, {0, -1, 0}, 100.0f), 7.25f, {-0.75f, 2.75f, -0.25f},
               {-2 * m, m, -3 * m});
    // From below, the same half answers with the normal facing down.
    expect_hit(shape_raycast_surface(hf, {-0.25f, -10, -0.75f}, {0, 1, 0}, 100.0f), 11.75f, {-0.25f, 1.75f, -0.75f},
               {k, -k, 4 * k});
}

TEST(RaySurfaceHeightField, OnACreaseTheFirstCellInRowColumnOrderReports) {
    // Down the border x = 0 between columns 0 and 1 both cells give the same height, with
    // different slopes; the cell of column 0 comes first, as in a scan of the whole grid.
    const Shape hf = field();
    const float k = 1 / std::sqrt(18.0f);
    // Row 0 at z = -0.75: column 0's half fx >= fz (normal (-1, 1, -4)), not column 1's
    // half fz > fx (normal (1, 1, -4)).
    expect_hit(shape_raycast_surface(hf, {0, 10, -0.75f}, {0, -1, 0}, 100), 8, {0, 2, -0.75f}, {-k, k, -4 * k});
    // Row 1 at z = 0.25: column 0's half fx >= fz, h = 3 + 2 fx - 5 fz = 3.75 at
    // (fx, fz) = (1, 0.25), normal (-2, 1, 5)/sqrt(30).
    const float m = 1 / std::sqrt(30.0f);
    expect_hit(shape_raycast_surface(hf, {0, 10, 0.25f}, {0, -1, 0}, 100), 6.25f, {0, 3.75f, 0.25f},
               {-2 * m, m, 5 * m});
}

TEST(RaySurfaceHeightField, SlantedRay) {
    // Aimed at (-0.25, 1.75, -0.75) from two steps back along (0.5, -1, 0.25): before that
    // the ray is outside the grid or over half fx >= fz of cell (0,0), where the surface
    // fx + 4 fz rises to meet it only at t = 2.
    const Vec3 dir{0.5f, -1, 0.25f};
    const Vec3 target{-0.25f, 1.75f, -0.75f};
    const Vec3 origin = vec3_sub(target, vec3_scale(dir, 2));
    const float k = 1 / std::sqrt(18.0f);
    expect_hit(shape_raycast_surface(field(), origin, dir, 100.0f), 2, target, {-k, k, -4 * k});
    expect_miss(shape_raycast_surface(field(), origin, dir, 1.99f));
}

TEST(RaySurfaceHeightField, OutsideTheGridMisses) {
    const Shape hf = field();
    expect_miss(shape_raycast_surface(hf, {1.01f, 10, 0}, {0, -1, 0}, 100.0f));
    expect_miss(shape_raycast_surface(hf, {0, 10, -1.01f}, {0, -1, 0}, 100.0f));
    expect_miss(shape_raycast_surface(hf, {-5, 10, 0}, {1, 0, 0}, 100.0f));  // passes over it
    expect_miss(shape_raycast_surface(hf, {-5, 6, 0}, {1, 0, 0}, 100.0f));
    // Beneath the box of the grid the bounding-box cast would hit; the surface is above.
    EXPECT_EQ(shape_raycast(hf, {-5, 0.5f, 0.5f}, {1, 0, 0}, 100.0f).hit, 1);
    expect_miss(shape_raycast_surface(hf, {-5, 0.5f, 0.5f}, {1, 0, 0}, 100.0f));
    // Grids too small to have a cell.
    const float one[4] = {1, 1, 1, 1};
    for (int rows : {0, 1, 4}) {
        const int cols = rows == 4 ? 1 : 4;
        const Shape thin = shape_from_heightfield(heightfield_make({0, 0, 0}, quat_identity(), 1, one, rows, cols));
        expect_miss(shape_raycast_surface(thin, {0, 10, 0}, {0, -1, 0}, 100.0f));
    }
}

TEST(RaySurfaceHeightField, PosedField) {
    // Turned 90 degrees about y, (x, y, z) -> (z, y, -x), and moved: local (lx, h, lz) sits
    // at world (10 + lz, -2 + h, 5 - lx).
    const Shape hf = field({10, -2, 5}, rot(kY, 90));
    struct Case {
        float lx, lz;
    };
    for (Case c : {Case{1, -1}, Case{0, 0}, Case{-0.5f, 0.5f}, Case{0.5f, -0.5f}, Case{-0.25f, -0.75f}}) {
        SCOPED_TRACE(::testing::Message() << c.lx << ", " << c.lz);
        const float h = field_height(c.lx, c.lz);
        const Vec3 want{10 + c.lz, -2 + h, 5 - c.lx};
        const RayHit got = shape_raycast_surface(hf, {want.x, 20, want.z}, {0, -1, 0}, 100.0f);
        ASSERT_EQ(got.hit, 1);
        EXPECT_NEAR(got.t, 22 - h, 1e-4f);
        expect_vec(got.point, want, 1e-4f);
    }
    // Turned 90 degrees about z the local up is world -x: a flat field is a wall.
    const float flat[9] = {};
    const Shape wall = shape_from_heightfield(heightfield_make({3, 0, 0}, rot(kZ, 90), 1, flat, 3, 3));
    expect_hit(shape_raycast_surface(wall, {-5, 0.5f, 0.5f}, {1, 0, 0}, 100.0f), 8, {3, 0.5f, 0.5f}, vec3_neg(kX));
    expect_miss(shape_raycast_surface(wall, {-5, 1.5f, 0.5f}, {1, 0, 0}, 100.0f));
}

TEST(RaySurfaceHeightField, AgreesWithAMeshOfTheSameTriangles) {
    // A 5 x 5 field (32 triangles) posed and rebuilt as a mesh from heightfield_vertex with
    // the same split: the cells a ray skips must never hold its hit.
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-1, 1);
    float heights[25];
    for (float& h : heights) h = u(rng);
    const Quat q = quat_normalize({0.1f, 0.4f, -0.2f, 0.9f});
    const HeightFieldShape hf = heightfield_make({1, 2, 3}, q, 0.75f, heights, 5, 5);
    std::vector<Triangle> tris;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const Vec3 p00 = heightfield_vertex(hf, r, c), p01 = heightfield_vertex(hf, r, c + 1);
            const Vec3 p10 = heightfield_vertex(hf, r + 1, c), p11 = heightfield_vertex(hf, r + 1, c + 1);
            tris.push_back({{p00, p10, p11}});
            tris.push_back({{p00, p11, p01}});
        }
    }
    const Shape mesh = mesh_shape(tris);
    const Shape field_shape = shape_from_heightfield(hf);
    int hits = 0;
    for (int i = 0; i < 3000; ++i) {
        const Vec3 origin{1 + 4 * u(rng), 2 + 4 * u(rng), 3 + 4 * u(rng)};
        const Vec3 dir = i % 2 ? Vec3{u(rng), u(rng), u(rng)} : Vec3{0.05f * u(rng), -1, 0.05f * u(rng)};
        const float max_t = i % 4 == 0 ? 3 * (u(rng) + 1) : kInf;
        const RayHit want = shape_raycast_surface(mesh, origin, dir, max_t);
        const RayHit got = shape_raycast_surface(field_shape, origin, dir, max_t);
        SCOPED_TRACE(i);
        ASSERT_EQ(got.hit, want.hit);
        if (!want.hit) continue;
        ++hits;
        EXPECT_NEAR(got.t, want.t, 1e-4f);
        expect_vec(got.normal, want.normal, 1e-3f);
    }
    EXPECT_GT(hits, 100);
}

// ---- limits and hostile input ----------------------------------------------------------

std::vector<Shape> one_of_each_kind() {
    CompoundChild children[2] = {
        compound_child_make_box({0.5f, 0, 0}, quat_identity(), box_make_aabb({0, 0, 0}, {0.5f, 0.5f, 0.5f})),
        compound_child_make_hull({-1, 0, 0}, quat_identity(),
                                 hull_make({0, 0, 0}, quat_identity(), kTetra.data(), 4)),
    };
    return {
        shape_from_box(box_make_obb({0, 0, 0}, {1, 1, 1}, rot(kY, 20))),
        shape_from_sphere(sphere_make({0, 0, 0}, 1)),
        shape_from_capsule(capsule_make({0, 0, 0}, quat_identity(), 0.5f, 1)),
        hull_shape(kTetra),
        shape_from_compound(compound_make({0, 0, 0}, quat_identity(), children, 2)),
        mesh_shape({kTilted}),
        field(),
    };
}

TEST(RaySurfaceInput, NonFiniteRaysMissForEveryKind) {
    struct Case {
        const char* name;
        Vec3 origin, dir;
        float max_t;
    };
    const Case cases[] = {
        {"NaN origin", {kNaN, 5, 0}, {0, -1, 0}, 100},
        {"inf origin", {0, kInf, 0}, {0, -1, 0}, 100},
        {"NaN direction", {0.2f, 5, 0}, {0, kNaN, 0}, 100},
        {"inf direction", {0.2f, 5, 0}, {0, -kInf, 0}, 100},
        {"NaN direction from inside", {0.1f, 0.1f, 0.1f}, {kNaN, kNaN, kNaN}, 100},
        {"NaN max_t", {0.2f, 5, 0}, {0, -1, 0}, kNaN},
        {"-inf max_t", {0.2f, 5, 0}, {0, -1, 0}, -kInf},
    };
    for (const Shape& s : one_of_each_kind()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "kind " << s.type << ", " << c.name);
            const RayHit h = shape_raycast_surface(s, c.origin, c.dir, c.max_t);
            expect_miss(h);
            EXPECT_TRUE(same_bits(h, RayHit{0, 0, {0, 0, 0}, {0, 0, 0}}));
        }
        // The same ray with an unbounded max_t reaches every kind from above.
        SCOPED_TRACE(::testing::Message() << "kind " << s.type);
        EXPECT_EQ(shape_raycast_surface(s, {0.2f, 5, 0.1f}, {0, -1, 0}, kInf).hit, 1);
        expect_miss(shape_raycast_surface(s, {0.2f, 5, 0.1f}, {0, -1, 0}, -1));
    }
}

TEST(RaySurfaceInput, ZeroDirectionAndParallelRays) {
    // A zero direction never meets a triangle, even from a start on one.
    expect_miss(shape_raycast_surface(mesh_shape({kTilted}), {0.2f, 0.8f, 0}, {0, 0, 0}, 100));
    expect_miss(shape_raycast_surface(field(), {0, 5, 0}, {0, 0, 0}, 100));
    expect_miss(shape_raycast_surface(field(), {0, 0, 0}, {0, 0, 0}, 100));
    // Parallel to a hull's faces, outside one of them.
    const Shape cube = hull_shape(cube_vertices(1));
    expect_miss(shape_raycast_surface(cube, {-5, 1.5f, 0}, {1, 0, 0}, 100));
    // Parallel, exactly in a face's plane: on the boundary counts as inside, as for the box.
    expect_hit(shape_raycast_surface(cube, {-5, 1, 0}, {1, 0, 0}, 100), 4, {-1, 1, 0}, vec3_neg(kX));
    const Box box = box_make_aabb({0, 0, 0}, {1, 1, 1});
    expect_hit(box_raycast(box, {-5, 1, 0}, {1, 0, 0}, 100), 4, {-1, 1, 0}, vec3_neg(kX));
    // A flat field along its surface: the grazing triangles are skipped.
    const float flat[9] = {};
    const Shape ground = shape_from_heightfield(heightfield_make({0, 0, 0}, quat_identity(), 1, flat, 3, 3));
    expect_miss(shape_raycast_surface(ground, {-5, 0, 0.3f}, {1, 0, 0}, 100));
}

// ---- agreement with shape_raycast ----------------------------------------------------------

struct RandomRays {
    std::mt19937 rng;
    std::uniform_real_distribution<float> u{-1.0f, 1.0f};
    explicit RandomRays(unsigned seed) : rng(seed) {}
    float next() { return u(rng); }
    Vec3 vec(float s) { return {s * next(), s * next(), s * next()}; }
    Quat quat() { return quat_normalize({next(), next(), next(), next()}); }
    float max_t() {
        const float r = next();
        return r < -0.6f ? kInf : 10 * (r + 1);
    }
};

TEST(RaySurfaceAgreement, SimpleKindsAreShapeRaycastBitForBit) {
    RandomRays r(21);
    std::vector<Shape> shapes = {
        shape_from_box(box_make_aabb({1, 0, 0}, {1, 2, 0.5f})),
        shape_from_box(box_make_obb({0, 1, 0}, {1, 0.25f, 2}, r.quat())),
        shape_from_sphere(sphere_make({0, 0, 1}, 1.5f)),
        shape_from_sphere(sphere_make({0, 0, 0}, 0)),
        shape_from_capsule(capsule_make({0, -1, 0}, r.quat(), 0.5f, 1.5f)),
        shape_from_capsule(capsule_make({1, 1, 1}, quat_identity(), 1, 0)),
    };
    int hits = 0;
    for (const Shape& s : shapes) {
        for (int i = 0; i < 1000; ++i) {
            const Vec3 origin = r.vec(5);
            // Some rays aimed at the shape, some anywhere, some axis-aligned or zero.
            Vec3 dir = i % 3 == 0 ? vec3_sub(r.vec(1), origin) : r.vec(1);
            if (i % 50 == 0) dir = {0, 0, 0};
            if (i % 50 == 1) dir = {0, 2, 0};
            const float max_t = r.max_t();
            const RayHit want = shape_raycast(s, origin, dir, max_t);
            const RayHit got = shape_raycast_surface(s, origin, dir, max_t);
            SCOPED_TRACE(::testing::Message() << "kind " << s.type << ", ray " << i);
            ASSERT_TRUE(same_bits(got, want));
            hits += want.hit;
        }
    }
    EXPECT_GT(hits, 600);
}

TEST(RaySurfaceAgreement, CompoundsOfSimpleLeavesAreCompoundRaycastBitForBit) {
    RandomRays r(33);
    int hits = 0, compounds_with_ties = 0;
    for (int k = 0; k < 300; ++k) {
        CompoundChild children[COMPOUND_MAX_CHILDREN];
        const int n = 1 + k % COMPOUND_MAX_CHILDREN;
        for (int i = 0; i < n; ++i) {
            // Every fourth compound stacks copies of one child: equal t, where the tie rule shows.
            const bool copy = k % 4 == 0 && i > 0;
            if (copy) {
                children[i] = children[0];
                continue;
            }
            const Vec3 at = r.vec(2);
            const Quat q = r.quat();
            switch (i % 3) {
                case 0:
                    children[i] = compound_child_make_box(at, q, box_make_aabb(r.vec(9), {0.5f, 1, 0.25f}));
                    break;
                case 1: children[i] = compound_child_make_sphere(at, q, sphere_make(r.vec(9), 0.75f)); break;
                default:
                    children[i] = compound_child_make_capsule(at, q, capsule_make(r.vec(9), q, 0.3f, 0.8f));
                    break;
            }
        }
        compounds_with_ties += k % 4 == 0 && n > 1;
        const Shape s = shape_from_compound(compound_make(r.vec(3), r.quat(), children, n));
        for (int i = 0; i < 40; ++i) {
            const Vec3 origin = r.vec(8);
            const Vec3 dir = i % 2 ? vec3_sub(vec3_add(s.compound.center, r.vec(2)), origin) : r.vec(1);
            const float max_t = r.max_t();
            const RayHit want = compound_raycast(s.compound, origin, dir, max_t);
            const RayHit got = shape_raycast_surface(s, origin, dir, max_t);
            SCOPED_TRACE(::testing::Message() << "compound " << k << ", ray " << i);
            ASSERT_TRUE(same_bits(got, want));
            hits += want.hit;
        }
    }
    EXPECT_GT(hits, 1000);
    EXPECT_GT(compounds_with_ties, 30);
}

TEST(RaySurfaceCompound, HullChildrenAreHitOnTheirFaces) {
    CompoundChild children[2] = {
        compound_child_make_box({3, 0, 0}, quat_identity(), box_make_aabb({0, 0, 0}, {0.5f, 0.5f, 0.5f})),
        compound_child_make_hull({0, 0, 0}, quat_identity(), hull_make({0, 0, 0}, quat_identity(), kTetra.data(), 4)),
    };
    const Shape s = shape_from_compound(compound_make({0, 0, 0}, quat_identity(), children, 2));
    // The hull child's bounding box is under this ray, its surface is not.
    EXPECT_EQ(shape_raycast(s, {0.51f, 0.5f, 5}, {0, 0, -1}, 100).hit, 1);
    expect_miss(shape_raycast_surface(s, {0.51f, 0.5f, 5}, {0, 0, -1}, 100));
    expect_hit(shape_raycast_surface(s, {0.2f, 0.3f, 5}, {0, 0, -1}, 100), 4.5f, {0.2f, 0.3f, 0.5f},
               {1 / kRoot3, 1 / kRoot3, 1 / kRoot3});
    expect_hit(shape_raycast_surface(s, {3, 0, 5}, {0, 0, -1}, 100), 4.5f, {3, 0, 0.5f}, kZ, 0.0f);
}

TEST(RaySurfaceCompound, EqualTGoesToTheLaterChildAsInCompoundRaycast) {
    // Along (1, 0, -1) from (2, 0, 1) both boxes are entered at (2.5, 0, 0.5), t = 0.5, in
    // exact arithmetic: A through its -x face (x and z are entered together and the box
    // cast keeps the first axis), B, already level with its -x face, through its top.
    const CompoundChild a =
        compound_child_make_box({3, 0, 0}, quat_identity(), box_make_aabb({0, 0, 0}, {0.5f, 0.5f, 0.5f}));
    const CompoundChild b =
        compound_child_make_box({3.25f, 0, 0}, quat_identity(), box_make_aabb({0, 0, 0}, {1.25f, 0.5f, 0.5f}));
    struct Case {
        const char* name;
        CompoundChild first, second;
        Vec3 normal;
    };
    const Case cases[] = {{"A then B", a, b, kZ}, {"B then A", b, a, vec3_neg(kX)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CompoundChild children[2] = {c.first, c.second};
        const Shape s = shape_from_compound(compound_make({0, 0, 0}, quat_identity(), children, 2));
        const RayHit got = shape_raycast_surface(s, {2, 0, 1}, {1, 0, -1}, 100);
        expect_hit(got, 0.5f, {2.5f, 0, 0.5f}, c.normal, 0.0f);
        EXPECT_TRUE(same_bits(got, compound_raycast(s.compound, {2, 0, 1}, {1, 0, -1}, 100)));
    }
}

}  // namespace
