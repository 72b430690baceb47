// Joint records' defaults, and the solver for the nine joint kinds: positional
// corrections of a fraction of the error per pass, and velocity-level impulses, motors and
// springs. Angular drift is only ever stopped, never pulled back.
#include "joints.hpp"

#include "contact.hpp"

namespace cubol {

namespace {

// Anchors closer than this give a distance joint no direction to act along.
constexpr float ANCHOR_DISTANCE_EPSILON = 1e-6f;
// A projected positional error shorter than this (squared) is left alone.
constexpr float POSITION_ERROR_EPSILON = 1e-16f;
// Squared cross-product length below which the basis falls back to the x axis.
constexpr float BASIS_EPSILON = 1e-10f;

// The three world axes: locking relative motion along all three holds every component, so any
// fixed orthonormal set would serve for full point and full angular locks.
constexpr Vec3 AXIS_X{1.0f, 0.0f, 0.0f};
constexpr Vec3 AXIS_Y{0.0f, 1.0f, 0.0f};
constexpr Vec3 AXIS_Z{0.0f, 0.0f, 1.0f};
constexpr Vec3 WORLD_AXES[3] = {AXIS_X, AXIS_Y, AXIS_Z};

// The world-space positions of the joint's anchor on each body.
struct Anchors {
    Vec3 pA;
    Vec3 pB;
};

// Recomputed by each solver call because the position pass moves the bodies between calls; anchors
// cached across a move_apart would be stale.
Anchors world_anchors(const Body& A, const Body& B, const Joint& joint) {
    return Anchors{body_anchor_world(A, joint.anchor_a), body_anchor_world(B, joint.anchor_b)};
}

// Joint axes are kept in body A's local frame, so only A's orientation turns them; normalizing
// makes a non-unit stored axis behave like its unit version.
Vec3 world_axis(const Body& A, Vec3 local) { return vec3_normalize(quat_rotate(A.orientation, local)); }

// Relative velocity of the anchors, from the bodies' current velocities.
Vec3 anchor_velocity(const Body& A, const Body& B, Vec3 rA, Vec3 rB) {
    // Point velocity is v + w x r; the result is B minus A, so a positive dot with an A-to-B
    // direction means the anchors are separating.
    Vec3 vB = vec3_add(B.linear_velocity, vec3_cross(B.angular_velocity, rB));
    Vec3 vA = vec3_add(A.linear_velocity, vec3_cross(A.angular_velocity, rA));
    return vec3_sub(vB, vA);
}

// A moves by +corr weighted by its inverse mass and B by -corr, so with corr along pB - pA the gap
// closes; a body with zero inverse mass stays put, and each shape is synced to its new position.
void move_apart(Body& A, Body& B, Vec3 corr) {
    A.position = vec3_add(A.position, vec3_scale(corr, A.inv_mass));
    B.position = vec3_sub(B.position, vec3_scale(corr, B.inv_mass));
    body_sync_shape(A);
    body_sync_shape(B);
}

// Positive lambda pushes B along direction and A against it, the same sign convention move_apart
// and apply_angular_impulse_pair use.
void apply_impulse_pair(Body& A, Body& B, Vec3 direction, float lambda, Vec3 pA, Vec3 pB) {
    body_apply_impulse(A, vec3_neg(vec3_scale(direction, lambda)), pA);
    body_apply_impulse(B, vec3_scale(direction, lambda), pB);
}

// The result is never below lo, so lo wins if lo > hi.
float clampf(float v, float lo, float hi) { return fmaxf(lo, fminf(hi, v)); }

// Angular effective mass of a pure rotation about unit axis a.
float angular_axis_mass(const Body& A, const Body& B, Vec3 a) {
    // A pure angular impulse lambda * a changes the relative spin about a by K * lambda, so lambda
    // = dw / K; K is zero when neither body can rotate.
    return vec3_dot(a, body_inv_inertia_world(A, a)) + vec3_dot(a, body_inv_inertia_world(B, a));
}

// Corrects hard constraints only: a violated limit, or a rigid rod (no limits, no spring) held at
// rest_length. Example: min 1, max 2, len 2.5, two unit masses (s = 2): excess 0.5, each body
// moves 0.25 * JOINT_CORRECTION towards the other.
void distance_position(Body& A, Body& B, const Joint& joint) {
    const DistanceParams& p = joint.params.distance;
    if (A.inv_mass + B.inv_mass <= 0.0f) return;
    const float s = A.inv_mass + B.inv_mass;
    Anchors anchors = world_anchors(A, B, joint);
    Vec3 d = vec3_sub(anchors.pB, anchors.pA);
    float len = vec3_length(d);
    // Written as a negated >= so a NaN length also returns.
    if (!(len >= ANCHOR_DISTANCE_EPSILON)) return;
    Vec3 n{d.x / len, d.y / len, d.z / len};
    float excess;
    if (p.has_limits) {
        if (len < p.min_length) {
            excess = len - p.min_length;
        } else if (len > p.max_length) {
            excess = len - p.max_length;
        } else {
            return;
        }
    } else if (p.stiffness <= 0.0f) {
        excess = len - p.rest_length;
    } else {
        return;  // a spring acts at the velocity level only
    }
    move_apart(A, B, vec3_scale(n, excess / s * JOINT_CORRECTION));
}

// At a limit only the velocity that deepens the violation is cancelled; a rigid constraint zeroes
// the relative velocity along n; a spring applies stiffness and damping as an impulse over the
// sub-step h.
void distance_velocity(Body& A, Body& B, const Joint& joint, float h) {
    const DistanceParams& p = joint.params.distance;
    const float s = A.inv_mass + B.inv_mass;
    if (s <= 0.0f) return;
    Anchors anchors = world_anchors(A, B, joint);
    Vec3 d = vec3_sub(anchors.pB, anchors.pA);
    float len = vec3_length(d);
    if (!(len >= ANCHOR_DISTANCE_EPSILON)) return;
    Vec3 n{d.x / len, d.y / len, d.z / len};
    Vec3 rA = vec3_sub(anchors.pA, A.position);
    Vec3 rB = vec3_sub(anchors.pB, B.position);
    float vn = vec3_dot(anchor_velocity(A, B, rA, rB), n);
    bool at_min = p.has_limits && len < p.min_length;
    bool at_max = p.has_limits && len > p.max_length;
    bool rigid = false;
    float lambda = 0.0f;
    if (at_min) {
        if (vn > 0.0f) return;
        rigid = true;
    } else if (at_max) {
        if (vn < 0.0f) return;
        rigid = true;
    } else if (p.stiffness > 0.0f) {
        // A force times the sub-step, deliberately not divided by any mass.
        lambda = (-p.stiffness * (len - p.rest_length) - p.damping * vn) * h;
    } else if (p.has_limits) {
        return;  // slack between its limits, like a rope
    } else {
        // No limits and no spring: a rod; this pass stops its stretching speed while the position
        // pass pulls it back to rest_length.
        rigid = true;
    }
    if (rigid) {
        // Linear part s plus the angular part from both lever arms, so lambda = -vn / K brings vn
        // to zero in one step.
        float K = angular_effective_mass(A, rA, B, rB, n) + s;
        if (K <= 0.0f) return;
        lambda = -vn / K;
    }
    apply_impulse_pair(A, B, n, lambda, anchors.pA, anchors.pB);
}

// Shared by prismatic and wheel: lock the anchors on the plane perpendicular to a,
// then keep the travel along a within the limits.
void slider_position(Body& A, Body& B, const Joint& joint, Vec3 local_axis, float lower, float upper,
                     int32_t has_limits) {
    // The slide axis comes from A's frame; the perpendicular basis gives the two directions in
    // which the anchors must not separate.
    Vec3 a = world_axis(A, local_axis);
    Basis basis = perpendicular_basis(a);
    const Vec3 axes[2] = {basis.t1, basis.t2};
    Anchors anchors = world_anchors(A, B, joint);
    // The travel is measured before the perpendicular correction moves the bodies.
    float x = vec3_dot(vec3_sub(anchors.pB, anchors.pA), a);
    // Only the components of the anchor gap across the axis are corrected, leaving travel along a
    // free.
    point_position_correction(A, B, anchors.pA, anchors.pB, axes, 2);
    axis_limit_correction(A, B, a, x, lower, upper, has_limits);
}

// Order: lock the anchors across the axis, lock all relative spin, then act along the axis with a
// limit or a motor; each step reads the velocities the one before it left.
void prismatic_velocity(Body& A, Body& B, const Joint& joint, float h) {
    const PrismaticParams& p = joint.params.prismatic;
    Vec3 a = world_axis(A, p.axis);
    Basis basis = perpendicular_basis(a);
    const Vec3 axes[2] = {basis.t1, basis.t2};
    Anchors anchors = world_anchors(A, B, joint);
    point_velocity_constraint(A, B, anchors.pA, anchors.pB, axes, 2);
    angular_velocity_lock(A, B, WORLD_AXES, 3);
    const float s = A.inv_mass + B.inv_mass;
    if (s <= 0.0f) return;
    Vec3 rA = vec3_sub(anchors.pA, A.position);
    Vec3 rB = vec3_sub(anchors.pB, B.position);
    float x = vec3_dot(vec3_sub(anchors.pB, anchors.pA), a);
    float vn = vec3_dot(anchor_velocity(A, B, rA, rB), a);
    bool at_min = p.has_limits && x < p.min_translation;
    bool at_max = p.has_limits && x > p.max_translation;
    float K = angular_effective_mass(A, rA, B, rB, a) + s;
    if (K <= 0.0f) return;
    float lambda;
    // A limit overrides the motor, and only velocity heading further past the limit is cancelled,
    // so a body moving back inside is left alone.
    if ((at_min && vn < 0.0f) || (at_max && vn > 0.0f)) {
        lambda = -vn / K;
    } else if (p.enable_motor) {
        // The motor impulse is capped at effort times sub-step. Example: K 2, motor_speed 1, vn 0,
        // h 0.01, effort 50: raw 0.5, cap 0.5, so 0.5 is applied.
        float limit = h * p.max_motor_effort;
        lambda = clampf((p.motor_speed - vn) / K, -limit, limit);
    } else {
        return;
    }
    apply_impulse_pair(A, B, a, lambda, anchors.pA, anchors.pB);
}

// Like prismatic_velocity, but only the two spins perpendicular to the axle are locked, and a
// suspension spring replaces the motor.
void wheel_velocity(Body& A, Body& B, const Joint& joint, float h) {
    const WheelParams& p = joint.params.wheel;
    Vec3 sa = world_axis(A, p.suspension_axis);
    Vec3 wa = world_axis(A, p.axle_axis);
    Basis slide = perpendicular_basis(sa);
    const Vec3 slide_axes[2] = {slide.t1, slide.t2};
    Anchors anchors = world_anchors(A, B, joint);
    point_velocity_constraint(A, B, anchors.pA, anchors.pB, slide_axes, 2);
    // Spin about the axle stays free; the two perpendicular spins are locked.
    Basis spin = perpendicular_basis(wa);
    const Vec3 spin_axes[2] = {spin.t1, spin.t2};
    angular_velocity_lock(A, B, spin_axes, 2);
    const float s = A.inv_mass + B.inv_mass;
    if (s <= 0.0f) return;
    Vec3 rA = vec3_sub(anchors.pA, A.position);
    Vec3 rB = vec3_sub(anchors.pB, B.position);
    float x = vec3_dot(vec3_sub(anchors.pB, anchors.pA), sa);
    float vn = vec3_dot(anchor_velocity(A, B, rA, rB), sa);
    bool at_min = p.has_limits && x < p.min_translation;
    bool at_max = p.has_limits && x > p.max_translation;
    float lambda;
    if ((at_min && vn < 0.0f) || (at_max && vn > 0.0f)) {
        // The effective mass is needed only on the rigid limit branch.
        float K = angular_effective_mass(A, rA, B, rB, sa) + s;
        if (K <= 0.0f) return;
        lambda = -vn / K;
    } else if (p.suspension_stiffness > 0.0f) {
        // A spring towards zero offset along the suspension axis.
        lambda = (-p.suspension_stiffness * x - p.suspension_damping * vn) * h;
    } else {
        return;  // free slide
    }
    apply_impulse_pair(A, B, sa, lambda, anchors.pA, anchors.pB);
}

// The anchors are held together along all three world axes, spin across the hinge axis is locked,
// and the motor drives the relative spin about the axis.
void revolute_velocity(Body& A, Body& B, const Joint& joint, float h) {
    const RevoluteParams& p = joint.params.revolute;
    Anchors anchors = world_anchors(A, B, joint);
    point_velocity_constraint(A, B, anchors.pA, anchors.pB, WORLD_AXES, 3);
    Vec3 a = world_axis(A, p.axis);
    Basis basis = perpendicular_basis(a);
    const Vec3 axes[2] = {basis.t1, basis.t2};
    angular_velocity_lock(A, B, axes, 2);
    if (!p.enable_motor) return;
    // Relative spin of B over A about the hinge axis.
    float w = vec3_dot(vec3_sub(B.angular_velocity, A.angular_velocity), a);
    float K = angular_axis_mass(A, B, a);
    if (K <= 0.0f) return;
    float limit = h * p.max_motor_effort;
    float lambda = clampf((p.motor_speed - w) / K, -limit, limit);
    apply_angular_impulse_pair(A, B, vec3_scale(a, lambda));
}

// The linear part is a spring-damper on the bodies' centres, applied straight to linear velocity
// with no lever arm, so it produces no torque; the angular part springs B's orientation towards
// A's turned by angular_offset.
void motor_velocity(Body& A, Body& B, const Joint& joint, float h) {
    const MotorParams& p = joint.params.motor;
    const float s = A.inv_mass + B.inv_mass;
    if (p.linear_stiffness > 0.0f && s > 0.0f) {
        Vec3 target = vec3_add(A.position, quat_rotate(A.orientation, p.linear_offset));
        Vec3 err = vec3_sub(B.position, target);
        Vec3 dv = vec3_sub(B.linear_velocity, A.linear_velocity);
        Vec3 J = vec3_scale(vec3_sub(vec3_scale(err, -p.linear_stiffness), vec3_scale(dv, p.linear_damping)), h);
        A.linear_velocity = vec3_sub(A.linear_velocity, vec3_scale(J, A.inv_mass));
        B.linear_velocity = vec3_add(B.linear_velocity, vec3_scale(J, B.inv_mass));
    }
    if (p.angular_stiffness > 0.0f) {
        Quat relative = quat_mul(quat_conjugate(A.orientation), B.orientation);
        Quat q = quat_mul(quat_conjugate(p.angular_offset), relative);
        // For q = rotation by theta about unit u, (x, y, z) = sin(theta/2) u, so after the
        // doubling e is about theta * u for small angles.
        Vec3 e{q.x, q.y, q.z};
        if (q.w < 0.0f) e = vec3_neg(e);  // the shortest way round
        e = vec3_scale(e, 2.0f);
        // q is B's rotation away from the target frame (A turned by the offset), so e is in
        // that frame; the angular velocities are world-frame. Bring e into the world before
        // combining them, or a turned body_a would spring B about the wrong axis.
        e = quat_rotate(quat_mul(A.orientation, p.angular_offset), e);
        Vec3 dw = vec3_sub(B.angular_velocity, A.angular_velocity);
        Vec3 L = vec3_scale(vec3_sub(vec3_scale(e, -p.angular_stiffness), vec3_scale(dw, p.angular_damping)), h);
        apply_angular_impulse_pair(A, B, L);
    }
}

}  // namespace

// Only distance joints use rest_length, becoming a rigid rod at that length with max_length preset
// to it; the other kinds get default axes or an identity offset, and all other fields keep their
// values.
void joint_apply_defaults(Joint& joint, float rest_length) {
    switch (joint.type) {
        case JOINT_DISTANCE:
            joint.params.distance.rest_length = rest_length;
            joint.params.distance.min_length = 0.0f;
            joint.params.distance.max_length = rest_length;
            joint.params.distance.has_limits = 0;
            joint.params.distance.stiffness = 0.0f;
            joint.params.distance.damping = 0.0f;
            break;
        case JOINT_REVOLUTE: joint.params.revolute.axis = vec3_make(0.0f, 1.0f, 0.0f); break;
        case JOINT_PRISMATIC: joint.params.prismatic.axis = vec3_make(0.0f, 1.0f, 0.0f); break;
        case JOINT_MOTOR: joint.params.motor.angular_offset = quat_identity(); break;
        case JOINT_WHEEL:
            joint.params.wheel.suspension_axis = vec3_make(0.0f, 1.0f, 0.0f);
            joint.params.wheel.axle_axis = vec3_make(1.0f, 0.0f, 0.0f);
            break;
        case JOINT_SPHERICAL:
        case JOINT_WELD:
        case JOINT_FILTER:
        case JOINT_PARALLEL: break;
    }
}

// Example a = (0, 1, 0): a x Y is zero, so a x X = (0, 0, -1) is t1, and a x t1 = (-1, 0, 0) is
// t2; for a unit a the three are orthonormal.
Basis perpendicular_basis(Vec3 a) {
    Vec3 u = vec3_cross(a, AXIS_Y);
    if (vec3_length_squared(u) < BASIS_EPSILON) u = vec3_cross(a, AXIS_X);
    Vec3 t1 = vec3_normalize(u);
    return Basis{t1, vec3_normalize(vec3_cross(a, t1))};
}

// Projects the anchor gap onto the given axes (all three recover the whole gap) and removes
// JOINT_CORRECTION of it, split by inverse mass. Example: one static body, s 1, gap 0.1 along x:
// the other body moves 0.1 * JOINT_CORRECTION.
void point_position_correction(Body& A, Body& B, Vec3 pA, Vec3 pB, const Vec3* axes, int count) {
    const float s = A.inv_mass + B.inv_mass;
    if (s <= 0.0f) return;
    Vec3 d = vec3_sub(pB, pA);
    Vec3 proj = vec3_zero();
    for (int i = 0; i < count; ++i) proj = vec3_add(proj, vec3_scale(axes[i], vec3_dot(d, axes[i])));
    if (vec3_length_squared(proj) < POSITION_ERROR_EPSILON) return;
    move_apart(A, B, vec3_scale(proj, JOINT_CORRECTION / s));
}

// Axes are solved one after another, each reading the velocity the previous impulse left; rA and
// rB stay fixed because impulses do not move the bodies.
void point_velocity_constraint(Body& A, Body& B, Vec3 pA, Vec3 pB, const Vec3* axes, int count) {
    const float s = A.inv_mass + B.inv_mass;
    if (s <= 0.0f) return;
    Vec3 rA = vec3_sub(pA, A.position);
    Vec3 rB = vec3_sub(pB, B.position);
    for (int i = 0; i < count; ++i) {
        float vn = vec3_dot(anchor_velocity(A, B, rA, rB), axes[i]);
        float K = angular_effective_mass(A, rA, B, rB, axes[i]) + s;
        if (K <= 0.0f) continue;
        apply_impulse_pair(A, B, axes[i], -vn / K, pA, pB);
    }
}

// Per axis, cancels the relative spin with lambda = -w / K; an axis no body can turn about is
// skipped.
void angular_velocity_lock(Body& A, Body& B, const Vec3* axes, int count) {
    for (int i = 0; i < count; ++i) {
        Vec3 a = axes[i];
        float w = vec3_dot(vec3_sub(B.angular_velocity, A.angular_velocity), a);
        float K = angular_axis_mass(A, B, a);
        if (K <= 0.0f) continue;
        apply_angular_impulse_pair(A, B, vec3_scale(a, -w / K));
    }
}

// Example: lower 0, x -0.2, two unit masses: corr = axis * -0.1 * JOINT_CORRECTION, A moves back
// and B forwards, and x rises by 0.2 * JOINT_CORRECTION towards the limit.
void axis_limit_correction(Body& A, Body& B, Vec3 axis, float x, float lower, float upper, int32_t enabled) {
    if (!enabled) return;
    const float s = A.inv_mass + B.inv_mass;
    if (s <= 0.0f) return;
    float target;
    if (x < lower) {
        target = lower;
    } else if (x > upper) {
        target = upper;
    } else {
        return;
    }
    move_apart(A, B, vec3_scale(axis, (x - target) / s * JOINT_CORRECTION));
}

// L is mapped through each body's world inverse inertia; -L on A and +L on B match the linear
// impulse convention.
void apply_angular_impulse_pair(Body& A, Body& B, Vec3 L) {
    A.angular_velocity = vec3_sub(A.angular_velocity, body_inv_inertia_world(A, L));
    B.angular_velocity = vec3_add(B.angular_velocity, body_inv_inertia_world(B, L));
}

// Spherical, revolute and weld get only the point correction here; motor, filter and parallel
// joints have no position step.
void joint_solve_position(Body& A, Body& B, const Joint& joint) {
    switch (joint.type) {
        case JOINT_DISTANCE: distance_position(A, B, joint); break;
        case JOINT_SPHERICAL:
        case JOINT_REVOLUTE:
        case JOINT_WELD: {
            Anchors anchors = world_anchors(A, B, joint);
            point_position_correction(A, B, anchors.pA, anchors.pB, WORLD_AXES, 3);
            break;
        }
        case JOINT_PRISMATIC: {
            const PrismaticParams& p = joint.params.prismatic;
            slider_position(A, B, joint, p.axis, p.min_translation, p.max_translation, p.has_limits);
            break;
        }
        case JOINT_WHEEL: {
            const WheelParams& p = joint.params.wheel;
            slider_position(A, B, joint, p.suspension_axis, p.min_translation, p.max_translation, p.has_limits);
            break;
        }
        case JOINT_MOTOR:
        case JOINT_FILTER:
        case JOINT_PARALLEL: break;
    }
}

// h is the sub-step length, read only by springs and motor caps; weld locks both point and spin,
// parallel only spin.
void joint_solve_velocity(Body& A, Body& B, const Joint& joint, float h) {
    switch (joint.type) {
        case JOINT_DISTANCE: distance_velocity(A, B, joint, h); break;
        case JOINT_SPHERICAL: {
            Anchors anchors = world_anchors(A, B, joint);
            point_velocity_constraint(A, B, anchors.pA, anchors.pB, WORLD_AXES, 3);
            break;
        }
        case JOINT_REVOLUTE: revolute_velocity(A, B, joint, h); break;
        case JOINT_PRISMATIC: prismatic_velocity(A, B, joint, h); break;
        case JOINT_WELD: {
            Anchors anchors = world_anchors(A, B, joint);
            point_velocity_constraint(A, B, anchors.pA, anchors.pB, WORLD_AXES, 3);
            angular_velocity_lock(A, B, WORLD_AXES, 3);
            break;
        }
        case JOINT_MOTOR: motor_velocity(A, B, joint, h); break;
        case JOINT_WHEEL: wheel_velocity(A, B, joint, h); break;
        case JOINT_FILTER: break;  // affects collision detection only
        case JOINT_PARALLEL: angular_velocity_lock(A, B, WORLD_AXES, 3); break;
    }
}

}  // namespace cubol
