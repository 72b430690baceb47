// Determinism: a fixed scene of every shape kind and several joints, stepped for five
// seconds, must end in bit-identical state, run after run and build after build.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "world_fixture.hpp"

using namespace cubol_test;

namespace {

// FNV-1a, 64-bit.
struct Fnv1a {
    uint64_t value = 0xcbf29ce484222325ull;
    void add(const void* data, size_t bytes) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < bytes; ++i) {
            value ^= p[i];
            value *= 0x100000001b3ull;
        }
    }
    void add(Vec3 v) {
        for (float f : {v.x, v.y, v.z}) add(&f, sizeof f);
    }
    void add(Quat q) {
        for (float f : {q.x, q.y, q.z, q.w}) add(&f, sizeof f);
    }
};

void build_scene(TestWorld& w) {
    w.add_ground(0.0f, 20.0f);
    w.add_heightfield({30, 0, 0}, 0.5f);

    w.add_box({0, 1.0f, 0});
    w.add_box({0.2f, 2.1f, 0.1f}, {0.4f, 0.3f, 0.6f}, 2.0f);
    w.add_sphere({-2, 3, 0}, 0.5f, 1.5f);
    w.add_capsule({2, 2, 0.5f}, 0.3f, 0.6f, 1.0f);
    w.add_hull_cube({-1, 4, -1}, 0.4f, 0.8f);
    w.add_dumbbell({1, 5, -0.5f}, 2.0f);
    // Lands on the height field.
    w.add_sphere({30.3f, 2, 0.2f}, 0.4f, 1.0f);
    w.add_box({29.5f, 3, -0.4f}, {0.3f, 0.3f, 0.3f}, 1.0f);

    // A pendulum on a static post, a chain, a driven wheel and a welded pair.
    const BodyHandle post = w.add_box({-5, 5, 0}, {0.1f, 0.1f, 0.1f}, 0.0f);
    const BodyHandle bob = w.add_sphere({-4, 5, 0}, 0.25f, 1.0f);
    int32_t j = -1;
    EXPECT_EQ(world_add_distance_joint(w.world, post, bob, 1.0f, &j), STATUS_OK);

    const BodyHandle link1 = w.add_capsule({-5, 3.5f, 2}, 0.15f, 0.3f, 0.5f);
    const BodyHandle link2 = w.add_capsule({-5, 2.5f, 2}, 0.15f, 0.3f, 0.5f);
    EXPECT_EQ(world_add_spherical_joint(w.world, link1, link2, &j), STATUS_OK);
    world_joint_at(w.world, j)->anchor_a = {0, -0.5f, 0};
    world_joint_at(w.world, j)->anchor_b = {0, 0.5f, 0};

    const BodyHandle axle = w.add_box({4, 4, -2}, {0.2f, 0.2f, 0.2f}, 0.0f);
    const BodyHandle wheel = w.add_sphere({4, 4, -1.5f}, 0.4f, 1.0f);
    EXPECT_EQ(world_add_revolute_joint(w.world, axle, wheel, &j), STATUS_OK);
    Joint* revolute = world_joint_at(w.world, j);
    revolute->anchor_a = {0, 0, 0.5f};
    revolute->params.revolute.axis = {0, 0, 1};
    revolute->params.revolute.enable_motor = 1;
    revolute->params.revolute.motor_speed = 3.0f;
    revolute->params.revolute.max_motor_effort = 5.0f;

    const BodyHandle welded_a = w.add_box({3, 1, 3}, {0.3f, 0.3f, 0.3f}, 1.0f);
    const BodyHandle welded_b = w.add_hull_cube({3.7f, 1.2f, 3}, 0.3f, 1.0f);
    EXPECT_EQ(world_add_weld_joint(w.world, welded_a, welded_b, &j), STATUS_OK);
    world_joint_at(w.world, j)->anchor_a = {0.35f, 0.1f, 0};
    world_joint_at(w.world, j)->anchor_b = {-0.35f, -0.1f, 0};

    // Something moving sideways and spinning from the start.
    w.body(w.world.bodies[4].handle).linear_velocity = {1.5f, 0, -0.5f};
    w.body(w.world.bodies[5].handle).angular_velocity = {0.3f, 2.0f, -1.0f};
}

// A crowd large enough for the broadphase's grid: boxes, spheres and capsules in aligned
// columns (many equal x bounds) over a wide ground, with a hinge and a filtered pair.
void build_crowd(TestWorld& w) {
    w.add_ground(0.0f, 30.0f);
    for (int i = 0; i < 120; ++i) {
        const float x = 1.1f * static_cast<float>(i % 8) - 4.0f;
        const float z = 1.1f * static_cast<float>((i / 8) % 6) - 3.0f;
        const float y = 0.6f + 1.05f * static_cast<float>(i / 48);
        switch (i % 3) {
            case 0: w.add_box({x, y, z}); break;
            case 1: w.add_sphere({x, y, z}, 0.5f, 1.0f); break;
            default: w.add_capsule({x, y, z}, 0.3f, 0.2f, 1.0f); break;
        }
    }
    int32_t j = -1;
    EXPECT_EQ(world_add_revolute_joint(w.world, w.world.bodies[1].handle, w.world.bodies[2].handle, &j), STATUS_OK);
    EXPECT_EQ(world_add_filter_joint(w.world, w.world.bodies[9].handle, w.world.bodies[10].handle, &j), STATUS_OK);
    w.body(w.world.bodies[50].handle).linear_velocity = {3.0f, 0, -1.0f};
}

uint64_t run_scene(void (*build)(TestWorld&), int steps, WorldSolver solver = WORLD_SOLVER_SIMPLE) {
    TestWorld w({0, -9.81f, 0});
    world_set_solver(w.world, solver);
    build(w);
    for (int i = 0; i < steps; ++i) world_step(w.world, 1.0f / 60);
    Fnv1a hash;
    for (int32_t i = 0; i < w.world.body_count; ++i) {
        const Body& b = w.world.bodies[i];
        hash.add(b.position);
        hash.add(b.orientation);
        hash.add(b.linear_velocity);
        hash.add(b.angular_velocity);
    }
    return hash.value;
}

// Recorded from this scene after 300 steps. Any change to the engine's arithmetic (an
// evaluation order, a constant, a solver or collision rule, the order pairs are met in)
// legitimately changes it: check the change was intended, then record the new value.
// Compiler flags must not change it: -ffp-contract=off keeps fused multiply-adds out.
constexpr uint64_t kRecordedHash = 0x3f4fcb6e038f52f2ull;
// The crowd after 90 steps.
constexpr uint64_t kRecordedCrowdHash = 0xad31b4698d06fbc1ull;
// The same two scenes under the stable solver (its own arithmetic, its own record).
constexpr uint64_t kRecordedStableHash = 0xd6e9d074eb00a2e2ull;
constexpr uint64_t kRecordedStableCrowdHash = 0xdfa40b04c9ab4a80ull;

TEST(Determinism, TheSceneEndsInTheRecordedStateEveryTime) {
    const uint64_t first = run_scene(build_scene, 300);
    const uint64_t second = run_scene(build_scene, 300);
    EXPECT_EQ(first, second) << "two runs in one process differ";
    EXPECT_EQ(first, kRecordedHash) << "hash 0x" << std::hex << first;
}

TEST(Determinism, TheCrowdEndsInTheRecordedStateEveryTime) {
    const uint64_t first = run_scene(build_crowd, 90);
    const uint64_t second = run_scene(build_crowd, 90);
    EXPECT_EQ(first, second) << "two runs in one process differ";
    EXPECT_EQ(first, kRecordedCrowdHash) << "hash 0x" << std::hex << first;
}

TEST(Determinism, TheStableSolverEndsInItsRecordedStateEveryTime) {
    const uint64_t first = run_scene(build_scene, 300, WORLD_SOLVER_STABLE);
    EXPECT_EQ(first, run_scene(build_scene, 300, WORLD_SOLVER_STABLE)) << "two runs in one process differ";
    EXPECT_EQ(first, kRecordedStableHash) << "hash 0x" << std::hex << first;
    const uint64_t crowd = run_scene(build_crowd, 90, WORLD_SOLVER_STABLE);
    EXPECT_EQ(crowd, run_scene(build_crowd, 90, WORLD_SOLVER_STABLE)) << "two runs in one process differ";
    EXPECT_EQ(crowd, kRecordedStableCrowdHash) << "hash 0x" << std::hex << crowd;
}

}  // namespace
