// Rigid bodies: the builders' starting state, mass properties of every shape kind, force and
// impulse application, the world-frame inverse inertia and one explicit integration step.
#include <gtest/gtest.h>

#include <cmath>

#include "cubol/body.hpp"
#include "cubol/compound.hpp"
#include "cubol/mesh.hpp"

using namespace cubol;

namespace {

constexpr float kPi = 3.14159265358979f;

// With the default tolerance of 0, EXPECT_NEAR passes only when each component matches exactly, so
// callers pass a tolerance wherever the expected value comes from trigonometry or a square root.
void expect_vec(Vec3 got, Vec3 want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// Components are compared one by one, so a quaternion and its negation, which describe the same
// rotation, count as different here.
void expect_quat(Quat got, Quat want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
    EXPECT_NEAR(got.w, want.w, tol);
}

// Takes degrees so cases read as 30 or 90; 90 becomes 90 * kPi / 180, about 1.5708 radians, before
// the axis-angle builder sees it.
Quat rot(Vec3 axis, float degrees) { return quat_from_axis_angle(axis, degrees * kPi / 180.0f); }

// Where the body's shape sits; a sphere has no orientation of its own.
struct ShapePose {
    Vec3 center;
    Quat orientation;
    // False only for spheres, which tells expect_shape_at to skip the orientation check.
    bool oriented;
};

// Reads the center and orientation out of whichever payload the shape's type selects, so one check
// can serve all seven kinds.
ShapePose shape_pose(const Shape& s) {
    switch (s.type) {
        case SHAPE_BOX: return {s.box.center, s.box.orientation, true};
        case SHAPE_SPHERE: return {s.sphere.center, quat_identity(), false};
        case SHAPE_CAPSULE: return {s.capsule.center, s.capsule.orientation, true};
        case SHAPE_HULL: return {s.hull.center, s.hull.orientation, true};
        case SHAPE_COMPOUND: return {s.compound.center, s.compound.orientation, true};
        case SHAPE_MESH: return {s.mesh.center, s.mesh.orientation, true};
        case SHAPE_HEIGHTFIELD: return {s.heightfield.center, s.heightfield.orientation, true};
    }
    // Reached only for a type value outside the listed kinds; the value-initialised pose has
    // oriented false.
    return {};
}

// The comparison is exact, so the body pose must be copied into the shape unchanged for this to
// pass.
void expect_shape_at(const Body& b) {
    ShapePose p = shape_pose(b.shape);
    expect_vec(p.center, b.position);
    if (p.oriented) expect_quat(p.orientation, b.orientation);
}

// The box spanning -1..1, -2..2, -3..3 as hull vertices (centred) or shifted to start at 0.
void box_corners(Vec3* out, Vec3 offset) {
    // Bits 0, 1 and 2 of i pick the sign on x, y and z: i = 0 gives (-1, -2, -3) and i = 7 gives
    // (1, 2, 3), each plus offset.
    for (int i = 0; i < 8; ++i)
        out[i] = {((i & 1) ? 1.0f : -1.0f) + offset.x, ((i & 2) ? 2.0f : -2.0f) + offset.y,
                  ((i & 4) ? 3.0f : -3.0f) + offset.z};
}

CompoundChild sphere_child(Vec3 pos, float radius) {
    // The sphere is centred at the child's own origin; pos alone places it inside the compound.
    return compound_child_make_sphere(pos, quat_identity(), sphere_make({0, 0, 0}, radius));
}

const Triangle kTriangle{{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}};
// Read as a 2 by 2 grid with rows of two, so kHeights[2] appears as heights[1][0] in the payload
// test.
const float kHeights[4] = {0.0f, 0.5f, 1.0f, 0.25f};

// One body of each shape kind at `at`, made with its builder (mass ignored by the terrain kinds).
Body make_kind(ShapeType kind, Vec3 at, float mass) {
    Body b;
    // The corners and the two child spheres are built for every kind, though only the hull and
    // compound builders read them.
    Vec3 corners[8];
    box_corners(corners, {0, 0, 0});
    const CompoundChild kids[2] = {sphere_child({1, 0, 0}, 0.5f), sphere_child({-1, 0, 0}, 0.5f)};
    switch (kind) {
        case SHAPE_BOX: body_make_box(b, at, {1, 2, 3}, mass); break;
        case SHAPE_SPHERE: body_make_sphere(b, at, 2.0f, mass); break;
        case SHAPE_CAPSULE: body_make_capsule(b, at, 1.0f, 1.0f, mass); break;
        case SHAPE_HULL: body_make_hull(b, at, corners, 8, mass); break;
        case SHAPE_COMPOUND: body_make_compound(b, at, kids, 2, mass); break;
        // The terrain builders take no mass argument, which is why mass has no effect for these
        // two kinds.
        case SHAPE_MESH: body_make_mesh(b, at, &kTriangle, 1); break;
        case SHAPE_HEIGHTFIELD: body_make_heightfield(b, at, 0.5f, kHeights, 2, 2); break;
    }
    return b;
}

const ShapeType kAllKinds[] = {SHAPE_BOX,      SHAPE_SPHERE, SHAPE_CAPSULE,    SHAPE_HULL,
                               SHAPE_COMPOUND, SHAPE_MESH,   SHAPE_HEIGHTFIELD};

// A unit-mass sphere whose inverse inertia is forced to 1 on every axis.
Body unit_body(Vec3 at = {0, 0, 0}) {
    // Radius 0.5 and mass 1 would give 0.4 * 1 * 0.25 = 0.1 by the sphere formula checked below;
    // both inertia values are overwritten next so an impulse's torque maps one to one onto angular
    // velocity.
    Body b;
    body_make_sphere(b, at, 0.5f, 1.0f);
    b.inertia = {1, 1, 1};
    b.inv_inertia = {1, 1, 1};
    return b;
}

}  // namespace

// ---- builders --------------------------------------------------------------------------

TEST(BodyBuild, EveryKindStartsAtRestAtItsPosition) {
    const Vec3 at{1, -2, 3};
    for (ShapeType kind : kAllKinds) {
        // The kind's integer value labels any failure inside the loop.
        SCOPED_TRACE(static_cast<int>(kind));
        Body b = make_kind(kind, at, 4.0f);
        EXPECT_EQ(b.shape.type, kind);
        expect_vec(b.position, at);
        expect_quat(b.orientation, quat_identity());
        expect_vec(b.linear_velocity, {0, 0, 0});
        expect_vec(b.angular_velocity, {0, 0, 0});
        expect_vec(b.force, {0, 0, 0});
        expect_vec(b.torque, {0, 0, 0});
        // Default restitution and friction that every builder must set.
        EXPECT_EQ(b.restitution, 0.2f);
        EXPECT_EQ(b.friction, 0.5f);
        EXPECT_EQ(b.sleep_timer, 0.0f);
        EXPECT_EQ(b.sleeping, 0);
        EXPECT_EQ(b.handle, BODY_HANDLE_NONE);
        expect_shape_at(b);
        // Mesh and heightfield come out static even though 4 is passed, so their mass and inverse
        // mass both read 0.
        const bool terrain = kind == SHAPE_MESH || kind == SHAPE_HEIGHTFIELD;
        EXPECT_EQ(b.mass, terrain ? 0.0f : 4.0f);
        EXPECT_EQ(b.inv_mass, terrain ? 0.0f : 0.25f);
    }
}

TEST(BodyBuild, PayloadsCarryTheBuilderArguments) {
    Body box = make_kind(SHAPE_BOX, {0, 0, 0}, 1.0f);
    EXPECT_EQ(box.shape.box.kind, BOX_KIND_OBB);  // so it turns with the body
    expect_vec(box.shape.box.half_extents, {1, 2, 3});

    Body capsule = make_kind(SHAPE_CAPSULE, {0, 0, 0}, 1.0f);
    EXPECT_EQ(capsule.shape.capsule.radius, 1.0f);
    EXPECT_EQ(capsule.shape.capsule.half_height, 1.0f);

    Body hull = make_kind(SHAPE_HULL, {5, 5, 5}, 1.0f);  // vertices stay local
    ASSERT_EQ(hull.shape.hull.vertex_count, 8);
    // Corner 7 is (1, 2, 3) in body space; the body sitting at (5, 5, 5) does not shift the stored
    // vertices.
    expect_vec(hull.shape.hull.vertices[7], {1, 2, 3});

    Body compound = make_kind(SHAPE_COMPOUND, {0, 0, 0}, 1.0f);
    EXPECT_EQ(compound.shape.compound.child_count, 2);

    Body mesh = make_kind(SHAPE_MESH, {0, 0, 0}, 1.0f);
    EXPECT_EQ(mesh.shape.mesh.triangle_count, 1);

    Body field = make_kind(SHAPE_HEIGHTFIELD, {0, 0, 0}, 1.0f);
    EXPECT_EQ(field.shape.heightfield.rows, 2);
    EXPECT_EQ(field.shape.heightfield.cols, 2);
    EXPECT_EQ(field.shape.heightfield.cell_size, 0.5f);
    // This is kHeights[2], row 1, column 0.
    EXPECT_EQ(field.shape.heightfield.heights[1][0], 1.0f);
}

TEST(BodyBuild, InitReposesACopiedShapeAtThePosition) {
    // The source box sits at (9, 9, 9) turned 30 degrees; body_init must overwrite both with the
    // body's position and identity orientation.
    Shape s = shape_from_box(box_make_obb({9, 9, 9}, {1, 1, 1}, rot({0, 0, 1}, 30)));
    Body b;
    body_init(b, s, {1, 2, 3}, 2.0f);
    expect_vec(b.shape.box.center, {1, 2, 3});
    expect_quat(b.shape.box.orientation, quat_identity());
    // The inverse of the mass 2 passed to body_init.
    EXPECT_EQ(b.inv_mass, 0.5f);
}

// ---- mass properties -------------------------------------------------------------------

struct InertiaCase {
    const char* name;
    Body body;
    float mass;
    Vec3 inertia;
    Vec3 inv_inertia;
    // Absolute tolerance used for both the inertia and its inverse.
    float tol;
};

TEST(BodyMass, InertiaOfEveryShape) {
    Vec3 corners[8], shifted[8];
    box_corners(corners, {0, 0, 0});
    box_corners(shifted, {1, 2, 3});  // spans 0..2, 0..4, 0..6: the offset is ignored

    Body box, sphere, capsule, hull, hull_offset, hull_empty, capsule_flat, tiny_sphere;
    body_make_box(box, {0, 0, 0}, {1, 2, 3}, 12.0f);
    body_make_sphere(sphere, {0, 0, 0}, 2.0f, 5.0f);
    body_make_capsule(capsule, {0, 0, 0}, 1.0f, 1.0f, 10.0f);
    body_make_hull(hull, {0, 0, 0}, corners, 8, 12.0f);
    body_make_hull(hull_offset, {0, 0, 0}, shifted, 8, 12.0f);
    // A vertex count of 0 leaves the hull with zero inertia while the mass stays 12.
    body_make_hull(hull_empty, {0, 0, 0}, corners, 0, 12.0f);
    // Zero radius and zero half height give no volume, so inertia and its inverse stay zero with
    // mass 1.
    body_make_capsule(capsule_flat, {0, 0, 0}, 0.0f, 0.0f, 1.0f);
    body_make_sphere(tiny_sphere, {0, 0, 0}, 1e-7f, 1.0f);  // 4e-15: too small to invert

    const CompoundChild spheres[2] = {sphere_child({1, 0, 0}, 0.5f), sphere_child({-1, 0, 0}, 0.5f)};
    // A leaf's own orientation is not used: the turned box counts as unturned.
    const CompoundChild turned_box[1] = {compound_child_make_box(
        {0, 0, 0}, rot({0, 0, 1}, 90), box_make_aabb({0, 0, 0}, {1, 2, 3}))};
    Body compound, compound_box, compound_empty;
    body_make_compound(compound, {0, 0, 0}, spheres, 2, 2.0f);
    body_make_compound(compound_box, {0, 0, 0}, turned_box, 1, 12.0f);
    body_make_compound(compound_empty, {0, 0, 0}, spheres, 0, 2.0f);

    // Terrain with a positive mass translates but never turns.
    Body mesh = make_kind(SHAPE_MESH, {0, 0, 0}, 0.0f);
    // Setting a mass on terrain gives it a positive inverse mass but zero inertia and zero inverse
    // inertia, so it cannot turn.
    body_set_mass(mesh, 3.0f);

    // Half extents (1, 2, 3) mean full sides 2, 4 and 6; with mass 12, m / 12 = 1, so Ix = 16 + 36
    // = 52, Iy = 4 + 36 = 40 and Iz = 4 + 16 = 20.
    const Vec3 box_inertia{52, 40, 20};
    const Vec3 box_inverse{1.0f / 52.0f, 1.0f / 40.0f, 1.0f / 20.0f};
    // For the two spheres of radius 0.5 a unit away on x, the expected values match mass 1 each:
    // 0.4 * 1 * 0.25 = 0.1 about x, and 0.1 + 1 * 1^2 = 1.1 about y and z, giving 0.2 and 2.2 in
    // total. The tiny sphere's 0.4 * 1e-14 = 4e-15 is expected to invert to 0.
    const InertiaCase cases[] = {
        {"box", box, 12, box_inertia, box_inverse, 0},
        {"sphere", sphere, 5, {8, 8, 8}, {0.125f, 0.125f, 0.125f}, 1e-6f},
        {"capsule", capsule, 10, {12.1f, 4.6f, 12.1f}, {1 / 12.1f, 1 / 4.6f, 1 / 12.1f}, 2e-5f},
        {"hull", hull, 12, box_inertia, box_inverse, 0},
        {"hull_offset", hull_offset, 12, box_inertia, box_inverse, 0},
        {"hull_empty", hull_empty, 12, {0, 0, 0}, {0, 0, 0}, 0},
        {"capsule_zero_volume", capsule_flat, 1, {0, 0, 0}, {0, 0, 0}, 0},
        {"tiny_sphere", tiny_sphere, 1, {4e-15f, 4e-15f, 4e-15f}, {0, 0, 0}, 1e-20f},
        {"compound_spheres", compound, 2, {0.2f, 2.2f, 2.2f}, {5.0f, 1 / 2.2f, 1 / 2.2f}, 1e-6f},
        {"compound_turned_box", compound_box, 12, box_inertia, box_inverse, 0},
        {"compound_empty", compound_empty, 2, {0, 0, 0}, {0, 0, 0}, 0},
        {"mesh_with_mass", mesh, 3, {0, 0, 0}, {0, 0, 0}, 0},
    };
    for (const InertiaCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.body.mass, c.mass);
        // Every case has a positive mass, so the expected inverse is finite.
        EXPECT_FLOAT_EQ(c.body.inv_mass, 1.0f / c.mass);
        expect_vec(c.body.inertia, c.inertia, c.tol);
        expect_vec(c.body.inv_inertia, c.inv_inertia, c.tol);
    }
}

TEST(BodyMass, CapsuleSplitsItsMassSixToFour) {
    // mc = 6 and ms = 4 give Iy = 0.4 * 4 + 0.5 * 6; the free function agrees with the body.
    Vec3 I = capsule_inertia(10.0f, 1.0f, 1.0f);
    expect_vec(I, {12.1f, 4.6f, 12.1f}, 2e-5f);
}

TEST(BodyMass, NonPositiveMassMakesTheBodyStatic) {
    for (float m : {0.0f, -3.0f}) {
        SCOPED_TRACE(m);
        Body b;
        body_make_box(b, {0, 0, 0}, {1, 2, 3}, 12.0f);
        // The builder's mass of 12 is replaced; zero and negative input both leave all four mass
        // fields at zero.
        body_set_mass(b, m);
        EXPECT_EQ(b.mass, 0.0f);
        EXPECT_EQ(b.inv_mass, 0.0f);
        expect_vec(b.inertia, {0, 0, 0});
        expect_vec(b.inv_inertia, {0, 0, 0});
    }
}

// ---- forces and impulses ---------------------------------------------------------------

TEST(BodyForce, AccumulatesForceAndLeverTorque) {
    Body b;
    body_make_sphere(b, {1, 2, 3}, 1.0f, 2.0f);
    body_apply_force(b, {0, 0, 1}, b.position);  // at the center: no torque
    expect_vec(b.force, {0, 0, 1});
    expect_vec(b.torque, {0, 0, 0});

    body_apply_force(b, {0, 0, 1}, {2, 2, 3});  // lever (1, 0, 0)
    body_apply_force(b, {0, 0, 1}, {2, 2, 3});
    expect_vec(b.force, {0, 0, 3});
    // Lever (1, 0, 0) crossed with force (0, 0, 1) gives (0, -1, 0); two applications sum to (0,
    // -2, 0), and the three forces sum to (0, 0, 3).
    expect_vec(b.torque, {0, -2, 0});
    // Applying force leaves an awake body awake.
    EXPECT_EQ(b.sleeping, 0);
}

TEST(BodyForce, StaticBodyIgnoresForceAndImpulse) {
    Body b;
    // Mass 0 makes this box static, so both calls below must leave its accumulators and velocities
    // untouched.
    body_make_box(b, {0, 0, 0}, {1, 1, 1}, 0.0f);
    body_apply_force(b, {1, 2, 3}, {1, 0, 0});
    body_apply_impulse(b, {1, 2, 3}, {1, 0, 0});
    expect_vec(b.force, {0, 0, 0});
    expect_vec(b.torque, {0, 0, 0});
    expect_vec(b.linear_velocity, {0, 0, 0});
    expect_vec(b.angular_velocity, {0, 0, 0});
}

TEST(BodyImpulse, OffCenterImpulseSpinsTheBody) {
    Body b = unit_body({2, 0, 0});
    b.linear_velocity = {1, 0, 0};
    body_apply_impulse(b, {0, 0, 1}, {3, 0, 0});
    expect_vec(b.linear_velocity, {1, 0, 1});
    // Lever (3, 0, 0) - (2, 0, 0) = (1, 0, 0) crossed with (0, 0, 1) is (0, -1, 0), scaled by the
    // unit inverse inertia; the linear part adds J * 1 to the starting (1, 0, 0).
    expect_vec(b.angular_velocity, {0, -1, 0});
}

TEST(BodyImpulse, ImpulseScalesByInverseMassAndInertia) {
    Body b;
    body_make_box(b, {0, 0, 0}, {1, 2, 3}, 12.0f);
    body_apply_impulse(b, {0, 0, 6}, {1, 0, 0});  // torque impulse (0, -6, 0) about y
    // The linear change is 6 / 12 = 0.5; the angular change is -6 scaled by 1 / Iy = 1 / 40 from
    // the box inertia above.
    expect_vec(b.linear_velocity, {0, 0, 0.5f});
    expect_vec(b.angular_velocity, {0, -6.0f / 40.0f, 0}, 1e-7f);
}

TEST(BodyInertia, WorldInverseInertiaFollowsOrientation) {
    Body b;
    body_make_box(b, {0, 0, 0}, {1, 2, 3}, 12.0f);
    // Identity: the body-frame moments apply per world axis.
    expect_vec(body_inv_inertia_world(b, {1, 1, 1}), {1.0f / 52, 1.0f / 40, 1.0f / 20});
    // Turned +90 deg about z, body x lies along world y and body y along world -x.
    b.orientation = rot({0, 0, 1}, 90);
    // World x lies along body -y, so it picks up 1 / Iy = 1 / 40; the minus sign of the axis
    // cancels because the turn is applied on the way in and undone on the way out.
    expect_vec(body_inv_inertia_world(b, {1, 0, 0}), {1.0f / 40, 0, 0}, 1e-7f);
    expect_vec(body_inv_inertia_world(b, {0, 1, 0}), {0, 1.0f / 52, 0}, 1e-7f);
    // The argument is scaled linearly: z is unchanged by the turn, so 2 * 1 / 20 = 0.1.
    expect_vec(body_inv_inertia_world(b, {0, 0, 2}), {0, 0, 0.1f}, 1e-7f);
}

// ---- integration -----------------------------------------------------------------------

TEST(BodyIntegrate, GravityUsesTheNewVelocityForPosition) {
    // Gravity is an acceleration: the mass does not matter.
    for (float m : {1.0f, 50.0f}) {
        SCOPED_TRACE(m);
        Body b;
        body_make_sphere(b, {0, 1, 0}, 0.5f, m);
        // v = 0 + (-9.81)(0.1) = -0.981; the position then moves by that new velocity times 0.1,
        // giving 1 - 0.0981, whereas stepping with the old zero velocity would leave y at 1.
        body_integrate(b, {0, -9.81f, 0}, 0.1f);
        expect_vec(b.linear_velocity, {0, -0.981f, 0}, 1e-6f);
        expect_vec(b.position, {0, 1.0f - 0.0981f, 0}, 1e-6f);
        expect_vec(b.angular_velocity, {0, 0, 0});
        expect_quat(b.orientation, quat_identity());
    }
}

TEST(BodyIntegrate, ForceAndTorqueAccelerateThenClear) {
    Body b;
    body_make_box(b, {0, 0, 0}, {1, 2, 3}, 2.0f);  // Iz = (4 + 16) * 2 / 12
    b.force = {2, 0, 0};
    b.torque = {0, 0, 10.0f / 3.0f};  // Iz = 10/3, so the spin-up is 1 rad/s^2
    body_integrate(b, {0, 0, 0}, 0.5f);
    // Linear acceleration 2 / 2 = 1 gives v = 0.5 after 0.5 s, and the position moves by the new
    // velocity, 0.5 * 0.5 = 0.25.
    expect_vec(b.linear_velocity, {0.5f, 0, 0});
    expect_vec(b.position, {0.25f, 0, 0});
    expect_vec(b.angular_velocity, {0, 0, 0.5f}, 1e-6f);
    // Half a radian per second for half a second, first order: q = (0, 0, 0.125, 1) normalised.
    const float n = std::sqrt(1.0f + 0.125f * 0.125f);
    expect_quat(b.orientation, {0, 0, 0.125f / n, 1.0f / n}, 1e-6f);
    // Force and torque are cleared once the step has used them.
    expect_vec(b.force, {0, 0, 0});
    expect_vec(b.torque, {0, 0, 0});
}

TEST(BodyIntegrate, SleepingAndStaticBodiesKeepPoseButDropAccumulators) {
    Body sleeping;
    body_make_sphere(sleeping, {0, 1, 0}, 0.5f, 1.0f);
    sleeping.sleeping = 1;
    sleeping.linear_velocity = {1, 0, 0};
    sleeping.angular_velocity = {0, 1, 0};

    Body fixed;
    body_make_box(fixed, {0, 1, 0}, {1, 1, 1}, 0.0f);
    fixed.linear_velocity = {1, 0, 0};
    fixed.angular_velocity = {0, 1, 0};

    // Neither body moves or picks up gravity, and their velocities stay as written, yet both still
    // lose the written force and torque.
    for (Body* b : {&sleeping, &fixed}) {
        b->force = {1, 2, 3};  // written directly: apply_force would ignore the static one
        b->torque = {3, 2, 1};
        body_integrate(*b, {0, -9.81f, 0}, 0.1f);
        expect_vec(b->position, {0, 1, 0});
        expect_quat(b->orientation, quat_identity());
        expect_vec(b->linear_velocity, {1, 0, 0});
        expect_vec(b->angular_velocity, {0, 1, 0});
        expect_vec(b->force, {0, 0, 0});
        expect_vec(b->torque, {0, 0, 0});
        EXPECT_EQ(b->sleep_timer, 0.0f);
    }
    // Integration does not wake a sleeping body.
    EXPECT_EQ(sleeping.sleeping, 1);
}

TEST(BodyIntegrate, ShapeFollowsThePoseForEveryKind) {
    for (ShapeType kind : kAllKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        Body b = make_kind(kind, {1, 2, 3}, 1.0f);
        body_set_mass(b, 1.0f);  // terrain too: the engine itself allows it
        b.linear_velocity = {1, 2, 3};
        b.angular_velocity = {0.3f, -0.2f, 0.5f};
        body_integrate(b, {0, -9.81f, 0}, 0.1f);
        // These two checks confirm the pose actually changed, so expect_shape_at below cannot pass
        // just because nothing moved: x becomes 1 + 1 * 0.1, and the nonzero spin changes w.
        EXPECT_NE(b.position.x, 1.0f);
        EXPECT_NE(b.orientation.w, 1.0f);
        expect_shape_at(b);
    }
}

// ---- maintenance -----------------------------------------------------------------------

TEST(BodyMaintenance, WakeClearsOnlyTheSleepState) {
    Body b;
    body_make_sphere(b, {0, 0, 0}, 1.0f, 1.0f);
    b.sleeping = 1;
    b.sleep_timer = 0.7f;
    b.linear_velocity = {1, 0, 0};
    b.force = {0, 2, 0};
    b.torque = {1, 0, 0};
    body_wake(b);
    // Only sleeping and sleep_timer are reset; velocity and force stay as written.
    EXPECT_EQ(b.sleeping, 0);
    EXPECT_EQ(b.sleep_timer, 0.0f);
    expect_vec(b.linear_velocity, {1, 0, 0});
    expect_vec(b.force, {0, 2, 0});

    // Zeroes force and torque and leaves velocity alone.
    body_clear_accumulators(b);
    expect_vec(b.force, {0, 0, 0});
    expect_vec(b.torque, {0, 0, 0});
    expect_vec(b.linear_velocity, {1, 0, 0});
}

TEST(BodyMaintenance, SyncShapeReposesAfterDirectWrites) {
    for (ShapeType kind : kAllKinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        Body b = make_kind(kind, {0, 0, 0}, 1.0f);
        // Writing the pose directly leaves the shape at its old pose until body_sync_shape runs.
        b.position = {4, 5, 6};
        b.orientation = rot({1, 0, 0}, 40);
        body_sync_shape(b);
        expect_shape_at(b);
    }
}
