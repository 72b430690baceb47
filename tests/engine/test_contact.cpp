// Contact resolution: the normal impulse with restitution, Coulomb friction and its clamp,
// material mixing, and the angular part of an impulse's effective mass.
#include <gtest/gtest.h>

#include <cmath>

#include "cubol/contact.hpp"

using namespace cubol;

namespace {

constexpr float kPi = 3.14159265358979f;

void expect_vec(Vec3 got, Vec3 want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

Quat rot(Vec3 axis, float degrees) { return quat_from_axis_angle(axis, degrees * kPi / 180.0f); }

// A static slab whose top face is the plane y = 0.5.
Body make_floor(float restitution = 0.2f, float friction = 0.5f) {
    Body b;
    body_make_box(b, {0, 0, 0}, {5, 0.5f, 5}, 0.0f);
    b.restitution = restitution;
    b.friction = friction;
    return b;
}

// A unit-mass ball of radius 0.5 resting on the floor: inertia 0.1, inverse 10.
Body make_ball(Vec3 velocity, float restitution = 0.2f, float friction = 0.5f) {
    Body b;
    body_make_sphere(b, {0, 1, 0}, 0.5f, 1.0f);
    b.linear_velocity = velocity;
    b.restitution = restitution;
    b.friction = friction;
    return b;
}

// A unit-mass body whose inverse inertia is forced to 1 on every axis.
Body unit_body(Vec3 at) {
    Body b;
    body_make_sphere(b, at, 0.5f, 1.0f);
    b.inertia = {1, 1, 1};
    b.inv_inertia = {1, 1, 1};
    return b;
}

// The contact straight below the ball's center, normal from the floor up to the ball.
const Contact kBelowBall{{0, 1, 0}, 0.01f, {0, 0.5f, 0}};

// Resolves ball against floor with the ball as either body; the normal is flipped to keep
// pointing from A towards B, so the outcome in world terms must not depend on the order.
void resolve_ball(Body& floor, Body& ball, bool ball_is_a, Contact c = kBelowBall) {
    if (ball_is_a) {
        c.normal = vec3_neg(c.normal);
        resolve_contact(ball, floor, c);
    } else {
        resolve_contact(floor, ball, c);
    }
}

}  // namespace

TEST(ResolveContact, TwoStaticBodiesAreLeftAlone) {
    Body a = make_floor();
    Body b = make_floor();
    a.linear_velocity = {0, 1, 0};
    b.linear_velocity = {1, -3, 0};
    b.angular_velocity = {0, 0, 2};
    resolve_contact(a, b, kBelowBall);
    expect_vec(a.linear_velocity, {0, 1, 0});
    expect_vec(b.linear_velocity, {1, -3, 0});
    expect_vec(b.angular_velocity, {0, 0, 2});
}

TEST(ResolveContact, SeparatingPairKeepsItsSliding) {
    for (bool ball_is_a : {false, true}) {
        SCOPED_TRACE(ball_is_a);
        Body floor = make_floor();
        Body ball = make_ball({3, 0.5f, 0});
        resolve_ball(floor, ball, ball_is_a);
        expect_vec(ball.linear_velocity, {3, 0.5f, 0});
        expect_vec(ball.angular_velocity, {0, 0, 0});
    }
}

struct BounceCase {
    const char* name;
    float ball_restitution;
    float floor_restitution;
    float speed;  // downwards
    float rebound;
};

TEST(ResolveContact, RestitutionAboveTheThresholdWithMaxMixing) {
    const BounceCase cases[] = {
        {"fast", 0.9f, 0.2f, 2.0f, 1.8f},
        {"slow_no_bounce", 0.9f, 0.2f, 0.5f, 0.0f},
        {"at_threshold", 0.9f, 0.2f, 1.0f, 0.9f},
        {"floor_is_bouncier", 0.1f, 0.9f, 2.0f, 1.8f},
        {"inelastic", 0.0f, 0.0f, 2.0f, 0.0f},
    };
    for (const BounceCase& c : cases) {
        for (bool ball_is_a : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << " ball_is_a=" << ball_is_a);
            Body floor = make_floor(c.floor_restitution);
            Body ball = make_ball({0, -c.speed, 0}, c.ball_restitution);
            resolve_ball(floor, ball, ball_is_a);
            expect_vec(ball.linear_velocity, {0, c.rebound, 0}, 1e-6f);
            expect_vec(ball.angular_velocity, {0, 0, 0});
            expect_vec(floor.linear_velocity, {0, 0, 0});
        }
    }
}

TEST(ResolveContact, ImpulseSplitsByInverseMass) {
    // Head-on, inelastic: both end at the common velocity and momentum is kept.
    Body a, b;
    body_make_sphere(a, {0, 0, 0}, 0.5f, 1.0f);
    body_make_sphere(b, {1, 0, 0}, 0.5f, 3.0f);
    a.restitution = b.restitution = 0.0f;
    a.linear_velocity = {2, 0, 0};
    resolve_contact(a, b, Contact{{1, 0, 0}, 0.0f, {0.5f, 0, 0}});
    expect_vec(a.linear_velocity, {0.5f, 0, 0}, 1e-6f);
    expect_vec(b.linear_velocity, {0.5f, 0, 0}, 1e-6f);
}

TEST(ResolveContact, NeverWakesASleepingBody) {
    Body floor = make_floor();
    Body ball = make_ball({1, -2, 0});
    ball.sleeping = 1;
    ball.sleep_timer = 0.3f;
    resolve_ball(floor, ball, false);
    EXPECT_EQ(ball.sleeping, 1);
    EXPECT_EQ(ball.sleep_timer, 0.3f);
}

struct FrictionCase {
    const char* name;
    float ball_friction;
    float floor_friction;
    float delta_vx;  // change of the 10 m/s slide
};

TEST(ResolveContact, FrictionIsClampedByTheNormalImpulse) {
    // Approaching at 0.5 m/s gives j = 0.5, so mu * |j| bounds the friction impulse however
    // fast the ball slides. Friction mixes by the geometric mean.
    const FrictionCase cases[] = {
        {"half_half", 0.5f, 0.5f, -0.25f},
        {"geometric_mean", 1.0f, 0.25f, -0.25f},
        {"full", 1.0f, 1.0f, -0.5f},
        {"ball_frictionless", 0.0f, 0.5f, 0.0f},
        {"floor_frictionless", 0.5f, 0.0f, 0.0f},
    };
    for (const FrictionCase& c : cases) {
        for (bool ball_is_a : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << " ball_is_a=" << ball_is_a);
            Body floor = make_floor(0.2f, c.floor_friction);
            Body ball = make_ball({10, -0.5f, 0}, 0.2f, c.ball_friction);
            resolve_ball(floor, ball, ball_is_a);
            expect_vec(ball.linear_velocity, {10 + c.delta_vx, 0, 0}, 1e-6f);
            // The impulse acts at the contact point half a unit below the center.
            expect_vec(ball.angular_velocity, {0, 0, c.delta_vx * 0.5f * 10.0f}, 1e-5f);
        }
    }
}

TEST(ResolveContact, UnclampedFrictionStopsTheContactPoint) {
    // The tangential effective mass includes rotation: 1 + r^2 / I = 1 + 0.25 * 10.
    Body floor = make_floor();
    Body ball = make_ball({0.1f, -0.5f, 0});
    resolve_ball(floor, ball, false);
    EXPECT_NEAR(ball.linear_velocity.x, 0.1f - 0.1f / 3.5f, 1e-6f);
    const Vec3 r{0, -0.5f, 0};
    const Vec3 at_point = vec3_add(ball.linear_velocity, vec3_cross(ball.angular_velocity, r));
    expect_vec(at_point, {0, 0, 0}, 1e-6f);
}

TEST(ResolveContact, NoFrictionAtOrBelowTheSlidingEpsilon) {
    Body floor = make_floor();
    Body ball = make_ball({1e-6f, -0.5f, 0});
    resolve_ball(floor, ball, false);
    EXPECT_EQ(ball.linear_velocity.x, 1e-6f);
    expect_vec(ball.angular_velocity, {0, 0, 0});

    Body faster = make_ball({2e-6f, -0.5f, 0});
    resolve_ball(floor, faster, false);
    EXPECT_LT(faster.linear_velocity.x, 2e-6f);
}

TEST(ResolveContact, NormalImpulseChangesLinearVelocityOnly) {
    // Struck off-center: the angular term (1) enters the denominator, but no spin results.
    Body floor = make_floor();
    Body body = unit_body({0, 1, 0});
    body.linear_velocity = {0, -0.5f, 0};
    resolve_contact(floor, body, Contact{{0, 1, 0}, 0.0f, {1, 0, 0}});
    expect_vec(body.linear_velocity, {0, -0.25f, 0}, 1e-7f);
    expect_vec(body.angular_velocity, {0, 0, 0});
}

TEST(ResolveContact, ApproachSpeedIgnoresSpin) {
    const Contact off_center{{0, 1, 0}, 0.0f, {1, 0, 0}};  // lever (1, -1, 0)

    // Linear motion separates while the spin drives the contact point into the floor.
    Body floor = make_floor();
    Body body = unit_body({0, 1, 0});
    body.linear_velocity = {0, 0.1f, 0};
    body.angular_velocity = {0, 0, -1};
    resolve_contact(floor, body, off_center);
    expect_vec(body.linear_velocity, {0, 0.1f, 0});
    expect_vec(body.angular_velocity, {0, 0, -1});

    // Linear motion approaches while the spin lifts the contact point: the impulse still acts.
    Body other = unit_body({0, 1, 0});
    other.linear_velocity = {0, -0.5f, 0};
    other.angular_velocity = {0, 0, 1};
    resolve_contact(floor, other, off_center);
    EXPECT_NEAR(other.linear_velocity.y, -0.25f, 1e-7f);
}

struct EffectiveMassCase {
    const char* name;
    Body a;
    Vec3 ra;
    Body b;
    Vec3 rb;
    Vec3 d;
    float want;
};

TEST(AngularEffectiveMass, SumsBothBodiesTerms) {
    Body turned_box;  // inverse moments (1/52, 1/40, 1/20); body y now lies along world z
    body_make_box(turned_box, {0, 0, 0}, {1, 2, 3}, 12.0f);
    turned_box.orientation = rot({1, 0, 0}, 90);
    Body upright_box;
    body_make_box(upright_box, {0, 0, 0}, {1, 2, 3}, 12.0f);
    const Body fixed = make_floor();
    const Body unit = unit_body({0, 0, 0});

    const EffectiveMassCase cases[] = {
        {"both_static", fixed, {1, -1, 0}, fixed, {-1, 1, 0}, {0, 1, 0}, 0.0f},
        {"one_unit_body", unit, {1, -1, 0}, fixed, {0, 0, 0}, {0, 1, 0}, 1.0f},
        {"one_unit_body_as_b", fixed, {0, 0, 0}, unit, {1, -1, 0}, {0, 1, 0}, 1.0f},
        {"two_unit_bodies", unit, {1, -1, 0}, unit, {-1, 1, 0}, {0, 1, 0}, 2.0f},
        {"lever_along_direction", unit, {0, -1, 0}, unit, {0, 2, 0}, {0, 1, 0}, 0.0f},
        {"upright_box", upright_box, {1, 0, 0}, fixed, {0, 0, 0}, {0, 1, 0}, 1.0f / 20.0f},
        {"turned_box", turned_box, {1, 0, 0}, fixed, {0, 0, 0}, {0, 1, 0}, 1.0f / 40.0f},
    };
    for (const EffectiveMassCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(angular_effective_mass(c.a, c.ra, c.b, c.rb, c.d), c.want, 1e-7f);
    }
}
