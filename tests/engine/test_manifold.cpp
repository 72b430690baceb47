// Contact manifolds: points, separations and normals of the closed-form and clipped pairs,
// parts of compounds and terrain with their keys, feature ids that survive a nudge, the
// speculative margin, agreement with the one-point pair test, the deepest-first capacity,
// the four-point reduction, and hostile input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cubol/compound.hpp"
#include "cubol/dispatch.hpp"
#include "cubol/manifold.hpp"
#include "cubol/mesh.hpp"

using namespace cubol;

namespace {

constexpr float kPi = 3.14159265358979f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

Quat rot(Vec3 axis, float degrees) { return quat_from_axis_angle(axis, degrees * kPi / 180.0f); }

// Capsules run along their local Y; this lays one along world X.
const Quat kAlongX = rot({0, 0, 1}, -90);
const Quat kAlongZ = rot({1, 0, 0}, 90);

Shape box(Vec3 c, Vec3 h, Quat q = quat_identity()) { return shape_from_box(box_make_obb(c, h, q)); }
Shape sphere(Vec3 c, float r) { return shape_from_sphere(sphere_make(c, r)); }
Shape capsule(Vec3 c, Quat q, float r, float hh) { return shape_from_capsule(capsule_make(c, q, r, hh)); }

std::vector<Vec3> cube_vertices(float h) {
    std::vector<Vec3> v;
    for (float x : {-h, h})
        for (float y : {-h, h})
            for (float z : {-h, h}) v.push_back({x, y, z});
    return v;
}

Shape hull(Vec3 c, const std::vector<Vec3>& v, Quat q = quat_identity()) {
    return shape_from_hull(hull_make(c, q, v.data(), static_cast<int>(v.size())));
}

Shape cube_hull(Vec3 c, float h, Quat q = quat_identity()) { return hull(c, cube_vertices(h), q); }

// An eight-sided prism: faces that are not a box's, and a top with eight vertices.
std::vector<Vec3> prism_vertices(float r, float h) {
    std::vector<Vec3> v;
    for (int i = 0; i < 8; ++i) {
        const float a = static_cast<float>(i) * kPi / 4.0f;
        v.push_back({r * cosf(a), -h, r * sinf(a)});
        v.push_back({r * cosf(a), h, r * sinf(a)});
    }
    return v;
}

std::vector<Vec3> tetra_vertices(float s) { return {{s, s, s}, {s, -s, -s}, {-s, s, -s}, {-s, -s, s}}; }

Shape mesh(const std::vector<Triangle>& t, Vec3 c = {0, 0, 0}) {
    return shape_from_mesh(mesh_make(c, quat_identity(), t.data(), static_cast<int>(t.size())));
}

Shape field(int rows, int cols, float cell, const std::vector<float>& heights, Vec3 c = {0, 0, 0}) {
    return shape_from_heightfield(heightfield_make(c, quat_identity(), cell, heights.data(), rows, cols));
}

Shape flat_field(int rows, int cols, float cell) {
    return field(rows, cols, cell, std::vector<float>(static_cast<size_t>(rows * cols), 0.0f));
}

Shape two_box_compound(Vec3 c, float spacing, Vec3 h) {
    const CompoundChild children[2] = {
        compound_child_make_box({-spacing, 0, 0}, quat_identity(), box_make_aabb({0, 0, 0}, h)),
        compound_child_make_box({spacing, 0, 0}, quat_identity(), box_make_aabb({0, 0, 0}, h)),
    };
    return shape_from_compound(compound_make(c, quat_identity(), children, 2));
}

std::vector<Manifold> manifolds(const Shape& A, const Shape& B, float margin, int capacity = 64) {
    std::vector<Manifold> out(static_cast<size_t>(capacity));
    const int n = shape_manifolds(A, B, margin, out.data(), capacity);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, capacity);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
}

float deepest(const Manifold& m) {
    float d = m.points[0].separation;
    for (int i = 1; i < m.count; ++i) d = std::min(d, m.points[i].separation);
    return d;
}

bool near(Vec3 a, Vec3 b, float tol) {
    return fabsf(a.x - b.x) <= tol && fabsf(a.y - b.y) <= tol && fabsf(a.z - b.z) <= tol;
}

void expect_vec(Vec3 got, Vec3 want, float tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

std::vector<uint32_t> sorted_features(const Manifold& m) {
    std::vector<uint32_t> f;
    for (int i = 0; i < m.count; ++i) f.push_back(m.points[i].feature);
    std::sort(f.begin(), f.end());
    return f;
}

struct Expected {
    Vec3 point;
    float separation;
};

// The manifold holds exactly the expected points, in any order, with distinct features.
void expect_points(const Manifold& m, const std::vector<Expected>& want, float tol) {
    ASSERT_EQ(m.count, static_cast<int>(want.size()));
    std::vector<bool> used(want.size(), false);
    for (int i = 0; i < m.count; ++i) {
        const ManifoldPoint& p = m.points[i];
        bool matched = false;
        for (size_t k = 0; k < want.size() && !matched; ++k) {
            if (used[k] || !near(p.point, want[k].point, tol)) continue;
            used[k] = matched = true;
            EXPECT_NEAR(p.separation, want[k].separation, tol) << "point " << i;
        }
        EXPECT_TRUE(matched) << "unexpected point " << p.point.x << ", " << p.point.y << ", " << p.point.z;
    }
    std::vector<uint32_t> f = sorted_features(m);
    EXPECT_EQ(std::adjacent_find(f.begin(), f.end()), f.end()) << "repeated feature id";
}

Vec3 rotated(Quat q, Vec3 c, Vec3 local) { return vec3_add(c, quat_rotate(q, local)); }

// A unit box turned by q, lowered onto a surface at height top until its lowest point is depth below it.
Shape unit_box_resting(float top, Quat q, float depth, float x = 0.0f, float z = 0.0f) {
    Shape b = box({x, 0, z}, {0.5f, 0.5f, 0.5f}, q);
    b.box.center.y = top - shape_support(b, {0, -1, 0}).y - depth;
    return b;
}

// Tilted so slightly that the pair of rim edges it crosses separates a hair less than the faces.
const Quat kNearlyFlat = rot({-0.98f, 0.21f, 0.18f}, 2);

// ---- single pairs with known answers ---------------------------------------------------

struct PairCase {
    std::string name;
    Shape a;
    Shape b;
    Vec3 normal;
    std::vector<Expected> points;
    float tol;
};

void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

std::vector<PairCase> pair_cases() {
    std::vector<PairCase> cases;
    const Shape ground = box({0, 0, 0}, {2, 0.5f, 2});  // top face at y = 0.5
    cases.push_back({"BoxRestingOnBox", ground, box({0.3f, 0.99f, -0.2f}, {0.5f, 0.5f, 0.5f}), {0, 1, 0},
                     {{{-0.2f, 0.495f, -0.7f}, -0.01f},
                      {{0.8f, 0.495f, -0.7f}, -0.01f},
                      {{-0.2f, 0.495f, 0.3f}, -0.01f},
                      {{0.8f, 0.495f, 0.3f}, -0.01f}},
                     1e-5f});
    // The corners of the overlap: two of the upper box's, two where its edges cross the rim.
    cases.push_back({"BoxOverhangingTheRim", box({0, 0, 0}, {1, 0.5f, 1}), box({0.8f, 0.98f, 0}, {0.5f, 0.5f, 0.5f}),
                     {0, 1, 0},
                     {{{0.3f, 0.49f, -0.5f}, -0.02f},
                      {{0.3f, 0.49f, 0.5f}, -0.02f},
                      {{1.0f, 0.49f, -0.5f}, -0.02f},
                      {{1.0f, 0.49f, 0.5f}, -0.02f}},
                     1e-5f});
    {
        const Quat q = rot({0, 0, 1}, 20);
        const Vec3 c = rotated(q, {0, 0, 0}, {0.2f, 0.99f, 0.1f});
        std::vector<Expected> pts;
        for (float x : {-0.3f, 0.7f})
            for (float z : {-0.4f, 0.6f}) pts.push_back({rotated(q, {0, 0, 0}, {x, 0.495f, z}), -0.01f});
        cases.push_back({"BoxRestingOnTiltedBox", box({0, 0, 0}, {2, 0.5f, 2}, q), box(c, {0.5f, 0.5f, 0.5f}, q),
                         quat_rotate(q, {0, 1, 0}), pts, 1e-5f});
    }
    {
        // Balanced on an edge along z, 0.01 deep: the edge's two ends.
        const float y = 0.5f + 0.5f * sqrtf(2.0f) - 0.01f;
        cases.push_back({"BoxOnAnEdge", ground, box({0, y, 0}, {0.5f, 0.5f, 0.5f}, rot({0, 0, 1}, 45)), {0, 1, 0},
                         {{{0, 0.495f, -0.5f}, -0.01f}, {{0, 0.495f, 0.5f}, -0.01f}},
                         1e-5f});
    }
    {
        // Crossed edges: A's top edge along z at y = sqrt(2), B's bottom edge along x.
        const float depth = 2.0f * sqrtf(2.0f) - 2.7f;
        cases.push_back({"BoxEdgeAcrossBoxEdge", box({0, 0, 0}, {1, 1, 1}, rot({0, 0, 1}, 45)),
                         box({0, 2.7f, 0}, {1, 1, 1}, rot({1, 0, 0}, 45)), {0, 1, 0},
                         {{{0, 1.35f, 0}, -depth}}, 1e-5f});
    }
    cases.push_back({"SphereOnBox", ground, sphere({0.2f, 0.78f, 0.1f}, 0.3f), {0, 1, 0},
                     {{{0.2f, 0.49f, 0.1f}, -0.02f}}, 1e-5f});
    {
        const Vec3 corner{2, 0.5f, 2};
        const Vec3 n = vec3_normalize({1, 1, 1});
        const float gap = sqrtf(3.0f) * 0.1f;
        cases.push_back({"SphereOnBoxCorner", ground, sphere(vec3_add(corner, {0.1f, 0.1f, 0.1f}), 0.2f), n,
                         {{vec3_add(corner, vec3_scale(n, 0.5f * (gap - 0.2f))), gap - 0.2f}}, 1e-5f});
    }
    cases.push_back({"CapsuleLyingOnBox", ground, capsule({0.1f, 0.74f, 0}, kAlongX, 0.25f, 0.6f), {0, 1, 0},
                     {{{-0.5f, 0.495f, 0}, -0.01f}, {{0.7f, 0.495f, 0}, -0.01f}}, 1e-5f});
    // Half of it hangs past the rim at x = 1: the segment is clipped there.
    cases.push_back({"CapsuleOverTheRim", box({0, 0, 0}, {1, 0.5f, 1}), capsule({1.2f, 0.74f, 0}, kAlongX, 0.25f, 0.6f),
                     {0, 1, 0}, {{{0.6f, 0.495f, 0}, -0.01f}, {{1.0f, 0.495f, 0}, -0.01f}}, 1e-5f});
    cases.push_back({"CapsuleStandingOnBox", ground, capsule({0.2f, 1.34f, 0}, quat_identity(), 0.25f, 0.6f),
                     {0, 1, 0}, {{{0.2f, 0.495f, 0}, -0.01f}}, 1e-5f});
    cases.push_back({"ParallelCapsules", capsule({0, 0, 0}, kAlongX, 0.3f, 1),
                     capsule({0.5f, 0.55f, 0}, kAlongX, 0.3f, 1),
                     {0, 1, 0}, {{{-0.5f, 0.275f, 0}, -0.05f}, {{1.0f, 0.275f, 0}, -0.05f}}, 1e-5f});
    cases.push_back({"CrossedCapsules", capsule({0, 0, 0}, kAlongX, 0.3f, 1),
                     capsule({0.2f, 0.55f, 0.1f}, kAlongZ, 0.3f, 1), {0, 1, 0},
                     {{{0.2f, 0.275f, 0}, -0.05f}}, 1e-5f});
    cases.push_back({"SphereOnCapsule", capsule({0, 0, 0}, kAlongX, 0.3f, 1), sphere({0.4f, 0.7f, 0}, 0.5f),
                     {0, 1, 0}, {{{0.4f, 0.25f, 0}, -0.1f}}, 1e-5f});
    cases.push_back({"Spheres", sphere({0, 0, 0}, 0.5f), sphere({0.54f, 0.72f, 0}, 0.5f), {0.6f, 0.8f, 0},
                     {{{0.27f, 0.36f, 0}, -0.1f}}, 1e-5f});
    // Hulls go through the convex test and the features around its normal.
    cases.push_back({"BoxOnHullCube", cube_hull({0, 0, 0}, 1), box({0.2f, 1.49f, -0.3f}, {0.5f, 0.5f, 0.5f}),
                     {0, 1, 0},
                     {{{-0.3f, 0.995f, -0.8f}, -0.01f},
                      {{0.7f, 0.995f, -0.8f}, -0.01f},
                      {{-0.3f, 0.995f, 0.2f}, -0.01f},
                      {{0.7f, 0.995f, 0.2f}, -0.01f}},
                     1e-4f});
    {
        const Quat q = rot({0, 1, 0}, 30);
        const Vec3 c{0.2f, 1.49f, 0.3f};
        std::vector<Expected> pts;
        for (float x : {-0.5f, 0.5f})
            for (float z : {-0.5f, 0.5f}) pts.push_back({rotated(q, c, {x, -0.495f, z}), -0.01f});
        cases.push_back({"TurnedHullCubeOnHullCube", cube_hull({0, 0, 0}, 1), cube_hull(c, 0.5f, q), {0, 1, 0}, pts,
                         1e-4f});
    }
    cases.push_back({"SphereOnHullCube", cube_hull({0, 0, 0}, 1), sphere({0.3f, 1.38f, -0.2f}, 0.4f), {0, 1, 0},
                     {{{0.3f, 0.99f, -0.2f}, -0.02f}}, 1e-4f});
    cases.push_back({"CapsuleLyingOnHullCube", cube_hull({0, 0, 0}, 1), capsule({0, 1.24f, 0.3f}, kAlongX, 0.25f, 0.5f),
                     {0, 1, 0}, {{{-0.5f, 0.995f, 0.3f}, -0.01f}, {{0.5f, 0.995f, 0.3f}, -0.01f}}, 1e-4f});
    // A hull cube balanced on an edge on the prism's octagonal top: the edge's two ends.
    cases.push_back({"HullCubeOnAnEdgeOnPrism", hull({0, 0, 0}, prism_vertices(1, 0.5f)),
                     cube_hull({0.1f, 0.5f + 0.5f * sqrtf(2.0f) - 0.01f, 0}, 0.5f, rot({0, 0, 1}, 45)), {0, 1, 0},
                     {{{0.1f, 0.495f, -0.5f}, -0.01f}, {{0.1f, 0.495f, 0.5f}, -0.01f}}, 1e-4f});
    cases.push_back({"BoxOnMeshTriangle", mesh({Triangle{{{-5, 0, -5}, {0, 0, 5}, {5, 0, -5}}}}),
                     box({0, 0.49f, 0}, {0.5f, 0.5f, 0.5f}), {0, 1, 0},
                     {{{-0.5f, -0.005f, -0.5f}, -0.01f},
                      {{0.5f, -0.005f, -0.5f}, -0.01f},
                      {{-0.5f, -0.005f, 0.5f}, -0.01f},
                      {{0.5f, -0.005f, 0.5f}, -0.01f}},
                     1e-4f});
    return cases;
}

class ManifoldPair : public ::testing::TestWithParam<PairCase> {};

// Each pair both ways round: the normal turns over, the points and separations stay.
TEST_P(ManifoldPair, PointsSeparationsAndNormalBothWays) {
    const PairCase& k = GetParam();
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped ? "B, A" : "A, B");
        const std::vector<Manifold> m = swapped ? manifolds(k.b, k.a, 0.0f) : manifolds(k.a, k.b, 0.0f);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].key, 0u);
        expect_vec(m[0].normal, swapped ? vec3_neg(k.normal) : k.normal, k.tol);
        expect_points(m[0], k.points, k.tol);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ManifoldPair, ::testing::ValuesIn(pair_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- parts: compounds and terrain --------------------------------------------------------

TEST(ManifoldParts, CompoundOfTwoBoxesGivesOneManifoldPerTouchingChild) {
    const Shape ground = box({0, 0, 0}, {2, 0.5f, 2});
    const Shape pair = two_box_compound({0, 0.74f, 0}, 0.6f, {0.25f, 0.25f, 0.25f});
    const std::vector<Manifold> m = manifolds(pair, ground, 0.0f);
    ASSERT_EQ(m.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m[i].key, static_cast<uint32_t>(i) << 16);
        expect_vec(m[i].normal, {0, -1, 0}, 1e-6f);
        const float x = i == 0 ? -0.6f : 0.6f;
        std::vector<Expected> want;
        for (float dx : {-0.25f, 0.25f})
            for (float dz : {-0.25f, 0.25f}) want.push_back({{x + dx, 0.495f, dz}, -0.01f});
        expect_points(m[i], want, 1e-5f);
    }
    // Swapped, the child index moves to the low half of the key.
    const std::vector<Manifold> s = manifolds(ground, pair, 0.0f);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].key, 0u);
    EXPECT_EQ(s[1].key, 1u);
}

TEST(ManifoldParts, CompoundAgainstCompoundKeysEveryTouchingChildPair) {
    const Vec3 h{0.25f, 0.25f, 0.25f};
    const Shape lower = two_box_compound({0, 0, 0}, 1.0f, h);
    const Shape upper = two_box_compound({0, 0.49f, 0}, 1.0f, h);
    const std::vector<Manifold> m = manifolds(lower, upper, 0.0f);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].key, 0u);
    EXPECT_EQ(m[1].key, (1u << 16) | 1u);
    EXPECT_EQ(m[0].count, 4);
    EXPECT_EQ(m[1].count, 4);
}

// A box over one cell whose diagonal runs under it: one manifold per triangle, the box's
// footprint shared between them.
TEST(ManifoldParts, BoxOnHeightFieldGetsAManifoldPerTouchedTriangle) {
    const Shape ground = flat_field(4, 4, 1.0f);  // cell (1, 1) spans x, z in [-0.5, 0.5]
    const Shape b = box({0.1f, 0.19f, -0.05f}, {0.2f, 0.2f, 0.2f});
    for (bool terrain_first : {true, false}) {
        SCOPED_TRACE(terrain_first ? "terrain, box" : "box, terrain");
        const std::vector<Manifold> m = terrain_first ? manifolds(ground, b, 0.0f) : manifolds(b, ground, 0.0f);
        ASSERT_EQ(m.size(), 2u);
        const uint32_t cell = (1 * HEIGHTFIELD_MAX_COLS + 1) * 2;
        std::vector<Vec3> corners_found;
        for (int t = 0; t < 2; ++t) {
            EXPECT_EQ(m[t].key, terrain_first ? (cell + t) << 16 : cell + t);
            expect_vec(m[t].normal, {0, terrain_first ? 1.0f : -1.0f, 0}, 1e-5f);
            ASSERT_GE(m[t].count, 3);
            for (int i = 0; i < m[t].count; ++i) {
                const ManifoldPoint& p = m[t].points[i];
                EXPECT_NEAR(p.separation, -0.01f, 1e-5f);
                EXPECT_NEAR(p.point.y, -0.005f, 1e-5f);
                EXPECT_GE(p.point.x, -0.1f - 1e-5f);
                EXPECT_LE(p.point.x, 0.3f + 1e-5f);
                EXPECT_GE(p.point.z, -0.25f - 1e-5f);
                EXPECT_LE(p.point.z, 0.15f + 1e-5f);
                // The first triangle lies on the x <= z side of the diagonal, the second beyond.
                EXPECT_TRUE(t == 0 ? p.point.x <= p.point.z + 1e-5f : p.point.x >= p.point.z - 1e-5f);
                corners_found.push_back(p.point);
            }
        }
        for (float x : {-0.1f, 0.3f}) {
            for (float z : {-0.25f, 0.15f}) {
                const Vec3 corner{x, -0.005f, z};
                EXPECT_TRUE(std::any_of(corners_found.begin(), corners_found.end(),
                                        [&](Vec3 p) { return near(p, corner, 1e-5f); }))
                    << "corner " << x << ", " << z;
            }
        }
    }
}

TEST(ManifoldParts, TerrainNeverMeetsTerrain) {
    const Shape m = mesh({Triangle{{{-5, 0, -5}, {0, 0, 5}, {5, 0, -5}}}});
    const Shape f = flat_field(4, 4, 1.0f);
    EXPECT_TRUE(manifolds(m, f, 0.1f).empty());
    EXPECT_TRUE(manifolds(f, m, 0.1f).empty());
    EXPECT_TRUE(manifolds(m, m, 0.1f).empty());
}

// A box pressed into a bumpy field touches many triangles; a small capacity keeps the
// deepest (ties to the lower key), reported in key order, the same on every run.
TEST(ManifoldParts, CapacityKeepsTheDeepestInKeyOrder) {
    std::vector<float> heights(36);
    for (size_t i = 0; i < heights.size(); ++i) heights[i] = 0.01f * static_cast<float>((i * 7) % 5);
    const Shape ground = field(6, 6, 0.5f, heights);
    const Shape b = box({0.1f, 0.5f + 0.02f, 0.05f}, {0.7f, 0.5f, 0.7f});
    const std::vector<Manifold> all = manifolds(b, ground, 0.0f, 256);
    ASSERT_GT(all.size(), 6u);
    for (size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1].key, all[i].key);

    std::vector<Manifold> ranked = all;
    std::sort(ranked.begin(), ranked.end(), [](const Manifold& x, const Manifold& y) {
        return deepest(x) < deepest(y) || (deepest(x) == deepest(y) && x.key < y.key);
    });
    ranked.resize(3);
    std::sort(ranked.begin(), ranked.end(), [](const Manifold& x, const Manifold& y) { return x.key < y.key; });

    const std::vector<Manifold> kept = manifolds(b, ground, 0.0f, 3);
    ASSERT_EQ(kept.size(), 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(kept[i].key, ranked[i].key);
    const std::vector<Manifold> again = manifolds(b, ground, 0.0f, 3);
    EXPECT_EQ(std::memcmp(kept.data(), again.data(), sizeof(Manifold) * 3), 0);
}

TEST(ManifoldParts, NoRoomWritesNothing) {
    const Shape a = box({0, 0, 0}, {1, 1, 1});
    Manifold m{};
    m.count = 77;
    EXPECT_EQ(shape_manifolds(a, a, 0.0f, &m, 0), 0);
    EXPECT_EQ(m.count, 77);
    EXPECT_EQ(shape_manifolds(a, a, 0.0f, nullptr, 4), 0);
}

// ---- feature ids -----------------------------------------------------------------------

struct StableCase {
    std::string name;
    Shape a;
    Shape b;
    int points;
};

void PrintTo(const StableCase& c, std::ostream* os) { *os << c.name; }

std::vector<StableCase> stable_cases() {
    const Shape ground = box({0, 0, 0}, {2, 0.5f, 2});
    const Vec3 unit{0.5f, 0.5f, 0.5f};
    return {
        {"BoxOnBox", ground, box({0.3f, 0.99f, -0.2f}, unit), 4},
        {"EqualBoxesStacked", box({0, 0, 0}, unit), box({0, 0.99f, 0}, unit), 4},
        {"EqualBoxNearlyFlat", box({0, 0, 0}, unit), unit_box_resting(0.5f, kNearlyFlat, 0.01f), 3},
        {"BoxOverhanging", box({0, 0, 0}, {1, 0.5f, 1}), box({0.8f, 0.98f, 0.7f}, unit), 4},
        {"BoxTurnedOnBox", ground, box({0, 0.99f, 0}, unit, rot({0, 1, 0}, 45)), 4},
        {"BoxOnAnEdge", ground, box({0, 0.5f + 0.5f * sqrtf(2.0f) - 0.01f, 0}, unit, rot({0, 0, 1}, 45)), 2},
        {"CapsuleOnBox", ground, capsule({0.1f, 0.74f, 0}, kAlongX, 0.25f, 0.6f), 2},
        {"BoxOnHullCube", cube_hull({0, 0, 0}, 1), box({0.2f, 1.49f, -0.3f}, unit), 4},
        {"PrismOnPrism", hull({0, 0, 0}, prism_vertices(1, 0.5f)),
         hull({0.3f, 0.99f, 0}, prism_vertices(0.6f, 0.5f), rot({0, 1, 0}, 10)), 4},
        {"BoxOnField", flat_field(4, 4, 1.0f), box({0.1f, 0.19f, -0.05f}, {0.2f, 0.2f, 0.2f}), -1},
    };
}

class ManifoldFeatures : public ::testing::TestWithParam<StableCase> {};

// A resting body jitters by a fraction of a millimetre and a few hundredths of a degree
// from step to step; the same features touch, so the same ids come back.
TEST_P(ManifoldFeatures, SurviveATinyNudge) {
    const StableCase& k = GetParam();
    const std::vector<Manifold> before = manifolds(k.a, k.b, 0.0f);
    ASSERT_FALSE(before.empty());
    if (k.points > 0) {
        ASSERT_EQ(before.size(), 1u);
        EXPECT_EQ(before[0].count, k.points);
    }
    const Vec3 shifts[] = {{1e-4f, -2e-4f, 5e-5f}, {-1e-4f, 1e-4f, -1e-4f}};
    const Quat turns[] = {rot({0.3f, 1, -0.2f}, 0.05f), rot({-1, 0.2f, 0.5f}, 0.03f)};
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE(t);
        Shape moved = k.b;
        Vec3 c{};
        Quat q{};
        switch (moved.type) {
            case SHAPE_BOX:
                c = moved.box.center;
                q = moved.box.orientation;
                break;
            case SHAPE_CAPSULE:
                c = moved.capsule.center;
                q = moved.capsule.orientation;
                break;
            case SHAPE_HULL:
                c = moved.hull.center;
                q = moved.hull.orientation;
                break;
            default: FAIL() << "unexpected kind";
        }
        shape_set_pose(moved, vec3_add(c, shifts[t]), quat_normalize(quat_mul(turns[t], q)));
        const std::vector<Manifold> after = manifolds(k.a, moved, 0.0f);
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(after[i].key, before[i].key);
            EXPECT_EQ(sorted_features(after[i]), sorted_features(before[i]));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ManifoldFeatures, ::testing::ValuesIn(stable_cases()),
                         [](const auto& info) { return info.param.name; });

// ---- speculative margin ----------------------------------------------------------------

struct GapCase {
    std::string name;
    Shape a;
    Shape b;  // 0.01 clear of a
    int points;
};

void PrintTo(const GapCase& c, std::ostream* os) { *os << c.name; }

std::vector<GapCase> gap_cases() {
    const Shape ground = box({0, 0, 0}, {2, 0.5f, 2});
    const Vec3 unit{0.5f, 0.5f, 0.5f};
    return {
        {"BoxAboveBox", ground, box({0.3f, 1.01f, -0.2f}, unit), 4},
        {"BoxBesideBox", ground, box({2.51f, 0.2f, 0}, unit), 4},
        {"SphereAboveBox", ground, sphere({0.2f, 0.81f, 0.1f}, 0.3f), 1},
        {"CapsuleAboveBox", ground, capsule({0.1f, 0.76f, 0}, kAlongX, 0.25f, 0.6f), 2},
        {"CapsulesSideBySide", capsule({0, 0, 0}, kAlongX, 0.3f, 1), capsule({0.5f, 0.61f, 0}, kAlongX, 0.3f, 1), 2},
        {"BoxAboveHullCube", cube_hull({0, 0, 0}, 1), box({0.2f, 1.51f, -0.3f}, unit), 4},
        {"SphereAboveHullCube", cube_hull({0, 0, 0}, 1), sphere({0.3f, 1.41f, -0.2f}, 0.4f), 1},
        {"BoxAboveMesh", mesh({Triangle{{{-5, 0, -5}, {0, 0, 5}, {5, 0, -5}}}}), box({0, 0.51f, 0}, unit), 4},
    };
}

class ManifoldMargin : public ::testing::TestWithParam<GapCase> {};

// 0.01 apart: a margin of 0.02 reaches across with points at separation +0.01; a margin
// of 0.005 or none does not.
TEST_P(ManifoldMargin, ReachesAcrossAGapSmallerThanTheMargin) {
    const GapCase& k = GetParam();
    const std::vector<Manifold> m = manifolds(k.a, k.b, 0.02f);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].count, k.points);
    for (int i = 0; i < m[0].count; ++i) EXPECT_NEAR(m[0].points[i].separation, 0.01f, 1e-4f);
    EXPECT_TRUE(manifolds(k.a, k.b, 0.005f).empty());
    EXPECT_TRUE(manifolds(k.a, k.b, 0.0f).empty());
    EXPECT_TRUE(manifolds(k.a, k.b, -1.0f).empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ManifoldMargin, ::testing::ValuesIn(gap_cases()),
                         [](const auto& info) { return info.param.name; });

// The one-point test takes the slightly shallower edge pair; the manifold keeps the face,
// so a box settling onto another does not swap four points for one and back.
TEST(ManifoldBoxAxes, FaceBeatsAHairShallowerEdgePair) {
    const Shape a = box({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    const Shape b = unit_box_resting(0.5f, kNearlyFlat, 0.01f);
    Contact c{};
    ASSERT_TRUE(shape_collide(a, b, &c));
    ASSERT_LT(c.normal.y, 0.99999f);  // the edge pair's normal, tilted off the face's
    const std::vector<Manifold> m = manifolds(a, b, 0.0f);
    ASSERT_EQ(m.size(), 1u);
    expect_vec(m[0].normal, {0, 1, 0}, 1e-6f);
    EXPECT_GE(m[0].count, 3);  // the low side of the face, not one edge point
    EXPECT_NEAR(deepest(m[0]), -0.01f, 1e-5f);
}

// Tilted 3 degrees, only the low end of a resting box is within a small margin.
TEST(ManifoldMarginPoints, OnlyPointsWithinTheMarginAreKept) {
    const Shape ground = box({0, 0, 0}, {2, 0.5f, 2});
    const float lift = 0.5f * (sinf(3 * kPi / 180) + cosf(3 * kPi / 180));  // centre above the low edge
    const Shape b = box({0, 0.5f + lift - 0.001f, 0}, {0.5f, 0.5f, 0.5f}, rot({0, 0, 1}, 3));
    const std::vector<Manifold> m = manifolds(ground, b, 0.0f);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].count, 2);
    for (int i = 0; i < m[0].count; ++i) EXPECT_LT(m[0].points[i].point.x, 0.0f);
    const std::vector<Manifold> wide = manifolds(ground, b, 0.1f);
    ASSERT_EQ(wide.size(), 1u);
    EXPECT_EQ(wide[0].count, 4);
}

// Offset past each other's rims by 5 mm in x and in z, nothing of one face lies over the
// other: one speculative point where the two vertical edges nearly meet, at the larger axis gap.
TEST(ManifoldMarginPoints, BoxesPassingEachOthersRimsGetOnePointWhereTheyNearlyMeet) {
    const Shape a = box({0, 0, 0}, {1, 0.5f, 1});
    const Shape b = box({1.505f, 0.3f, 1.505f}, {0.5f, 0.5f, 0.5f});
    const std::vector<Manifold> m = manifolds(a, b, 0.02f);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].count, 1);
    expect_vec(m[0].normal, {1, 0, 0}, 1e-6f);
    EXPECT_NEAR(m[0].points[0].separation, 0.005f, 1e-5f);
    expect_vec(m[0].points[0].point, {1.0025f, 0.3f, 1.0025f}, 1e-5f);
    EXPECT_TRUE(manifolds(a, b, 0.0f).empty());
}

// ---- agreement with the one-point pair test ------------------------------------------

struct Lcg {
    uint32_t state;
    float next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    }
    float range(float lo, float hi) { return lo + (hi - lo) * next(); }
    Vec3 vec(float r) { return {range(-r, r), range(-r, r), range(-r, r)}; }
    Quat turn() { return rot({range(-1, 1), range(-1, 1), range(-1, 1)}, range(0, 360)); }
};

Shape kind_shape(int kind, Vec3 c, Quat q) {
    switch (kind) {
        case 0: return box(c, {0.5f, 0.3f, 0.7f}, q);
        case 1: return sphere(c, 0.5f);
        case 2: return capsule(c, q, 0.3f, 0.5f);
        case 3: return cube_hull(c, 0.45f, q);
        case 4: return hull(c, prism_vertices(0.5f, 0.3f), q);
        default: return hull(c, tetra_vertices(0.4f), q);
    }
}

// Penetration of A and B along n measured by their supports.
float depth_along(const Shape& A, const Shape& B, Vec3 n) {
    return vec3_dot(vec3_sub(shape_support(A, n), shape_support(B, vec3_neg(n))), n);
}

// Whenever the pair test reports a touch, there is a manifold reaching zero separation whose
// normal is the test's (within 3 degrees), or, where a face was preferred over an almost
// equally shallow axis, one along which the shapes overlap barely more than the least.
// Whenever it reports none, no manifold point penetrates.
TEST(ManifoldAgreement, WithTheOnePointPairTest) {
    const float cos3 = cosf(3 * kPi / 180);
    Lcg rng{12345u};
    int touching = 0;
    for (int ka = 0; ka < 6; ++ka) {
        for (int kb = ka; kb < 6; ++kb) {
            for (int n = 0; n < 150; ++n) {
                const Vec3 ca = rng.vec(0.3f);
                const Shape A = kind_shape(ka, ca, rng.turn());
                const Vec3 dir = vec3_normalize(rng.vec(1));
                const Shape B = kind_shape(kb, vec3_add(ca, vec3_scale(dir, rng.range(0.2f, 1.4f))), rng.turn());
                Contact c{};
                const bool touch = shape_collide(A, B, &c);
                const std::vector<Manifold> m = manifolds(A, B, 0.0f);
                SCOPED_TRACE(testing::Message() << "kinds " << ka << ", " << kb << " case " << n);
                if (!touch) {
                    for (const Manifold& x : m) EXPECT_GE(deepest(x), -1e-3f);
                    continue;
                }
                ++touching;
                ASSERT_GE(m.size(), 1u);
                EXPECT_LE(deepest(m[0]), 1e-4f);
                const float agree = vec3_dot(m[0].normal, c.normal);
                if (agree < cos3) {
                    EXPECT_LE(depth_along(A, B, m[0].normal), 1.05f * c.penetration + 1e-3f)
                        << "normal " << m[0].normal.x << ", " << m[0].normal.y << ", " << m[0].normal.z;
                }
            }
        }
    }
    EXPECT_GT(touching, 500);
}

// ---- reduction -------------------------------------------------------------------------

// A box turned 45 degrees on an equal one overlaps it in an octagon; four of its corners
// stand for it, spanning most of its area.
TEST(ManifoldReduce, OctagonKeepsFourCornersSpanningItsArea) {
    const Shape a = box({0, 0, 0}, {0.5f, 0.5f, 0.5f});
    const Shape b = box({0, 0.99f, 0}, {0.5f, 0.5f, 0.5f}, rot({0, 1, 0}, 45));
    const std::vector<Manifold> m = manifolds(a, b, 0.0f);
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].count, 4);
    float area = 0.0f;
    Vec3 p[4];
    for (int i = 0; i < 4; ++i) {
        p[i] = m[0].points[i].point;
        EXPECT_NEAR(m[0].points[i].separation, -0.01f, 1e-5f);
        EXPECT_NEAR(std::max(fabsf(p[i].x), fabsf(p[i].z)), 0.5f, 1e-5f);  // on the octagon's rim
    }
    // Shoelace over the points in angular order.
    std::sort(p, p + 4, [](Vec3 u, Vec3 v) { return atan2f(u.z, u.x) < atan2f(v.z, v.x); });
    for (int i = 0; i < 4; ++i) area += p[i].x * p[(i + 1) % 4].z - p[(i + 1) % 4].x * p[i].z;
    EXPECT_GT(fabsf(area) * 0.5f, 0.55f);  // the best four of the octagon's corners span 0.586
}

TEST(ManifoldReduce, DeepestFirstWithNearTiesToTheLowestFeature) {
    // A hexagon on the plane y = 0, point 3 deepest by far, points 1 and 4 nearly tied.
    ManifoldPoint in[6];
    for (int i = 0; i < 6; ++i) {
        const float a = static_cast<float>(i) * kPi / 3.0f;
        in[i] = ManifoldPoint{{cosf(a), 0, sinf(a)}, -0.01f, static_cast<uint32_t>(10 + i)};
    }
    ManifoldPoint out[MANIFOLD_MAX_POINTS];
    in[3].separation = -0.05f;
    ASSERT_EQ(manifold_reduce(in, 6, {0, 1, 0}, out), 4);
    EXPECT_EQ(out[0].feature, 13u);
    EXPECT_EQ(out[1].feature, 10u);  // opposite corner
    in[3].separation = -0.0101f;     // within the tie: the lowest feature id anchors
    ASSERT_EQ(manifold_reduce(in, 6, {0, 1, 0}, out), 4);
    EXPECT_EQ(out[0].feature, 10u);
    EXPECT_EQ(out[1].feature, 13u);
    // Four or fewer pass through unchanged; nothing gives nothing.
    ASSERT_EQ(manifold_reduce(in, 3, {0, 1, 0}, out), 3);
    EXPECT_EQ(out[2].feature, 12u);
    EXPECT_EQ(manifold_reduce(in, 0, {0, 1, 0}, out), 0);
}

TEST(ManifoldReduce, CollinearAndCoincidentPointsGiveFewer) {
    ManifoldPoint in[6];
    for (int i = 0; i < 6; ++i) in[i] = ManifoldPoint{{static_cast<float>(i), 0, 0}, -0.01f, static_cast<uint32_t>(i)};
    ManifoldPoint out[MANIFOLD_MAX_POINTS];
    ASSERT_EQ(manifold_reduce(in, 6, {0, 1, 0}, out), 2);
    EXPECT_EQ(out[0].feature, 0u);
    EXPECT_EQ(out[1].feature, 5u);
    for (int i = 0; i < 6; ++i) in[i].point = {1, 2, 3};
    EXPECT_EQ(manifold_reduce(in, 6, {0, 1, 0}, out), 1);
}

// ---- hostile input ---------------------------------------------------------------------

std::vector<Shape> hostile_shapes() {
    std::vector<Shape> s;
    for (float bad : {kNaN, kInf, -kInf}) {
        s.push_back(box({bad, 0, 0}, {1, 1, 1}));
        s.push_back(box({0, 0, 0}, {1, bad, 1}));
        Shape q = box({0, 0, 0}, {1, 1, 1});
        q.box.orientation = {bad, 0, 0, 1};
        s.push_back(q);
        s.push_back(sphere({0, bad, 0}, 1));
        s.push_back(sphere({0, 0, 0}, bad));
        s.push_back(capsule({0, 0, bad}, quat_identity(), 0.5f, 1));
        s.push_back(capsule({0, 0, 0}, quat_identity(), 0.5f, bad));
        std::vector<Vec3> v = cube_vertices(1);
        v[3] = {bad, 1, -1};
        s.push_back(hull({0, 0, 0}, v));
        s.push_back(cube_hull({0, 0, 0}, bad));
        s.push_back(two_box_compound({0, 0, 0}, bad, {0.5f, 0.5f, 0.5f}));
        s.push_back(mesh({Triangle{{{-1, 0, -1}, {bad, 0, 1}, {1, 0, -1}}}}));
        std::vector<float> h(9, 0.0f);
        h[4] = bad;
        s.push_back(field(3, 3, 1.0f, h));
        s.push_back(field(3, 3, bad, std::vector<float>(9, 0.0f)));
    }
    return s;
}

std::vector<Shape> sane_partners() {
    return {box({0, 0.5f, 0}, {1, 1, 1}, rot({1, 1, 0}, 30)),
            sphere({0.2f, 0.3f, 0}, 1),
            capsule({0, 0.4f, 0}, kAlongX, 0.5f, 1),
            cube_hull({0.1f, 0.2f, 0}, 1, rot({0, 1, 1}, 20)),
            two_box_compound({0, 0.3f, 0}, 0.5f, {0.5f, 0.5f, 0.5f}),
            mesh({Triangle{{{-2, 0, -2}, {0, 0, 2}, {2, 0, -2}}}}),
            flat_field(3, 3, 1.0f)};
}

void expect_well_formed(const std::vector<Manifold>& ms) {
    for (const Manifold& m : ms) {
        ASSERT_GE(m.count, 1);
        ASSERT_LE(m.count, MANIFOLD_MAX_POINTS);
        EXPECT_TRUE(std::isfinite(m.normal.x) && std::isfinite(m.normal.y) && std::isfinite(m.normal.z));
        EXPECT_NEAR(vec3_length(m.normal), 1.0f, 1e-4f);
        for (int i = 0; i < m.count; ++i) {
            const ManifoldPoint& p = m.points[i];
            EXPECT_TRUE(std::isfinite(p.point.x) && std::isfinite(p.point.y) && std::isfinite(p.point.z));
            EXPECT_TRUE(std::isfinite(p.separation));
        }
    }
}

// NaN and infinities anywhere in a shape (or the margin) return without crashing, and
// whatever comes back is finite: nothing non-finite reaches a solver.
TEST(ManifoldHostile, NonFiniteShapesAndMarginsGiveOnlyFiniteManifolds) {
    const std::vector<Shape> bad = hostile_shapes();
    const std::vector<Shape> good = sane_partners();
    for (size_t i = 0; i < bad.size(); ++i) {
        for (size_t j = 0; j < good.size(); ++j) {
            for (float margin : {0.0f, 0.05f, kNaN, kInf}) {
                SCOPED_TRACE(testing::Message() << "shape " << i << " partner " << j << " margin " << margin);
                expect_well_formed(manifolds(bad[i], good[j], margin, 8));
                expect_well_formed(manifolds(good[j], bad[i], margin, 8));
                expect_well_formed(manifolds(bad[i], bad[i], margin, 8));
            }
        }
    }
}

// A NaN margin is no margin, an infinite one reaches everything the bounds let through.
TEST(ManifoldHostile, NonFiniteMarginReadsAsNoneOrAll) {
    const Shape ground = box({0, 0, 0}, {2, 0.5f, 2});
    const Shape above = box({0, 1.5f, 0}, {0.5f, 0.5f, 0.5f});
    EXPECT_TRUE(manifolds(ground, above, kNaN).empty());
    const std::vector<Manifold> m = manifolds(ground, above, kInf);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].count, 4);
    EXPECT_NEAR(m[0].points[0].separation, 0.5f, 1e-6f);
}

}  // namespace
