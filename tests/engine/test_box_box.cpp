// Box-box separating-axis test: box_box_collide's axis choice, normal, depth and
// contact point, the per-axis projection test, the box support mapping and segment closest points.
#include <gtest/gtest.h>

#include <cmath>

#include "cubol/box_box.hpp"

using namespace cubol;

namespace {

constexpr float kPi = 3.14159265358979f;

void expect_vec(Vec3 got, Vec3 want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

Box unit_cube(Vec3 center) { return box_make_aabb(center, {1, 1, 1}); }

Box turned_unit_cube(Vec3 center, Vec3 axis, float angle) {
    return box_make_obb(center, {1, 1, 1}, quat_from_axis_angle(axis, angle));
}

// A contact pre-filled with values no test produces, to detect writes.
Contact sentinel_contact() { return Contact{{7, 7, 7}, -7, {7, 7, 7}}; }

void expect_sentinel(const Contact& c) {
    expect_vec(c.normal, {7, 7, 7});
    EXPECT_EQ(c.penetration, -7.0f);
    expect_vec(c.point, {7, 7, 7});
}

BoxAxes world_axes() { return BoxAxes{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}; }

// Runs the test with and without a contact; the boolean must agree.
bool collide(const Box& A, const Box& B, Contact* out) {
    bool with = box_box_collide(A, B, out);
    bool without = box_box_collide(A, B, nullptr);
    EXPECT_EQ(with, without);
    return with;
}

}  // namespace

// ---- box_box_collide -------------------------------------------------------------------

TEST(BoxBoxCollide, UnitCubesOverlapAlongX) {
    Contact c = sentinel_contact();
    ASSERT_TRUE(collide(unit_cube({0, 0, 0}), unit_cube({1.5f, 0, 0}), &c));
    // A's x face wins the tie with B's x face.
    expect_vec(c.normal, {1, 0, 0});
    EXPECT_EQ(c.penetration, 0.5f);
    expect_vec(c.point, {0.75f, 0, 0});
}

TEST(BoxBoxCollide, TouchingFacesCollideWithZeroDepth) {
    Contact c = sentinel_contact();
    ASSERT_TRUE(collide(unit_cube({0, 0, 0}), unit_cube({2, 0, 0}), &c));
    expect_vec(c.normal, {1, 0, 0});
    EXPECT_EQ(c.penetration, 0.0f);
    expect_vec(c.point, {1, 0, 0});
}

TEST(BoxBoxCollide, SeparatedWritesNothing) {
    Contact c = sentinel_contact();
    EXPECT_FALSE(collide(unit_cube({0, 0, 0}), unit_cube({2.001f, 0, 0}), &c));
    expect_sentinel(c);
    EXPECT_FALSE(collide(unit_cube({0, 0, 0}), unit_cube({0, 0, -2.5f}), &c));
    expect_sentinel(c);
}

TEST(BoxBoxCollide, SeparatedOnlyByAnEdgeAxis) {
    // Every face axis overlaps, but the edge pair (A's z, B's x) separates: A's top edge at
    // y = sqrt(2), B's bottom edge at y = 2.9 - sqrt(2) > sqrt(2).
    Box A = turned_unit_cube({0, 0, 0}, {0, 0, 1}, kPi / 4);
    Box B = turned_unit_cube({0, 2.9f, 0}, {1, 0, 0}, kPi / 4);
    Contact c = sentinel_contact();
    EXPECT_FALSE(collide(A, B, &c));
    expect_sentinel(c);
}

TEST(BoxBoxCollide, IdenticalCentersKeepAsXAxis) {
    Contact c = sentinel_contact();
    ASSERT_TRUE(collide(unit_cube({0.5f, -1, 2}), unit_cube({0.5f, -1, 2}), &c));
    // A zero dot product with d does not flip the normal.
    expect_vec(c.normal, {1, 0, 0});
    EXPECT_FALSE(std::signbit(c.normal.x));
    EXPECT_EQ(c.penetration, 2.0f);
    expect_vec(c.point, {0.5f, -1, 2});
}

struct SwapCase {
    Vec3 b_center;
    Vec3 b_half;
    Vec3 normal;
    float penetration;
    Vec3 point;
};

class BoxBoxFaceContact : public ::testing::TestWithParam<SwapCase> {};

// A is the unit cube at the origin; swapping the boxes negates the normal and keeps the rest.
TEST_P(BoxBoxFaceContact, AndItsSwap) {
    const SwapCase& k = GetParam();
    Box A = unit_cube({0, 0, 0});
    Box B = box_make_aabb(k.b_center, k.b_half);
    Contact ab = sentinel_contact(), ba = sentinel_contact();
    ASSERT_TRUE(collide(A, B, &ab));
    ASSERT_TRUE(collide(B, A, &ba));
    expect_vec(ab.normal, k.normal);
    EXPECT_NEAR(ab.penetration, k.penetration, 1e-6f);
    expect_vec(ab.point, k.point, 1e-6f);
    expect_vec(ba.normal, vec3_neg(k.normal));
    EXPECT_NEAR(ba.penetration, k.penetration, 1e-6f);
    expect_vec(ba.point, k.point, 1e-6f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxBoxFaceContact,
    ::testing::Values(SwapCase{{1.5f, 0, 0}, {1, 1, 1}, {1, 0, 0}, 0.5f, {0.75f, 0, 0}},
                      // Support points sit mid-face: (1, 0, 0) on A, (0.5, 0.3, -0.2) on B.
                      SwapCase{{1.5f, 0.3f, -0.2f}, {1, 1, 1}, {1, 0, 0}, 0.5f,
                               {0.75f, 0.15f, -0.1f}},
                      SwapCase{{0, -2.5f, 0}, {0.5f, 2, 0.5f}, {0, -1, 0}, 0.5f,
                               {0, -0.75f, 0}},
                      SwapCase{{0.2f, 0.1f, 1.25f}, {2, 2, 0.5f}, {0, 0, 1}, 0.25f,
                               {0.1f, 0.05f, 0.875f}}));

TEST(BoxBoxCollide, CrossedEdges) {
    // A turned 45 deg about Z (top edge along z at y = sqrt(2)), B turned 45 deg about X
    // (bottom edge along x at y = 2.7 - sqrt(2)): the edge pair (A z, B x) wins.
    Box A = turned_unit_cube({0, 0, 0}, {0, 0, 1}, kPi / 4);
    Box B = turned_unit_cube({0, 2.7f, 0}, {1, 0, 0}, kPi / 4);
    Contact c = sentinel_contact();
    ASSERT_TRUE(collide(A, B, &c));
    expect_vec(c.normal, {0, 1, 0}, 1e-5f);
    EXPECT_NEAR(c.penetration, 2.0f * sqrtf(2.0f) - 2.7f, 1e-5f);
    expect_vec(c.point, {0, 1.35f, 0}, 1e-5f);
}

TEST(BoxBoxCollide, CrossedEdgesSwapped) {
    Box A = turned_unit_cube({0, 0, 0}, {0, 0, 1}, kPi / 4);
    Box B = turned_unit_cube({0, 2.7f, 0}, {1, 0, 0}, kPi / 4);
    Contact c = sentinel_contact();
    ASSERT_TRUE(collide(B, A, &c));
    expect_vec(c.normal, {0, -1, 0}, 1e-5f);
    EXPECT_NEAR(c.penetration, 2.0f * sqrtf(2.0f) - 2.7f, 1e-5f);
    expect_vec(c.point, {0, 1.35f, 0}, 1e-5f);
}

struct AxisAlignedCase {
    Vec3 a_center, a_half, b_center, b_half;
    Vec3 normal;
    float penetration;
    Vec3 point;
};

class BoxBoxIdentityOrientation : public ::testing::TestWithParam<AxisAlignedCase> {};

// Edge axes of axis-aligned boxes are parallel (skipped) or equal to a face axis that was
// tested earlier and keeps the tie, so the contact is always the face-contact midpoint:
// halfway between A's support along the normal and B's support against it.
TEST_P(BoxBoxIdentityOrientation, NeverChoosesAnEdgeAxis) {
    const AxisAlignedCase& k = GetParam();
    Contact c = sentinel_contact();
    ASSERT_TRUE(collide(box_make_aabb(k.a_center, k.a_half), box_make_aabb(k.b_center, k.b_half), &c));
    expect_vec(c.normal, k.normal);
    EXPECT_EQ(c.penetration, k.penetration);
    expect_vec(c.point, k.point);
}

// Overlap on axis k is (hA_k + hB_k) - |d_k| with d = B.center - A.center; the smallest
// wins, the first of equals (x before y before z) keeps a tie. A support along a face
// normal is the middle of that face: the centre moved by the half extent on that axis.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoxBoxIdentityOrientation,
    ::testing::Values(
        // d = (1.5, 1.5, 0): overlaps 0.5, 0.5, 2 -> x. (1, 0, 0) on A, (0.5, 1.5, 0) on B.
        AxisAlignedCase{{0, 0, 0}, {1, 1, 1}, {1.5f, 1.5f, 0}, {1, 1, 1}, {1, 0, 0}, 0.5f, {0.75f, 0.75f, 0}},
        // d = (1.5, 1.5, 1.5): all three tie at 0.5 -> x. (1, 0, 0) on A, (0.5, 1.5, 1.5) on B.
        AxisAlignedCase{{0, 0, 0}, {1, 1, 1}, {1.5f, 1.5f, 1.5f}, {1, 1, 1}, {1, 0, 0}, 0.5f,
                        {0.75f, 0.75f, 0.75f}},
        // d = (1, 1, 0.25): overlaps 2.5 - 1 = 1.5, 1.5 - 1 = 0.5, 1 - 0.25 = 0.75 -> y.
        // (1, 3, 3) on A, (2, 2.5, 3.25) on B.
        AxisAlignedCase{{1, 2, 3}, {2, 1, 0.5f}, {2, 3, 3.25f}, {0.5f, 0.5f, 0.5f}, {0, 1, 0}, 0.5f,
                        {1.5f, 2.75f, 3.125f}},
        // d = (-1, 2, 0): overlaps 2 - 1 = 1, 3 - 2 = 1, 4 -> x, flipped to point from A to
        // B. (-1, 0, 0) on A, (0, 2, 0) on B.
        AxisAlignedCase{{0, 0, 0}, {1, 2, 3}, {-1, 2, 0}, {1, 1, 1}, {-1, 0, 0}, 1.0f, {-0.5f, 1, 0}}));

TEST(BoxBoxCollide, DiagonalTieGivesFaceMidpoint) {
    Contact c = sentinel_contact();
    ASSERT_TRUE(collide(unit_cube({0, 0, 0}), unit_cube({1.5f, 1.5f, 0}), &c));
    expect_vec(c.normal, {1, 0, 0});
    EXPECT_EQ(c.penetration, 0.5f);
    // (1, 0, 0) on A and (0.5, 1.5, 0) on B; an edge-pair point would be (0.75, 0.5, 1).
    expect_vec(c.point, {0.75f, 0.75f, 0});
}

TEST(BoxBoxCollide, NullContactSameBoolean) {
    Box A = turned_unit_cube({0, 0, 0}, {0, 0, 1}, kPi / 4);
    const Vec3 centers[] = {{0, 2.7f, 0}, {0, 2.9f, 0}, {2, 0, 0}, {3, 0, 0}, {0, 0, 0}};
    for (Vec3 bc : centers) {
        Box B = turned_unit_cube(bc, {1, 0, 0}, kPi / 4);
        Contact c = sentinel_contact();
        EXPECT_EQ(box_box_collide(A, B, nullptr), box_box_collide(A, B, &c));
    }
}

// ---- sat_axis_overlap ---------------------------------------------------------------------

TEST(SatAxisOverlap, DegenerateAxisIsNotTested) {
    AxisOverlap o = sat_axis_overlap({1e-5f, 0, 0}, {100, 0, 0}, world_axes(), {1, 1, 1},
                                     world_axes(), {1, 1, 1});
    EXPECT_FALSE(o.tested);
    EXPECT_FALSE(o.separated);
    o = sat_axis_overlap({0, 0, 0}, {100, 0, 0}, world_axes(), {1, 1, 1}, world_axes(), {1, 1, 1});
    EXPECT_FALSE(o.tested);
    EXPECT_FALSE(o.separated);
}

struct SatCase {
    Vec3 L, d, hA, hB;
    bool separated;
    float overlap;
};

class SatAxis : public ::testing::TestWithParam<SatCase> {};

TEST_P(SatAxis, WorldAxes) {
    const SatCase& k = GetParam();
    AxisOverlap o = sat_axis_overlap(k.L, k.d, world_axes(), k.hA, world_axes(), k.hB);
    EXPECT_TRUE(o.tested);
    EXPECT_EQ(o.separated, k.separated);
    if (!k.separated) {
        EXPECT_EQ(o.overlap, k.overlap);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SatAxis,
    ::testing::Values(SatCase{{1, 0, 0}, {1.5f, 0, 0}, {1, 1, 1}, {1, 1, 1}, false, 0.5f},
                      // Touching is not separated.
                      SatCase{{1, 0, 0}, {2, 0, 0}, {1, 1, 1}, {1, 1, 1}, false, 0.0f},
                      SatCase{{1, 0, 0}, {2.5f, 0, 0}, {1, 1, 1}, {1, 1, 1}, true, 0},
                      // |d.L|: a negative offset projects the same.
                      SatCase{{0, 1, 0}, {0, -2, 0}, {1, 2, 3}, {0.5f, 0.5f, 0.5f}, false, 0.5f},
                      // L is not normalised: everything scales with |L|.
                      SatCase{{2, 0, 0}, {1, 0, 0}, {1, 1, 1}, {1, 1, 1}, false, 2.0f},
                      // Diagonal axis (1,1,0): rA = 1 + 2, rB = 1 + 1, dist = 4.
                      SatCase{{1, 1, 0}, {3, 1, 7}, {1, 2, 3}, {1, 1, 1}, false, 1.0f},
                      SatCase{{1, 1, 0}, {3, 3, 0}, {1, 2, 3}, {1, 1, 1}, true, 0}));

TEST(SatAxisOverlap, UsesBothBoxesAxes) {
    // B turned a quarter about Z: its x half extent 3 now lies along world y.
    Box b = box_make_obb({0, 0, 0}, {3, 1, 1}, quat_from_axis_angle({0, 0, 1}, kPi / 2));
    AxisOverlap o =
        sat_axis_overlap({0, 1, 0}, {0, 3.5f, 0}, world_axes(), {1, 1, 1}, box_axes(b), {3, 1, 1});
    EXPECT_TRUE(o.tested);
    EXPECT_FALSE(o.separated);
    EXPECT_NEAR(o.overlap, 0.5f, 1e-6f);
    o = sat_axis_overlap({1, 0, 0}, {2.5f, 0, 0}, world_axes(), {1, 1, 1}, box_axes(b), {3, 1, 1});
    EXPECT_TRUE(o.separated);
}

// ---- box_support ------------------------------------------------------------------------------

struct SupportCase {
    Vec3 dir;
    Vec3 want;
};

class BoxSupport : public ::testing::TestWithParam<SupportCase> {};

TEST_P(BoxSupport, UnitCubeAtOrigin) {
    expect_vec(box_support(unit_cube({0, 0, 0}), GetParam().dir), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxSupport,
    ::testing::Values(SupportCase{{1, 0, 0}, {1, 0, 0}},        // face centre
                      SupportCase{{1, 1, 0}, {1, 1, 0}},        // edge middle
                      SupportCase{{1, 1, 1}, {1, 1, 1}},        // vertex
                      SupportCase{{0, 0, 0}, {0, 0, 0}},        // centre for zero direction
                      SupportCase{{-2, 0.5f, -3}, {-1, 1, -1}},  // generic vertex
                      SupportCase{{0, 0, -7}, {0, 0, -1}},
                      // Dead zone on the normalised direction: 1e-6 counts as zero ...
                      SupportCase{{1, 1e-6f, 0}, {1, 0, 0}},
                      SupportCase{{1, -1e-6f, 1e-6f}, {1, 0, 0}},
                      // ... 1e-4 does not.
                      SupportCase{{1, 1e-4f, 0}, {1, 1, 0}},
                      SupportCase{{1, -1e-4f, 0}, {1, -1, 0}},
                      // The raw component 5e-4 exceeds 1e-5, the normalised 5e-6 does not.
                      SupportCase{{100, 5e-4f, 0}, {1, 0, 0}}));

TEST(BoxSupportExtra, OffsetAndRotated) {
    Box b = box_make_aabb({1, 2, 3}, {0.5f, 1, 1.5f});
    expect_vec(box_support(b, {1, -1, 1}), {1.5f, 1, 4.5f});
    expect_vec(box_support(b, {0, 0, 0}), {1, 2, 3});
    // Half extents (1, 2, 3) turned a quarter about Z: local x now points along world y.
    Box r = box_make_obb({1, 1, 1}, {1, 2, 3}, quat_from_axis_angle({0, 0, 1}, kPi / 2));
    expect_vec(box_support(r, {0, 1, 0}), {1, 2, 1}, 1e-6f);
    expect_vec(box_support(r, {-1, 0, 0}), {-1, 1, 1}, 1e-6f);
    expect_vec(box_support(r, {1, 1, -1}), {3, 2, -2}, 1e-6f);
}

// ---- segment_closest_points -----------------------------------------------------------------

struct SegCase {
    const char* name;
    Vec3 p1, q1, p2, q2;
    Vec3 c1, c2;
};

class SegmentClosest : public ::testing::TestWithParam<SegCase> {};

TEST_P(SegmentClosest, Points) {
    const SegCase& k = GetParam();
    SegmentPoints r = segment_closest_points(k.p1, k.q1, k.p2, k.q2);
    expect_vec(r.c1, k.c1);
    expect_vec(r.c2, k.c2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentClosest,
    ::testing::Values(
        SegCase{"crossing", {-1, 0, 0}, {1, 0, 0}, {0, -1, 1}, {0, 1, 1}, {0, 0, 0}, {0, 0, 1}},
        // Parallel: denom = 0 gives s = 0, then t < 0 is clamped and s recomputed.
        SegCase{"parallel_overlap", {0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {3, 1, 0}, {1, 0, 0},
                {1, 1, 0}},
        SegCase{"parallel_apart", {0, 0, 0}, {1, 0, 0}, {-3, 1, 0}, {-2, 1, 0}, {0, 0, 0},
                {-2, 1, 0}},
        SegCase{"t_clamped_low", {0, 0, 0}, {1, 0, 0}, {0.5f, 1, 0}, {0.5f, 2, 0}, {0.5f, 0, 0},
                {0.5f, 1, 0}},
        SegCase{"s_clamped_high", {0, 0, 0}, {1, 0, 0}, {3, -1, 1}, {3, 1, 1}, {1, 0, 0},
                {3, 0, 1}},
        SegCase{"first_point_mid", {0, 1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 1, 0},
                {0, 0, 0}},
        SegCase{"first_point_before", {-5, 1, 0}, {-5, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {-5, 1, 0},
                {-1, 0, 0}},
        SegCase{"first_point_after", {5, 1, 0}, {5, 1, 0}, {-1, 0, 0}, {1, 0, 0}, {5, 1, 0},
                {1, 0, 0}},
        SegCase{"second_point", {-1, 0, 0}, {1, 0, 0}, {0.5f, 3, 0}, {0.5f, 3, 0}, {0.5f, 0, 0},
                {0.5f, 3, 0}},
        SegCase{"second_point_beyond", {-1, 0, 0}, {1, 0, 0}, {4, 3, 0}, {4, 3, 0}, {1, 0, 0},
                {4, 3, 0}},
        SegCase{"both_points", {1, 2, 3}, {1, 2, 3}, {4, 5, 6}, {4, 5, 6}, {1, 2, 3}, {4, 5, 6}}),
    [](const ::testing::TestParamInfo<SegCase>& info) { return std::string(info.param.name); });
