// The stable mode's joints: each kind as a handful of one-dimensional rows (point,
// angular lock, limit, motor, spring) rebuilt at every sub-step from the current poses,
// solved with accumulated impulses that persist in the joint record for warm starting.
#include <cmath>
#include <limits>

#include "solver.hpp"

namespace cubol {

namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
// Anchors closer than this give a distance joint no direction to act along.
constexpr float ROW_DIRECTION_EPSILON = 1e-6f;
// An effective mass this small (or not a number) leaves a row out: neither body can move
// along it.
constexpr float ROW_MASS_EPSILON = 1e-12f;

constexpr Vec3 WORLD_AXES[3] = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
// Anchors this far apart (m) are a real separation, whose correction speed is taken back
// after the move; closer, it is the stretch a swinging body's curved path gives its rod at
// every sub-step, whose correction speed must stay or the swing loses energy.
constexpr float JOINT_STRETCH = 0.002f;
// A point block whose determinant is this small (relative to its scale) is solved as rows.
constexpr float BLOCK_SINGULAR_EPSILON = 1e-9f;

// [r]x^T I [r]x: what turning about the arm r adds to a point's effective mass.
Mat3 arm_mass(const Mat3& inv_inertia, Vec3 r) {
    const Mat3 s{{0.0f, -r.z, r.y, r.z, 0.0f, -r.x, -r.y, r.x, 0.0f}};  // [r]x
    Mat3 tmp;  // I [r]x
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            tmp.m[3 * i + j] = (inv_inertia.m[3 * i] * s.m[j] + inv_inertia.m[3 * i + 1] * s.m[3 + j]) +
                               inv_inertia.m[3 * i + 2] * s.m[6 + j];
        }
    }
    Mat3 out;  // [r]x^T (I [r]x) = -[r]x (I [r]x)
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.m[3 * i + j] = -((s.m[3 * i] * tmp.m[j] + s.m[3 * i + 1] * tmp.m[3 + j]) + s.m[3 * i + 2] * tmp.m[6 + j]);
        }
    }
    return out;
}

bool mat3_invert(const Mat3& k, Mat3* out) {
    const float* m = k.m;
    const float c0 = m[4] * m[8] - m[5] * m[7];
    const float c1 = m[5] * m[6] - m[3] * m[8];
    const float c2 = m[3] * m[7] - m[4] * m[6];
    const float det = (m[0] * c0 + m[1] * c1) + m[2] * c2;
    const float scale = (fabsf(m[0]) + fabsf(m[4])) + fabsf(m[8]);
    if (!(fabsf(det) > BLOCK_SINGULAR_EPSILON * scale * scale * scale)) return false;
    const float inv = 1.0f / det;
    *out = Mat3{{c0 * inv, (m[2] * m[7] - m[1] * m[8]) * inv, (m[1] * m[5] - m[2] * m[4]) * inv,
                 c1 * inv, (m[0] * m[8] - m[2] * m[6]) * inv, (m[2] * m[3] - m[0] * m[5]) * inv,
                 c2 * inv, (m[1] * m[6] - m[0] * m[7]) * inv, (m[0] * m[4] - m[1] * m[3]) * inv}};
    return true;
}

struct RowBuilder {
    const SolverBody* bodies;
    int32_t a;
    int32_t b;
    Joint& joint;
    JointRow* rows;
    int count = 0;

    // Appends a row for impulse slot `slot` when it has an effective mass.
    JointRow* add(int slot, Vec3 linear, Vec3 angular_a, Vec3 angular_b, int32_t kind) {
        const SolverBody& A = bodies[a];
        const SolverBody& B = bodies[b];
        const float lin2 = vec3_length_squared(linear);
        const float k = (A.inv_mass * lin2 + B.inv_mass * lin2) + vec3_dot(angular_a, mat3_mul_vec3(A.inv_inertia, angular_a)) +
                        vec3_dot(angular_b, mat3_mul_vec3(B.inv_inertia, angular_b));
        if (!(k > ROW_MASS_EPSILON)) {
            joint.impulses[slot] = 0.0f;
            return nullptr;
        }
        JointRow& row = rows[count++];
        row = JointRow{a, b, linear, angular_a, angular_b, 1.0f / k, 0.0f, 0.0f, -INF, INF, 0.0f, 0.0f, kind,
                       &joint.impulses[slot], vec3_zero(), Mat3{}};
        return &row;
    }

    // The anchors held together in every direction, solved as one 3x3 block: the rows of
    // a point are coupled through the bodies' turning, and one pass over them one by one
    // leaves much of the error behind. Falls back to three rows when the block is singular.
    void point_block(int first_slot, Vec3 pA, Vec3 pB) {
        const SolverBody& A = bodies[a];
        const SolverBody& B = bodies[b];
        const Vec3 rA = vec3_sub(pA, A.position);
        const Vec3 rB = vec3_sub(pB, B.position);
        Mat3 k = arm_mass(A.inv_inertia, rA);
        const Mat3 kb = arm_mass(B.inv_inertia, rB);
        const float m = A.inv_mass + B.inv_mass;
        for (int i = 0; i < 9; ++i) k.m[i] += kb.m[i];
        k.m[0] += m;
        k.m[4] += m;
        k.m[8] += m;
        Mat3 inv;
        if (!mat3_invert(k, &inv)) {
            point(first_slot, pA, pB, WORLD_AXES, 3);
            return;
        }
        JointRow& row = rows[count++];
        row = JointRow{a, b, vec3_zero(), rA, rB, 0.0f, 0.0f, 0.0f, -INF, INF, 0.0f, 0.0f, JOINT_ROW_POINT,
                       &joint.impulses[first_slot], vec3_sub(pB, pA), inv};
    }

    // A row along unit direction n between the anchors pA and pB.
    JointRow* linear(int slot, Vec3 n, Vec3 pA, Vec3 pB, int32_t kind) {
        const Vec3 rA = vec3_sub(pA, bodies[a].position);
        const Vec3 rB = vec3_sub(pB, bodies[b].position);
        return add(slot, n, vec3_cross(rA, n), vec3_cross(rB, n), kind);
    }

    JointRow* angular(int slot, Vec3 axis, int32_t kind) { return add(slot, vec3_zero(), axis, axis, kind); }

    // Keeps the anchors together along each of `count` axes.
    void point(int first_slot, Vec3 pA, Vec3 pB, const Vec3* axes, int n) {
        const Vec3 d = vec3_sub(pB, pA);
        for (int i = 0; i < n; ++i) {
            JointRow* row = linear(first_slot + i, axes[i], pA, pB, JOINT_ROW_EQUALITY);
            if (row != nullptr) row->position_error = vec3_dot(d, axes[i]);
        }
    }

    // Stops relative turning about each axis and pulls B back to its reference turn about
    // them (`error`: B's small-angle turn away from it, world frame).
    void angular_lock(int first_slot, const Vec3* axes, int n, Vec3 error) {
        for (int i = 0; i < n; ++i) {
            JointRow* row = angular(first_slot + i, axes[i], JOINT_ROW_EQUALITY);
            if (row != nullptr) row->position_error = vec3_dot(error, axes[i]);
        }
    }

    // Travel x along unit axis kept within [lower, upper]: two one-sided rows.
    void limits(int first_slot, Vec3 axis, float x, float lower, float upper, Vec3 pA, Vec3 pB) {
        JointRow* low = linear(first_slot, axis, pA, pB, JOINT_ROW_LIMIT);
        if (low != nullptr) {
            low->position_error = x - lower;
            low->lower = 0.0f;
        }
        JointRow* high = linear(first_slot + 1, vec3_neg(axis), pA, pB, JOINT_ROW_LIMIT);
        if (high != nullptr) {
            high->position_error = upper - x;
            high->lower = 0.0f;
        }
    }

    void spring(JointRow* row, float stiffness, float damping, float error) {
        if (row == nullptr) return;
        row->stiffness = stiffness;
        row->damping = damping;
        row->position_error = error;
    }

    void motor(JointRow* row, float speed, float max_effort, float h) {
        if (row == nullptr) return;
        row->target_speed = speed;
        const float limit = max_effort * h;
        row->lower = -limit;
        row->upper = limit;
    }
};

Vec3 world_axis(const SolverBody& body, Vec3 local) { return vec3_normalize(quat_rotate(body.orientation, local)); }

// B's turn away from A's turned by `reference`, as a world-frame rotation vector (twice
// the vector part of the error quaternion, the shorter way round).
Vec3 turn_error(const SolverBody& A, const SolverBody& B, Quat reference) {
    const Quat target = quat_mul(A.orientation, reference);
    const Quat e = quat_mul(B.orientation, quat_conjugate(target));
    const float sign = e.w < 0.0f ? -2.0f : 2.0f;
    return Vec3{sign * e.x, sign * e.y, sign * e.z};
}

// For a joint free to turn about `local_axis` (A's frame): how far B's copy of that axis
// (where it was in B's frame at the reference) has tilted away from A's, as a rotation
// vector perpendicular to the axis. Unlike turn_error, the free turn does not enter it.
Vec3 tilt_error(const SolverBody& A, const SolverBody& B, Quat reference, Vec3 local_axis) {
    const Vec3 a = world_axis(A, local_axis);
    const Vec3 b = world_axis(B, quat_rotate(quat_conjugate(reference), local_axis));
    return vec3_cross(a, b);
}

Vec3 anchor_world(const SolverBody& body, Vec3 local) {
    return vec3_add(body.position, quat_rotate(body.orientation, local));
}

void apply_row_impulse(SolverBody* bodies, const JointRow& row, float lambda) {
    SolverBody& A = bodies[row.a];
    SolverBody& B = bodies[row.b];
    A.linear_velocity = vec3_sub(A.linear_velocity, vec3_scale(row.linear, A.inv_mass * lambda));
    A.angular_velocity = vec3_sub(A.angular_velocity, mat3_mul_vec3(A.inv_inertia, vec3_scale(row.angular_a, lambda)));
    B.linear_velocity = vec3_add(B.linear_velocity, vec3_scale(row.linear, B.inv_mass * lambda));
    B.angular_velocity = vec3_add(B.angular_velocity, mat3_mul_vec3(B.inv_inertia, vec3_scale(row.angular_b, lambda)));
}

// A point row's impulse P pulls B's anchor along P and A's the other way.
void apply_point_impulse(SolverBody* bodies, const JointRow& row, Vec3 P) {
    SolverBody& A = bodies[row.a];
    SolverBody& B = bodies[row.b];
    A.linear_velocity = vec3_sub(A.linear_velocity, vec3_scale(P, A.inv_mass));
    A.angular_velocity = vec3_sub(A.angular_velocity, mat3_mul_vec3(A.inv_inertia, vec3_cross(row.angular_a, P)));
    B.linear_velocity = vec3_add(B.linear_velocity, vec3_scale(P, B.inv_mass));
    B.angular_velocity = vec3_add(B.angular_velocity, mat3_mul_vec3(B.inv_inertia, vec3_cross(row.angular_b, P)));
}

void solve_point(SolverBody* bodies, JointRow& row, const Softness& soft, bool use_bias) {
    const SolverBody& A = bodies[row.a];
    const SolverBody& B = bodies[row.b];
    const Vec3 vA = vec3_add(A.linear_velocity, vec3_cross(A.angular_velocity, row.angular_a));
    const Vec3 vB = vec3_add(B.linear_velocity, vec3_cross(B.angular_velocity, row.angular_b));
    Vec3 target = vec3_sub(vB, vA);
    float mass_scale = 1.0f;
    float impulse_scale = 0.0f;
    if (use_bias) {
        Vec3 bias = vec3_scale(row.point_error, soft.bias_rate);
        const float speed = vec3_length(bias);
        if (speed > STABLE_MAX_PUSH_SPEED) bias = vec3_scale(bias, STABLE_MAX_PUSH_SPEED / speed);
        target = vec3_add(target, bias);
        mass_scale = soft.mass_scale;
        impulse_scale = soft.impulse_scale;
    }
    const Vec3 old{row.impulse[0], row.impulse[1], row.impulse[2]};
    const Vec3 P = vec3_sub(vec3_scale(mat3_mul_vec3(row.point_inv_mass, target), -mass_scale), vec3_scale(old, impulse_scale));
    row.impulse[0] = old.x + P.x;
    row.impulse[1] = old.y + P.y;
    row.impulse[2] = old.z + P.z;
    apply_point_impulse(bodies, row, P);
}

// Joints pull their errors back no faster than contacts push overlaps apart: a joint made
// with its anchors a metre apart closes calmly instead of flinging its bodies.
inline float clamp_speed(float bias) {
    return bias < -STABLE_MAX_PUSH_SPEED ? -STABLE_MAX_PUSH_SPEED : (bias > STABLE_MAX_PUSH_SPEED ? STABLE_MAX_PUSH_SPEED : bias);
}

// Which rows the relaxing pass takes: limits and angular locks always; anchors held
// together (points, rigid rods) only while they are apart by more than a stretch, that
// is, when the speed of their correction is putting a real separation right.
bool row_relaxes(const JointRow& row) {
    switch (row.kind) {
        case JOINT_ROW_LIMIT: return true;
        case JOINT_ROW_EQUALITY:
            return vec3_length_squared(row.linear) == 0.0f || fabsf(row.position_error) > JOINT_STRETCH;
        case JOINT_ROW_POINT: return vec3_length_squared(row.point_error) > JOINT_STRETCH * JOINT_STRETCH;
        default: return false;
    }
}

}  // namespace

int joint_rows_build(Joint& joint, const SolverBody* bodies, int32_t a, int32_t b, float h, JointRow* rows) {
    RowBuilder rb{bodies, a, b, joint, rows};
    const SolverBody& A = bodies[a];
    const SolverBody& B = bodies[b];
    const Vec3 pA = anchor_world(A, joint.anchor_a);
    const Vec3 pB = anchor_world(B, joint.anchor_b);
    switch (joint.type) {
        case JOINT_DISTANCE: {
            const DistanceParams& p = joint.params.distance;
            const Vec3 d = vec3_sub(pB, pA);
            const float len = vec3_length(d);
            if (!(len >= ROW_DIRECTION_EPSILON)) break;
            const Vec3 n{d.x / len, d.y / len, d.z / len};
            if (p.has_limits) rb.limits(0, n, len, p.min_length, p.max_length, pA, pB);
            if (p.stiffness > 0.0f) {
                rb.spring(rb.linear(2, n, pA, pB, JOINT_ROW_SPRING), p.stiffness, p.damping, len - p.rest_length);
            } else if (!p.has_limits) {
                JointRow* row = rb.linear(2, n, pA, pB, JOINT_ROW_EQUALITY);
                if (row != nullptr) row->position_error = len - p.rest_length;
            }
            break;
        }
        case JOINT_SPHERICAL: rb.point_block(0, pA, pB); break;
        case JOINT_REVOLUTE: {
            const RevoluteParams& p = joint.params.revolute;
            rb.point_block(0, pA, pB);
            const Vec3 axis = world_axis(A, p.axis);
            const Basis basis = perpendicular_basis(axis);
            const Vec3 locked[2] = {basis.t1, basis.t2};
            rb.angular_lock(3, locked, 2, tilt_error(A, B, joint.reference, p.axis));
            if (p.enable_motor) rb.motor(rb.angular(5, axis, JOINT_ROW_MOTOR), p.motor_speed, p.max_motor_effort, h);
            break;
        }
        case JOINT_PRISMATIC: {
            const PrismaticParams& p = joint.params.prismatic;
            const Vec3 axis = world_axis(A, p.axis);
            const Basis basis = perpendicular_basis(axis);
            const Vec3 across[2] = {basis.t1, basis.t2};
            rb.point(0, pA, pB, across, 2);
            rb.angular_lock(2, WORLD_AXES, 3, turn_error(A, B, joint.reference));
            const float x = vec3_dot(vec3_sub(pB, pA), axis);
            if (p.has_limits) rb.limits(5, axis, x, p.min_translation, p.max_translation, pA, pB);
            if (p.enable_motor) {
                rb.motor(rb.linear(7, axis, pA, pB, JOINT_ROW_MOTOR), p.motor_speed, p.max_motor_effort, h);
            }
            break;
        }
        case JOINT_WELD:
            rb.point_block(0, pA, pB);
            rb.angular_lock(3, WORLD_AXES, 3, turn_error(A, B, joint.reference));
            break;
        case JOINT_MOTOR: {
            const MotorParams& p = joint.params.motor;
            if (p.linear_stiffness > 0.0f) {
                // Acts on the bodies' centres: a pull towards the offset, no turning.
                const Vec3 target = vec3_add(A.position, quat_rotate(A.orientation, p.linear_offset));
                const Vec3 err = vec3_sub(B.position, target);
                for (int i = 0; i < 3; ++i) {
                    rb.spring(rb.add(i, WORLD_AXES[i], vec3_zero(), vec3_zero(), JOINT_ROW_SPRING), p.linear_stiffness,
                              p.linear_damping, vec3_dot(err, WORLD_AXES[i]));
                }
            }
            if (p.angular_stiffness > 0.0f) {
                const Quat relative = quat_mul(quat_conjugate(A.orientation), B.orientation);
                const Quat q = quat_mul(quat_conjugate(p.angular_offset), relative);
                Vec3 e{q.x, q.y, q.z};
                if (q.w < 0.0f) e = vec3_neg(e);  // the shortest way round
                // B's turn away from the target frame, from that frame into the world.
                e = quat_rotate(quat_mul(A.orientation, p.angular_offset), vec3_scale(e, 2.0f));
                for (int i = 0; i < 3; ++i) {
                    rb.spring(rb.angular(3 + i, WORLD_AXES[i], JOINT_ROW_SPRING), p.angular_stiffness,
                              p.angular_damping, vec3_dot(e, WORLD_AXES[i]));
                }
            }
            break;
        }
        case JOINT_WHEEL: {
            const WheelParams& p = joint.params.wheel;
            const Vec3 suspension = world_axis(A, p.suspension_axis);
            const Basis slide = perpendicular_basis(suspension);
            const Vec3 across[2] = {slide.t1, slide.t2};
            rb.point(0, pA, pB, across, 2);
            // Spin about the axle stays free; the two perpendicular spins are held.
            const Basis spin = perpendicular_basis(world_axis(A, p.axle_axis));
            const Vec3 locked[2] = {spin.t1, spin.t2};
            rb.angular_lock(2, locked, 2, tilt_error(A, B, joint.reference, p.axle_axis));
            const float x = vec3_dot(vec3_sub(pB, pA), suspension);
            if (p.has_limits) rb.limits(4, suspension, x, p.min_translation, p.max_translation, pA, pB);
            if (p.suspension_stiffness > 0.0f) {
                rb.spring(rb.linear(6, suspension, pA, pB, JOINT_ROW_SPRING), p.suspension_stiffness,
                          p.suspension_damping, x);
            }
            break;
        }
        case JOINT_FILTER: break;  // affects collision detection only
        case JOINT_PARALLEL: rb.angular_lock(0, WORLD_AXES, 3, turn_error(A, B, joint.reference)); break;
    }
    return rb.count;
}

void joint_rows_warm_start(SolverBody* bodies, const JointRow* rows, int count) {
    for (int i = 0; i < count; ++i) {
        if (rows[i].kind == JOINT_ROW_POINT) {
            apply_point_impulse(bodies, rows[i], Vec3{rows[i].impulse[0], rows[i].impulse[1], rows[i].impulse[2]});
        } else {
            apply_row_impulse(bodies, rows[i], *rows[i].impulse);
        }
    }
}

void joint_rows_relax(SolverBody* bodies, JointRow* rows, int count, float h) {
    joint_rows_solve(bodies, rows, count, h, false, true);
}

void joint_rows_solve(SolverBody* bodies, JointRow* rows, int count, float h, bool use_bias, bool relaxing) {
    const Softness rigid = softness_make(STABLE_JOINT_HERTZ, STABLE_JOINT_DAMPING_RATIO, h);
    const float inv_h = h > 0.0f ? 1.0f / h : 0.0f;
    for (int i = 0; i < count; ++i) {
        JointRow& row = rows[i];
        if (relaxing && !row_relaxes(row)) continue;
        if (row.kind == JOINT_ROW_POINT) {
            solve_point(bodies, row, rigid, use_bias);
            continue;
        }
        const SolverBody& A = bodies[row.a];
        const SolverBody& B = bodies[row.b];
        const float speed = (vec3_dot(row.linear, vec3_sub(B.linear_velocity, A.linear_velocity)) +
                             vec3_dot(row.angular_b, B.angular_velocity)) -
                            vec3_dot(row.angular_a, A.angular_velocity);
        float bias = 0.0f;
        float mass_scale = 1.0f;
        float impulse_scale = 0.0f;
        switch (row.kind) {
            case JOINT_ROW_EQUALITY:
                if (use_bias) {
                    bias = clamp_speed(rigid.bias_rate * row.position_error);
                    mass_scale = rigid.mass_scale;
                    impulse_scale = rigid.impulse_scale;
                }
                break;
            case JOINT_ROW_LIMIT:
                if (row.position_error > 0.0f) {
                    bias = row.position_error * inv_h;  // room left: may close within this sub-step
                } else if (use_bias) {
                    bias = clamp_speed(rigid.bias_rate * row.position_error);
                    mass_scale = rigid.mass_scale;
                    impulse_scale = rigid.impulse_scale;
                }
                break;
            case JOINT_ROW_MOTOR: bias = -row.target_speed; break;
            case JOINT_ROW_SPRING: {
                // Implicit spring: gamma softens the row, beta / h turns the stretch into a
                // target speed; with effective mass m = 1 / k_row the update below is the
                // impulse of the force -stiffness * C - damping * speed over h.
                const float c = h * (row.damping + h * row.stiffness);
                if (!(c > 0.0f)) continue;
                const float gamma = 1.0f / c;
                const float beta = h * row.stiffness / (row.damping + h * row.stiffness);
                const float k_row = 1.0f / row.mass;
                bias = beta * inv_h * row.position_error;
                mass_scale = k_row / (k_row + gamma);
                impulse_scale = gamma / (k_row + gamma);
                break;
            }
            default: break;
        }
        const float old = *row.impulse;
        float lambda = -row.mass * mass_scale * (speed + bias) - impulse_scale * old;
        float total = old + lambda;
        total = total < row.lower ? row.lower : (total > row.upper ? row.upper : total);
        lambda = total - old;
        *row.impulse = total;
        apply_row_impulse(bodies, row, lambda);
    }
}

}  // namespace cubol
