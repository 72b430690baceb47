// The stable solver: soft-constraint coefficients, the contact cache it keeps between
// steps, switching solvers, and out-of-memory paths. Whole-scene physics (stacks, slopes,
// pendulums against closed forms) is measured from Python and by benchmarks/fidelity.py.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

#include "cubol/solver.hpp"
#include "world_fixture.hpp"

using namespace cubol_test;

namespace {

constexpr float DT = 1.0f / 60;

TEST(StableSoftness, ZeroHertzIsRigidAndStiffnessBlendsTowardsIt) {
    const Softness rigid = softness_make(0.0f, 1.0f, 0.01f);
    EXPECT_EQ(rigid.bias_rate, 0.0f);
    EXPECT_EQ(rigid.mass_scale, 1.0f);
    EXPECT_EQ(rigid.impulse_scale, 0.0f);
    // omega = 2 pi 60, h omega = pi / 2; zeta 1: a1 = 2 + pi/2, a2 = (pi/2) a1.
    const float a1 = 2.0f + 1.5707964f;
    const float a2 = 1.5707964f * a1;
    const Softness s = softness_make(60.0f, 1.0f, 1.0f / 240);
    EXPECT_NEAR(s.bias_rate, 376.99112f / a1, 1e-3f);
    EXPECT_NEAR(s.mass_scale, a2 / (1.0f + a2), 1e-6f);
    EXPECT_NEAR(s.impulse_scale, 1.0f / (1.0f + a2), 1e-6f);
    EXPECT_NEAR(s.mass_scale + s.impulse_scale, 1.0f, 1e-6f);
}

struct RestingBox {
    TestWorld w{{0, -9.81f, 0}};
    BodyHandle ground, box;
    RestingBox() {
        world_set_solver(w.world, WORLD_SOLVER_STABLE);
        ground = w.add_ground(0.0f);
        box = w.add_box({0, 0.5f, 0});
    }
};

TEST(StableSolver, ABoxRestsOnFourCachedPointsCarryingItsWeight) {
    RestingBox s;
    for (int i = 0; i < 30; ++i) world_step(s.w.world, DT);
    const Body& box = s.w.body(s.box);
    EXPECT_NEAR(box.position.y, 0.5f, 1e-3f);
    EXPECT_LT(vec3_length(box.linear_velocity), 1e-3f);
    const ContactCache& cache = s.w.world.contact_cache;
    ASSERT_EQ(cache.count, 4);
    std::set<uint32_t> features;
    float total = 0.0f;
    for (int32_t i = 0; i < cache.count; ++i) {
        features.insert(cache.items[i].feature);
        total += cache.items[i].normal_impulse;
        EXPECT_EQ(cache.items[i].a, std::min(s.ground, s.box));
    }
    EXPECT_EQ(features.size(), 4u);
    // The four points share the weight of one sub-step: m g h, h = dt / 4.
    EXPECT_NEAR(total, 9.81f * DT / 4, 0.02f * 9.81f * DT / 4);
}

TEST(StableSolver, SwitchingSolversClearsTheWarmStartState) {
    RestingBox s;
    const BodyHandle bob = s.w.add_sphere({3, 2, 0}, 0.2f);
    int32_t j = -1;
    ASSERT_EQ(world_add_spherical_joint(s.w.world, s.ground, bob, &j), STATUS_OK);
    world_joint_at(s.w.world, j)->anchor_a = {2, 3, 0};
    for (int i = 0; i < 5; ++i) world_step(s.w.world, DT);
    ASSERT_GT(s.w.world.contact_cache.count, 0);
    ASSERT_NE(world_joint_at(s.w.world, j)->impulses[1], 0.0f);

    world_set_solver(s.w.world, WORLD_SOLVER_STABLE);  // the same mode: nothing changes
    EXPECT_GT(s.w.world.contact_cache.count, 0);
    world_set_solver(s.w.world, WORLD_SOLVER_SIMPLE);
    EXPECT_EQ(s.w.world.contact_cache.count, 0);
    for (float impulse : world_joint_at(s.w.world, j)->impulses) EXPECT_EQ(impulse, 0.0f);
    // The simple solver keeps no state of its own.
    world_step(s.w.world, DT);
    EXPECT_EQ(s.w.world.contact_cache.count, 0);
    for (float impulse : world_joint_at(s.w.world, j)->impulses) EXPECT_EQ(impulse, 0.0f);
}

// A little of everything: a stack, a sphere, a hinge and a spring, all awake.
struct Busy {
    FailingAllocator alloc;
    TestWorld w{{0, -9.81f, 0}, 0, alloc.allocator()};
    std::vector<BodyHandle> dynamic;

    Busy() {
        world_set_solver(w.world, WORLD_SOLVER_STABLE);
        w.world.sleeping_enabled = 0;
        const BodyHandle ground = w.add_ground(0.0f);
        for (int i = 0; i < 3; ++i) dynamic.push_back(w.add_box({0.1f * static_cast<float>(i), 0.5f + i, 0}));
        dynamic.push_back(w.add_sphere({3, 0.5f, 0}));
        dynamic.push_back(w.add_capsule({-3, 2, 0}, 0.2f, 0.4f));
        int32_t j = -1;
        EXPECT_EQ(world_add_revolute_joint(w.world, ground, dynamic.back(), &j), STATUS_OK);
        world_joint_at(w.world, j)->anchor_a = {-3, 3, 0};
        world_joint_at(w.world, j)->anchor_b = {0, 1, 0};
        EXPECT_EQ(world_add_distance_joint(w.world, dynamic[3], dynamic[0], 3.0f, &j), STATUS_OK);
        world_joint_at(w.world, j)->params.distance.stiffness = 20.0f;
        world_step(w.world, DT);
        world_step(w.world, DT);
    }
};

TEST(StableSolverOutOfMemory, AnySingleFailedAllocationIsSurvivedWithoutLeaks) {
    int calls_in_a_step = 0;
    {
        Busy b;
        b.alloc.disarm();
        world_step(b.w.world, DT);
        calls_in_a_step = b.alloc.calls;
    }
    ASSERT_GE(calls_in_a_step, 8);
    for (int failing = 1; failing <= calls_in_a_step + 2; ++failing) {
        SCOPED_TRACE(failing);
        Busy b;
        b.alloc.arm_fail_on(failing);
        world_step(b.w.world, DT);
        world_step(b.w.world, DT);
        for (BodyHandle h : b.dynamic) {
            const Body& body = b.w.body(h);
            EXPECT_TRUE(std::isfinite(body.position.y) && std::isfinite(body.linear_velocity.y));
            EXPECT_GT(body.position.y, 0.0f);  // nothing fell through the ground
        }
        world_destroy(b.w.world);
        b.w.init_status = STATUS_OUT_OF_MEMORY;  // already destroyed
        EXPECT_TRUE(b.alloc.live.empty()) << b.alloc.live.size() << " blocks leaked";
    }
}

TEST(StableSolverOutOfMemory, WithNoMemoryAtAllTheStepStillMovesTheBodies) {
    Busy b;
    const float before = b.w.body(b.dynamic[3]).position.y;
    b.w.body(b.dynamic[3]).linear_velocity = {0, 5, 0};
    b.alloc.arm_fail_from(1);
    world_step(b.w.world, DT);
    b.alloc.disarm();
    EXPECT_GT(b.w.body(b.dynamic[3]).position.y, before);
    EXPECT_EQ(b.w.world.contact_cache.count, 0);  // nothing to remember: the next step starts cold
}

}  // namespace
