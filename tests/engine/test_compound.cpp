// Compound shapes: construction, where each child sits in the world, and the four services
// (bounds, containment, ray cast, support) with their tie-breaks and convex-hull behaviour.
#include <gtest/gtest.h>

#include <vector>

#include "cubol/compound.hpp"
#include "cubol/dispatch.hpp"

using namespace cubol;

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr Vec3 kX{1, 0, 0};
constexpr Vec3 kY{0, 1, 0};
constexpr Vec3 kZ{0, 0, 1};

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

Quat rot(Vec3 axis, float degrees) { return quat_from_axis_angle(axis, degrees * kPi / 180.0f); }

CompoundChild box_child(Vec3 pos, Vec3 half, Quat local = quat_identity()) {
    return compound_child_make_box(pos, local, box_make_aabb({0, 0, 0}, half));
}

CompoundChild sphere_child(Vec3 pos, float radius) {
    return compound_child_make_sphere(pos, quat_identity(), sphere_make({0, 0, 0}, radius));
}

CompoundShape compound_of(std::vector<CompoundChild> children, Vec3 center = {0, 0, 0},
                          Quat orientation = quat_identity()) {
    return compound_make(center, orientation, children.data(), static_cast<int>(children.size()));
}

HullShape cube_hull(float h) {
    std::vector<Vec3> v;
    for (float x : {-h, h})
        for (float y : {-h, h})
            for (float z : {-h, h}) v.push_back({x, y, z});
    return hull_make({0, 0, 0}, quat_identity(), v.data(), static_cast<int>(v.size()));
}

}  // namespace

TEST(CompoundMake, ClampsChildCountAndCopiesInOrder) {
    std::vector<CompoundChild> ten;
    for (int i = 0; i < 10; ++i) ten.push_back(sphere_child({static_cast<float>(i), 0, 0}, 1));
    struct Case {
        int n;
        int want_count;
    };
    const Case cases[] = {{10, 8}, {8, 8}, {3, 3}, {0, 0}, {-3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        CompoundShape cs = compound_make({1, 2, 3}, quat_identity(), ten.data(), c.n);
        EXPECT_EQ(cs.child_count, c.want_count);
        expect_vec(cs.center, {1, 2, 3});
        for (int i = 0; i < cs.child_count; ++i) expect_vec(cs.children[i].local_position, {float(i), 0, 0});
    }
}

TEST(CompoundMake, NormalisesOrientation) {
    expect_quat(compound_make({0, 0, 0}, {0, 3, 0, 4}, nullptr, 0).orientation, {0, 0.6f, 0, 0.8f}, 1e-7f);
    expect_quat(compound_make({0, 0, 0}, {0, 0, 0, 0}, nullptr, 0).orientation, {0, 0, 0, 1});
}

TEST(CompoundChildMake, KeepsLeafVerbatimAndNormalisesOrientation) {
    const Quat given{0, 3, 0, 4};
    const Quat normalised{0, 0.6f, 0, 0.8f};

    Box box = box_make_aabb({7, 7, 7}, {1, 2, 3});
    CompoundChild cb = compound_child_make_box({1, 2, 3}, given, box);
    EXPECT_EQ(cb.leaf.type, SHAPE_BOX);
    expect_vec(cb.local_position, {1, 2, 3});
    expect_quat(cb.local_orientation, normalised, 1e-7f);
    expect_vec(cb.leaf.box.center, {7, 7, 7});
    expect_vec(cb.leaf.box.half_extents, {1, 2, 3});
    EXPECT_EQ(cb.leaf.box.kind, BOX_KIND_AABB);

    CapsuleShape cap = capsule_make({5, 5, 5}, rot(kZ, 30), 0.5f, 2.0f);
    CompoundChild cc = compound_child_make_capsule({0, 1, 0}, given, cap);
    EXPECT_EQ(cc.leaf.type, SHAPE_CAPSULE);
    expect_quat(cc.local_orientation, normalised, 1e-7f);
    expect_vec(cc.leaf.capsule.center, {5, 5, 5});
    expect_quat(cc.leaf.capsule.orientation, cap.orientation);
    EXPECT_EQ(cc.leaf.capsule.radius, 0.5f);
    EXPECT_EQ(cc.leaf.capsule.half_height, 2.0f);

    HullShape hull = cube_hull(0.5f);
    CompoundChild ch = compound_child_make_hull({0, 0, 1}, given, hull);
    EXPECT_EQ(ch.leaf.type, SHAPE_HULL);
    expect_quat(ch.local_orientation, normalised, 1e-7f);
    ASSERT_EQ(ch.leaf.hull.vertex_count, 8);
    for (int i = 0; i < 8; ++i) expect_vec(ch.leaf.hull.vertices[i], hull.vertices[i]);

    // A sphere has no orientation of its own: whatever is given is dropped.
    CompoundChild cs = compound_child_make_sphere({4, 0, 0}, given, sphere_make({5, 5, 5}, 1.5f));
    EXPECT_EQ(cs.leaf.type, SHAPE_SPHERE);
    expect_vec(cs.local_position, {4, 0, 0});
    expect_quat(cs.local_orientation, {0, 0, 0, 1});
    expect_vec(cs.leaf.sphere.center, {5, 5, 5});
    EXPECT_EQ(cs.leaf.sphere.radius, 1.5f);
}

TEST(CompoundChildPose, RotatesPositionAndComposesCompoundRotationOnTheLeft) {
    // Compound turned 90 degrees about +Y: local +X ends up along world -Z.
    CompoundShape cs = compound_of({box_child({1, 0, 0}, {1, 1, 1}, rot(kX, 90))}, {10, 0, 0}, rot(kY, 90));
    Pose p = compound_child_pose(cs, 0);
    expect_vec(p.position, {10, 0, -1}, 1e-6f);
    // Child rotation first (+Y -> +Z about X), then the compound's (+Z -> +X about Y).
    // The other order would leave +Y pointing along +Z.
    expect_vec(quat_rotate(p.orientation, kY), {1, 0, 0}, 1e-6f);
}

TEST(CompoundWorldLeaf, PlacesEveryLeafKindByTheChildPoseOnly) {
    // The box leaf claims its own center and a rotation and is axis-aligned; all of that is
    // ignored: the child pose places it and it is always an oriented box.
    Box own_box = box_make_aabb({7, 7, 7}, {1, 2, 3});
    own_box.orientation = rot(kZ, 45);
    CapsuleShape cap = capsule_make({5, 5, 5}, rot(kZ, 30), 0.5f, 2.0f);
    HullShape hull = cube_hull(0.5f);
    hull.center = {9, 9, 9};
    CompoundShape cs = compound_of(
        {
            compound_child_make_box({1, 0, 0}, rot(kX, 90), own_box),
            compound_child_make_sphere({0, 2, 0}, quat_identity(), sphere_make({5, 5, 5}, 1.5f)),
            compound_child_make_capsule({0, 0, 3}, rot(kZ, 90), cap),
            compound_child_make_hull({-1, 0, 0}, rot(kY, 45), hull),
        },
        {10, 0, 0}, rot(kY, 90));

    LeafShape box = compound_world_leaf(cs, 0);
    Pose p0 = compound_child_pose(cs, 0);
    ASSERT_EQ(box.type, SHAPE_BOX);
    expect_vec(box.box.center, p0.position);
    expect_quat(box.box.orientation, p0.orientation);
    EXPECT_EQ(box.box.kind, BOX_KIND_OBB);
    expect_vec(box.box.half_extents, {1, 2, 3});

    LeafShape sphere = compound_world_leaf(cs, 1);
    ASSERT_EQ(sphere.type, SHAPE_SPHERE);
    expect_vec(sphere.sphere.center, compound_child_pose(cs, 1).position);
    expect_vec(sphere.sphere.center, {10, 2, 0}, 1e-6f);
    EXPECT_EQ(sphere.sphere.radius, 1.5f);

    LeafShape capsule = compound_world_leaf(cs, 2);
    Pose p2 = compound_child_pose(cs, 2);
    ASSERT_EQ(capsule.type, SHAPE_CAPSULE);
    expect_vec(capsule.capsule.center, p2.position);
    expect_quat(capsule.capsule.orientation, p2.orientation);
    EXPECT_EQ(capsule.capsule.radius, 0.5f);
    EXPECT_EQ(capsule.capsule.half_height, 2.0f);

    LeafShape h = compound_world_leaf(cs, 3);
    Pose p3 = compound_child_pose(cs, 3);
    ASSERT_EQ(h.type, SHAPE_HULL);
    expect_vec(h.hull.center, p3.position);
    expect_quat(h.hull.orientation, p3.orientation);
    ASSERT_EQ(h.hull.vertex_count, 8);
    for (int i = 0; i < 8; ++i) expect_vec(h.hull.vertices[i], hull.vertices[i]);
}

TEST(CompoundAabb, SphereChildIsPlacedByLocalPositionNotItsOwnCenter) {
    CompoundChild c = compound_child_make_sphere({1, 0, 0}, quat_identity(), sphere_make({5, 5, 5}, 1));
    CompoundShape cs = compound_of({c});
    Aabb b = compound_aabb(cs);
    expect_vec(b.min, {0, -1, -1});
    expect_vec(b.max, {2, 1, 1});
    EXPECT_FALSE(compound_contains_point(cs, {5, 5, 5}));
    EXPECT_TRUE(compound_contains_point(cs, {1.5f, 0, 0}));
}

TEST(CompoundAabb, BoxLeafIsBoundedAsAnOrientedBox) {
    // An axis-aligned box leaf turned by its child orientation is bounded as that rotated box:
    // half extents (1, 2, 3) turned 90 degrees about Z span (2, 1, 3).
    Box leaf = box_make_aabb({0, 0, 0}, {1, 2, 3});
    CompoundShape cs = compound_of({compound_child_make_box({0, 0, 0}, rot(kZ, 90), leaf)}, {1, 1, 1});
    Aabb b = compound_aabb(cs);
    expect_vec(b.min, {-1, 0, -2}, 1e-5f);
    expect_vec(b.max, {3, 2, 4}, 1e-5f);
}

TEST(CompoundAabb, ChildrenWidenTheBounds) {
    CompoundShape cs = compound_of({sphere_child({-3, 0, 0}, 1), sphere_child({0, 2, 0}, 0.5f),
                                    box_child({0, 0, 4}, {1, 1, 1})});
    Aabb b = compound_aabb(cs);
    expect_vec(b.min, {-4, -1, -1});
    expect_vec(b.max, {1, 2.5f, 5});
}

TEST(CompoundContainsPoint, TestsEachChildAsPlaced) {
    // A flat box (half (2, 0.5, 0.5)) stood upright by its child orientation, and a sphere.
    CompoundShape cs = compound_of({box_child({0, 0, 0}, {2, 0.5f, 0.5f}, rot(kZ, 90)), sphere_child({4, 0, 0}, 1)});
    struct Case {
        Vec3 p;
        bool inside;
    };
    const Case cases[] = {
        {{0, 1.5f, 0}, true},    // inside the upright box only because it is treated as oriented
        {{1.5f, 0, 0}, false},   // inside the unrotated leaf, outside the placed one
        {{4.5f, 0, 0}, true},    // second child
        {{5, 0, 0}, true},       // on the sphere's surface
        {{2.5f, 0, 0}, false},   // between the children
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.p.x << "," << c.p.y << "," << c.p.z);
        EXPECT_EQ(compound_contains_point(cs, c.p), c.inside);
    }
}

TEST(CompoundEmpty, BehavesAsItsCenterPoint) {
    const Vec3 center{1, 2, 3};
    CompoundShape cs = compound_make(center, rot(kY, 30), nullptr, 0);
    Aabb b = compound_aabb(cs);
    expect_vec(b.min, center);
    expect_vec(b.max, center);
    EXPECT_FALSE(compound_contains_point(cs, center));

    for (Vec3 origin : {Vec3{-5, 2, 3}, center}) {
        RayHit h = compound_raycast(cs, origin, {1, 0, 0}, 100.0f);
        EXPECT_EQ(h.hit, 0);
        EXPECT_EQ(h.t, 0.0f);
        expect_vec(h.point, {0, 0, 0});
        expect_vec(h.normal, {0, 0, 0});
    }
    for (Vec3 d : {Vec3{1, 0, 0}, Vec3{-1, -1, 2}, Vec3{0, 0, 0}}) expect_vec(compound_support(cs, d), center);

    // In a pair test it is a point: it overlaps exactly the shapes that contain its center.
    Shape empty = shape_from_compound(cs);
    EXPECT_TRUE(shape_collide(empty, shape_from_sphere(sphere_make({1.5f, 2, 3}, 1)), nullptr));
    EXPECT_FALSE(shape_collide(empty, shape_from_sphere(sphere_make({3, 2, 3}, 1)), nullptr));
}

TEST(CompoundRaycast, ClosestChildWinsWhateverItsIndex) {
    CompoundChild near_box = box_child({0, 0, 0}, {1, 1, 1});
    CompoundChild far_box = box_child({3, 0, 0}, {1, 1, 1});
    for (const CompoundShape& cs : {compound_of({near_box, far_box}), compound_of({far_box, near_box})}) {
        RayHit h = compound_raycast(cs, {-5, 0, 0}, {1, 0, 0}, 100.0f);
        EXPECT_EQ(h.hit, 1);
        EXPECT_EQ(h.t, 4.0f);
        expect_vec(h.point, {-1, 0, 0});
        expect_vec(h.normal, {-1, 0, 0});

        // The direction is not normalised: t counts its own length.
        EXPECT_EQ(compound_raycast(cs, {-5, 0, 0}, {2, 0, 0}, 100.0f).t, 2.0f);
        // The bound is inclusive and is what limits the search.
        EXPECT_EQ(compound_raycast(cs, {-5, 0, 0}, {1, 0, 0}, 4.0f).hit, 1);
        EXPECT_EQ(compound_raycast(cs, {-5, 0, 0}, {1, 0, 0}, 3.9f).hit, 0);
    }
}

TEST(CompoundRaycast, EqualDistanceGoesToTheHighestIndex) {
    // The ray meets both boxes at (-1, -1, 0) at t = 4: box A through its -X face (the x and
    // y slabs tie there and the earlier axis keeps it), box B through its -Y face.
    CompoundChild a = box_child({0, 0, 0}, {1, 1, 1});
    CompoundChild b = box_child({-1, 0, 0}, {1, 1, 1});
    struct Case {
        const char* name;
        CompoundShape cs;
        Vec3 normal;
    };
    const Case cases[] = {{"a then b", compound_of({a, b}), {0, -1, 0}}, {"b then a", compound_of({b, a}), {-1, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RayHit h = compound_raycast(c.cs, {-5, -5, 0}, {1, 1, 0}, 100.0f);
        EXPECT_EQ(h.hit, 1);
        EXPECT_EQ(h.t, 4.0f);
        expect_vec(h.point, {-1, -1, 0});
        expect_vec(h.normal, c.normal);
    }
}

TEST(CompoundSupport, FurthestChildWinsAndTiesGoToTheLowestIndex) {
    CompoundChild up = sphere_child({0, 1, 0}, 1);
    CompoundChild down = sphere_child({0, -1, 0}, 1);
    struct Case {
        const char* name;
        CompoundShape cs;
        Vec3 dir;
        Vec3 want;
        float tol;
    };
    const Case cases[] = {
        {"tie, up first", compound_of({up, down}), {1, 0, 0}, {1, 1, 0}, 0.0f},
        {"tie, down first", compound_of({down, up}), {1, 0, 0}, {1, -1, 0}, 0.0f},
        {"down is further", compound_of({up, down}), {0, -1, 0}, {0, -2, 0}, 0.0f},
        // Raw directions are fine: only the direction matters, not its length.
        {"unnormalised", compound_of({up, down}), {0, 5, 0}, {0, 2, 0}, 0.0f},
        // A bar along local X in a compound turned 90 degrees about Y reaches along world -Z.
        {"rotated frame", compound_of({box_child({0, 0, 0}, {2, 0.5f, 0.5f})}, {0, 0, 0}, rot(kY, 90)), {0, 0, -1},
         {0, 0, -2}, 1e-5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_vec(compound_support(c.cs, c.dir), c.want, c.tol);
    }
}

TEST(CompoundCollide, LShapeActsAsItsConvexHull) {
    // Horizontal bar x in [-2, 2], y in [-0.5, 0.5]; upright bar x in [-2, -1], y in [-0.5, 4].
    Box bar = box_make_aabb({0, 0, 0}, {2, 0.5f, 0.5f});
    Box post = box_make_aabb({0, 0, 0}, {0.5f, 2.25f, 0.5f});
    CompoundShape l_shape = compound_of({compound_child_make_box({0, 0, 0}, quat_identity(), bar),
                                         compound_child_make_box({-1.5f, 1.75f, 0}, quat_identity(), post)});
    // A small sphere in the inside corner, 0.8 clear of both bars.
    Shape ball = shape_from_sphere(sphere_make({0, 1.5f, 0}, 0.2f));
    ASSERT_FALSE(shape_collide(shape_from_box(box_make_aabb({0, 0, 0}, {2, 0.5f, 0.5f})), ball, nullptr));
    ASSERT_FALSE(shape_collide(shape_from_box(box_make_aabb({-1.5f, 1.75f, 0}, {0.5f, 2.25f, 0.5f})), ball, nullptr));
    EXPECT_FALSE(compound_contains_point(l_shape, {0, 1.5f, 0}));

    Contact c{};
    EXPECT_TRUE(shape_collide(shape_from_compound(l_shape), ball, &c));
    EXPECT_GT(c.penetration, 0.0f);
    EXPECT_NEAR(vec3_length(c.normal), 1.0f, 1e-4f);
    EXPECT_TRUE(shape_collide(ball, shape_from_compound(l_shape), nullptr));

    // Outside the hull it is still separate.
    EXPECT_FALSE(shape_collide(shape_from_compound(l_shape), shape_from_sphere(sphere_make({2, 3, 0}, 0.2f)), nullptr));
}
