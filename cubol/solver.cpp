// The stable mode's step, in order: find contact manifolds (speculatively, a little
// before touching) and warm-start them from the cache; then per sub-step integrate
// velocities, apply the accumulated impulses, solve joints and contacts with position
// bias, integrate positions and relax without bias; then restitution, write back, cache
// the impulses, contact events and island sleeping.
#include "solver.hpp"

#include <algorithm>
#include <cmath>

#include "broadphase.hpp"
#include "contact.hpp"
#include "dispatch.hpp"
#include "joints.hpp"
#include "manifold.hpp"
#include "scratch.hpp"
#include "step_shared.hpp"

namespace cubol {

namespace {

constexpr float PI = 3.14159265358979f;

// R * diag(d) * R^T for the body's orientation.
Mat3 world_inverse_inertia(Quat q, Vec3 d) {
    const Mat3 r = quat_to_mat3(q);
    Mat3 out;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.m[3 * i + j] = (r.m[3 * i] * d.x * r.m[3 * j] + r.m[3 * i + 1] * d.y * r.m[3 * j + 1]) +
                               r.m[3 * i + 2] * d.z * r.m[3 * j + 2];
        }
    }
    return out;
}

// One direction d of a contact point's impulse, worked out once per step: the arms
// r x d, the turning a unit impulse causes (I^-1 (r x d)), and 1 / effective mass.
struct PointAxis {
    Vec3 arm_a;
    Vec3 arm_b;
    Vec3 turn_a;
    Vec3 turn_b;
    float mass;
};

enum : int { AXIS_NORMAL = 0, AXIS_TANGENT = 1 };  // then AXIS_TANGENT + 1

struct ContactPoint {
    Vec3 anchor_a;  // from each body's position at the step's start (the Jacobian's arms)
    Vec3 anchor_b;
    float base_separation;  // at detection; the bodies' moves since are added to it
    PointAxis axis[3];  // normal, then the two tangents
    float normal_impulse;
    float tangent_impulse[2];
    float max_normal_impulse;
    float approach_speed;  // normal speed before solving; restitution reflects it
    float separation;      // at detection
    uint32_t feature;
};

struct ContactConstraint {
    int32_t a;
    int32_t b;
    Vec3 normal;
    Vec3 tangent[2];
    float friction;
    float restitution;
    uint32_t key;
    int32_t count;
    ContactPoint points[MANIFOLD_MAX_POINTS];
};

PointAxis point_axis_make(const SolverBody& A, const SolverBody& B, Vec3 rA, Vec3 rB, Vec3 d) {
    PointAxis axis;
    axis.arm_a = vec3_cross(rA, d);
    axis.arm_b = vec3_cross(rB, d);
    axis.turn_a = mat3_mul_vec3(A.inv_inertia, axis.arm_a);
    axis.turn_b = mat3_mul_vec3(B.inv_inertia, axis.arm_b);
    const float k = ((A.inv_mass + B.inv_mass) + vec3_dot(axis.arm_a, axis.turn_a)) + vec3_dot(axis.arm_b, axis.turn_b);
    axis.mass = k > 0.0f ? 1.0f / k : 0.0f;
    return axis;
}

void point_axes_make(const SolverBody& A, const SolverBody& B, const ContactConstraint& c, ContactPoint& p) {
    p.axis[AXIS_NORMAL] = point_axis_make(A, B, p.anchor_a, p.anchor_b, c.normal);
    p.axis[AXIS_TANGENT] = point_axis_make(A, B, p.anchor_a, p.anchor_b, c.tangent[0]);
    p.axis[AXIS_TANGENT + 1] = point_axis_make(A, B, p.anchor_a, p.anchor_b, c.tangent[1]);
}

// The relative speed of the contact point along d (B's point minus A's).
inline float axis_speed(const SolverBody& A, const SolverBody& B, const PointAxis& axis, Vec3 d) {
    return (vec3_dot(vec3_sub(B.linear_velocity, A.linear_velocity), d) + vec3_dot(B.angular_velocity, axis.arm_b)) -
           vec3_dot(A.angular_velocity, axis.arm_a);
}

// An impulse lambda along d on B, and its opposite on A.
inline void axis_apply(SolverBody& A, SolverBody& B, const PointAxis& axis, Vec3 d, float lambda) {
    A.linear_velocity = vec3_sub(A.linear_velocity, vec3_scale(d, A.inv_mass * lambda));
    A.angular_velocity = vec3_sub(A.angular_velocity, vec3_scale(axis.turn_a, lambda));
    B.linear_velocity = vec3_add(B.linear_velocity, vec3_scale(d, B.inv_mass * lambda));
    B.angular_velocity = vec3_add(B.angular_velocity, vec3_scale(axis.turn_b, lambda));
}

// The stable step's working set, released on scope exit.
struct StableStep {
    World& world;
    Scratch<SolverBody> bodies;
    Scratch<ContactConstraint> contacts;
    Scratch<JointRow> rows;
    Scratch<int32_t> joint_bodies;  // per joint: solver indices of its bodies, or -1
    bool contacts_complete = true;

    explicit StableStep(World& w)
        : world(w), bodies(w.alloc), contacts(w.alloc), rows(w.alloc), joint_bodies(w.alloc) {}
};

bool load_bodies(StableStep& step) {
    World& world = step.world;
    const size_t n = static_cast<size_t>(world.body_count);
    if (n > 0 && !step.bodies.reserve(n)) return false;
    for (size_t i = 0; i < n; ++i) {
        const Body& body = world.bodies[i];
        SolverBody& s = step.bodies.items[i];
        s.position = body.position;
        s.orientation = body.orientation;
        s.linear_velocity = body.linear_velocity;
        s.angular_velocity = body.angular_velocity;
        s.moved = vec3_zero();
        s.turned = vec3_zero();
        // Sleeping bodies stand still this step; a touch from an awake one wakes their
        // island at its end.
        const bool moves = dynamic_awake(body);
        s.inv_mass = moves ? body.inv_mass : 0.0f;
        s.inv_inertia = world_inverse_inertia(body.orientation, moves ? body.inv_inertia : vec3_zero());
    }
    step.bodies.count = n;
    return true;
}

// Broadphase over bounds grown by the speculative distance, then manifolds per pair.
void find_contacts(StableStep& step, float dt) {
    World& world = step.world;
    const size_t n = static_cast<size_t>(world.body_count);
    if (n < 1) return;
    Scratch<Vec3> lo(world.alloc), hi(world.alloc);
    Scratch<SweepKey> keys(world.alloc);
    if (!lo.reserve(n) || !hi.reserve(n) || !keys.reserve(n)) {
        step.contacts_complete = false;
        return;
    }
    // Each body's reach this step: the speculative distance all round, and as far as its
    // velocity carries it in the direction it moves, so a fast body meets the surface it
    // is about to hit (thin terrain included) before it passes through, not after. A
    // velocity that is not finite reaches nothing further: it could only spread itself.
    Scratch<float> travel(world.alloc);
    if (!travel.reserve(n)) {
        step.contacts_complete = false;
        return;
    }
    const float step_time = dt > 0.0f && std::isfinite(dt) ? dt : 0.0f;
    const Vec3 margin{STABLE_SPECULATIVE_DISTANCE, STABLE_SPECULATIVE_DISTANCE, STABLE_SPECULATIVE_DISTANCE};
    for (size_t i = 0; i < n; ++i) {
        const Body& body = world.bodies[i];
        Vec3 d = dynamic_awake(body) ? vec3_scale(body.linear_velocity, step_time) : vec3_zero();
        if (!(std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z))) d = vec3_zero();
        travel.items[i] = vec3_length(d);
        const Aabb box = shape_aabb(body.shape);
        lo.items[i] = vec3_sub(vec3_sub(box.min, margin), Vec3{d.x < 0.0f ? -d.x : 0.0f, d.y < 0.0f ? -d.y : 0.0f,
                                                                d.z < 0.0f ? -d.z : 0.0f});
        hi.items[i] = vec3_add(vec3_add(box.max, margin), Vec3{d.x > 0.0f ? d.x : 0.0f, d.y > 0.0f ? d.y : 0.0f,
                                                                d.z > 0.0f ? d.z : 0.0f});
    }
    const FilterSet filters(world);
    const ContactCache& cache = world.contact_cache;
    Manifold found[MANIFOLD_MAX_PER_PAIR];
    // The candidate pairs, each with its lower handle as A (so a pair keeps its
    // orientation and feature ids from step to step), are then taken in the order of
    // their handles, not of the sweep: the sweep's order follows the bodies' reach, which
    // their speeds change, and the solver's results depend on the order it meets
    // contacts in (a column solved bottom to top one step and in another order the next
    // starts to sway).
    Scratch<BodyPair> pairs(world.alloc);
    bool pairs_complete = true;
    broadphase_pairs(lo.items, hi.items, keys.items, n, world.alloc, [&](int32_t ia, int32_t ib) {
        const Body& A = world.bodies[ia];
        const Body& B = world.bodies[ib];
        if (!dynamic_awake(A) && !dynamic_awake(B)) return;
        if (filters.filtered(A.handle, B.handle)) return;
        const BodyPair pair = A.handle < B.handle ? BodyPair{A.handle, B.handle} : BodyPair{B.handle, A.handle};
        if (!pairs.push(pair)) pairs_complete = false;
    });
    if (!pairs_complete) step.contacts_complete = false;
    std::sort(pairs.items, pairs.items + pairs.count,
              [](const BodyPair& x, const BodyPair& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; });
    for (size_t k_pair = 0; k_pair < pairs.count; ++k_pair) {
        const int32_t ia = world_body_index(world, pairs.items[k_pair].a);
        const int32_t ib = world_body_index(world, pairs.items[k_pair].b);
        const Body& A = world.bodies[ia];
        const Body& B = world.bodies[ib];
        const float margin = STABLE_SPECULATIVE_DISTANCE + (travel.items[ia] + travel.items[ib]);
        const int m = shape_manifolds(A.shape, B.shape, margin, found, MANIFOLD_MAX_PER_PAIR);
        const SolverBody& sa = step.bodies.items[ia];
        const SolverBody& sb = step.bodies.items[ib];
        for (int k = 0; k < m; ++k) {
            const Manifold& mf = found[k];
            if (mf.count < 1) continue;
            ContactConstraint c;
            c.a = ia;
            c.b = ib;
            c.normal = mf.normal;
            const Basis basis = perpendicular_basis(mf.normal);
            c.tangent[0] = basis.t1;
            c.tangent[1] = basis.t2;
            c.friction = sqrtf(A.friction * B.friction);
            c.restitution = fmaxf(A.restitution, B.restitution);
            c.key = mf.key;
            c.count = mf.count < MANIFOLD_MAX_POINTS ? mf.count : MANIFOLD_MAX_POINTS;
            for (int q = 0; q < c.count; ++q) {
                const ManifoldPoint& mp = mf.points[q];
                ContactPoint& p = c.points[q];
                p.anchor_a = vec3_sub(mp.point, sa.position);
                p.anchor_b = vec3_sub(mp.point, sb.position);
                p.base_separation = mp.separation;
                p.separation = mp.separation;
                point_axes_make(sa, sb, c, p);
                p.approach_speed = axis_speed(sa, sb, p.axis[AXIS_NORMAL], c.normal);
                p.feature = mp.feature;
                p.max_normal_impulse = 0.0f;
                p.normal_impulse = 0.0f;
                p.tangent_impulse[0] = 0.0f;
                p.tangent_impulse[1] = 0.0f;
                const ContactCacheEntry* warm = contact_cache_find(cache, A.handle, B.handle, mf.key, mp.feature);
                if (warm != nullptr) {
                    p.normal_impulse = warm->normal_impulse;
                    p.tangent_impulse[0] = vec3_dot(warm->friction_impulse, c.tangent[0]);
                    p.tangent_impulse[1] = vec3_dot(warm->friction_impulse, c.tangent[1]);
                }
            }
            if (!step.contacts.push(c)) step.contacts_complete = false;
        }
    }
}

// A sleeping body that an awake one is about to touch wakes before the solver runs, so it
// is struck as the body it is, not as a wall. Its neighbours wake in turn in later steps.
void wake_touched(StableStep& step) {
    World& world = step.world;
    bool woke = false;
    for (size_t k = 0; k < step.contacts.count; ++k) {
        const ContactConstraint& c = step.contacts.items[k];
        for (const int32_t i : {c.a, c.b}) {
            Body& body = world.bodies[i];
            if (body.inv_mass == 0.0f || body.sleeping == 0) continue;
            body_wake(body);
            woke = true;
            SolverBody& s = step.bodies.items[i];
            s.inv_mass = body.inv_mass;
            s.inv_inertia = world_inverse_inertia(body.orientation, body.inv_inertia);
        }
    }
    if (!woke) return;
    // The woken bodies' masses enter every point's effective mass.
    for (size_t k = 0; k < step.contacts.count; ++k) {
        ContactConstraint& c = step.contacts.items[k];
        const SolverBody& sa = step.bodies.items[c.a];
        const SolverBody& sb = step.bodies.items[c.b];
        for (int q = 0; q < c.count; ++q) point_axes_make(sa, sb, c, c.points[q]);
    }
}

void integrate_velocities(StableStep& step, float h) {
    const World& world = step.world;
    for (size_t i = 0; i < step.bodies.count; ++i) {
        SolverBody& s = step.bodies.items[i];
        if (s.inv_mass == 0.0f) continue;
        const Body& body = world.bodies[i];
        const Vec3 accel = vec3_add(world.gravity, vec3_scale(body.force, s.inv_mass));
        s.linear_velocity = vec3_add(s.linear_velocity, vec3_scale(accel, h));
        s.angular_velocity = vec3_add(s.angular_velocity, vec3_scale(mat3_mul_vec3(s.inv_inertia, body.torque), h));
    }
}

void integrate_positions(StableStep& step, float h) {
    for (size_t i = 0; i < step.bodies.count; ++i) {
        SolverBody& s = step.bodies.items[i];
        if (s.inv_mass == 0.0f) continue;
        const Vec3 dx = vec3_scale(s.linear_velocity, h);
        s.position = vec3_add(s.position, dx);
        s.moved = vec3_add(s.moved, dx);
        s.turned = vec3_add(s.turned, vec3_scale(s.angular_velocity, h));
        s.orientation = quat_integrate(s.orientation, s.angular_velocity, h);
    }
}

void warm_start_contacts(StableStep& step) {
    SolverBody* bodies = step.bodies.items;
    for (size_t k = 0; k < step.contacts.count; ++k) {
        const ContactConstraint& c = step.contacts.items[k];
        SolverBody& A = bodies[c.a];
        SolverBody& B = bodies[c.b];
        for (int q = 0; q < c.count; ++q) {
            const ContactPoint& p = c.points[q];
            axis_apply(A, B, p.axis[AXIS_NORMAL], c.normal, p.normal_impulse);
            axis_apply(A, B, p.axis[AXIS_TANGENT], c.tangent[0], p.tangent_impulse[0]);
            axis_apply(A, B, p.axis[AXIS_TANGENT + 1], c.tangent[1], p.tangent_impulse[1]);
        }
    }
}

void solve_contacts(StableStep& step, float h, bool use_bias) {
    SolverBody* bodies = step.bodies.items;
    const Softness soft = softness_make(STABLE_CONTACT_HERTZ < 0.25f / h ? STABLE_CONTACT_HERTZ : 0.25f / h,
                                        STABLE_CONTACT_DAMPING_RATIO, h);
    const float inv_h = 1.0f / h;
    for (size_t k = 0; k < step.contacts.count; ++k) {
        ContactConstraint& c = step.contacts.items[k];
        SolverBody& A = bodies[c.a];
        SolverBody& B = bodies[c.b];
        // The two bodies' velocities in locals for the whole constraint: A and B are
        // distinct, but the compiler cannot know it and would reload after every write.
        Vec3 vA = A.linear_velocity, wA = A.angular_velocity;
        Vec3 vB = B.linear_velocity, wB = B.angular_velocity;
        const float mA = A.inv_mass, mB = B.inv_mass;
        const Vec3 n = c.normal;
        const Vec3 t1 = c.tangent[0], t2 = c.tangent[1];
        // The separation's part that all points share: how far the bodies' centres moved
        // apart along the normal since the step began.
        const float moved = vec3_dot(vec3_sub(B.moved, A.moved), n);
        // Friction first, bounded by the normal impulses so far: keeping bodies apart
        // matters more, so it has the last word. Both tangents of a point are worked out
        // from the same velocities and applied together.
        for (int q = 0; q < c.count; ++q) {
            ContactPoint& p = c.points[q];
            const float limit = c.friction * p.normal_impulse;
            const PointAxis& x1 = p.axis[AXIS_TANGENT];
            const PointAxis& x2 = p.axis[AXIS_TANGENT + 1];
            const Vec3 dv = vec3_sub(vB, vA);
            const float v1 = (vec3_dot(dv, t1) + vec3_dot(wB, x1.arm_b)) - vec3_dot(wA, x1.arm_a);
            const float v2 = (vec3_dot(dv, t2) + vec3_dot(wB, x2.arm_b)) - vec3_dot(wA, x2.arm_a);
            float total1 = p.tangent_impulse[0] - x1.mass * v1;
            float total2 = p.tangent_impulse[1] - x2.mass * v2;
            total1 = total1 < -limit ? -limit : (total1 > limit ? limit : total1);
            total2 = total2 < -limit ? -limit : (total2 > limit ? limit : total2);
            const float d1 = total1 - p.tangent_impulse[0];
            const float d2 = total2 - p.tangent_impulse[1];
            p.tangent_impulse[0] = total1;
            p.tangent_impulse[1] = total2;
            const Vec3 P = vec3_add(vec3_scale(t1, d1), vec3_scale(t2, d2));
            vA = vec3_sub(vA, vec3_scale(P, mA));
            wA = vec3_sub(wA, vec3_add(vec3_scale(x1.turn_a, d1), vec3_scale(x2.turn_a, d2)));
            vB = vec3_add(vB, vec3_scale(P, mB));
            wB = vec3_add(wB, vec3_add(vec3_scale(x1.turn_b, d1), vec3_scale(x2.turn_b, d2)));
        }
        for (int q = 0; q < c.count; ++q) {
            ContactPoint& p = c.points[q];
            const PointAxis& axis = p.axis[AXIS_NORMAL];
            // Turning is taken to first order (a point moves by dtheta x r), exact enough
            // for the few degrees a body turns in a step.
            const float s = ((p.base_separation + moved) + vec3_dot(B.turned, axis.arm_b)) - vec3_dot(A.turned, axis.arm_a);
            float bias = 0.0f;
            float mass_scale = 1.0f;
            float impulse_scale = 0.0f;
            if (s > 0.0f) {
                bias = s * inv_h;  // not touching yet: may close the gap, no more
            } else if (use_bias) {
                bias = soft.bias_rate * s;
                bias = bias > -STABLE_MAX_PUSH_SPEED ? bias : -STABLE_MAX_PUSH_SPEED;
                mass_scale = soft.mass_scale;
                impulse_scale = soft.impulse_scale;
            }
            const float vn = (vec3_dot(vec3_sub(vB, vA), n) + vec3_dot(wB, axis.arm_b)) - vec3_dot(wA, axis.arm_a);
            const float old = p.normal_impulse;
            float total = old - axis.mass * mass_scale * (vn + bias) - impulse_scale * old;
            total = total > 0.0f ? total : 0.0f;
            p.normal_impulse = total;
            p.max_normal_impulse = p.max_normal_impulse > total ? p.max_normal_impulse : total;
            const float d = total - old;
            vA = vec3_sub(vA, vec3_scale(n, mA * d));
            wA = vec3_sub(wA, vec3_scale(axis.turn_a, d));
            vB = vec3_add(vB, vec3_scale(n, mB * d));
            wB = vec3_add(wB, vec3_scale(axis.turn_b, d));
        }
        A.linear_velocity = vA;
        A.angular_velocity = wA;
        B.linear_velocity = vB;
        B.angular_velocity = wB;
    }
}

// Bounces: each point that approached faster than the threshold and was pushed on leaves
// at restitution times its approach speed.
void apply_restitution(StableStep& step) {
    SolverBody* bodies = step.bodies.items;
    for (size_t k = 0; k < step.contacts.count; ++k) {
        ContactConstraint& c = step.contacts.items[k];
        if (c.restitution == 0.0f) continue;
        SolverBody& A = bodies[c.a];
        SolverBody& B = bodies[c.b];
        for (int q = 0; q < c.count; ++q) {
            ContactPoint& p = c.points[q];
            if (!(p.approach_speed < -STABLE_RESTITUTION_THRESHOLD) || p.max_normal_impulse == 0.0f) continue;
            const PointAxis& axis = p.axis[AXIS_NORMAL];
            const float vn = axis_speed(A, B, axis, c.normal);
            const float old = p.normal_impulse;
            const float total = fmaxf(old - axis.mass * (vn + c.restitution * p.approach_speed), 0.0f);
            p.normal_impulse = total;
            axis_apply(A, B, axis, c.normal, total - old);
        }
    }
}

// Joint rows, rebuilt at each sub-step from the current poses. Joints whose bodies are
// missing, the same, or both unmoving are left out.
int32_t build_joint_rows(StableStep& step, float h) {
    World& world = step.world;
    step.rows.count = 0;
    for (int32_t j = 0; j < world.joint_count; ++j) {
        const int32_t a = step.joint_bodies.items[2 * j];
        const int32_t b = step.joint_bodies.items[2 * j + 1];
        if (a < 0) continue;
        JointRow* rows = step.rows.items + step.rows.count;
        step.rows.count += static_cast<size_t>(joint_rows_build(world.joints[j], step.bodies.items, a, b, h, rows));
    }
    return static_cast<int32_t>(step.rows.count);
}

bool prepare_joints(StableStep& step) {
    World& world = step.world;
    const size_t n = static_cast<size_t>(world.joint_count);
    if (n == 0) return true;
    if (!step.joint_bodies.reserve(2 * n) || !step.rows.reserve(n * JOINT_MAX_ROWS)) return false;
    for (int32_t j = 0; j < world.joint_count; ++j) {
        const Joint& joint = world.joints[j];
        const int32_t a = world_body_index(world, joint.body_a);
        const int32_t b = world_body_index(world, joint.body_b);
        const bool usable = a >= 0 && b >= 0 && a != b && joint.type != JOINT_FILTER &&
                            (step.bodies.items[a].inv_mass != 0.0f || step.bodies.items[b].inv_mass != 0.0f);
        step.joint_bodies.items[2 * j] = usable ? a : -1;
        step.joint_bodies.items[2 * j + 1] = usable ? b : -1;
    }
    step.joint_bodies.count = 2 * n;
    return true;
}

void store_bodies(StableStep& step) {
    World& world = step.world;
    for (size_t i = 0; i < step.bodies.count; ++i) {
        Body& body = world.bodies[i];
        const SolverBody& s = step.bodies.items[i];
        if (s.inv_mass != 0.0f) {
            body.position = s.position;
            body.orientation = s.orientation;
            body.linear_velocity = s.linear_velocity;
            body.angular_velocity = s.angular_velocity;
            body_sync_shape(body);
        }
        body_clear_accumulators(body);
    }
}

// The cache is rebuilt from this step's points; pairs of sleeping bodies, which the step
// skipped, keep their entries so their stack wakes up warm.
void store_impulses(StableStep& step) {
    World& world = step.world;
    ContactCache& cache = world.contact_cache;
    Scratch<ContactCacheEntry> entries(world.alloc);
    size_t points = 0;
    for (size_t k = 0; k < step.contacts.count; ++k) points += static_cast<size_t>(step.contacts.items[k].count);
    for (int32_t i = 0; i < cache.count; ++i) {
        const Body* A = world_find_body(world, cache.items[i].a);
        const Body* B = world_find_body(world, cache.items[i].b);
        if (A != nullptr && B != nullptr && !dynamic_awake(*A) && !dynamic_awake(*B)) ++points;
    }
    if (!entries.reserve(points > 0 ? points : 1)) {
        cache.count = 0;
        return;
    }
    for (int32_t i = 0; i < cache.count; ++i) {
        const Body* A = world_find_body(world, cache.items[i].a);
        const Body* B = world_find_body(world, cache.items[i].b);
        if (A != nullptr && B != nullptr && !dynamic_awake(*A) && !dynamic_awake(*B)) {
            entries.items[entries.count++] = cache.items[i];
        }
    }
    for (size_t k = 0; k < step.contacts.count; ++k) {
        const ContactConstraint& c = step.contacts.items[k];
        for (int q = 0; q < c.count; ++q) {
            const ContactPoint& p = c.points[q];
            ContactCacheEntry& e = entries.items[entries.count++];
            e.a = world.bodies[c.a].handle;
            e.b = world.bodies[c.b].handle;
            e.key = c.key;
            e.feature = p.feature;
            e.normal_impulse = p.normal_impulse;
            e.friction_impulse = vec3_add(vec3_scale(c.tangent[0], p.tangent_impulse[0]),
                                          vec3_scale(c.tangent[1], p.tangent_impulse[1]));
        }
    }
    contact_cache_assign(cache, entries.items, entries.count, world.alloc);
}

bool touching(const ContactConstraint& c) {
    for (int q = 0; q < c.count; ++q) {
        if (c.points[q].separation < STABLE_TOUCH_DISTANCE) return true;
    }
    return false;
}

void update_events(StableStep& step) {
    World& world = step.world;
    Scratch<BodyPair> current(world.alloc);
    const size_t m = step.contacts.count;
    if (m > 0 && !current.reserve(m)) return;
    for (size_t k = 0; k < m; ++k) {
        const ContactConstraint& c = step.contacts.items[k];
        if (!touching(c)) continue;
        const BodyPair pair = ordered_pair(world.bodies[c.a].handle, world.bodies[c.b].handle);
        // A pair's manifolds (compound children, triangles) arrive together.
        if (current.count > 0 && current.items[current.count - 1].a == pair.a &&
            current.items[current.count - 1].b == pair.b) {
            continue;
        }
        current.items[current.count++] = pair;
    }
    world_update_contact_events(world, current.items, current.count);
}

int32_t island_root(int32_t* parent, int32_t i) {
    while (parent[i] != i) {
        parent[i] = parent[parent[i]];
        i = parent[i];
    }
    return i;
}

void island_union(int32_t* parent, int32_t a, int32_t b) {
    a = island_root(parent, a);
    b = island_root(parent, b);
    // The smaller index becomes the root, so the islands do not depend on the order of
    // the unions.
    if (a < b) {
        parent[b] = a;
    } else if (b < a) {
        parent[a] = b;
    }
}

// Islands of dynamic bodies joined by touching contacts and joints. An island whose
// bodies have all been slow for the sleep time falls asleep whole; one with any awake
// body wakes whole, so a touched sleeping stack wakes.
void update_sleep_islands(StableStep& step, float dt) {
    World& world = step.world;
    const int32_t n = world.body_count;
    for (int32_t i = 0; i < n; ++i) {
        Body& body = world.bodies[i];
        if (body.inv_mass == 0.0f || body.sleeping != 0) continue;
        const float lin = vec3_length(body.linear_velocity);
        const float ang = vec3_length(body.angular_velocity);
        if (lin < world.sleep_linear_threshold && ang < world.sleep_angular_threshold) {
            body.sleep_timer += dt;
        } else {
            body.sleep_timer = 0.0f;
        }
    }
    Scratch<int32_t> parent(world.alloc);
    Scratch<float> least(world.alloc);
    Scratch<int32_t> awake(world.alloc);
    if (n < 1 || !parent.reserve(static_cast<size_t>(n)) || !least.reserve(static_cast<size_t>(n)) ||
        !awake.reserve(static_cast<size_t>(n))) {
        return;
    }
    for (int32_t i = 0; i < n; ++i) parent.items[i] = i;
    auto link = [&](int32_t a, int32_t b) {
        if (world.bodies[a].inv_mass != 0.0f && world.bodies[b].inv_mass != 0.0f) island_union(parent.items, a, b);
    };
    for (size_t k = 0; k < step.contacts.count; ++k) {
        const ContactConstraint& c = step.contacts.items[k];
        if (touching(c)) link(c.a, c.b);
    }
    for (int32_t j = 0; j < world.joint_count; ++j) {
        const Joint& joint = world.joints[j];
        if (joint.type == JOINT_FILTER) continue;
        const int32_t a = world_body_index(world, joint.body_a);
        const int32_t b = world_body_index(world, joint.body_b);
        if (a >= 0 && b >= 0) link(a, b);
    }
    for (int32_t i = 0; i < n; ++i) {
        least.items[i] = INFINITY;
        awake.items[i] = 0;
    }
    for (int32_t i = 0; i < n; ++i) {
        const Body& body = world.bodies[i];
        if (body.inv_mass == 0.0f) continue;
        const int32_t r = island_root(parent.items, i);
        if (body.sleeping == 0) {
            awake.items[r] = 1;
            least.items[r] = fminf(least.items[r], body.sleep_timer);
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        Body& body = world.bodies[i];
        if (body.inv_mass == 0.0f) continue;
        const int32_t r = island_root(parent.items, i);
        if (!awake.items[r]) continue;  // asleep and untouched: stays asleep
        if (least.items[r] >= world.sleep_time_threshold) {
            body.sleeping = 1;
            body.linear_velocity = vec3_zero();
            body.angular_velocity = vec3_zero();
        } else if (body.sleeping != 0) {
            body.sleeping = 0;
            body.sleep_timer = 0.0f;
        }
    }
}

}  // namespace

Softness softness_make(float hertz, float zeta, float h) {
    if (hertz == 0.0f) return Softness{0.0f, 1.0f, 0.0f};
    const float omega = 2.0f * PI * hertz;
    const float a1 = 2.0f * zeta + h * omega;
    const float a2 = h * omega * a1;
    const float a3 = 1.0f / (1.0f + a2);
    return Softness{omega / a1, a2 * a3, a3};
}

void world_step_stable(World& world, float dt) {
    StableStep step(world);
    if (!load_bodies(step)) {
        // Out of memory for the solver's bodies: the bodies coast this step, and the next
        // starts cold rather than from impulses this step never applied.
        for (int32_t i = 0; i < world.body_count; ++i) body_integrate(world.bodies[i], world.gravity, dt);
        world.contact_cache.count = 0;
        return;
    }
    find_contacts(step, dt);
    wake_touched(step);
    const bool joints_ready = prepare_joints(step);

    const int32_t substeps = world.solver_iterations < 1 ? 1 : world.solver_iterations;
    const float h = dt / static_cast<float>(substeps);
    // A step of zero, negative or non-finite length moves nothing but keeps the cache.
    const bool moving = h > 0.0f && std::isfinite(h);
    if (moving) {
        for (int32_t sub = 0; sub < substeps; ++sub) {
            integrate_velocities(step, h);
            const int32_t rows = joints_ready ? build_joint_rows(step, h) : 0;
            joint_rows_warm_start(step.bodies.items, step.rows.items, rows);
            warm_start_contacts(step);
            joint_rows_solve(step.bodies.items, step.rows.items, rows, h, true, false);
            solve_contacts(step, h, true);
            integrate_positions(step, h);
            joint_rows_relax(step.bodies.items, step.rows.items, rows, h);
            solve_contacts(step, h, false);
        }
        apply_restitution(step);
    }
    store_bodies(step);
    store_impulses(step);
    if (step.contacts_complete) update_events(step);
    if (world.sleeping_enabled != 0) update_sleep_islands(step, dt);
}

}  // namespace cubol
