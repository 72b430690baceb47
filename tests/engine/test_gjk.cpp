// Convex pair test: convex_collide (GJK + EPA) through support pairs, epa_contact,
// the per-kind support functions, point-in-hull and any_perpendicular.
#include <gtest/gtest.h>

#include <cmath>

#include "cubol/box_box.hpp"
#include "cubol/dispatch.hpp"
#include "cubol/gjk.hpp"
#include "cubol/mesh.hpp"

using namespace cubol;

namespace {

// Pi to single precision, used with quat_from_axis_angle, which takes its angle in radians.
constexpr float kPi = 3.14159265358979f;

// With the default tolerance of 0 each component must match exactly; callers pass a tolerance
// wherever the expected value goes through a rotation, a square root or a normalisation.
void expect_vec(Vec3 got, Vec3 want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// Support adapters: the object pointer is the payload itself.
Vec3 box_fn(const void* o, Vec3 d) { return box_support(*static_cast<const Box*>(o), d); }
// Each adapter casts the opaque pointer back to the type that pair_of pairs it with; an adapter
// given a pointer to a different payload type would read it as the wrong type.
Vec3 sphere_fn(const void* o, Vec3 d) { return sphere_support(*static_cast<const SphereShape*>(o), d); }
Vec3 hull_fn(const void* o, Vec3 d) { return hull_support(*static_cast<const HullShape*>(o), d); }

// The first argument is shape A and the second shape B, so the contact normal points from A to B.
// The pair stores the arguments' addresses, so it is valid only while they live.
SupportPair pair_of(const Box& a, const SphereShape& b) { return {&a, box_fn, &b, sphere_fn}; }
SupportPair pair_of(const SphereShape& a, const Box& b) { return {&a, sphere_fn, &b, box_fn}; }
SupportPair pair_of(const SphereShape& a, const SphereShape& b) { return {&a, sphere_fn, &b, sphere_fn}; }
SupportPair pair_of(const HullShape& a, const HullShape& b) { return {&a, hull_fn, &b, hull_fn}; }

// Half-extents of 1: the box spans -1..1 on every axis, putting its +x face at x = 1.
Box unit_cube() { return box_make_aabb({0, 0, 0}, {1, 1, 1}); }

// Cube with corners at +-1 (local).
HullShape cube_hull(Vec3 center, Quat q = quat_identity()) {
    Vec3 v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = {(i & 1) ? 1.0f : -1.0f, (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f};
    return hull_make(center, q, v, 8);
}

// Filled with values no real contact has (a non-unit normal, a negative depth), so a test can see
// whether anything was written into it.
Contact sentinel_contact() { return Contact{{7, 7, 7}, -7, {7, 7, 7}}; }

void expect_sentinel(const Contact& c) {
    expect_vec(c.normal, {7, 7, 7});
    EXPECT_EQ(c.penetration, -7.0f);
    expect_vec(c.point, {7, 7, 7});
}

// Runs the test with and without a contact; the boolean must agree.
bool collide(const SupportPair& pair, Contact* out) {
    // The contact run comes first so that out keeps its result; the second run with a null pointer
    // must give the same boolean.
    bool with = convex_collide(pair, out);
    EXPECT_EQ(with, convex_collide(pair, nullptr));
    return with;
}

}  // namespace

// ---- convex_collide -------------------------------------------------------------------------

TEST(ConvexCollide, BoxAgainstSphere) {
    Box box = unit_cube();
    SphereShape sphere = sphere_make({1.8f, 0.3f, 0}, 1);
    Contact c = sentinel_contact();
    ASSERT_TRUE(collide(pair_of(box, sphere), &c));
    expect_vec(c.normal, {1, 0, 0}, 1e-5f);
    // The sphere's near surface is at x = 1.8 - 1 = 0.8 and the box face is at x = 1, so the
    // overlap along +x is 0.2.
    EXPECT_NEAR(c.penetration, 0.2f, 1e-5f);
    // Midpoint of the box's face centre (1, 0, 0) and the sphere's deepest point (0.8, 0.3, 0).
    expect_vec(c.point, {0.9f, 0.15f, 0}, 1e-5f);
}

// Same geometry with the sphere as A: the normal turns to -x, while the depth and the point stay
// as before.
TEST(ConvexCollide, SphereAgainstBoxNegatesNormal) {
    Box box = unit_cube();
    SphereShape sphere = sphere_make({1.8f, 0.3f, 0}, 1);
    Contact c = sentinel_contact();
    ASSERT_TRUE(collide(pair_of(sphere, box), &c));
    expect_vec(c.normal, {-1, 0, 0}, 1e-5f);
    EXPECT_NEAR(c.penetration, 0.2f, 1e-5f);
    expect_vec(c.point, {0.9f, 0.15f, 0}, 1e-5f);
}

// Wraps both payloads in Shape so convex_collide reaches them through shape_support_fn rather than
// the typed adapters; both orders must reproduce the two tests above.
TEST(ConvexCollide, ThroughShapeSupportFn) {
    Shape box = shape_from_box(unit_cube());
    Shape sphere = shape_from_sphere(sphere_make({1.8f, 0.3f, 0}, 1));
    Contact c = sentinel_contact();
    ASSERT_TRUE(collide(SupportPair{&box, shape_support_fn, &sphere, shape_support_fn}, &c));
    expect_vec(c.normal, {1, 0, 0}, 1e-5f);
    EXPECT_NEAR(c.penetration, 0.2f, 1e-5f);
    expect_vec(c.point, {0.9f, 0.15f, 0}, 1e-5f);

    c = sentinel_contact();
    ASSERT_TRUE(collide(SupportPair{&sphere, shape_support_fn, &box, shape_support_fn}, &c));
    expect_vec(c.normal, {-1, 0, 0}, 1e-5f);
    EXPECT_NEAR(c.penetration, 0.2f, 1e-5f);
    expect_vec(c.point, {0.9f, 0.15f, 0}, 1e-5f);
}

// At x = 2.1 the sphere's near point is 1.1, leaving a 0.1 gap to the box face. On a miss the
// sentinel must come back unchanged in both orders.
TEST(ConvexCollide, SeparatedWritesNothing) {
    Box box = unit_cube();
    SphereShape sphere = sphere_make({2.1f, 0.3f, 0}, 1);
    Contact c = sentinel_contact();
    EXPECT_FALSE(collide(pair_of(box, sphere), &c));
    expect_sentinel(c);
    EXPECT_FALSE(collide(pair_of(sphere, box), &c));
    expect_sentinel(c);
}

TEST(ConvexCollide, TwoSpheresApproximate) {
    SphereShape a = sphere_make({0, 0, 0}, 1);
    SphereShape b = sphere_make({0.9f, 1.1f, 0.4f}, 1);
    Contact c = sentinel_contact();
    ASSERT_TRUE(collide(pair_of(a, b), &c));
    // Centre distance sqrt(2.18), about 1.476, so the exact depth is about 2 - 1.476 = 0.524.
    const float dist = sqrtf(0.81f + 1.21f + 0.16f);
    // Unit vector from a's centre at the origin toward b's centre, which is the exact contact
    // normal.
    const Vec3 axis = vec3_scale(b.center, 1.0f / dist);
    // EPA on curved shapes stops at its vertex cap: depth and normal are approximations.
    EXPECT_NEAR(c.penetration, 2.0f - dist, 1e-2f);
    EXPECT_NEAR(vec3_length(c.normal), 1.0f, 1e-4f);
    EXPECT_GT(vec3_dot(c.normal, axis), 0.998f);  // within about 3.6 degrees
    // The supports of two unit spheres along +-n average to the midpoint of the centres,
    // whatever n is.
    expect_vec(c.point, {0.45f, 0.55f, 0.2f}, 1e-5f);
}

// Axis-aligned pairs put the origin exactly on a face of the GJK tetrahedron. That face
// has no side by the origin; EPA must still orient it outwards, or it converges on the far
// side of the polytope with a reversed normal and the opposite face's depth.
struct OnFaceCase {
    const char* name;
    Shape a;
    Shape b;
    // Expected direction of the normal from a to b, compared by dot product so that small drift
    // passes but a reversed normal, with a dot near -1, fails.
    Vec3 normal;
    float penetration;
};

// Nine zero samples make a flat grid lying at height 0.
Shape flat_heightfield_3x3() {
    const float heights[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    return shape_from_heightfield(heightfield_make({0, 0, 0}, quat_identity(), 1.0f, heights, 3, 3));
}

Shape one_triangle_mesh() {
    // One triangle in the y = 0 plane, so the box below meets it on the same surface as the height
    // field.
    Triangle t{{{-1, 0, 0}, {0, 0, 1}, {0, 0, 0}}};
    return shape_from_mesh(mesh_make({0, 0, 0}, quat_identity(), &t, 1));
}

TEST(ConvexCollide, OriginOnATetrahedronFace) {
    // Centre y 0.25 with half-height 0.5 puts the bottom at y = -0.25, sunk 0.25 below the y = 0
    // terrain, which gives the expected depth of 0.25 along +y.
    const Shape sunk_box = shape_from_box(box_make_aabb({-0.25f, 0.25f, -0.75f}, {2, 0.5f, 2}));
    const OnFaceCase cases[] = {
        {"spheres on x", shape_from_sphere(sphere_make({0, 0, 0}, 1)), shape_from_sphere(sphere_make({1.5f, 0, 0}, 1)),
         {1, 0, 0}, 0.5f},
        {"sphere then box on x", shape_from_sphere(sphere_make({0, 0, 0}, 1)),
         shape_from_box(box_make_aabb({1.5f, 0, 0}, {1, 1, 1})), {1, 0, 0}, 0.5f},
        {"box then sphere on x", shape_from_box(box_make_aabb({1.5f, 0, 0}, {1, 1, 1})),
         shape_from_sphere(sphere_make({0, 0, 0}, 1)), {-1, 0, 0}, 0.5f},
        {"box sunk into a height field", flat_heightfield_3x3(), sunk_box, {0, 1, 0}, 0.25f},
        {"box sunk into a triangle", one_triangle_mesh(), sunk_box, {0, 1, 0}, 0.25f},
    };
    for (const OnFaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Contact got = sentinel_contact();
        ASSERT_TRUE(shape_collide(c.a, c.b, &got));
        EXPECT_GT(vec3_dot(got.normal, c.normal), 0.9999f);
        EXPECT_NEAR(got.penetration, c.penetration, 1e-4f);
    }
}

// b's near face is at 1.5 - 1 = 0.5 against a's face at x = 1, so the depth is 0.5. Moving b to
// 2.1 leaves a 0.1 gap, so the pair misses.
TEST(ConvexCollide, CubeHullsFaceContact) {
    HullShape a = cube_hull({0, 0, 0});
    HullShape b = cube_hull({1.5f, 0.2f, 0.1f});
    Contact c = sentinel_contact();
    ASSERT_TRUE(collide(pair_of(a, b), &c));
    expect_vec(c.normal, {1, 0, 0}, 1e-4f);
    EXPECT_NEAR(c.penetration, 0.5f, 1e-4f);
    EXPECT_FALSE(collide(pair_of(a, cube_hull({2.1f, 0.2f, 0.1f})), nullptr));
}

TEST(ConvexCollide, NullContactSameBoolean) {
    Box box = unit_cube();
    // The centres cover an overlap, a 0.1 face gap, coincident centres, a 0.5 gap below, and near
    // misses off an edge and a corner, at about 1.27 and 1.04 from the box, just beyond the
    // radius.
    const Vec3 centers[] = {{1.8f, 0.3f, 0}, {2.1f, 0.3f, 0}, {0, 0, 0},
                            {1.9f, 1.9f, 0}, {1.6f, 1.6f, 1.6f}, {0, -2.5f, 0}};
    for (Vec3 c : centers) {
        SphereShape s = sphere_make(c, 1);
        Contact out = sentinel_contact();
        EXPECT_EQ(convex_collide(pair_of(box, s), nullptr), convex_collide(pair_of(box, s), &out));
        EXPECT_EQ(convex_collide(pair_of(s, box), nullptr), convex_collide(pair_of(s, box), &out));
    }
}

// ---- epa_contact ---------------------------------------------------------------------------

TEST(EpaContact, NormalDepthAndSupportMidpoint) {
    Box box = unit_cube();
    SphereShape sphere = sphere_make({1.8f, 0.3f, 0}, 1);
    // epa_contact takes the normal and depth as given and only derives the point: the midpoint of
    // A's support along the normal and B's support against it.
    Contact c = epa_contact(pair_of(box, sphere), {1, 0, 0}, 0.2f);
    expect_vec(c.normal, {1, 0, 0});
    EXPECT_EQ(c.penetration, 0.2f);
    // The box support along +x is the face centre (1, 0, 0) and the sphere support along -x is
    // (0.8, 0.3, 0), so the midpoint is (0.9, 0.15, 0).
    Vec3 want = vec3_scale(vec3_add(box_support(box, {1, 0, 0}), sphere_support(sphere, {-1, 0, 0})),
                           0.5f);
    expect_vec(c.point, want);
    expect_vec(c.point, {0.9f, 0.15f, 0}, 1e-6f);

    // Any normal and depth are taken as given.
    c = epa_contact(pair_of(box, sphere), {0, 1, 0}, 0.7f);
    expect_vec(c.normal, {0, 1, 0});
    EXPECT_EQ(c.penetration, 0.7f);
    expect_vec(c.point, {0.9f, 0.15f, 0}, 1e-6f);  // (0,1,0) and (1.8,-0.7,0)
}

// ---- support functions ------------------------------------------------------------------------

TEST(SupportFns, PointSupportIgnoresDirection) {
    // The payload is the point itself, returned for every direction, the zero direction included.
    const Vec3 p{1, -2, 3};
    expect_vec(point_support(&p, {5, 5, 5}), p);
    expect_vec(point_support(&p, {0, 0, 0}), p);
}

TEST(SupportFns, Sphere) {
    SphereShape s = sphere_make({1, 2, 3}, 2);
    // The direction is normalised first, so (0, 0, 5) reaches exactly one radius, 2, beyond the
    // centre, not 5 times it.
    expect_vec(sphere_support(s, {0, 0, 5}), {1, 2, 5});
    expect_vec(sphere_support(s, {-3, 0, 0}), {-1, 2, 3});
    expect_vec(sphere_support(s, {0, 0, 0}), {1, 2, 3});  // zero direction: the centre
}

TEST(SupportFns, CapsuleTieGoesToUpperEndpoint) {
    // Radius 0.5 and half-length 1 along local y: the segment runs from (0, -1, 0) to (0, 1, 0).
    CapsuleShape c = capsule_make({0, 0, 0}, quat_identity(), 0.5f, 1);
    // Perpendicular to the segment: b, because the test is >= 0.
    expect_vec(capsule_support(c, {1, 0, 0}), {0.5f, 1, 0});
    // A tie again: the upper endpoint (0, 1, 0) plus 0.5 times the unit direction (0, 0, -1).
    expect_vec(capsule_support(c, {0, 0, -2}), {0, 1, -0.5f});
    // The zero direction also ties on the axis, so b is returned with no radius added.
    expect_vec(capsule_support(c, {0, 0, 0}), {0, 1, 0});
    expect_vec(capsule_support(c, {0, 1, 0}), {0, 1.5f, 0});
    expect_vec(capsule_support(c, {0, -1, 0}), {0, -1.5f, 0});
    // Slightly downwards picks the lower endpoint.
    Vec3 s = capsule_support(c, {1, -1e-3f, 0});
    EXPECT_LT(s.y, -1.0f);
    EXPECT_GT(s.y, -1.001f);
    EXPECT_NEAR(s.x, 0.5f, 1e-5f);
}

TEST(SupportFns, CapsuleRotatedAndOffset) {
    // Lying along X: u = (-1, 0, 0), so the "upper" endpoint b is at x = center.x - 1.
    CapsuleShape c = capsule_make({2, 0, 0}, quat_from_axis_angle({0, 0, 1}, kPi / 2), 0.5f, 1);
    // 0.5 * sqrt(0.5) is the radius times each component of the normalised (-1, 1, 0), added to b
    // at (1, 0, 0).
    const float h = 0.5f * sqrtf(0.5f);
    expect_vec(capsule_support(c, {-1, 1, 0}), {1 - h, h, 0}, 1e-6f);
    // +x has a negative dot with u, so the lower endpoint (3, 0, 0) is taken and the radius pushes
    // it to 3.5.
    expect_vec(capsule_support(c, {1, 0, 0}), {3.5f, 0, 0}, 1e-6f);
}

TEST(SupportFns, HullFaceEdgeVertexCentroids) {
    HullShape h = cube_hull({0, 0, 0});
    expect_vec(hull_support(h, {0, 1, 0}), {0, 1, 0});   // top face centre, not a corner
    expect_vec(hull_support(h, {0, 0, -3}), {0, 0, -1});
    expect_vec(hull_support(h, {1, 1, 0}), {1, 1, 0});   // edge middle
    expect_vec(hull_support(h, {1, 1, 1}), {1, 1, 1});   // vertex
    // Only the corner (-1, 1, -1) reaches the maximum dot of 2 + 1 + 0.5 = 3.5, so no averaging
    // happens.
    expect_vec(hull_support(h, {-2, 1, -0.5f}), {-1, 1, -1});
}

TEST(SupportFns, HullTieToleranceIsRelative) {
    HullShape h = cube_hull({0, 0, 0});
    // Within (|c| + 1) * 1e-5 of the maximum: the whole +x face is averaged.
    expect_vec(hull_support(h, {1, 1e-6f, 0}), {1, 0, 0});
    // The top dot is 1000 + 0.004 = 1000.004 and the tolerance is about 1001 * 1e-5 = 0.01. The -y
    // corners score 999.996, only 0.008 lower, so all four +x corners are averaged.
    expect_vec(hull_support(h, {1000, 0.004f, 0}), {1, 0, 0});
    // Outside it: only the +y edge.
    expect_vec(hull_support(h, {1, 1e-3f, 0}), {1, 1, 0});
    // Here the -y corners fall 0.1 below the maximum, beyond the 0.01 tolerance. Likewise (1,
    // 1e-3, 0) leaves a gap of 2e-3 against a tolerance near 2e-5.
    expect_vec(hull_support(h, {1000, 0.05f, 0}), {1, 1, 0});
}

TEST(SupportFns, HullPlacedAndRotated) {
    // A quarter turn about z maps the cube onto itself, so each support is the face centre one
    // unit from (1, 2, 3) along the direction asked for. The 1e-5 tolerance absorbs rounding in
    // the rotation.
    HullShape h = cube_hull({1, 2, 3}, quat_from_axis_angle({0, 0, 1}, kPi / 2));
    expect_vec(hull_support(h, {1, 0, 0}), {2, 2, 3}, 1e-5f);
    expect_vec(hull_support(h, {0, -1, 0}), {1, 1, 3}, 1e-5f);
    expect_vec(hull_support(h, {0, 0, 1}), {1, 2, 4}, 1e-5f);
}

TEST(SupportFns, EmptyHullIsItsCenter) {
    // With no vertices the support is the centre for every direction, including zero.
    HullShape h = hull_make({1, 2, 3}, quat_identity(), nullptr, 0);
    expect_vec(hull_support(h, {1, 1, 1}), {1, 2, 3});
    expect_vec(hull_support(h, {0, 0, 0}), {1, 2, 3});
}

// ---- hull_contains_point ------------------------------------------------------------------------

struct HullPointCase {
    Vec3 p;
    bool inside;
};

class HullContains : public ::testing::TestWithParam<HullPointCase> {};

TEST_P(HullContains, CubeHullAtOneTwoThree) {
    // The cube spans x 0..2, y 1..3 and z 2..4.
    EXPECT_EQ(hull_contains_point(cube_hull({1, 2, 3}), GetParam().p), GetParam().inside);
}

// The inside cases are the centre, interior points, and points just inside the +x face and near
// the minimum corner; the outside cases sit 0.01 past a face, or far away.
INSTANTIATE_TEST_SUITE_P(Cases, HullContains,
                         ::testing::Values(HullPointCase{{1, 2, 3}, true},
                                           HullPointCase{{1.5f, 2.5f, 3.5f}, true},
                                           HullPointCase{{1.99f, 2, 3}, true},
                                           HullPointCase{{0.3f, 1.2f, 2.2f}, true},
                                           HullPointCase{{2.01f, 2, 3}, false},  // 0.01 outside
                                           HullPointCase{{1, 0.99f, 3}, false},
                                           HullPointCase{{1, 2, 4.01f}, false},
                                           HullPointCase{{5, 5, 5}, false}));

TEST(HullContainsExtra, RotatedHull) {
    const Quat q = quat_from_axis_angle({1, 1, 0}, 0.7f);
    const Vec3 c{1, 2, 3};
    HullShape h = cube_hull(c, q);
    // Places a local point with the same rotation and centre as the hull, so the 0.99 and 1.01
    // offsets stay just inside or just outside a face whatever the rotation.
    auto world = [&](Vec3 local) { return vec3_add(c, quat_rotate(q, local)); };
    EXPECT_TRUE(hull_contains_point(h, world({0.5f, -0.5f, 0.9f})));
    EXPECT_TRUE(hull_contains_point(h, world({-0.99f, 0, 0})));
    EXPECT_FALSE(hull_contains_point(h, world({1.01f, 0, 0})));
    EXPECT_FALSE(hull_contains_point(h, world({0, 0, -1.01f})));
}

TEST(HullContainsExtra, EmptyHullIsAPoint) {
    HullShape h = hull_make({1, 2, 3}, quat_identity(), nullptr, 0);
    // An empty hull is a single point, so no point off its centre can be inside it.
    EXPECT_FALSE(hull_contains_point(h, {1, 2, 3.5f}));
    EXPECT_FALSE(hull_contains_point(h, {0, 0, 0}));
    // Even the centre: the Minkowski difference of two equal points is {0}, the simplex never
    // grows past one point, so no start encloses the origin and none separates.
    EXPECT_FALSE(hull_contains_point(h, {1, 2, 3}));
}

// ---- any_perpendicular ------------------------------------------------------------------------

struct PerpCase {
    Vec3 v;
    Vec3 want;
};

class AnyPerpendicular : public ::testing::TestWithParam<PerpCase> {};

TEST_P(AnyPerpendicular, Result) { expect_vec(any_perpendicular(GetParam().v), GetParam().want); }

// Results are not normalised. The function takes v x (0, 1, 0) and, when that cross product's
// squared length is below 1e-10, falls back to v x (1, 0, 0). For example, (1e-6, 1, 0) gives (0,
// 0, 1e-6), which is too short, so the fallback yields (0, 0, -1); a zero v gives zero either way.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnyPerpendicular,
    ::testing::Values(PerpCase{{1, 0, 0}, {0, 0, 1}},          // v x (0, 1, 0)
                      PerpCase{{0, 0, 1}, {-1, 0, 0}},
                      PerpCase{{2, 3, 4}, {-4, 0, 2}},         // not normalised
                      PerpCase{{0, 1, 0}, {0, 0, -1}},         // parallel to y: v x (1, 0, 0)
                      PerpCase{{0, -5, 0}, {0, 0, 5}},
                      PerpCase{{1e-6f, 1, 0}, {0, 0, -1}},     // squared length 1e-12 < 1e-10
                      PerpCase{{1e-4f, 1, 0}, {0, 0, 1e-4f}},  // squared length 1e-8 kept
                      PerpCase{{0, 0, 0}, {0, 0, 0}}));
