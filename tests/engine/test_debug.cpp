// Debug geometry: segment counts and first segments of every wireframe, the shared
// count-then-fill buffer rule, and the contact and joint-anchor records of a world.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cubol/body.hpp"
#include "cubol/compound.hpp"
#include "cubol/debug.hpp"
#include "cubol/mesh.hpp"

using namespace cubol;

namespace {

// Defaults to 1e-6 rather than exact equality because corner and circle points come out of
// rotations and trigonometry.
void expect_vec(Vec3 got, Vec3 want, float tol = 1e-6f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// Follows the count-then-fill rule: a null buffer with capacity 0 returns the full segment count,
// and a second call into a buffer of exactly that size must fill it and return the same count.
std::vector<DebugLine> lines_of(const Shape& shape) {
    std::vector<DebugLine> lines(static_cast<size_t>(shape_debug_lines(shape, nullptr, 0)));
    EXPECT_EQ(shape_debug_lines(shape, lines.data(), static_cast<int32_t>(lines.size())),
              static_cast<int32_t>(lines.size()));
    return lines;
}

// Heights are all zero, so only the grid size affects the count. Each row gives cols - 1 segments
// and each column gives rows - 1, so 3x4 yields 3*3 + 4*2 = 17, and 1x1 yields none.
Shape heightfield(int rows, int cols) {
    std::vector<float> heights(static_cast<size_t>(rows * cols), 0.0f);
    return shape_from_heightfield(heightfield_make({0, 0, 0}, quat_identity(), 1.0f, heights.data(), rows, cols));
}

// Every triangle is the same, and each one still adds three segments: identical triangles are not
// merged, so 5 triangles give 15.
Shape mesh_of(int n) {
    std::vector<Triangle> tris(static_cast<size_t>(n), Triangle{{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}});
    return shape_from_mesh(mesh_make({0, 0, 0}, quat_identity(), tris.data(), n));
}

}  // namespace

TEST(DebugLines, CountsPerKind) {
    CompoundChild children[2] = {
        compound_child_make_box({0, 0, 0}, quat_identity(), box_make_aabb({0, 0, 0}, {1, 1, 1})),
        compound_child_make_sphere({2, 0, 0}, quat_identity(), sphere_make({0, 0, 0}, 1)),
    };
    Vec3 tetra[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct Case {
        const char* name;
        Shape shape;
        int32_t count;
    } cases[] = {
        {"box", shape_from_box(box_make_aabb({0, 0, 0}, {1, 2, 3})), 12},
        {"sphere", shape_from_sphere(sphere_make({0, 0, 0}, 1)), 48},
        {"capsule", shape_from_capsule(capsule_make({0, 0, 0}, quat_identity(), 0.5f, 1)), 36},
        {"hull", shape_from_hull(hull_make({0, 0, 0}, quat_identity(), tetra, 4)), 12},
        {"compound box+sphere", shape_from_compound(compound_make({0, 0, 0}, quat_identity(), children, 2)), 60},
        {"empty compound", shape_from_compound(compound_make({0, 0, 0}, quat_identity(), children, 0)), 0},
        {"mesh of 5", mesh_of(5), 15},
        {"heightfield 3x4", heightfield(3, 4), 17},
        {"heightfield 1x1", heightfield(1, 1), 0},
        {"heightfield 0x0", heightfield(0, 0), 0},
    };
    // The counts come from a null buffer alone. The compound's 60 is the box's 12 plus the
    // sphere's 48, and the empty compound gives 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape_debug_lines(c.shape, nullptr, 0), c.count);
    }
}

TEST(DebugLines, FirstSegments) {
    // Box: corner 0 to corner 1, which differ only in z.
    auto box = lines_of(shape_from_box(box_make_aabb({1, 2, 3}, {1, 2, 3})));
    // The second argument of box_make_aabb acts as a half extent: centre (1,2,3) minus (1,2,3)
    // gives the first corner at the origin, and the z span is 6.
    expect_vec(box[0].start, {0, 0, 0});
    expect_vec(box[0].end, {0, 0, 6});
    // Sphere: the first circle starts on +x.
    auto sphere = lines_of(shape_from_sphere(sphere_make({1, 1, 1}, 2)));
    expect_vec(sphere[0].start, {3, 1, 1});
    // The sphere's first circle is 16 segments long, so segment 15 returns to the start at centre
    // plus radius along +x.
    expect_vec(sphere[15].end, {3, 1, 1}, 1e-5f);  // the circle closes
    // Upright capsule: helper axes u = (0, 0, -1), v = (-1, 0, 0); the lower circle first.
    auto capsule = lines_of(shape_from_capsule(capsule_make({0, 0, 0}, quat_identity(), 0.5f, 1)));
    expect_vec(capsule[0].start, {0, -1, -0.5f});
    // The capsule's upper circle begins at segment 16, one half-height above the centre. From
    // segment 32 on, the segments join matching points of the two circles.
    expect_vec(capsule[16].start, {0, 1, -0.5f});
    expect_vec(capsule[32].start, {0, -1, -0.5f});
    expect_vec(capsule[32].end, {0, 1, -0.5f});
    // A rotated compound child is drawn at its world pose.
    CompoundChild child = compound_child_make_box({1, 0, 0}, quat_identity(), box_make_aabb({9, 9, 9}, {1, 1, 1}));
    Quat quarter = quat_from_axis_angle({0, 1, 0}, 1.5707964f);
    auto compound = lines_of(shape_from_compound(compound_make({0, 0, 0}, quarter, &child, 1)));
    // The child offset (1,0,0), turned a quarter turn about y, lands on (0,0,-1). The box's own
    // centre (9,9,9) plays no part in the drawn corner.
    Vec3 corner0 = vec3_add(vec3_make(0, 0, -1), quat_rotate(quarter, {-1, -1, -1}));
    expect_vec(compound[0].start, corner0, 1e-5f);
}

TEST(DebugLines, CapacityTruncatesButCountsEverything) {
    Shape box = shape_from_box(box_make_aabb({0, 0, 0}, {1, 1, 1}));
    DebugLine sentinel{{7, 7, 7}, {7, 7, 7}};
    std::vector<DebugLine> lines(8, sentinel);
    // The return value is always the full count of 12, whatever the capacity.
    EXPECT_EQ(shape_debug_lines(box, lines.data(), 5), 12);
    for (int i = 0; i < 5; ++i) EXPECT_NE(lines[i].start.x, 7.0f) << i;
    // The sentinel in these slots shows that nothing is written past the given capacity.
    for (int i = 5; i < 8; ++i) EXPECT_EQ(lines[i].start.x, 7.0f) << i;
}

TEST(DebugWorld, ContactsAndJointAnchors) {
    World world;
    ASSERT_EQ(world_init(world, {0, -9.81f, 0}, 0), STATUS_OK);
    Body a, b, c;
    body_make_box(a, {0, 0, 0}, {1, 1, 1}, 1);
    // A mass of 0 makes body b static. It overlaps box a, while sphere c sits far away and touches
    // nothing, so exactly one contact is expected.
    body_make_box(b, {0, 1.9f, 0}, {1, 1, 1}, 0);  // static: still reported
    body_make_sphere(c, {10, 0, 0}, 1, 1);
    ASSERT_EQ(world_add_body(world, &a, nullptr), STATUS_OK);
    ASSERT_EQ(world_add_body(world, &b, nullptr), STATUS_OK);
    ASSERT_EQ(world_add_body(world, &c, nullptr), STATUS_OK);

    DebugLine contact[2];
    ASSERT_EQ(world_debug_contacts(world, contact, 2), 1);
    expect_vec(contact[0].end, {0, 1, 0});  // from the earlier body to the later one

    EXPECT_EQ(world_debug_joint_anchors(world, nullptr, 0), 0);
    // Handles are looked up by insertion index, so 0 is body a and 2 is body c.
    const BodyHandle ha = world_body_handle_at(world, 0), hc = world_body_handle_at(world, 2);
    int32_t k = -1;
    ASSERT_EQ(world_add_filter_joint(world, ha, hc, nullptr), STATUS_OK);
    ASSERT_EQ(world_add_spherical_joint(world, ha, hc, &k), STATUS_OK);
    world.joints[k].anchor_a = {1, 0, 0};
    world.joints[k].anchor_b = {-1, 0, 0};
    DebugLine anchors[2];
    ASSERT_EQ(world_debug_joint_anchors(world, anchors, 2), 2);
    expect_vec(anchors[0].start, {0, 0, 0});  // a filter joint: the two body centres
    expect_vec(anchors[0].end, {10, 0, 0});
    // With identity orientations, each anchor is the local offset added to its body's position: a
    // at the origin plus (1,0,0), and c at (10,0,0) plus (-1,0,0).
    expect_vec(anchors[1].start, {1, 0, 0});
    expect_vec(anchors[1].end, {9, 0, 0});
    DebugLine one[1];
    // As with shapes, a buffer too small for all segments still gets the full count back.
    EXPECT_EQ(world_debug_joint_anchors(world, one, 1), 2);
    world_destroy(world);
}
