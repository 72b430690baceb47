// Vector, quaternion and matrix math shared by every part of the engine.
// Everything is f32 and evaluated in a fixed order, so results are bit-identical
// across runs and builds (the project compiles with -ffp-contract=off for that reason).
#pragma once

#include <cmath>

namespace cubol {

// Lengths strictly below this are treated as zero when normalising.
inline constexpr float NORMALIZE_EPSILON = 1e-8f;
// Per-component absolute tolerance of approximate equality.
inline constexpr float APPROX_EPSILON = 1e-6f;

struct Vec3 {
    float x, y, z;
};

// Vector part first, scalar last; identity is (0, 0, 0, 1).
struct Quat {
    float x, y, z, w;
};

// Row-major: element (r, c) at m[3 * r + c]. Column k is the world direction of local axis k.
struct Mat3 {
    float m[9];
};

inline Vec3 vec3_make(float x, float y, float z) { return Vec3{x, y, z}; }
inline Vec3 vec3_zero() { return Vec3{0.0f, 0.0f, 0.0f}; }
inline Vec3 vec3_add(Vec3 a, Vec3 b) { return Vec3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 vec3_sub(Vec3 a, Vec3 b) { return Vec3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 vec3_scale(Vec3 a, float s) { return Vec3{s * a.x, s * a.y, s * a.z}; }
// Unary minus flips the sign bit, so zero becomes negative zero.
inline Vec3 vec3_neg(Vec3 a) { return Vec3{-a.x, -a.y, -a.z}; }
inline float vec3_dot(Vec3 a, Vec3 b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

inline Vec3 vec3_cross(Vec3 a, Vec3 b) {
    return Vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline float vec3_length_squared(Vec3 a) { return (a.x * a.x + a.y * a.y) + a.z * a.z; }
inline float vec3_length(Vec3 a) { return sqrtf(vec3_length_squared(a)); }

// A NaN length fails the epsilon test and propagates NaN components.
inline Vec3 vec3_normalize(Vec3 a) {
    float len = vec3_length(a);
    if (len < NORMALIZE_EPSILON) return vec3_zero();
    float inv = 1.0f / len;
    return Vec3{a.x * inv, a.y * inv, a.z * inv};
}

// Strict comparisons: NaN components never compare equal.
inline bool vec3_approx_equal(Vec3 a, Vec3 b) {
    return fabsf(a.x - b.x) < APPROX_EPSILON && fabsf(a.y - b.y) < APPROX_EPSILON &&
           fabsf(a.z - b.z) < APPROX_EPSILON;
}

inline Quat quat_make(float x, float y, float z, float w) { return Quat{x, y, z, w}; }
inline Quat quat_identity() { return Quat{0.0f, 0.0f, 0.0f, 1.0f}; }
inline Quat quat_conjugate(Quat q) { return Quat{-q.x, -q.y, -q.z, q.w}; }

// Hamilton product p ⊗ q: as a rotation, q is applied first, then p.
inline Quat quat_mul(Quat p, Quat q) {
    return Quat{
        p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y,
        p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
        p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w,
        p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z,
    };
}

inline Quat quat_normalize(Quat q) {
    float len = sqrtf(((q.x * q.x + q.y * q.y) + q.z * q.z) + q.w * q.w);
    if (len < NORMALIZE_EPSILON) return quat_identity();
    float inv = 1.0f / len;
    return Quat{q.x * inv, q.y * inv, q.z * inv, q.w * inv};
}

// Not renormalised: a degenerate axis yields (0, 0, 0, cos(angle/2)).
inline Quat quat_from_axis_angle(Vec3 axis, float angle) {
    Vec3 n = vec3_normalize(axis);
    float h = angle * 0.5f;
    float s = sinf(h);
    float c = cosf(h);
    return Quat{n.x * s, n.y * s, n.z * s, c};
}

// Uses q as given: a non-unit q scales and skews the result as well as rotating it.
inline Vec3 quat_rotate(Quat q, Vec3 v) {
    Vec3 u{q.x, q.y, q.z};
    Vec3 t = vec3_scale(vec3_cross(u, v), 2.0f);
    return vec3_add(vec3_add(v, vec3_scale(t, q.w)), vec3_cross(u, t));
}

inline Mat3 quat_to_mat3(Quat q) {
    float x = q.x, y = q.y, z = q.z, w = q.w;
    return Mat3{{
        1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - z * w), 2.0f * (x * z + y * w),
        2.0f * (x * y + z * w), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - x * w),
        2.0f * (x * z - y * w), 2.0f * (y * z + x * w), 1.0f - 2.0f * (x * x + y * y),
    }};
}

// m * v, each row summed left to right as (x + y) + z.
inline Vec3 mat3_mul_vec3(const Mat3& m, Vec3 v) {
    return Vec3{(m.m[0] * v.x + m.m[1] * v.y) + m.m[2] * v.z, (m.m[3] * v.x + m.m[4] * v.y) + m.m[5] * v.z,
                (m.m[6] * v.x + m.m[7] * v.y) + m.m[8] * v.z};
}

// Advances q by angular velocity w over dt (first-order), then renormalises.
inline Quat quat_integrate(Quat q, Vec3 w, float dt) {
    float h = dt * 0.5f;
    Quat d{
        w.x * q.w + w.y * q.z - w.z * q.y,
        -w.x * q.z + w.y * q.w + w.z * q.x,
        w.x * q.y - w.y * q.x + w.z * q.w,
        -w.x * q.x - w.y * q.y - w.z * q.z,
    };
    Quat r{q.x + h * d.x, q.y + h * d.y, q.z + h * d.z, q.w + h * d.w};
    float len = sqrtf(((r.x * r.x + r.y * r.y) + r.z * r.z) + r.w * r.w);
    if (len < NORMALIZE_EPSILON) return quat_identity();
    float inv = 1.0f / len;
    return Quat{r.x * inv, r.y * inv, r.z * inv, r.w * inv};
}

}  // namespace cubol
