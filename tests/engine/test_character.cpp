// The character mover: displacement without a sweep, push-out from the deepest overlap
// per pass, velocity sliding, ground detection, and a world the mover never disturbs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cubol/character.hpp"
#include "cubol/dispatch.hpp"
#include "cubol/mesh.hpp"
#include "world_fixture.hpp"

using namespace cubol_test;

namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

void expect_vec(Vec3 got, Vec3 want, float tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

void expect_identity(Quat q) {
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.z, 0.0f);
    EXPECT_EQ(q.w, 1.0f);
}

// Center and orientation of the kinds that have both.
Vec3 center_of(const Shape& s) {
    switch (s.type) {
        case SHAPE_BOX: return s.box.center;
        case SHAPE_CAPSULE: return s.capsule.center;
        case SHAPE_HULL: return s.hull.center;
        default: return s.sphere.center;
    }
}

Quat orientation_of(const Shape& s) {
    switch (s.type) {
        case SHAPE_BOX: return s.box.orientation;
        case SHAPE_CAPSULE: return s.capsule.orientation;
        case SHAPE_HULL: return s.hull.orientation;
        default: return quat_identity();
    }
}

Shape sphere_shape(float radius) { return shape_from_sphere(sphere_make({0, 0, 0}, radius)); }
Shape cube_shape(float half) { return shape_from_box(box_make_aabb({0, 0, 0}, {half, half, half})); }

CharacterMover make_mover(Vec3 position, const Shape& shape) {
    CharacterMover m;
    character_mover_init(m, position, shape);
    return m;
}

// A static wall box whose face towards the origin side is the plane x = face.
BodyHandle add_wall(TestWorld& w, float face, bool on_left) {
    const float center = on_left ? face - 0.5f : face + 0.5f;
    return w.add_box({center, 0, 0}, {0.5f, 2.0f, 2.0f}, 0.0f);
}

// ---- init -------------------------------------------------------------------------------

TEST(CharacterInit, SetsDefaultsAndPosesTheShapeAtThePosition) {
    CharacterMover m;
    std::memset(static_cast<void*>(&m), 0x7F, sizeof m);
    character_mover_init(m, {1, 2, 3}, sphere_shape(0.5f));
    expect_vec(m.position, {1, 2, 3}, 0);
    EXPECT_EQ(m.shape.type, SHAPE_SPHERE);
    expect_vec(m.shape.sphere.center, {1, 2, 3}, 0);
    EXPECT_EQ(m.shape.sphere.radius, 0.5f);
    expect_vec(m.velocity, {0, 0, 0}, 0);
    EXPECT_EQ(m.is_grounded, 0);
    EXPECT_EQ(m.skin_width, 0.01f);
    EXPECT_EQ(m.max_slide_iterations, 4);
    EXPECT_EQ(m.ground_normal_min_y, 0.5f);
}

// ---- free movement -------------------------------------------------------------------------

TEST(CharacterMove, ThroughEmptySpaceAdvancesByTheWholeDisplacement) {
    TestWorld empty;
    TestWorld distant;
    distant.add_ground(-100.0f);
    distant.add_box({50, 0, 0});
    for (TestWorld* w : {&empty, &distant}) {
        SCOPED_TRACE(w == &empty ? "empty" : "distant bodies");
        CharacterMover m = make_mover({1, 2, 3}, sphere_shape(0.5f));
        m.velocity = {4, -5, 6};
        m.is_grounded = 1;  // left over from an earlier move
        character_mover_move(m, w->world, {0.5f, -0.25f, 2.0f});
        expect_vec(m.position, {1.5f, 1.75f, 5.0f}, 0);
        expect_vec(m.shape.sphere.center, m.position, 0);
        expect_vec(m.velocity, {4, -5, 6}, 0);
        EXPECT_EQ(m.is_grounded, 0);
    }
}

// No sweep: a displacement longer than a thin obstacle jumps over it.
TEST(CharacterMove, ALongDisplacementTunnelsThroughThinObstacles) {
    TestWorld w;
    add_wall(w, 1.0f, false);  // x in [1, 2]
    CharacterMover m = make_mover({0, 0, 0}, sphere_shape(0.25f));
    character_mover_move(m, w.world, {5, 0, 0});
    expect_vec(m.position, {5, 0, 0}, 0);
}

// ---- push-out and sliding ------------------------------------------------------------------

// A sphere of radius 0.5 ending 0.1 deep in a surface: one pass lifts it by 0.1 plus the
// skin and strips the velocity's into-surface part.
struct SlideCase {
    const char* name;
    bool floor;  // the floor's top is y = 0; otherwise a wall whose face is x = 0
    Vec3 velocity;
    Vec3 want_velocity;
    Vec3 want_position;
    int32_t grounded;
};

TEST(CharacterMove, PushesOutOfASurfaceAndSlidesAlongIt) {
    const SlideCase cases[] = {
        {"landing", true, {3, -5, 0}, {3, 0, 0}, {0, 0.51f, 0}, 1},
        {"rising_off_floor", true, {3, 5, 0}, {3, 5, 0}, {0, 0.51f, 0}, 1},
        {"into_wall", false, {-2, 1, 0}, {0, 1, 0}, {0.51f, 0, 0}, 0},
        {"along_wall", false, {0, 1, 2}, {0, 1, 2}, {0.51f, 0, 0}, 0},
        {"away_from_wall", false, {2, 1, 0}, {2, 1, 0}, {0.51f, 0, 0}, 0},
    };
    for (const SlideCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestWorld w;
        if (c.floor)
            w.add_ground(0.0f);
        else
            add_wall(w, 0.0f, true);
        // Start clear of the surface and end 0.1 deep.
        const Vec3 start = c.floor ? Vec3{0, 0.9f, 0} : Vec3{0.9f, 0, 0};
        const Vec3 displacement = c.floor ? Vec3{0, -0.5f, 0} : Vec3{-0.5f, 0, 0};
        CharacterMover m = make_mover(start, sphere_shape(0.5f));
        m.velocity = c.velocity;
        character_mover_move(m, w.world, displacement);
        expect_vec(m.position, c.want_position, 2e-4f);
        expect_vec(m.shape.sphere.center, m.position, 0);
        expect_vec(m.velocity, c.want_velocity, 2e-4f);
        EXPECT_EQ(m.is_grounded, c.grounded);
    }
}

// Several passes resolve a corner one surface at a time, the deeper first.
TEST(CharacterMove, ResolvesACornerOverSeveralPasses) {
    TestWorld w;
    w.add_ground(0.0f);
    add_wall(w, -1.0f, true);
    CharacterMover m = make_mover({0, 1, 0}, sphere_shape(0.5f));
    m.velocity = {-2, -3, 1};
    character_mover_move(m, w.world, {-0.55f, -0.6f, 0});  // 0.1 into the floor, 0.05 into the wall
    expect_vec(m.position, {-0.49f, 0.51f, 0}, 2e-4f);
    expect_vec(m.velocity, {0, 0, 1}, 2e-4f);
    EXPECT_EQ(m.is_grounded, 1);
    for (int32_t i = 0; i < w.world.body_count; ++i) EXPECT_FALSE(shape_collide(m.shape, w.world.bodies[i].shape, nullptr));
}

// ---- ground -------------------------------------------------------------------------------

// A sphere resting 0.1 deep on a slab tilted by `degrees` about z: the surface normal's y
// is cos(degrees), compared against the default threshold of 0.5.
struct SlopeCase {
    float degrees;
    int32_t grounded;
};

class SlopeWorld : public ::testing::Test {
protected:
    TestWorld w;
    BodyHandle slab = 0;
    Vec3 up{};

    CharacterMover place_on_slope(float degrees) {
        const float radians = degrees * 3.14159265f / 180.0f;
        Body b;
        body_make_box(b, {0, 0, 0}, {5, 0.5f, 5}, 0.0f);
        b.orientation = quat_from_axis_angle({0, 0, 1}, radians);
        body_sync_shape(b);
        slab = w.add(b);
        up = quat_rotate(b.orientation, {0, 1, 0});
        return make_mover(vec3_scale(up, 0.9f), sphere_shape(0.5f));
    }
};

class CharacterSlope : public SlopeWorld, public ::testing::WithParamInterface<SlopeCase> {};

TEST_P(CharacterSlope, GroundIsASurfaceAtMostSixtyDegreesSteep) {
    CharacterMover m = place_on_slope(GetParam().degrees);
    character_mover_move(m, w.world, {0, 0, 0});
    expect_vec(m.position, vec3_scale(up, 1.01f), 2e-4f);
    EXPECT_EQ(m.is_grounded, GetParam().grounded);
}

INSTANTIATE_TEST_SUITE_P(Slopes, CharacterSlope,
                         ::testing::Values(SlopeCase{0.0f, 1}, SlopeCase{45.0f, 1}, SlopeCase{59.0f, 1},
                                           SlopeCase{60.66f, 0},  // normal y ~ 0.49
                                           SlopeCase{90.0f, 0}, SlopeCase{180.0f, 0}));

// The threshold is inclusive: set exactly to the normal's y it counts, one ulp above
// it does not.
TEST_F(SlopeWorld, ThresholdEqualToTheNormalCountsAsGround) {
    CharacterMover m = place_on_slope(60.0f);
    Contact c;
    ASSERT_TRUE(shape_collide(m.shape, w.body(slab).shape, &c));
    const float normal_y = -c.normal.y;
    EXPECT_NEAR(normal_y, 0.5f, 1e-4f);
    const CharacterMover start = m;
    for (const float threshold : {normal_y, std::nextafter(normal_y, 2.0f)}) {
        SCOPED_TRACE(threshold);
        m = start;
        m.ground_normal_min_y = threshold;
        character_mover_move(m, w.world, {0, 0, 0});
        EXPECT_EQ(m.is_grounded, threshold == normal_y ? 1 : 0);
    }
}

// Resting skin_width above the floor is not touching it, and grounding is not sticky.
TEST(CharacterMove, ZeroMoveAtSkinDistanceIsNotGrounded) {
    TestWorld w;
    w.add_ground(0.0f);
    CharacterMover m = make_mover({0, 0.9f, 0}, sphere_shape(0.5f));
    character_mover_move(m, w.world, {0, -0.5f, 0});
    ASSERT_EQ(m.is_grounded, 1);
    const Vec3 rest = m.position;
    m.velocity = {1, -1, 0};
    character_mover_move(m, w.world, {0, 0, 0});
    EXPECT_EQ(m.is_grounded, 0);
    expect_vec(m.position, rest, 0);
    expect_vec(m.velocity, {1, -1, 0}, 0);
}

// ---- pass order ----------------------------------------------------------------------------

// A unit cube wedged between two walls, 0.1 deep in the left one and 0.2 in the right
// one. A single pass (and any count below one acts as one) resolves only the right wall,
// which pushes the cube deeper into the left one.
class CharacterOnePass : public ::testing::TestWithParam<int32_t> {};

TEST_P(CharacterOnePass, ResolvesOnlyTheDeepestOverlap) {
    TestWorld w;
    const BodyHandle left = add_wall(w, -0.4f, true);
    add_wall(w, 0.3f, false);
    CharacterMover m = make_mover({0, 0, 0}, cube_shape(0.5f));
    m.max_slide_iterations = GetParam();
    m.velocity = {-1, 0, 0};
    character_mover_move(m, w.world, {0, 0, 0});
    expect_vec(m.position, {-0.21f, 0, 0}, 1e-5f);
    expect_vec(m.velocity, {-1, 0, 0}, 0);  // already moving away from the right wall
    Contact c;
    ASSERT_TRUE(shape_collide(m.shape, w.body(left).shape, &c));
    EXPECT_NEAR(c.penetration, 0.31f, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Counts, CharacterOnePass, ::testing::Values(1, 0, -3));

// Equally deep in two walls: the body stored first is resolved first.
TEST(CharacterMove, EqualPenetrationResolvesTheEarlierBody) {
    for (const bool left_first : {true, false}) {
        SCOPED_TRACE(left_first ? "left wall first" : "right wall first");
        TestWorld w;
        if (left_first) {
            add_wall(w, -0.4f, true);
            add_wall(w, 0.4f, false);
        } else {
            add_wall(w, 0.4f, false);
            add_wall(w, -0.4f, true);
        }
        CharacterMover m = make_mover({0, 0, 0}, cube_shape(0.5f));
        m.max_slide_iterations = 1;
        character_mover_move(m, w.world, {0, 0, 0});
        expect_vec(m.position, {left_first ? 0.11f : -0.11f, 0, 0}, 1e-5f);
    }
}

// ---- the mover's own shape ----------------------------------------------------------------

TEST(CharacterShape, IsNeverRotated) {
    const Quat tilted = quat_from_axis_angle({0.3f, 0.2f, 1.0f}, 1.2f);
    const Vec3 corners[4] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const Shape shapes[] = {
        shape_from_box(box_make_obb({0, 0, 0}, {0.5f, 1, 0.25f}, tilted)),
        shape_from_capsule(capsule_make({0, 0, 0}, tilted, 0.3f, 1.0f)),
        shape_from_hull(hull_make({0, 0, 0}, tilted, corners, 4)),
    };
    TestWorld w;
    w.add_ground(0.0f);
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.type);
        CharacterMover m = make_mover({0, 5, 0}, s);
        expect_identity(orientation_of(m.shape));
        expect_vec(center_of(m.shape), {0, 5, 0}, 0);
        if (s.type == SHAPE_BOX) {
            EXPECT_EQ(m.shape.box.kind, BOX_KIND_OBB);
        }

        // A caller scribbling on the shape is undone by the next move.
        shape_set_pose(m.shape, {9, 9, 9}, tilted);
        character_mover_move(m, w.world, {0, 1, 0});
        expect_identity(orientation_of(m.shape));
        expect_vec(center_of(m.shape), {0, 6, 0}, 0);
        expect_vec(m.position, {0, 6, 0}, 0);
    }
}

// Created lying along x, a capsule of radius 0.3 and half height 1 still stands along y:
// centred at y = 1.2 its lower cap reaches 0.1 into the floor.
TEST(CharacterShape, CapsuleStandsUpright) {
    TestWorld w;
    w.add_ground(0.0f);
    const Quat lying = quat_from_axis_angle({0, 0, 1}, 1.5707964f);
    CharacterMover m = make_mover({0, 3, 0}, shape_from_capsule(capsule_make({0, 0, 0}, lying, 0.3f, 1.0f)));
    const Segment segment = capsule_segment(m.shape.capsule);
    expect_vec(segment.a, {0, 2, 0}, 1e-6f);
    expect_vec(segment.b, {0, 4, 0}, 1e-6f);
    character_mover_move(m, w.world, {0, -1.8f, 0});
    expect_vec(m.position, {0, 1.31f, 0}, 2e-4f);
    EXPECT_EQ(m.is_grounded, 1);
}

// ---- terrain movers ------------------------------------------------------------------------

// Terrain against terrain is never a contact, so a mesh or height-field mover passes
// through both kinds of terrain body; a sphere at the same place is pushed out.
TEST(CharacterShape, TerrainMoverIgnoresTerrainBodies) {
    TestWorld w;
    const Triangle quad[2] = {{{{-3, 0, -3}, {3, 0, -3}, {3, 0, 3}}}, {{{-3, 0, -3}, {3, 0, 3}, {-3, 0, 3}}}};
    Body mesh_body;
    body_make_mesh(mesh_body, {0, 0.1f, 0}, quad, 2);
    w.add(mesh_body);
    w.add_heightfield({0, 0, 0});

    float heights[4 * 4];
    for (float& h : heights) h = 0.2f;
    const Shape movers[] = {
        shape_from_mesh(mesh_make({0, 0, 0}, quat_identity(), quad, 2)),
        shape_from_heightfield(heightfield_make({0, 0, 0}, quat_identity(), 1.0f, heights, 4, 4)),
    };
    for (const Shape& s : movers) {
        SCOPED_TRACE(s.type);
        CharacterMover m = make_mover({0, 0, 0}, s);
        m.velocity = {0, -1, 0};
        character_mover_move(m, w.world, {0.25f, 0, 0.25f});
        expect_vec(m.position, {0.25f, 0, 0.25f}, 0);
        expect_vec(m.velocity, {0, -1, 0}, 0);
        EXPECT_EQ(m.is_grounded, 0);
    }

    CharacterMover sphere = make_mover({0, 0, 0}, sphere_shape(0.3f));
    character_mover_move(sphere, w.world, {0.25f, 0.2f, 0.25f});
    EXPECT_GT(vec3_length(vec3_sub(sphere.position, {0.25f, 0.2f, 0.25f})), 0.01f);
}

// ---- the world is left alone ----------------------------------------------------------------

TEST(CharacterMove, NeitherMovesNorWakesTheBodiesItHits) {
    TestWorld w({0, -10, 0});
    w.add_ground(0.0f);
    const BodyHandle sleeper = w.add_box({0.6f, 0.5f, 0});
    w.body(sleeper).sleeping = 1;
    w.body(sleeper).sleep_timer = 0.6f;
    const BodyHandle mover_target = w.add_sphere({-0.6f, 0.5f, 0});
    w.body(mover_target).linear_velocity = {1, 2, 3};
    body_apply_force(w.body(mover_target), {0, 5, 0}, {-0.6f, 1.0f, 0});
    std::vector<unsigned char> before(sizeof(Body) * static_cast<size_t>(w.world.body_count));
    std::memcpy(before.data(), w.world.bodies, before.size());
    const int32_t began = world_contacts_began_count(w.world);

    CharacterMover m = make_mover({0, 2, 0}, sphere_shape(0.5f));
    m.velocity = {0, -4, 0};
    character_mover_move(m, w.world, {0, -1.1f, 0});
    EXPECT_NE(m.position.y, 0.9f);  // it did hit something

    EXPECT_EQ(std::memcmp(before.data(), w.world.bodies, before.size()), 0);
    EXPECT_EQ(world_contacts_began_count(w.world), began);
}

// ---- non-finite displacements --------------------------------------------------------------

TEST(CharacterMove, NonFiniteDisplacementReturns) {
    const Vec3 displacements[] = {{kNan, 0, 0}, {kNan, kNan, kNan}, {0, -kInf, 0}, {kInf, -kInf, 0}};
    TestWorld w;
    w.add_ground(0.0f);
    w.add_box({0, 0.5f, 0});
    for (const Vec3& d : displacements) {
        SCOPED_TRACE(testing::Message() << d.x << " " << d.y << " " << d.z);
        CharacterMover m = make_mover({0, 0.4f, 0}, sphere_shape(0.5f));
        character_mover_move(m, w.world, d);
        EXPECT_FALSE(std::isfinite(m.position.x) && std::isfinite(m.position.y) && std::isfinite(m.position.z));
    }
}

}  // namespace
