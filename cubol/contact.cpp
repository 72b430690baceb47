// Contact resolution of the simple model: positional correction, then a normal impulse
// with restitution from the linear approach speed and a Coulomb-clamped friction impulse
// at the contact point.
#include "contact.hpp"

namespace cubol {

float angular_effective_mass(const Body& A, Vec3 rA, const Body& B, Vec3 rB, Vec3 d) {
    Vec3 ta = vec3_cross(body_inv_inertia_world(A, vec3_cross(rA, d)), rA);
    Vec3 tb = vec3_cross(body_inv_inertia_world(B, vec3_cross(rB, d)), rB);
    return vec3_dot(d, ta) + vec3_dot(d, tb);
}

void positional_correction(Body& A, Body& B, const Contact& contact) {
    const float s = A.inv_mass + B.inv_mass;
    if (!(s > 0.0f)) return;
    float depth = fmaxf(contact.penetration - CONTACT_SLOP, 0.0f);
    Vec3 corr = vec3_scale(contact.normal, depth / s * CONTACT_CORRECTION);
    A.position = vec3_sub(A.position, vec3_scale(corr, A.inv_mass));
    B.position = vec3_add(B.position, vec3_scale(corr, B.inv_mass));
    body_sync_shape(A);
    body_sync_shape(B);
}

void resolve_contact(Body& A, Body& B, const Contact& contact) {
    const Vec3 n = contact.normal;
    const Vec3 p = contact.point;
    const float s = A.inv_mass + B.inv_mass;
    if (s <= 0.0f) return;
    const float mu = sqrtf(A.friction * B.friction);
    const Vec3 rA = vec3_sub(p, A.position);
    const Vec3 rB = vec3_sub(p, B.position);

    // Approach speed from the linear velocities only.
    float vn = vec3_dot(vec3_sub(B.linear_velocity, A.linear_velocity), n);
    if (vn > 0.0f) return;
    float e = -vn < RESTITUTION_THRESHOLD ? 0.0f : fmaxf(A.restitution, B.restitution);
    float j = -(1.0f + e) * vn / (angular_effective_mass(A, rA, B, rB, n) + s);
    // The normal impulse moves the linear velocities only; bodies struck off-centre get
    // spin through friction alone.
    Vec3 P = vec3_scale(n, j);
    A.linear_velocity = vec3_sub(A.linear_velocity, vec3_scale(P, A.inv_mass));
    B.linear_velocity = vec3_add(B.linear_velocity, vec3_scale(P, B.inv_mass));

    Vec3 vA = vec3_add(A.linear_velocity, vec3_cross(A.angular_velocity, rA));
    Vec3 vB = vec3_add(B.linear_velocity, vec3_cross(B.angular_velocity, rB));
    Vec3 vr = vec3_sub(vB, vA);
    Vec3 vt = vec3_sub(vr, vec3_scale(n, vec3_dot(vr, n)));
    float vt_len = vec3_length(vt);
    // Written so that a NaN sliding speed also skips friction.
    if (!(vt_len > FRICTION_EPSILON)) return;
    Vec3 t{vt.x / vt_len, vt.y / vt_len, vt.z / vt_len};
    float jt = -vec3_dot(vr, t) / (angular_effective_mass(A, rA, B, rB, t) + s);
    float limit = mu * fabsf(j);
    jt = fmaxf(-limit, fminf(limit, jt));
    body_apply_impulse(A, vec3_neg(vec3_scale(t, jt)), p);
    body_apply_impulse(B, vec3_scale(t, jt), p);
}

}  // namespace cubol
