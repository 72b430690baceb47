// Vector, quaternion and matrix math: the exact results the rest of the engine relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "cubol/math.hpp"

using namespace cubol;

namespace {

constexpr float kPi = 3.14159265358979f;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Compares raw bit patterns rather than values, so +0 and -0 differ and any rounding difference
// fails; used where a result must match one exact float expression.
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// With the default tolerance of 0, EXPECT_NEAR passes only when each component differs by at most
// 0, so callers that omit tol demand exact results.
void expect_vec(Vec3 got, Vec3 want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

void expect_quat(Quat got, Quat want, float tol = 0.0f) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
    EXPECT_NEAR(got.w, want.w, tol);
}

}  // namespace

TEST(Vec3Math, ElementwiseAndProducts) {
    Vec3 a{1, 2, 3}, b{4, -5, 6};
    expect_vec(vec3_add(a, b), {5, -3, 9});
    expect_vec(vec3_sub(a, b), {-3, 7, -3});
    expect_vec(vec3_scale(a, -2), {-2, -4, -6});
    EXPECT_EQ(vec3_dot(a, b), 12.0f);
    // Worked: (2*6 - 3*(-5), 3*4 - 1*6, 1*(-5) - 2*4) = (27, 6, -13); the dot on the line above is
    // 4 - 10 + 18 = 12.
    expect_vec(vec3_cross(a, b), {27, 6, -13});
    expect_vec(vec3_cross({1, 0, 0}, {0, 1, 0}), {0, 0, 1});
    EXPECT_EQ(vec3_length_squared({3, 0, 4}), 25.0f);
    EXPECT_EQ(vec3_length({3, 0, 4}), 5.0f);
}

TEST(Vec3Math, DotKeepsItsEvaluationOrder) {
    // (x + y) + z in f32: 1e8 + 1 rounds away, then -1e8 cancels to 0.
    // Any other association yields 1.
    EXPECT_EQ(vec3_dot({1e8f, 1, -1e8f}, {1, 1, 1}), 0.0f);
    // 1e8 + 1 is not representable in f32 and rounds back to 1e8, so the squared length comes out
    // exactly 1e8.
    EXPECT_EQ(vec3_length_squared({1e4f, 1, 0}), 1e8f);
}

TEST(Vec3Math, NegFlipsSignBitOfZero) {
    // All three components must come out as -0, so the test pins negation as a sign flip;
    // computing 0 - x would give +0 and fail.
    Vec3 n = vec3_neg(vec3_zero());
    EXPECT_TRUE(std::signbit(n.x) && std::signbit(n.y) && std::signbit(n.z));
}

struct NormalizeCase {
    Vec3 in;
    Vec3 want;
};

class Vec3Normalize : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(Vec3Normalize, Result) { expect_vec(vec3_normalize(GetParam().in), GetParam().want, 1e-7f); }

// The 1e-9 and 2e-8 cases bracket the threshold: the shorter vector is mapped to zero, the longer
// one is scaled to unit length.
INSTANTIATE_TEST_SUITE_P(Cases, Vec3Normalize,
                         ::testing::Values(NormalizeCase{{0, 0, 0}, {0, 0, 0}},
                                           NormalizeCase{{1e-9f, 0, 0}, {0, 0, 0}},
                                           NormalizeCase{{3, 0, 4}, {0.6f, 0, 0.8f}},
                                           NormalizeCase{{0, -2, 0}, {0, -1, 0}},
                                           // just above the epsilon is still normalised
                                           NormalizeCase{{2e-8f, 0, 0}, {1, 0, 0}}));

TEST(Vec3Math, NormalizeNaNPropagates) {
    Vec3 n = vec3_normalize({kNaN, 0, 0});
    // A NaN input must spread to every component instead of being treated like a too-short vector
    // and zeroed.
    EXPECT_TRUE(std::isnan(n.x) && std::isnan(n.y) && std::isnan(n.z));
}

TEST(Vec3Math, ApproxEqualIsStrictAndNaNUnequal) {
    EXPECT_TRUE(vec3_approx_equal({1, 2, 3}, {1, 2, 3.0000005f}));
    EXPECT_FALSE(vec3_approx_equal({1, 2, 3}, {1, 2, 3.001f}));
    // A difference of exactly 1e-6 (in f32) is not below the tolerance.
    EXPECT_FALSE(vec3_approx_equal({0, 0, 0}, {0, APPROX_EPSILON, 0}));
    // nextafter toward 0 gives the largest float below APPROX_EPSILON, which passes while the
    // epsilon itself fails, so the comparison is strictly less-than.
    EXPECT_TRUE(vec3_approx_equal({0, 0, 0}, {0, 0, std::nextafter(APPROX_EPSILON, 0.0f)}));
    Vec3 nan{kNaN, 0, 0};
    EXPECT_FALSE(vec3_approx_equal(nan, nan));
}

TEST(QuatMath, NormalizeDegenerateAndScaled) {
    // A zero quaternion normalises to identity rather than dividing by zero; (0,3,0,4) has length
    // 5, giving (0, 0.6, 0, 0.8).
    expect_quat(quat_normalize({0, 0, 0, 0}), {0, 0, 0, 1});
    expect_quat(quat_normalize({0, 0, 0, 2}), {0, 0, 0, 1});
    expect_quat(quat_normalize({0, 3, 0, 4}), {0, 0.6f, 0, 0.8f}, 1e-7f);
}

TEST(QuatMath, ConjugateFlipsVectorSignBits) {
    Quat c = quat_conjugate({0, 1, -2, 3});
    // x is 0, so only a negation (not a subtraction from zero) leaves its sign bit set.
    EXPECT_TRUE(std::signbit(c.x));
    expect_quat(c, {0, -1, 2, 3});
}

TEST(QuatMath, AxisAngleWithDegenerateAxisIsNotRenormalised) {
    Quat q = quat_from_axis_angle({0, 0, 0}, 1.0f);
    // A zero axis leaves the vector part zero and w = cos(angle/2), a quaternion shorter than unit
    // length; the expected value shows angles are radians, halved.
    expect_quat(q, {0, 0, 0, cosf(0.5f)});
}

struct RotateCase {
    Vec3 axis;
    float angle;
    Vec3 v;
    Vec3 want;
};

class QuatRotate : public ::testing::TestWithParam<RotateCase> {};

TEST_P(QuatRotate, AxisAngle) {
    const RotateCase& c = GetParam();
    Quat q = quat_from_axis_angle(c.axis, c.angle);
    expect_vec(quat_rotate(q, c.v), c.want, 1e-6f);
    // The matrix's columns are the images of the local axes.
    Mat3 m = quat_to_mat3(q);
    // Each output component reads three consecutive entries, so m is laid out row by row.
    Vec3 via_matrix{(m.m[0] * c.v.x + m.m[1] * c.v.y) + m.m[2] * c.v.z,
                    (m.m[3] * c.v.x + m.m[4] * c.v.y) + m.m[5] * c.v.z,
                    (m.m[6] * c.v.x + m.m[7] * c.v.y) + m.m[8] * c.v.z};
    expect_vec(via_matrix, c.want, 1e-6f);
}

// The (0,0,5) case rotates like the unit z axis, so the axis's length does not change the result;
// a zero angle gives identity whatever the axis.
INSTANTIATE_TEST_SUITE_P(Cases, QuatRotate,
                         ::testing::Values(RotateCase{{0, 1, 0}, kPi / 2, {1, 0, 0}, {0, 0, -1}},
                                           RotateCase{{0, 0, 1}, kPi / 2, {1, 0, 0}, {0, 1, 0}},
                                           RotateCase{{1, 0, 0}, kPi, {0, 1, 0}, {0, -1, 0}},
                                           RotateCase{{0, 0, 5}, kPi / 2, {0, 1, 0}, {-1, 0, 0}},
                                           RotateCase{{1, 1, 1}, 0.0f, {1, 2, 3}, {1, 2, 3}}));

TEST(QuatMath, RotateUsesNonUnitQuaternionAsGiven) {
    // (0,0,0,2) has no vector part, so rotation leaves v alone ...
    expect_vec(quat_rotate({0, 0, 0, 2}, {1, 0, 0}), {1, 0, 0});
    // ... but a doubled quarter turn about z skews (1, 0, 0) to (-3, 4, 0) rather than
    // turning it to (0, 1, 0).
    Quat q = quat_from_axis_angle({0, 0, 1}, kPi / 2);
    Quat doubled{2 * q.x, 2 * q.y, 2 * q.z, 2 * q.w};
    // q is (0,0,s,s) with s = sqrt(2)/2, so doubled is u = (0,0,sqrt2), w = sqrt2; the expected
    // value matches v + 2w(u×v) + 2u×(u×v) = (1,0,0) + (0,4,0) + (-4,0,0).
    expect_vec(quat_rotate(doubled, {1, 0, 0}), {-3, 4, 0}, 1e-5f);
}

TEST(QuatMath, MulComposesRightToLeft) {
    Quat p = quat_from_axis_angle({0, 0, 1}, kPi / 2);  // about z
    Quat q = quat_from_axis_angle({0, 1, 0}, kPi / 2);  // about y
    Vec3 v{1, 0, 0};
    // quat_mul(p, q) acts as applying q first, then p.
    expect_vec(quat_rotate(quat_mul(p, q), v), quat_rotate(p, quat_rotate(q, v)), 1e-6f);
    // Not commutative.
    EXPECT_FALSE(vec3_approx_equal(quat_rotate(quat_mul(p, q), v), quat_rotate(quat_mul(q, p), v)));
    expect_quat(quat_mul(quat_identity(), q), q);
}

TEST(QuatMath, IdentityMatrix) {
    Mat3 m = quat_to_mat3(quat_identity());
    const float want[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Streaming i names the failing index in the failure message.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(m.m[i], want[i]) << i;
}

TEST(QuatMath, IntegrateZeroRateNormalises) {
    expect_quat(quat_integrate({0, 0, 0, 2}, {0, 0, 0}, 0.1f), {0, 0, 0, 1});
    expect_quat(quat_integrate({0, 0, 0, 0}, {0, 0, 0}, 0.1f), {0, 0, 0, 1});
}

TEST(QuatMath, IntegrateSpinsAboutTheRateAxis) {
    // Small steps about +z: the accumulated angle approaches rate * time.
    Quat q = quat_identity();
    // 1000 steps of 0.001 s at 1 rad/s add up to one radian about z, which atan2 recovers from the
    // rotated x axis.
    for (int i = 0; i < 1000; ++i) q = quat_integrate(q, {0, 0, 1}, 0.001f);
    Vec3 x = quat_rotate(q, {1, 0, 0});
    EXPECT_NEAR(atan2f(x.y, x.x), 1.0f, 1e-3f);
    EXPECT_NEAR(q.x, 0.0f, 1e-7f);
    EXPECT_NEAR(q.y, 0.0f, 1e-7f);
}

TEST(QuatMath, IntegrateFirstStepExact) {
    // One step from identity with w = (0, 0, 2), dt = 0.5: r = (0, 0, 0.5, 1), normalised.
    Quat q = quat_integrate(quat_identity(), {0, 0, 2}, 0.5f);
    float inv = 1.0f / sqrtf(1.25f);
    // Bitwise equality pins the normalisation to multiplying each component by the reciprocal
    // 1/sqrtf(1.25) rather than dividing by the length.
    EXPECT_TRUE(same_bits(q.z, 0.5f * inv));
    EXPECT_TRUE(same_bits(q.w, 1.0f * inv));
}
