// Shape model of the simple kinds: constructors and wrappers, world bounds,
// point containment, capsule segment, box axes, re-posing, and the four ray tests.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cubol/shape.hpp"

using namespace cubol;

namespace {

constexpr float kPi = 3.14159265358979f;
const float kInf = std::numeric_limits<float>::infinity();

void expect_vec(Vec3 got, Vec3 want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

void expect_quat(Quat got, Quat want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
    EXPECT_NEAR(got.w, want.w, tol);
}

void expect_aabb(Aabb got, Vec3 want_min, Vec3 want_max, float tol = 0.0f) {
    expect_vec(got.min, want_min, tol);
    expect_vec(got.max, want_max, tol);
}

// Every field of a miss is zero.
void expect_miss(const RayHit& h) {
    EXPECT_EQ(h.hit, 0);
    EXPECT_EQ(h.t, 0.0f);
    expect_vec(h.point, {0, 0, 0});
    expect_vec(h.normal, {0, 0, 0});
}

void expect_hit(const RayHit& h, float t, Vec3 point, Vec3 normal, float tol = 0.0f) {
    EXPECT_EQ(h.hit, 1);
    EXPECT_NEAR(h.t, t, tol);
    expect_vec(h.point, point, tol);
    expect_vec(h.normal, normal, tol);
}

// Field-by-field equality, used where one ray test must return another's result unchanged.
void expect_same_hit(const RayHit& got, const RayHit& want) {
    EXPECT_EQ(got.hit, want.hit);
    EXPECT_EQ(got.t, want.t);
    expect_vec(got.point, want.point);
    expect_vec(got.normal, want.normal);
}

Quat quarter_turn_z() { return quat_from_axis_angle({0, 0, 1}, kPi / 2); }

Box unit_box(Vec3 center = {0, 0, 0}) { return box_make_aabb(center, {1, 1, 1}); }

// Radius 0.5, segment along Y from -1 to 1.
CapsuleShape std_capsule(Vec3 center = {0, 0, 0}) {
    return capsule_make(center, quat_identity(), 0.5f, 1.0f);
}

// Cube with corners at +-1 (local).
HullShape cube_hull(Vec3 center, Quat q) {
    Vec3 v[8];
    int n = 0;
    for (int i = 0; i < 8; ++i)
        v[n++] = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
    return hull_make(center, q, v, n);
}

// Corner tetrahedron spanning [0, 1]^3 locally.
HullShape corner_tetra(Vec3 center, Quat q) {
    const Vec3 v[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    return hull_make(center, q, v, 4);
}

}  // namespace

// ---- constructors and wrappers ---------------------------------------------------

TEST(ShapeMake, AabbBoxHasIdentityOrientation) {
    Box b = box_make_aabb({1, 2, 3}, {0.5f, 1, 1.5f});
    expect_vec(b.center, {1, 2, 3});
    expect_vec(b.half_extents, {0.5f, 1, 1.5f});
    expect_quat(b.orientation, {0, 0, 0, 1});
    EXPECT_EQ(b.kind, BOX_KIND_AABB);
}

TEST(ShapeMake, ObbBoxNormalisesOrientation) {
    Box b = box_make_obb({1, 2, 3}, {1, 2, 3}, {0, 0, 3, 4});
    expect_quat(b.orientation, {0, 0, 0.6f, 0.8f}, 1e-7f);
    EXPECT_EQ(b.kind, BOX_KIND_OBB);
    // A zero quaternion normalises to the identity.
    expect_quat(box_make_obb({0, 0, 0}, {1, 1, 1}, {0, 0, 0, 0}).orientation, {0, 0, 0, 1});
}

TEST(ShapeMake, SphereStoresValuesAsGiven) {
    SphereShape s = sphere_make({1, -2, 3}, -0.25f);
    expect_vec(s.center, {1, -2, 3});
    EXPECT_EQ(s.radius, -0.25f);
}

TEST(ShapeMake, CapsuleNormalisesOrientationOnly) {
    CapsuleShape c = capsule_make({1, 2, 3}, {0, 0, 0, 2}, 0.5f, 1.5f);
    expect_vec(c.center, {1, 2, 3});
    expect_quat(c.orientation, {0, 0, 0, 1});
    EXPECT_EQ(c.radius, 0.5f);
    EXPECT_EQ(c.half_height, 1.5f);
}

TEST(ShapeMake, HullCopiesCountVerticesAndNormalises) {
    const Vec3 v[3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 3}};  // exactly count entries: no over-read
    HullShape h = hull_make({4, 5, 6}, {0, 3, 0, 4}, v, 3);
    EXPECT_EQ(h.vertex_count, 3);
    expect_vec(h.center, {4, 5, 6});
    expect_quat(h.orientation, {0, 0.6f, 0, 0.8f}, 1e-7f);
    for (int i = 0; i < 3; ++i) expect_vec(h.vertices[i], v[i]);
}

struct HullCountCase {
    int count;
    int want;
};

class HullMakeCount : public ::testing::TestWithParam<HullCountCase> {};

TEST_P(HullMakeCount, ClampedTo0To32) {
    Vec3 v[40];
    for (int i = 0; i < 40; ++i) v[i] = {float(i), float(-i), 0.5f};
    HullShape h = hull_make({0, 0, 0}, quat_identity(), v, GetParam().count);
    EXPECT_EQ(h.vertex_count, GetParam().want);
    for (int i = 0; i < h.vertex_count; ++i) expect_vec(h.vertices[i], v[i]);
}

INSTANTIATE_TEST_SUITE_P(Cases, HullMakeCount,
                         ::testing::Values(HullCountCase{-1, 0}, HullCountCase{-100, 0},
                                           HullCountCase{0, 0}, HullCountCase{1, 1},
                                           HullCountCase{32, 32}, HullCountCase{33, 32},
                                           HullCountCase{40, 32}));

TEST(ShapeFrom, SimpleKindsSetTagAndCopyPayload) {
    Box b = box_make_obb({1, 2, 3}, {4, 5, 6}, quarter_turn_z());
    Shape s = shape_from_box(b);
    EXPECT_EQ(s.type, SHAPE_BOX);
    expect_vec(s.box.center, b.center);
    expect_vec(s.box.half_extents, b.half_extents);
    expect_quat(s.box.orientation, b.orientation);
    EXPECT_EQ(s.box.kind, BOX_KIND_OBB);

    // Wrappers check nothing: an out-of-range box kind is copied as is.
    Box odd = unit_box();
    odd.kind = 7;
    EXPECT_EQ(shape_from_box(odd).box.kind, 7);

    s = shape_from_sphere(sphere_make({1, 2, 3}, 4));
    EXPECT_EQ(s.type, SHAPE_SPHERE);
    expect_vec(s.sphere.center, {1, 2, 3});
    EXPECT_EQ(s.sphere.radius, 4.0f);

    CapsuleShape c = capsule_make({1, 2, 3}, quarter_turn_z(), 0.5f, 2);
    s = shape_from_capsule(c);
    EXPECT_EQ(s.type, SHAPE_CAPSULE);
    expect_vec(s.capsule.center, c.center);
    expect_quat(s.capsule.orientation, c.orientation);
    EXPECT_EQ(s.capsule.radius, 0.5f);
    EXPECT_EQ(s.capsule.half_height, 2.0f);

    HullShape h = cube_hull({1, 2, 3}, quarter_turn_z());
    s = shape_from_hull(h);
    EXPECT_EQ(s.type, SHAPE_HULL);
    EXPECT_EQ(s.hull.vertex_count, 8);
    expect_vec(s.hull.center, h.center);
    expect_quat(s.hull.orientation, h.orientation);
    for (int i = 0; i < 8; ++i) expect_vec(s.hull.vertices[i], h.vertices[i]);
}

TEST(ShapeFrom, ComplexKindsSetTagAndCopyPayload) {
    CompoundShape comp{};
    comp.center = {1, 2, 3};
    comp.orientation = {0, 0, 0, 1};
    comp.child_count = 0;
    Shape s = shape_from_compound(comp);
    EXPECT_EQ(s.type, SHAPE_COMPOUND);
    expect_vec(s.compound.center, {1, 2, 3});
    EXPECT_EQ(s.compound.child_count, 0);

    MeshShape mesh{};
    mesh.center = {4, 5, 6};
    mesh.orientation = {0, 0, 0, 1};
    mesh.triangles[0] = Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}};
    mesh.triangle_count = 1;
    s = shape_from_mesh(mesh);
    EXPECT_EQ(s.type, SHAPE_MESH);
    expect_vec(s.mesh.center, {4, 5, 6});
    EXPECT_EQ(s.mesh.triangle_count, 1);
    expect_vec(s.mesh.triangles[0].v[1], {1, 0, 0});

    HeightFieldShape hf{};
    hf.center = {7, 8, 9};
    hf.orientation = {0, 0, 0, 1};
    hf.cell_size = 0.5f;
    hf.heights[1][2] = 3.0f;
    hf.rows = 2;
    hf.cols = 3;
    s = shape_from_heightfield(hf);
    EXPECT_EQ(s.type, SHAPE_HEIGHTFIELD);
    expect_vec(s.heightfield.center, {7, 8, 9});
    EXPECT_EQ(s.heightfield.cell_size, 0.5f);
    EXPECT_EQ(s.heightfield.heights[1][2], 3.0f);
    EXPECT_EQ(s.heightfield.rows, 2);
    EXPECT_EQ(s.heightfield.cols, 3);
}

// ---- bounds ------------------------------------------------------------------------

TEST(ShapeBounds, AabbBoxIsCenterPlusMinusHalfExtents) {
    expect_aabb(box_aabb(box_make_aabb({1, 2, 3}, {0.5f, 1, 1.5f})), {0.5f, 1, 1.5f},
                {1.5f, 3, 4.5f});
}

TEST(ShapeBounds, AabbBoxIgnoresOrientationSetByPose) {
    Shape s = shape_from_box(box_make_aabb({0, 0, 0}, {1, 2, 3}));
    shape_set_pose(s, {1, 1, 1}, quarter_turn_z());
    expect_aabb(box_aabb(s.box), {0, -1, -2}, {2, 3, 4});
}

TEST(ShapeBounds, ObbQuarterTurnSwapsExtents) {
    expect_aabb(box_aabb(box_make_obb({0, 0, 0}, {1, 2, 3}, quarter_turn_z())), {-2, -1, -3},
                {2, 1, 3}, 1e-5f);
    expect_aabb(box_aabb(box_make_obb({1, -1, 0.5f}, {1, 2, 3}, quarter_turn_z())),
                {-1, -2, -2.5f}, {3, 0, 3.5f}, 1e-5f);
}

TEST(ShapeBounds, ObbFortyFiveDegrees) {
    // A unit cube turned 45 deg about Z reaches sqrt(2) along x and y.
    Box b = box_make_obb({0, 0, 0}, {1, 1, 1}, quat_from_axis_angle({0, 0, 1}, kPi / 4));
    const float r2 = sqrtf(2.0f);
    expect_aabb(box_aabb(b), {-r2, -r2, -1}, {r2, r2, 1}, 1e-5f);
}

TEST(ShapeBounds, AnyNonZeroBoxKindUsesOrientation) {
    Box b = box_make_obb({0, 0, 0}, {1, 2, 3}, quarter_turn_z());
    b.kind = 7;
    expect_aabb(box_aabb(b), {-2, -1, -3}, {2, 1, 3}, 1e-5f);
}

TEST(ShapeBounds, Sphere) {
    expect_aabb(sphere_aabb(sphere_make({1, 2, 3}, 0.5f)), {0.5f, 1.5f, 2.5f}, {1.5f, 2.5f, 3.5f});
    // A negative radius is stored as given and inverts the box.
    expect_aabb(sphere_aabb(sphere_make({0, 0, 0}, -1)), {1, 1, 1}, {-1, -1, -1});
}

TEST(ShapeBounds, CapsuleUpright) {
    expect_aabb(capsule_aabb(std_capsule({1, 2, 3})), {0.5f, 0.5f, 2.5f}, {1.5f, 3.5f, 3.5f});
}

TEST(ShapeBounds, CapsuleRotatedLiesAlongX) {
    CapsuleShape c = capsule_make({0, 0, 0}, quarter_turn_z(), 0.5f, 1);
    expect_aabb(capsule_aabb(c), {-1.5f, -0.5f, -0.5f}, {1.5f, 0.5f, 0.5f}, 1e-6f);
}

TEST(ShapeBounds, CapsuleZeroHalfHeightIsSphere) {
    CapsuleShape c = capsule_make({1, 2, 3}, quarter_turn_z(), 0.5f, 0);
    expect_aabb(capsule_aabb(c), {0.5f, 1.5f, 2.5f}, {1.5f, 2.5f, 3.5f});
}

TEST(ShapeBounds, HullSpansWorldVertices) {
    expect_aabb(hull_aabb(corner_tetra({1, 1, 1}, quat_identity())), {1, 1, 1}, {2, 2, 2});
    // Turned a quarter about Z: local (1,0,0) -> (0,1,0), (0,1,0) -> (-1,0,0).
    const Vec3 v[4] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
    HullShape h = hull_make({1, 1, 1}, quarter_turn_z(), v, 4);
    expect_aabb(hull_aabb(h), {-1, 1, 1}, {1, 2, 4}, 1e-6f);
}

TEST(ShapeBounds, HullWithoutVerticesIsItsCenter) {
    const Vec3 v[1] = {{5, 5, 5}};
    HullShape h = hull_make({1, 2, 3}, quat_identity(), v, -1);
    EXPECT_EQ(h.vertex_count, 0);
    expect_aabb(hull_aabb(h), {1, 2, 3}, {1, 2, 3});
}

TEST(ShapeBounds, HullCountFortyUsesFirstThirtyTwo) {
    Vec3 v[40];
    for (int i = 0; i < 40; ++i) v[i] = {float(i), 0, 0};
    expect_aabb(hull_aabb(hull_make({0, 0, 0}, quat_identity(), v, 40)), {0, 0, 0}, {31, 0, 0});
}

// ---- containment ------------------------------------------------------------------

struct PointCase {
    Vec3 p;
    bool inside;
};

class BoxContains : public ::testing::TestWithParam<PointCase> {};

TEST_P(BoxContains, UnitBoxAtOneTwoThree) {
    EXPECT_EQ(box_contains_point(unit_box({1, 2, 3}), GetParam().p), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoxContains,
                         ::testing::Values(PointCase{{1, 2, 3}, true},
                                           PointCase{{2, 2, 3}, true},    // on a face
                                           PointCase{{0, 1, 4}, true},    // on a corner
                                           PointCase{{2.001f, 2, 3}, false},
                                           PointCase{{1, 0.999f, 3}, false},
                                           PointCase{{1, 2, 4.001f}, false}));

TEST(ShapeContains, AabbBoxIgnoresOrientationSetByPose) {
    Shape s = shape_from_box(unit_box());
    shape_set_pose(s, {0, 0, 0}, quat_from_axis_angle({0, 0, 1}, kPi / 4));
    // (0.9, 0.9) is inside the axis-aligned square but outside the 45-degree one;
    // (1.3, 0) the other way round.
    EXPECT_TRUE(box_contains_point(s.box, {0.9f, 0.9f, 0}));
    EXPECT_FALSE(box_contains_point(s.box, {1.3f, 0, 0}));

    s.box.kind = BOX_KIND_OBB;
    EXPECT_FALSE(box_contains_point(s.box, {0.9f, 0.9f, 0}));
    EXPECT_TRUE(box_contains_point(s.box, {1.3f, 0, 0}));
}

TEST(ShapeContains, ObbUsesOrientation) {
    Box b = box_make_obb({0, 0, 0}, {1, 2, 3}, quarter_turn_z());
    EXPECT_TRUE(box_contains_point(b, {1.9f, 0, 0}));
    EXPECT_FALSE(box_contains_point(b, {0, 1.9f, 0}));
    EXPECT_TRUE(box_contains_point(b, {0, 0.9f, 2.9f}));
}

TEST(ShapeContains, NegativeHalfExtentContainsNothing) {
    EXPECT_FALSE(box_contains_point(box_make_aabb({0, 0, 0}, {-1, 1, 1}), {0, 0, 0}));
}

TEST(ShapeContains, SphereSurfaceIsInside) {
    SphereShape s = sphere_make({1, 0, 0}, 2);
    EXPECT_TRUE(sphere_contains_point(s, {3, 0, 0}));
    EXPECT_TRUE(sphere_contains_point(s, {1, -2, 0}));
    EXPECT_TRUE(sphere_contains_point(s, {1, 0, 0}));
    EXPECT_FALSE(sphere_contains_point(s, {3.001f, 0, 0}));
    // Squared comparison: a negative radius behaves as its absolute value.
    EXPECT_TRUE(sphere_contains_point(sphere_make({1, 0, 0}, -2), {3, 0, 0}));
}

class CapsuleContains : public ::testing::TestWithParam<PointCase> {};

TEST_P(CapsuleContains, StandardCapsule) {
    EXPECT_EQ(capsule_contains_point(std_capsule(), GetParam().p), GetParam().inside);
}

INSTANTIATE_TEST_SUITE_P(Cases, CapsuleContains,
                         ::testing::Values(PointCase{{0, 0, 0}, true},
                                           PointCase{{0.5f, 0, 0}, true},     // side surface
                                           PointCase{{0, 0.5f, -0.5f}, true},  // side surface
                                           PointCase{{0.5f, 1, 0}, true},     // side, at the top
                                           PointCase{{0, 1.5f, 0}, true},     // top of cap
                                           PointCase{{0, -1.5f, 0}, true},    // bottom of cap
                                           PointCase{{0.51f, 0, 0}, false},
                                           PointCase{{0, 1.501f, 0}, false},
                                           PointCase{{0.4f, 1.4f, 0}, false},  // beyond the cap
                                           PointCase{{0, -1.501f, 0}, false}));

TEST(ShapeContains, CapsuleZeroHalfHeightIsSphere) {
    CapsuleShape c = capsule_make({1, 2, 3}, quat_identity(), 0.5f, 0);
    EXPECT_TRUE(capsule_contains_point(c, {1.5f, 2, 3}));
    EXPECT_TRUE(capsule_contains_point(c, {1, 2.5f, 3}));
    EXPECT_FALSE(capsule_contains_point(c, {1, 2.51f, 3}));
    EXPECT_FALSE(capsule_contains_point(c, {1.4f, 2.4f, 3}));
}

TEST(ShapeContains, CapsuleRotated) {
    CapsuleShape c = capsule_make({0, 0, 0}, quarter_turn_z(), 0.5f, 1);
    EXPECT_TRUE(capsule_contains_point(c, {1.4f, 0, 0}));
    EXPECT_TRUE(capsule_contains_point(c, {-1.4f, 0.1f, 0}));
    EXPECT_FALSE(capsule_contains_point(c, {0, 0.6f, 0}));
    EXPECT_FALSE(capsule_contains_point(c, {0, 1.4f, 0}));
}

// ---- geometry helpers -----------------------------------------------------------------

TEST(ShapeGeometry, CapsuleSegment) {
    Segment s = capsule_segment(capsule_make({1, 2, 3}, quat_identity(), 0.5f, 2));
    expect_vec(s.a, {1, 0, 3});
    expect_vec(s.b, {1, 4, 3});
    // The constructor normalises, so a scaled identity gives the same segment.
    s = capsule_segment(capsule_make({1, 2, 3}, {0, 0, 0, 2}, 0.5f, 2));
    expect_vec(s.a, {1, 0, 3});
    expect_vec(s.b, {1, 4, 3});
    // A quarter turn about X carries local +Y to world +Z.
    s = capsule_segment(capsule_make({1, 2, 3}, quat_from_axis_angle({1, 0, 0}, kPi / 2), 0.5f, 2));
    expect_vec(s.a, {1, 2, 1}, 1e-6f);
    expect_vec(s.b, {1, 2, 5}, 1e-6f);
}

TEST(ShapeGeometry, BoxAxes) {
    BoxAxes a = box_axes(unit_box());
    expect_vec(a.axis[0], {1, 0, 0});
    expect_vec(a.axis[1], {0, 1, 0});
    expect_vec(a.axis[2], {0, 0, 1});

    a = box_axes(box_make_obb({5, 5, 5}, {1, 2, 3}, quarter_turn_z()));
    expect_vec(a.axis[0], {0, 1, 0}, 1e-6f);
    expect_vec(a.axis[1], {-1, 0, 0}, 1e-6f);
    expect_vec(a.axis[2], {0, 0, 1}, 1e-6f);

    // The axes follow the orientation whatever the kind.
    Shape s = shape_from_box(unit_box());
    shape_set_pose(s, {0, 0, 0}, quarter_turn_z());
    a = box_axes(s.box);
    expect_vec(a.axis[0], {0, 1, 0}, 1e-6f);
    expect_vec(a.axis[1], {-1, 0, 0}, 1e-6f);
}

// ---- shape_set_pose --------------------------------------------------------------------

TEST(ShapeSetPose, SphereChangesOnlyCenter) {
    Shape s = shape_from_sphere(sphere_make({1, 2, 3}, 0.75f));
    shape_set_pose(s, {4, 5, 6}, quarter_turn_z());
    EXPECT_EQ(s.type, SHAPE_SPHERE);
    expect_vec(s.sphere.center, {4, 5, 6});
    EXPECT_EQ(s.sphere.radius, 0.75f);
}

TEST(ShapeSetPose, BoxKeepsKindAndExtents) {
    for (Box b : {unit_box({1, 2, 3}), box_make_obb({1, 2, 3}, {1, 2, 3}, quarter_turn_z())}) {
        Shape s = shape_from_box(b);
        shape_set_pose(s, {4, 5, 6}, {0, 0.6f, 0, 0.8f});
        expect_vec(s.box.center, {4, 5, 6});
        expect_vec(s.box.half_extents, b.half_extents);
        expect_quat(s.box.orientation, {0, 0.6f, 0, 0.8f});
        EXPECT_EQ(s.box.kind, b.kind);
    }
}

TEST(ShapeSetPose, OrientationStoredAsGiven) {
    Shape s = shape_from_capsule(std_capsule());
    shape_set_pose(s, {1, 1, 1}, {0, 0, 0, 2});
    expect_quat(s.capsule.orientation, {0, 0, 0, 2});
    EXPECT_EQ(s.capsule.radius, 0.5f);
    EXPECT_EQ(s.capsule.half_height, 1.0f);
    expect_vec(s.capsule.center, {1, 1, 1});
}

TEST(ShapeSetPose, HullKeepsVertices) {
    HullShape h = cube_hull({0, 0, 0}, quat_identity());
    Shape s = shape_from_hull(h);
    shape_set_pose(s, {1, 2, 3}, {0, 0, 0.6f, 0.8f});
    expect_vec(s.hull.center, {1, 2, 3});
    expect_quat(s.hull.orientation, {0, 0, 0.6f, 0.8f});
    EXPECT_EQ(s.hull.vertex_count, 8);
    for (int i = 0; i < 8; ++i) expect_vec(s.hull.vertices[i], h.vertices[i]);
}

TEST(ShapeSetPose, ComplexKindsOverwriteCenterAndOrientation) {
    const Quat q{0.6f, 0, 0, 0.8f};
    CompoundShape comp{};
    comp.orientation = quat_identity();
    comp.child_count = 0;
    Shape s = shape_from_compound(comp);
    shape_set_pose(s, {1, 2, 3}, q);
    expect_vec(s.compound.center, {1, 2, 3});
    expect_quat(s.compound.orientation, q);
    EXPECT_EQ(s.compound.child_count, 0);

    MeshShape mesh{};
    mesh.orientation = quat_identity();
    mesh.triangle_count = 1;
    s = shape_from_mesh(mesh);
    shape_set_pose(s, {4, 5, 6}, q);
    expect_vec(s.mesh.center, {4, 5, 6});
    expect_quat(s.mesh.orientation, q);
    EXPECT_EQ(s.mesh.triangle_count, 1);

    HeightFieldShape hf{};
    hf.orientation = quat_identity();
    hf.cell_size = 2;
    s = shape_from_heightfield(hf);
    shape_set_pose(s, {7, 8, 9}, q);
    expect_vec(s.heightfield.center, {7, 8, 9});
    expect_quat(s.heightfield.orientation, q);
    EXPECT_EQ(s.heightfield.cell_size, 2.0f);
}

// ---- box ray test ------------------------------------------------------------------------

struct BoxRayCase {
    const char* name;
    Vec3 origin;
    Vec3 dir;
    float max_t;
    bool hit;
    float t;
    Vec3 point;
    Vec3 normal;
};

class BoxRay : public ::testing::TestWithParam<BoxRayCase> {};

TEST_P(BoxRay, UnitBoxAtOrigin) {
    const BoxRayCase& c = GetParam();
    RayHit h = box_raycast(unit_box(), c.origin, c.dir, c.max_t);
    if (c.hit)
        expect_hit(h, c.t, c.point, c.normal);
    else
        expect_miss(h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxRay,
    ::testing::Values(
        BoxRayCase{"front", {-5, 0, 0}, {1, 0, 0}, kInf, true, 4, {-1, 0, 0}, {-1, 0, 0}},
        // t is in multiples of the direction's length.
        BoxRayCase{"long_dir", {-5, 0, 0}, {2, 0, 0}, kInf, true, 2, {-1, 0, 0}, {-1, 0, 0}},
        BoxRayCase{"max_t_short", {-5, 0, 0}, {1, 0, 0}, 3.9f, false, 0, {}, {}},
        BoxRayCase{"max_t_inclusive", {-5, 0, 0}, {1, 0, 0}, 4, true, 4, {-1, 0, 0}, {-1, 0, 0}},
        BoxRayCase{"long_dir_max_t", {-5, 0, 0}, {2, 0, 0}, 2, true, 2, {-1, 0, 0}, {-1, 0, 0}},
        BoxRayCase{"plus_face", {5, 0, 0}, {-1, 0, 0}, kInf, true, 4, {1, 0, 0}, {1, 0, 0}},
        BoxRayCase{"from_below", {0.5f, -3, 0.25f}, {0, 1, 0}, kInf, true, 2, {0.5f, -1, 0.25f},
                   {0, -1, 0}},
        BoxRayCase{"inside", {0.25f, 0.5f, -0.5f}, {1, 0, 0}, kInf, true, 0, {0.25f, 0.5f, -0.5f},
                   {0, 0, 0}},
        BoxRayCase{"inside_zero_dir", {0.25f, 0.5f, -0.5f}, {0, 0, 0}, kInf, true, 0,
                   {0.25f, 0.5f, -0.5f}, {0, 0, 0}},
        BoxRayCase{"on_surface", {-1, 0, 0}, {1, 0, 0}, kInf, true, 0, {-1, 0, 0}, {0, 0, 0}},
        BoxRayCase{"parallel_miss", {-5, 2, 0}, {1, 0, 0}, kInf, false, 0, {}, {}},
        BoxRayCase{"grazing", {-5, 1, 0}, {1, 0, 0}, kInf, true, 4, {-1, 1, 0}, {-1, 0, 0}},
        BoxRayCase{"away", {-5, 0, 0}, {-1, 0, 0}, kInf, false, 0, {}, {}},
        BoxRayCase{"zero_dir_outside", {-5, 0, 0}, {0, 0, 0}, kInf, false, 0, {}, {}},
        BoxRayCase{"diagonal_miss", {-5, -3, 0}, {1, 2, 0}, kInf, false, 0, {}, {}},
        // Equal tnear on x and y: the earlier axis keeps the entering face.
        BoxRayCase{"edge_tie", {-5, -5, 0}, {1, 1, 0}, kInf, true, 4, {-1, -1, 0}, {-1, 0, 0}},
        // A strictly greater tnear on a later axis replaces the earlier one.
        BoxRayCase{"later_axis", {-5, -6, 0}, {1, 1, 0}, kInf, true, 5, {0, -1, 0}, {0, -1, 0}},
        BoxRayCase{"z_face", {0, 0, 9}, {0, 0, -4}, kInf, true, 2, {0, 0, 1}, {0, 0, 1}}),
    [](const ::testing::TestParamInfo<BoxRayCase>& info) { return std::string(info.param.name); });

TEST(BoxRayExtra, OffsetAabbCenter) {
    RayHit h = box_raycast(box_make_aabb({10, 0, 0}, {1, 2, 3}), {0, 1, 2}, {1, 0, 0}, kInf);
    expect_hit(h, 9, {9, 1, 2}, {-1, 0, 0});
}

TEST(BoxRayExtra, AabbIgnoresOrientationSetByPose) {
    Shape s = shape_from_box(box_make_aabb({0, 0, 0}, {1, 2, 3}));
    shape_set_pose(s, {0, 0, 0}, quarter_turn_z());
    expect_hit(box_raycast(s.box, {-5, 0, 0}, {1, 0, 0}, kInf), 4, {-1, 0, 0}, {-1, 0, 0});
}

TEST(BoxRayExtra, ObbHitsRotatedFace) {
    // Half extents (1, 2, 3) turned a quarter about Z: world x half size 2; the face hit
    // is the local +y face, whose world normal is (-1, 0, 0).
    Box b = box_make_obb({0, 0, 0}, {1, 2, 3}, quarter_turn_z());
    expect_hit(box_raycast(b, {-5, 0, 0}, {1, 0, 0}, kInf), 3, {-2, 0, 0}, {-1, 0, 0}, 1e-5f);
    expect_hit(box_raycast(b, {0, 5, 0}, {0, -1, 0}, kInf), 4, {0, 1, 0}, {0, 1, 0}, 1e-5f);
    expect_miss(box_raycast(b, {-5, 1.5f, 0}, {1, 0, 0}, kInf));
    // Inside an OBB: t = 0 with a zero normal.
    expect_hit(box_raycast(b, {1.5f, 0, 0}, {1, 0, 0}, kInf), 0, {1.5f, 0, 0}, {0, 0, 0});
}

// ---- sphere ray test ---------------------------------------------------------------------

TEST(SphereRay, UnitSphereCases) {
    const Vec3 c{0, 0, 0};
    expect_hit(ray_sphere(c, 1, {0, 0, -3}, {0, 0, 1}, kInf), 2, {0, 0, -1}, {0, 0, -1});
    expect_miss(ray_sphere(c, 1, {0, 0, 3}, {0, 0, 1}, kInf));  // outside, moving away
    expect_miss(ray_sphere(c, 1, {0, 0, 0}, {0, 0, 0}, kInf));  // zero direction, even inside
    expect_miss(ray_sphere(c, 1, {2, 0, -3}, {0, 0, 1}, kInf));  // passes beside
    // Tangent ray (discriminant exactly 0).
    expect_hit(ray_sphere(c, 1, {1, 0, -3}, {0, 0, 1}, kInf), 3, {1, 0, 0}, {1, 0, 0});
    // t scales with the direction's length.
    expect_hit(ray_sphere(c, 1, {0, 0, -3}, {0, 0, 2}, kInf), 1, {0, 0, -1}, {0, 0, -1});
}

TEST(SphereRay, MaxTInclusive) {
    expect_hit(ray_sphere({0, 0, 0}, 1, {0, 0, -3}, {0, 0, 1}, 2), 2, {0, 0, -1}, {0, 0, -1});
    expect_miss(ray_sphere({0, 0, 0}, 1, {0, 0, -3}, {0, 0, 1}, 1.99f));
}

TEST(SphereRay, InsideHitsAtZero) {
    // Inside: t = 0 at the origin; the normal is the direction from the center.
    expect_hit(ray_sphere({0, 0, 0}, 1, {0, 0, 0.5f}, {0, 0, 1}, kInf), 0, {0, 0, 0.5f}, {0, 0, 1});
    expect_hit(ray_sphere({0, 0, 0}, 1, {0, 0, 0.5f}, {0, 0, -1}, kInf), 0, {0, 0, 0.5f},
               {0, 0, 1});
    // Exactly at the center the normal is the zero vector.
    expect_hit(ray_sphere({0, 0, 0}, 1, {0, 0, 0}, {1, 0, 0}, kInf), 0, {0, 0, 0}, {0, 0, 0});
}

TEST(SphereRay, PayloadWrapperMatchesRaySphere) {
    SphereShape s = sphere_make({1, 2, 3}, 2);
    expect_same_hit(sphere_raycast(s, {1, 2, -3}, {0, 0, 1}, kInf),
                    ray_sphere({1, 2, 3}, 2, {1, 2, -3}, {0, 0, 1}, kInf));
    expect_hit(sphere_raycast(s, {1, 2, -3}, {0, 0, 1}, kInf), 4, {1, 2, 1}, {0, 0, -1});
    expect_miss(sphere_raycast(s, {1, 5, -3}, {0, 0, 1}, kInf));
}

// ---- capsule ray test (standard capsule: radius 0.5, segment y in [-1, 1]) ----------------

struct CapsuleRayCase {
    const char* name;
    Vec3 origin;
    Vec3 dir;
    float max_t;
    bool hit;
    float t;
    Vec3 point;
    Vec3 normal;
    float tol;
};

class CapsuleRay : public ::testing::TestWithParam<CapsuleRayCase> {};

TEST_P(CapsuleRay, StandardCapsule) {
    const CapsuleRayCase& c = GetParam();
    RayHit h = capsule_raycast(std_capsule(), c.origin, c.dir, c.max_t);
    if (c.hit)
        expect_hit(h, c.t, c.point, c.normal, c.tol);
    else
        expect_miss(h);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CapsuleRay,
    ::testing::Values(
        CapsuleRayCase{"side", {-3, 0, 0}, {1, 0, 0}, kInf, true, 2.5f, {-0.5f, 0, 0}, {-1, 0, 0},
                       0},
        CapsuleRayCase{"side_max_t_inclusive", {-3, 0, 0}, {1, 0, 0}, 2.5f, true, 2.5f,
                       {-0.5f, 0, 0}, {-1, 0, 0}, 0},
        CapsuleRayCase{"side_max_t_short", {-3, 0, 0}, {1, 0, 0}, 2.4f, false, 0, {}, {}, 0},
        CapsuleRayCase{"side_misses", {-3, 0, 2}, {1, 0, 0}, kInf, false, 0, {}, {}, 0},
        // Step 2: the whole ray segment lies beyond b (then below a).
        CapsuleRayCase{"upper_cap", {0, 5, 0}, {0, -1, 0}, kInf, true, 3.5f, {0, 1.5f, 0},
                       {0, 1, 0}, 0},
        CapsuleRayCase{"lower_cap", {0, -5, 0}, {0, 1, 0}, kInf, true, 3.5f, {0, -1.5f, 0},
                       {0, -1, 0}, 0},
        CapsuleRayCase{"below_moving_away", {0, -5, 0}, {0, -1, 0}, kInf, false, 0, {}, {}, 0},
        CapsuleRayCase{"above_side_hits_cap", {-3, 1.3f, 0}, {1, 0, 0}, kInf, true, 2.6f,
                       {-0.4f, 1.3f, 0}, {-0.8f, 0.6f, 0}, 1e-5f},
        // Step 4: parallel to the axis.
        CapsuleRayCase{"parallel_outside", {1, 0, 0}, {0, 1, 0}, kInf, false, 0, {}, {}, 0},
        CapsuleRayCase{"parallel_into_lower_cap", {0, -3, 0}, {0, 3, 0}, kInf, true, 0.5f,
                       {0, -1.5f, 0}, {0, -1, 0}, 0},
        CapsuleRayCase{"parallel_into_upper_cap", {0, 3, 0}, {0, -3, 0}, kInf, true, 0.5f,
                       {0, 1.5f, 0}, {0, 1, 0}, 0},
        CapsuleRayCase{"inside_along_axis", {0, 0.2f, 0}, {0, 1, 0}, kInf, true, 0, {0, 0.2f, 0},
                       {0, 0, 0}, 0},
        // Inside, across the axis: t = 0 and the normal points from the axis to the origin.
        CapsuleRayCase{"inside_across_axis", {0.1f, 0.2f, 0}, {1, 0, 0}, kInf, true, 0,
                       {0.1f, 0.2f, 0}, {1, 0, 0}, 1e-5f},
        // Beside the capsule and pointing away from it: the capsule is behind the ray.
        CapsuleRayCase{"side_moving_away", {3, 0, 0}, {1, 0, 0}, kInf, false, 0, {}, {}, 0},
        CapsuleRayCase{"side_moving_away_slanted", {-3, 0.5f, 0}, {-1, 0.2f, 0.1f}, kInf, false, 0, {}, {}, 0}),
    [](const ::testing::TestParamInfo<CapsuleRayCase>& info) {
        return std::string(info.param.name);
    });

// Each delegation to ray_sphere passes the same ray and returns the result unchanged.
TEST(CapsuleRayDelegation, ZeroHalfHeightUsesCenterSphere) {
    CapsuleShape c = capsule_make({1, 2, 3}, quat_identity(), 0.5f, 0);
    RayHit h = capsule_raycast(c, {1, 2, 0}, {0, 0, 1}, kInf);
    expect_same_hit(h, ray_sphere({1, 2, 3}, 0.5f, {1, 2, 0}, {0, 0, 1}, kInf));
    expect_hit(h, 2.5f, {1, 2, 2.5f}, {0, 0, -1});
}

TEST(CapsuleRayDelegation, EndpointSpheresUnchanged) {
    const CapsuleShape c = std_capsule();
    const Vec3 a{0, -1, 0}, b{0, 1, 0};
    struct Ray {
        Vec3 origin, dir;
        Vec3 sphere;
    };
    const Ray rays[] = {
        {{0, -5, 0}, {0, 1, 0}, a},      // step 2, below a
        {{-3, 1.3f, 0}, {1, 0, 0}, b},   // step 2, beyond b
        {{0, -3, 0}, {0, 3, 0}, a},      // step 4, parallel below
        {{0, 3, 0}, {0, -3, 0}, b},      // step 4, parallel above
        // Step 6: the infinite cylinder is entered below a (s < 0) although the ray
        // segment reaches past a, so step 2 does not apply.
        {{-3, -1.5f, 0}, {32, 1, 0}, a},
        // ... and above b (s > dd).
        {{-3, 1.5f, 0}, {32, -1, 0}, b},
    };
    for (const Ray& r : rays) {
        RayHit h = capsule_raycast(c, r.origin, r.dir, kInf);
        RayHit want = ray_sphere(r.sphere, 0.5f, r.origin, r.dir, kInf);
        EXPECT_EQ(want.hit, 1);
        expect_same_hit(h, want);
        // max_t passes through too.
        expect_same_hit(capsule_raycast(c, r.origin, r.dir, 0.01f),
                        ray_sphere(r.sphere, 0.5f, r.origin, r.dir, 0.01f));
    }
}

TEST(CapsuleRayDelegation, Step6CapsAreNotTheCylinder) {
    // The cylinder entry at x = -0.5 lies below a; the cap sphere is hit further on, at a
    // point whose normal is not horizontal.
    RayHit h = capsule_raycast(std_capsule(), {-3, -1.5f, 0}, {32, 1, 0}, kInf);
    ASSERT_EQ(h.hit, 1);
    EXPECT_GT(h.point.x, -0.5f);
    EXPECT_LT(h.normal.y, -0.1f);
    EXPECT_NEAR(vec3_length(vec3_sub(h.point, {0, -1, 0})), 0.5f, 1e-5f);
}

TEST(CapsuleRayExtra, RotatedCapsuleSide) {
    // Lying along X: a ray up the Y axis meets the side at y = -0.5.
    CapsuleShape c = capsule_make({0, 0, 0}, quarter_turn_z(), 0.5f, 1);
    expect_hit(capsule_raycast(c, {0, -3, 0}, {0, 1, 0}, kInf), 2.5f, {0, -0.5f, 0}, {0, -1, 0},
               1e-5f);
    expect_hit(capsule_raycast(c, {5, 0, 0}, {-1, 0, 0}, kInf), 3.5f, {1.5f, 0, 0}, {1, 0, 0},
               1e-5f);
}

// ---- hull ray test -------------------------------------------------------------------------

TEST(HullRay, HitsBoundingBoxNotFaces) {
    HullShape h = corner_tetra({0, 0, 0}, quat_identity());
    // (0.9, 0.9) is outside the tetrahedron (x + y > 1) but inside its bounding box.
    RayHit r = hull_raycast(h, {0.9f, 0.9f, -5}, {0, 0, 1}, kInf);
    expect_hit(r, 5, {0.9f, 0.9f, 0}, {0, 0, -1});
    expect_miss(hull_raycast(h, {1.1f, 0.5f, -5}, {0, 0, 1}, kInf));
}

TEST(HullRay, HitsTheWorldBoundsOfTheTurnedVertices) {
    // A quarter turn about z takes (x, y, z) to (-y, x, z): the vertices land on (0, 0, 0),
    // (0, 1, 0), (-2, 0, 0) and (0, 0, 3), then move by the centre (1, 1, 1) to (1, 1, 1),
    // (1, 2, 1), (-1, 1, 1) and (1, 1, 4). The world bounds are x in [-1, 1], y in [1, 2],
    // z in [1, 4] (to within the rounding of the f32 quarter turn).
    const Vec3 v[4] = {{0, 0, 0}, {1, 0, 0}, {0, 2, 0}, {0, 0, 3}};
    HullShape h = hull_make({1, 1, 1}, quarter_turn_z(), v, 4);
    // From x = -5 along +x: enters the x = -1 face after 4.
    expect_hit(hull_raycast(h, {-5, 1.5f, 2}, {1, 0, 0}, kInf), 4, {-1, 1.5f, 2}, {-1, 0, 0}, 1e-5f);
    // From y = 10 at 2 per unit of t: the y = 2 face is 8 away, reached at t = 4.
    expect_hit(hull_raycast(h, {0, 10, 3}, {0, -2, 0}, kInf), 4, {0, 2, 3}, {0, 1, 0}, 1e-5f);
    // Starting inside the bounds: a hit at the start, with no normal.
    expect_hit(hull_raycast(h, {0.5f, 1.5f, 2}, {0, 0, 1}, kInf), 0, {0.5f, 1.5f, 2}, {0, 0, 0});
    // Above the bounds (y = 5 > 2), parallel to x: a miss.
    expect_miss(hull_raycast(h, {-5, 5, 5}, {1, 0, 0}, kInf));
}

TEST(HullRay, EmptyHullIsAPointBox) {
    // Zero half extents: on x, t1 = t2 = 5, so t1 <= t2 and the entering sign is +1.
    HullShape h = hull_make({0, 0, 0}, quat_identity(), nullptr, 0);
    expect_hit(hull_raycast(h, {-5, 0, 0}, {1, 0, 0}, kInf), 5, {0, 0, 0}, {1, 0, 0});
    expect_miss(hull_raycast(h, {-5, 0.1f, 0}, {1, 0, 0}, kInf));
}
