// Joint solver: the perpendicular basis, the position pass (point, distance and axis-limit
// corrections) and the velocity pass (locks, limits, motors and springs) of every joint kind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "cubol/joints.hpp"

using namespace cubol;

namespace {

constexpr float kPi = 3.14159265358979f;
// Springs and motors scale their impulses by this step. Stiffness 10 at stretch 1 gives an impulse
// of 10 × 0.01 = 0.1, and an effort of 100 caps a motor impulse at 1.
constexpr float kH = 0.01f;  // velocity sub-step

// The default tolerance of zero demands exact equality, for values that must come back untouched
// rather than merely close.
void expect_vec(Vec3 got, Vec3 want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// Converts degrees to radians before building the quaternion, so rot(z, 90) is a quarter turn of
// kPi / 2 about z.
Quat rot(Vec3 axis, float degrees) { return quat_from_axis_angle(axis, degrees * kPi / 180.0f); }

// A zeroed record: every parameter not set by a test reads 0.
Joint make_joint(JointType type, Vec3 anchor_a = {0, 0, 0}, Vec3 anchor_b = {0, 0, 0}) {
    Joint j;
    // Zeroes the whole record rather than setting fields one by one, so every member of params
    // reads zero whichever kind's member a case fills in later. Unset axes are zero vectors and
    // unset gains are off.
    std::memset(&j, 0, sizeof j);
    j.type = type;
    j.anchor_a = anchor_a;
    j.anchor_b = anchor_b;
    return j;
}

// Inverse mass 1 and inverse inertia 1 about every axis, so impulses read off directly.
Body unit_body(Vec3 at, Quat orientation = quat_identity()) {
    Body b;
    // Radius 0.5 and mass 1, so the inverse mass is 1. The inertia this call sets is overwritten
    // just below.
    body_make_sphere(b, at, 0.5f, 1.0f);
    // Inertia and its inverse are forced to 1, so an angular impulse equals the change in angular
    // velocity, just as a linear one does.
    b.inertia = {1, 1, 1};
    b.inv_inertia = {1, 1, 1};
    b.orientation = orientation;
    // Re-syncs the shape after the orientation is replaced, because the cases compare shape
    // centres with body positions.
    body_sync_shape(b);
    return b;
}

Body static_body(Vec3 at) {
    Body b;
    // The last argument is zero where unit_body passes a mass, and every case expects a body made
    // this way to keep its position and velocities through both passes.
    body_make_box(b, at, {0.5f, 0.5f, 0.5f}, 0.0f);
    return b;
}

// B minus A: a joint lock drives this quantity to zero along each locked direction.
Vec3 relative_linear(const Body& a, const Body& b) { return vec3_sub(b.linear_velocity, a.linear_velocity); }
Vec3 relative_angular(const Body& a, const Body& b) { return vec3_sub(b.angular_velocity, a.angular_velocity); }

// A joint of each kind with parameters that would act on dynamic bodies.
Joint active_joint(JointType type) {
    // The anchors are off-centre and unequal, so between dynamic bodies each kind would find a gap
    // to correct.
    Joint j = make_joint(type, {0.5f, 0, 0}, {-0.5f, 0.2f, 0});
    switch (type) {
        case JOINT_DISTANCE:
            // Rest length 1, min 0, max 1, limits off, stiffness and damping 0, in the order the
            // distance cases spell out by name.
            j.params.distance = {1.0f, 0.0f, 1.0f, 0, 0.0f, 0.0f};
            break;
        case JOINT_REVOLUTE:
            // Axis y, motor enabled at speed 10 with effort 100.
            j.params.revolute = {{0, 1, 0}, 1, 10.0f, 100.0f};
            break;
        case JOINT_PRISMATIC:
            // Axis x, translation range 0 to 0.1 with limits on, motor enabled at speed 5 with
            // effort 100.
            j.params.prismatic = {{1, 0, 0}, 0.0f, 0.1f, 1, 1, 5.0f, 100.0f};
            break;
        case JOINT_MOTOR:
            // All four trailing gains are nonzero and the target turn is 30 degrees about z, so
            // between dynamic bodies this motor joint would push.
            j.params.motor = {{1, 0, 0}, rot({0, 0, 1}, 30), 10.0f, 1.0f, 10.0f, 1.0f};
            break;
        case JOINT_WHEEL:
            // Suspension along y, axle along x, travel from -0.1 to 0.1 with limits on, suspension
            // stiffness 50.
            j.params.wheel = {{0, 1, 0}, {1, 0, 0}, -0.1f, 0.1f, 1, 50.0f, 2.0f};
            break;
        // Spherical, weld, filter and parallel joints take only the anchors.
        default:
            break;
    }
    return j;
}

// The nine kinds that are run against a pair of static bodies.
const JointType kAllJoints[] = {JOINT_DISTANCE, JOINT_SPHERICAL, JOINT_REVOLUTE,
                                JOINT_PRISMATIC, JOINT_WELD,      JOINT_MOTOR,
                                JOINT_WHEEL,     JOINT_FILTER,    JOINT_PARALLEL};

}  // namespace

// ---- building blocks -------------------------------------------------------------------

struct BasisCase {
    const char* name;
    Vec3 axis;
    Vec3 t1;
    Vec3 t2;
    // Zero means an exact match. Only the nearly-y case needs slack, because its input is
    // normalised.
    float tol;
};

TEST(PerpendicularBasis, KnownAxes) {
    const BasisCase cases[] = {
        {"y_uses_x_fallback", {0, 1, 0}, {0, 0, -1}, {-1, 0, 0}, 0},
        {"minus_y", {0, -1, 0}, {0, 0, 1}, {-1, 0, 0}, 0},
        {"x", {1, 0, 0}, {0, 0, 1}, {0, -1, 0}, 0},
        {"z", {0, 0, 1}, {-1, 0, 0}, {0, -1, 0}, 0},
        // a x Y has squared length 1e-12 here, under the 1e-10 floor: still the x fallback.
        {"nearly_y", vec3_normalize({1e-6f, 1, 0}), {0, 0, -1}, {-1, 0, 0}, 1e-5f},
    };
    for (const BasisCase& c : cases) {
        // Names the failing case in the gtest output, since otherwise the loop reports every case
        // the same way.
        SCOPED_TRACE(c.name);
        Basis b = perpendicular_basis(c.axis);
        expect_vec(b.t1, c.t1, c.tol);
        // For the x axis, t1 = (0, 0, 1) and t2 = (0, -1, 0) give t1 × t2 = (1, 0, 0), the axis
        // itself, which matches the handedness the generic cases demand.
        expect_vec(b.t2, c.t2, c.tol);
    }
}

TEST(PerpendicularBasis, GenericAxisGivesARightHandedOrthonormalFrame) {
    // None of these axes has a zero component, so none of them lands on a fallback branch.
    const Vec3 axes[] = {vec3_normalize({1, 2, 3}), vec3_normalize({-0.3f, 0.2f, 0.9f}),
                         vec3_normalize({0.5f, -0.7f, -0.1f})};
    for (Vec3 a : axes) {
        SCOPED_TRACE(testing::Message() << a.x << "," << a.y << "," << a.z);
        Basis b = perpendicular_basis(a);
        EXPECT_NEAR(vec3_length(b.t1), 1.0f, 1e-6f);
        EXPECT_NEAR(vec3_length(b.t2), 1.0f, 1e-6f);
        EXPECT_NEAR(vec3_dot(b.t1, a), 0.0f, 1e-6f);
        EXPECT_NEAR(vec3_dot(b.t2, a), 0.0f, 1e-6f);
        EXPECT_NEAR(vec3_dot(b.t1, b.t2), 0.0f, 1e-6f);
        // Unit vectors that are perpendicular to each other could still form a left-handed set.
        // Requiring t1 × t2 = a rules that out.
        expect_vec(vec3_cross(b.t1, b.t2), a, 1e-6f);
    }
}

// ---- static pairs and unsolved kinds ---------------------------------------------------

TEST(JointSolve, TwoStaticBodiesAreNeverMoved) {
    for (JointType type : kAllJoints) {
        SCOPED_TRACE(static_cast<int>(type));
        Body a = static_body({0, 0, 0});
        Body b = static_body({3, 0.5f, 0});
        // B is turned so that any anchor term that depends on orientation is nonzero.
        // body_sync_shape keeps B's shape in step with the new orientation.
        b.orientation = rot({0, 0, 1}, 90);
        body_sync_shape(b);
        // Both bodies start moving, so any impulse or correction applied to a static body would
        // show up as a change.
        a.linear_velocity = {1, 0, 0};
        b.linear_velocity = {0, -2, 0};
        a.angular_velocity = {0, 0, 1};
        b.angular_velocity = {3, 0, 0};
        // Reference copies, taken after setup and before either pass.
        const Body a0 = a, b0 = b;
        const Joint j = active_joint(type);
        joint_solve_position(a, b, j);
        joint_solve_velocity(a, b, j, kH);
        // Runs both bodies and their snapshots through one set of checks, using structured
        // bindings over the pairs.
        for (auto [now, before] : {std::pair<const Body*, const Body*>{&a, &a0}, {&b, &b0}}) {
            expect_vec(now->position, before->position);
            expect_vec(now->linear_velocity, before->linear_velocity);
            expect_vec(now->angular_velocity, before->angular_velocity);
            // Only z is compared, because B's turn about z lives in the z and w components. Exact
            // equality is required.
            EXPECT_EQ(now->orientation.z, before->orientation.z);
        }
    }
}

TEST(JointSolve, PositionPassLeavesUnanchoredKindsAlone) {
    // These three kinds have no anchor lock, so anchors 3 units apart in x and offset in y still
    // produce no positional correction.
    for (JointType type : {JOINT_MOTOR, JOINT_FILTER, JOINT_PARALLEL}) {
        SCOPED_TRACE(static_cast<int>(type));
        Body a = unit_body({0, 0, 0});
        Body b = unit_body({3, 1, 0});
        joint_solve_position(a, b, active_joint(type));
        expect_vec(a.position, {0, 0, 0});
        expect_vec(b.position, {3, 1, 0});
    }
}

// ---- velocity locks --------------------------------------------------------------------

struct FreedomCase {
    const char* name;
    JointType type;
    Vec3 relative_linear;   // after one velocity pass, from (1, 2, -1)
    Vec3 relative_angular;  // after one velocity pass, from (1, 2, 3)
};

TEST(JointSolve, VelocityPassRemovesOnlyTheLockedDegrees) {
    // Anchors at the body centers, so linear and angular locks do not couple.
    const Vec3 v{1, 2, -1}, w{1, 2, 3};
    // Each expected pair keeps only the free degrees. Revolute about y keeps relative spin 2 about
    // y. Prismatic along y keeps its slide of 2. Wheel keeps a slide of 2 along its suspension and
    // a spin of 1 about its axle.
    const FreedomCase cases[] = {
        {"spherical", JOINT_SPHERICAL, {0, 0, 0}, w},
        {"revolute_about_y", JOINT_REVOLUTE, {0, 0, 0}, {0, 2, 0}},
        {"weld", JOINT_WELD, {0, 0, 0}, {0, 0, 0}},
        {"prismatic_along_y", JOINT_PRISMATIC, {0, 2, 0}, {0, 0, 0}},
        {"wheel_slides_y_spins_x", JOINT_WHEEL, {0, 2, 0}, {1, 0, 0}},
        {"parallel", JOINT_PARALLEL, v, {0, 0, 0}},
        {"filter", JOINT_FILTER, v, w},
        {"motor_without_springs", JOINT_MOTOR, v, w},
    };
    for (const FreedomCase& c : cases) {
        SCOPED_TRACE(c.name);
        Joint j = make_joint(c.type);
        // The zeroed record leaves every axis at zero, so each kind that uses an axis gets its
        // free direction set here.
        if (c.type == JOINT_REVOLUTE) j.params.revolute.axis = {0, 1, 0};
        if (c.type == JOINT_PRISMATIC) j.params.prismatic.axis = {0, 1, 0};
        if (c.type == JOINT_WHEEL) {
            j.params.wheel.suspension_axis = {0, 1, 0};
            j.params.wheel.axle_axis = {1, 0, 0};
        }
        // A zeroed quaternion has w = 0 and is no rotation, so the motor gets an identity target.
        // With every gain zero, its case table expects no change.
        if (c.type == JOINT_MOTOR) j.params.motor.angular_offset = quat_identity();
        Body a = unit_body({0, 0, 0});
        Body b = unit_body({0, 0, 0});
        b.linear_velocity = v;
        b.angular_velocity = w;
        joint_solve_velocity(a, b, j, kH);
        expect_vec(relative_linear(a, b), c.relative_linear, 1e-6f);
        expect_vec(relative_angular(a, b), c.relative_angular, 1e-6f);
        // Equal and opposite impulses on equal bodies keep the sums.
        expect_vec(vec3_add(a.linear_velocity, b.linear_velocity), v, 1e-6f);
        expect_vec(vec3_add(a.angular_velocity, b.angular_velocity), w, 1e-6f);
        // The velocity pass must not move bodies, and A started at the origin.
        expect_vec(a.position, {0, 0, 0});
    }
}

// ---- point and axis position corrections -----------------------------------------------

struct PointCase {
    const char* name;
    JointType type;
    bool a_static;
    Quat a_orientation;
    Vec3 anchor_a;
    Vec3 b_position;
    Vec3 a_delta;
    Vec3 b_delta;
};

TEST(JointPosition, PointLocksRemoveAFifthOfTheGap) {
    const Quat id = quat_identity();
    const Quat qz = rot({0, 0, 1}, 90);
    // The gap is 1 along x, so a fifth of it is 0.2. Split between two unit-mass bodies, A moves
    // +0.1 and B moves -0.1. With A static, B takes the whole 0.2.
    const PointCase cases[] = {
        {"spherical", JOINT_SPHERICAL, false, id, {0, 0, 0}, {1, 0, 0}, {0.1f, 0, 0}, {-0.1f, 0, 0}},
        {"revolute", JOINT_REVOLUTE, false, id, {0, 0, 0}, {1, 0, 0}, {0.1f, 0, 0}, {-0.1f, 0, 0}},
        {"weld", JOINT_WELD, false, id, {0, 0, 0}, {1, 0, 0}, {0.1f, 0, 0}, {-0.1f, 0, 0}},
        // anchor_a (1, 0, 0) turned +90 deg about z sits at (0, 1, 0); the gap is still x.
        {"rotated_anchor", JOINT_SPHERICAL, false, qz, {1, 0, 0}, {1, 1, 0}, {0.1f, 0, 0}, {-0.1f, 0, 0}},
        {"a_static", JOINT_SPHERICAL, true, id, {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {-0.2f, 0, 0}},
    };
    for (const PointCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The static case uses a zero-mass box, whose position must stay at the origin.
        Body a = c.a_static ? static_body({0, 0, 0}) : unit_body({0, 0, 0}, c.a_orientation);
        Body b = unit_body(c.b_position);
        // anchor_b stays at B's centre; only anchor_a varies between cases.
        Joint j = make_joint(c.type, c.anchor_a);
        if (c.type == JOINT_REVOLUTE) j.params.revolute.axis = {0, 1, 0};
        joint_solve_position(a, b, j);
        expect_vec(a.position, c.a_delta, 1e-6f);
        expect_vec(b.position, vec3_add(c.b_position, c.b_delta), 1e-6f);
        expect_vec(a.shape.sphere.center, a.position);  // static body is a box
        expect_vec(b.shape.sphere.center, b.position);
        // The position pass corrects positions only, so velocities stay zero.
        expect_vec(a.linear_velocity, {0, 0, 0});
        expect_vec(b.linear_velocity, {0, 0, 0});
    }
}

struct AxisCase {
    const char* name;
    JointType type;
    int32_t has_limits;
    float lower;
    float upper;
    Vec3 b_position;
    Vec3 a_delta;  // B moves by the opposite
};

// Beyond max: B at x = 2 is 1 past max 1, a fifth of that is 0.2, so A moves +0.1 and B -0.1. A
// sideways drift of 0.5 in y adds 0.05 each. Below min: B is 0.5 short of 1, giving 0.1, so A
// moves -0.05. The wheel ignores its free slide along y but corrects its 0.5 drift in x.
TEST(JointPosition, SlidersCorrectSidewaysDriftAndLimitsOnly) {
    // Prismatic along x, wheel suspension along y; A at the origin, anchors at the centers.
    const AxisCase cases[] = {
        {"prismatic_beyond_max", JOINT_PRISMATIC, 1, 0, 1, {2, 0, 0}, {0.1f, 0, 0}},
        {"prismatic_beyond_max_and_sideways", JOINT_PRISMATIC, 1, 0, 1, {2, 0.5f, 0}, {0.1f, 0.05f, 0}},
        {"prismatic_below_min", JOINT_PRISMATIC, 1, 1, 3, {0.5f, 0, 0}, {-0.05f, 0, 0}},
        {"prismatic_inside", JOINT_PRISMATIC, 1, 1, 3, {2, 0, 0}, {0, 0, 0}},
        {"prismatic_no_limits", JOINT_PRISMATIC, 0, 0, 1, {2, 0, 0}, {0, 0, 0}},
        {"wheel_free_slide_sideways", JOINT_WHEEL, 0, 0, 0, {0.5f, -1, 0}, {0.05f, 0, 0}},
        {"wheel_below_min", JOINT_WHEEL, 1, -0.5f, 0.5f, {0, -1, 0}, {0, -0.05f, 0}},
    };
    for (const AxisCase& c : cases) {
        SCOPED_TRACE(c.name);
        Joint j = make_joint(c.type);
        if (c.type == JOINT_PRISMATIC) {
            // The expected shifts are those of a unit x axis, so the limits are read as distances,
            // not as multiples of this length-2 vector.
            j.params.prismatic.axis = {2, 0, 0};  // stored unnormalised
            j.params.prismatic.has_limits = c.has_limits;
            j.params.prismatic.min_translation = c.lower;
            j.params.prismatic.max_translation = c.upper;
        } else {
            j.params.wheel.suspension_axis = {0, 1, 0};
            j.params.wheel.axle_axis = {1, 0, 0};
            j.params.wheel.has_limits = c.has_limits;
            j.params.wheel.min_translation = c.lower;
            j.params.wheel.max_translation = c.upper;
        }
        Body a = unit_body({0, 0, 0});
        Body b = unit_body(c.b_position);
        joint_solve_position(a, b, j);
        expect_vec(a.position, c.a_delta, 1e-6f);
        // B moves by the opposite of A's shift, because the two equal masses share each
        // correction.
        expect_vec(b.position, vec3_sub(c.b_position, c.a_delta), 1e-6f);
        expect_vec(b.shape.sphere.center, b.position);
    }
}

// ---- distance joint --------------------------------------------------------------------

struct DistanceCase {
    const char* name;
    int32_t has_limits;
    float min_length;
    float max_length;
    float rest_length;
    float stiffness;
    float damping;
    float length;      // B sits at (length, 0, 0), A at the origin
    float b_speed;     // B's velocity along x
    float a_shift;     // A's x after one position pass (B moves by the opposite)
    float a_velocity;  // A's x velocity after one velocity pass
    float b_velocity;  // B's x velocity after one velocity pass
};

TEST(DistanceJoint, PositionAndVelocityPasses) {
    const float s = 10 * kH;  // the spring impulse at stretch 1
    // Rigid at length 2 with rest 1: the position pass moves A by half of a fifth of 1, which is
    // 0.1, and B's separating speed of 1 is shared as 0.5 each. Damping adds 2 × speed 1 to
    // stiffness 10 × stretch 1, giving 12h. Inside the limits the rest length acts only through a
    // spring. Past a limit, only speed that widens the violation is removed. Anchors 5e-7 apart
    // give no direction, so nothing happens.
    const DistanceCase cases[] = {
        {"rigid_pulls_to_rest", 0, 0, 0, 1, 0, 0, 2, 1, 0.1f, 0.5f, 0.5f},
        {"rigid_pushes_to_rest", 0, 0, 0, 1, 0, 0, 0.5f, 0, -0.05f, 0, 0},
        {"limits_slack_inside", 1, 1, 3, 5, 0, 0, 2, 10, 0, 0, 10},
        {"limits_inside_spring_acts", 1, 1, 3, 1, 10, 0, 2, 10, 0, s, 10 - s},
        {"spring", 0, 0, 0, 1, 10, 0, 2, 0, 0, s, -s},
        {"spring_with_damping", 0, 0, 0, 1, 10, 2, 2, 1, 0, 12 * kH, 1 - 12 * kH},
        {"above_max_lengthening", 1, 1, 3, 2, 0, 0, 4, 1, 0.1f, 0.5f, 0.5f},
        {"above_max_shortening", 1, 1, 3, 2, 0, 0, 4, -1, 0.1f, 0, -1},
        {"below_min_shortening", 1, 1, 3, 2, 0, 0, 0.5f, -1, -0.05f, -0.5f, -0.5f},
        {"below_min_lengthening", 1, 1, 3, 2, 0, 0, 0.5f, 1, -0.05f, 0, 1},
        {"anchors_coincide", 0, 0, 0, 1, 0, 0, 5e-7f, 1, 0, 0, 1},
        {"anchors_coincide_spring", 0, 0, 0, 1, 10, 0, 5e-7f, 1, 0, 0, 1},
    };
    for (const DistanceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Joint j = make_joint(JOINT_DISTANCE);
        // Field order: rest, min, max, has_limits, stiffness, damping.
        j.params.distance = {c.rest_length, c.min_length, c.max_length, c.has_limits, c.stiffness, c.damping};

        Body a = unit_body({0, 0, 0});
        Body b = unit_body({c.length, 0, 0});
        b.linear_velocity = {c.b_speed, 0, 0};
        joint_solve_position(a, b, j);
        expect_vec(a.position, {c.a_shift, 0, 0}, 1e-6f);
        expect_vec(b.position, {c.length - c.a_shift, 0, 0}, 1e-6f);

        // Fresh bodies, so the velocity pass starts from the original layout rather than the
        // corrected one.
        Body va = unit_body({0, 0, 0});
        Body vb = unit_body({c.length, 0, 0});
        vb.linear_velocity = {c.b_speed, 0, 0};
        joint_solve_velocity(va, vb, j, kH);
        expect_vec(va.linear_velocity, {c.a_velocity, 0, 0}, 1e-6f);
        expect_vec(vb.linear_velocity, {c.b_velocity, 0, 0}, 1e-6f);
        // The anchors lie on the line of centres, so no torque arises.
        expect_vec(va.angular_velocity, {0, 0, 0});
        expect_vec(vb.angular_velocity, {0, 0, 0});
    }
}

TEST(DistanceJoint, SpringIsAnImpulseNotDividedByMass) {
    // Heavy bodies (inverse mass 0.5) change speed by half the 10 * h impulse.
    Joint j = make_joint(JOINT_DISTANCE);
    // Rest 1, max 1, limits off, stiffness 10, so B at distance 2 is stretched by 1.
    j.params.distance = {1, 0, 1, 0, 10, 0};
    Body a, b;
    // Mass 2 gives an inverse mass of 0.5.
    body_make_sphere(a, {0, 0, 0}, 0.5f, 2.0f);
    body_make_sphere(b, {0, 2, 0}, 0.5f, 2.0f);
    joint_solve_velocity(a, b, j, kH);
    // An impulse of 0.1 on mass 2 changes speed by 0.05, pulling A up toward B.
    expect_vec(a.linear_velocity, {0, 0.5f * 10 * kH, 0}, 1e-7f);
    expect_vec(b.linear_velocity, {0, -0.5f * 10 * kH, 0}, 1e-7f);
}

// ---- motors and limits in the velocity pass --------------------------------------------

struct RevoluteMotorCase {
    const char* name;
    Quat a_orientation;
    Vec3 axis;  // body_a-local
    int32_t enable_motor;
    float motor_speed;
    float max_motor_effort;
    float relative_spin;  // about world y after one pass from rest
};

TEST(RevoluteJoint, MotorImpulseIsClampedByEffortTimesStep) {
    // K = 2: one unit of inverse inertia per body about the axis.
    const Quat id = quat_identity();
    // Effort 100 × h 0.01 caps the impulse at 1, which with K = 2 changes relative spin by at most
    // 2. Speed 10 would need an impulse of 5, so it is clamped to a spin of 2. Speed 1 needs only
    // 0.5 and is reached. The length-3 axis gives the same result. A's quarter turn about z
    // carries its local x onto world y.
    const RevoluteMotorCase cases[] = {
        {"clamped", id, {0, 1, 0}, 1, 10, 100, 2},
        {"clamped_reverse", id, {0, 1, 0}, 1, -10, 100, -2},
        {"reaches_speed", id, {0, 1, 0}, 1, 1, 100, 1},
        {"unnormalised_axis", id, {0, 3, 0}, 1, 10, 100, 2},
        {"axis_turns_with_a", rot({0, 0, 1}, 90), {1, 0, 0}, 1, 10, 100, 2},
        {"zero_effort", id, {0, 1, 0}, 1, 10, 0, 0},
        {"disabled", id, {0, 1, 0}, 0, 10, 100, 0},
    };
    for (const RevoluteMotorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Joint j = make_joint(JOINT_REVOLUTE);
        // Field order: axis, enable_motor, motor_speed, max_motor_effort.
        j.params.revolute = {c.axis, c.enable_motor, c.motor_speed, c.max_motor_effort};
        Body a = unit_body({0, 0, 0}, c.a_orientation);
        Body b = unit_body({0, 0, 0});
        joint_solve_velocity(a, b, j, kH);
        expect_vec(relative_angular(a, b), {0, c.relative_spin, 0}, 1e-6f);
        // Equal and opposite impulses on equal inertias keep the summed spin at its starting value
        // of zero.
        expect_vec(vec3_add(a.angular_velocity, b.angular_velocity), {0, 0, 0}, 1e-6f);
    }
}

struct PrismaticVelocityCase {
    const char* name;
    float b_speed;  // along the axis (x)
    int32_t enable_motor;
    float relative_speed;  // after one pass
};

TEST(PrismaticJoint, LimitStopsOutwardTravelAndMotorDrivesOtherwise) {
    // B sits at x = 2, beyond max_translation 1. Motor: speed 1, effort 100 (limit 1).
    const PrismaticVelocityCase cases[] = {
        {"separating_is_stopped", 1, 0, 0},
        {"returning_is_free", -1, 0, -1},
        {"separating_motor_ignored", 1, 1, 0},
        {"returning_motor_runs", -1, 1, 1},
    };
    // Separating at 1 beyond the limit is cut to 0, with each body taking half of the change.
    // Returning at -1 passes untouched. The motor reverses a returning pair: reaching +1 from -1
    // needs an impulse of (1 - (-1)) / 2 = 1, exactly the cap of 100 × 0.01.
    for (const PrismaticVelocityCase& c : cases) {
        SCOPED_TRACE(c.name);
        Joint j = make_joint(JOINT_PRISMATIC);
        // Axis x, min 0, max 1, limits on, then the motor flag, speed 1 and effort 100.
        j.params.prismatic = {{1, 0, 0}, 0, 1, 1, c.enable_motor, 1, 100};
        Body a = unit_body({0, 0, 0});
        Body b = unit_body({2, 0, 0});
        b.linear_velocity = {c.b_speed, 0, 0};
        joint_solve_velocity(a, b, j, kH);
        expect_vec(relative_linear(a, b), {c.relative_speed, 0, 0}, 1e-6f);
        // The summed velocity stays at B's starting speed, because the impulses cancel.
        expect_vec(vec3_add(a.linear_velocity, b.linear_velocity), {c.b_speed, 0, 0}, 1e-6f);
    }

    // Inside the limits the motor drives from rest: lambda = min(1 / 2, 1).
    Joint j = make_joint(JOINT_PRISMATIC);
    // Max is raised to 3, so B at x = 2 lies inside the range.
    j.params.prismatic = {{1, 0, 0}, 0, 3, 1, 1, 1, 100};
    Body a = unit_body({0, 0, 0});
    Body b = unit_body({2, 0, 0});
    joint_solve_velocity(a, b, j, kH);
    expect_vec(a.linear_velocity, {-0.5f, 0, 0}, 1e-6f);
    expect_vec(b.linear_velocity, {0.5f, 0, 0}, 1e-6f);
}

TEST(WheelJoint, SuspensionSpringPullsTowardZeroOffset) {
    // Offset -1 along the suspension axis, stiffness 100: impulse 100 * 1 * h = 1.
    Joint j = make_joint(JOINT_WHEEL);
    // Suspension along y, axle along x, no limits, stiffness 100.
    j.params.wheel = {{0, 1, 0}, {1, 0, 0}, 0, 0, 0, 100, 0};
    Body a = unit_body({0, 0, 0});
    Body b = unit_body({0, -1, 0});
    joint_solve_velocity(a, b, j, kH);
    // Equal impulses of 1 pull A down toward B and B up toward A.
    expect_vec(a.linear_velocity, {0, -1, 0}, 1e-6f);
    expect_vec(b.linear_velocity, {0, 1, 0}, 1e-6f);
}

// ---- motor joint -----------------------------------------------------------------------

TEST(MotorJoint, AngularSpringTurnsBBackTheShortWay) {
    // B turned +90 deg about z: e = (0, 0, 2 sin 45) = (0, 0, sqrt 2). The negated quaternion
    // is the same turn and must give the same error.
    const Quat q = rot({0, 0, 1}, 90);
    const float root2 = std::sqrt(2.0f);
    for (Quat qb : {q, Quat{-q.x, -q.y, -q.z, -q.w}}) {
        SCOPED_TRACE(qb.w);
        Joint j = make_joint(JOINT_MOTOR);
        j.params.motor.angular_offset = quat_identity();
        j.params.motor.angular_stiffness = 1.0f;
        Body a = unit_body({0, 0, 0});
        Body b = unit_body({3, 0, 0}, qb);
        // A step of 0.5 with stiffness 1 makes the impulse 0.5 × √2. B turns back about -z and A
        // about +z by that amount.
        joint_solve_velocity(a, b, j, 0.5f);
        expect_vec(b.angular_velocity, {0, 0, -0.5f * root2}, 1e-6f);
        expect_vec(a.angular_velocity, {0, 0, 0.5f * root2}, 1e-6f);
        // B sits 3 units away, but every linear gain is zero, so no linear impulse arises.
        expect_vec(a.linear_velocity, {0, 0, 0});
        expect_vec(b.linear_velocity, {0, 0, 0});
    }
}

TEST(MotorJoint, AngularErrorIsTurnedIntoTheWorldFrame) {
    // A turned +90 deg about x, B turned a further +90 deg about A's z (= world -y).
    // The spring must act about world y to turn B back, not about world z.
    const float root2 = std::sqrt(2.0f);
    Joint j = make_joint(JOINT_MOTOR);
    j.params.motor.angular_offset = quat_identity();
    j.params.motor.angular_stiffness = 1.0f;
    const Quat qa = rot({1, 0, 0}, 90);
    Body a = unit_body({0, 0, 0}, qa);
    // quat_mul(qa, ...) applies the z turn in A's frame. A quarter turn about x carries z to world
    // -y, so B is turned +90 degrees about -y and must be spun back about +y.
    Body b = unit_body({3, 0, 0}, quat_mul(qa, rot({0, 0, 1}, 90)));
    joint_solve_velocity(a, b, j, 0.5f);
    expect_vec(b.angular_velocity, {0, 0.5f * root2, 0}, 1e-5f);
    expect_vec(a.angular_velocity, {0, -0.5f * root2, 0}, 1e-5f);
}

TEST(MotorJoint, LinearSpringTargetsTheOffsetInAsFrame) {
    // Offset (1, 0, 0) from A: B at x = 3 is 2 past it; J = (-10 * 2 - 1 * 1) * h.
    Joint j = make_joint(JOINT_MOTOR);
    j.params.motor.angular_offset = quat_identity();
    j.params.motor.linear_offset = {1, 0, 0};
    j.params.motor.linear_stiffness = 10.0f;
    j.params.motor.linear_damping = 1.0f;
    Body a = unit_body({0, 0, 0});
    Body b = unit_body({3, 0, 0});
    b.linear_velocity = {1, 0, 0};
    joint_solve_velocity(a, b, j, kH);
    // The impulse of -0.21 gives A 0.21 toward B and takes the same amount from B's speed of 1.
    expect_vec(a.linear_velocity, {0.21f, 0, 0}, 1e-6f);
    expect_vec(b.linear_velocity, {0.79f, 0, 0}, 1e-6f);
    // Only linear gains are set, so neither body spins.
    expect_vec(a.angular_velocity, {0, 0, 0});
    expect_vec(b.angular_velocity, {0, 0, 0});

    // With A turned +90 deg about z the target is (0, 1, 0): B resting there feels nothing.
    Body ta = unit_body({0, 0, 0}, rot({0, 0, 1}, 90));
    Body tb = unit_body({0, 1, 0});
    joint_solve_velocity(ta, tb, j, kH);
    expect_vec(ta.linear_velocity, {0, 0, 0}, 1e-6f);
    expect_vec(tb.linear_velocity, {0, 0, 0}, 1e-6f);
}
