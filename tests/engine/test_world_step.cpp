// The world step: solver passes, positional correction, broadphase filtering, contact
// events, sleeping, zero and non-finite time steps, and degraded steps out of memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "world_fixture.hpp"

using namespace cubol_test;

namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

void expect_vec(Vec3 got, Vec3 want, float tol) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// ---- solver passes -------------------------------------------------------------------

// A spherical joint 1 apart loses a fifth of its error per position pass; a spring
// stretched by 1 gives the same total impulse however the step is divided, so it shows
// the sub-step is dt / passes (or the whole dt for a single pass), never 0 or negative.
struct IterationCase {
    int32_t solver_iterations;
    float joint_gap;
};

class WorldStepIterations : public ::testing::TestWithParam<IterationCase> {};

TEST_P(WorldStepIterations, BelowOneRunsOnePassWithTheWholeStep) {
    const IterationCase c = GetParam();
    TestWorld w;
    w.world.solver_iterations = c.solver_iterations;
    const BodyHandle a = w.add_sphere({0, 10, 0}, 0.1f);
    const BodyHandle b = w.add_sphere({1, 10, 0}, 0.1f);
    ASSERT_EQ(world_add_spherical_joint(w.world, a, b, nullptr), STATUS_OK);
    const BodyHandle sa = w.add_sphere({0, 0, 20}, 0.1f);
    const BodyHandle sb = w.add_sphere({2, 0, 20}, 0.1f);
    int32_t spring = -1;
    ASSERT_EQ(world_add_distance_joint(w.world, sa, sb, 1.0f, &spring), STATUS_OK);
    world_joint_at(w.world, spring)->params.distance.stiffness = 10.0f;

    w.step(0.1f);
    EXPECT_NEAR(w.body(b).position.x - w.body(a).position.x, c.joint_gap, 1e-6f);
    EXPECT_NEAR(w.body(a).position.x + w.body(b).position.x, 1.0f, 1e-6f);  // symmetric
    // 10 N/m * 1 m * 0.1 s on unit masses, pulling the pair together.
    expect_vec(w.body(sa).linear_velocity, {1, 0, 0}, 1e-5f);
    expect_vec(w.body(sb).linear_velocity, {-1, 0, 0}, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P(Passes, WorldStepIterations,
                         ::testing::Values(IterationCase{-2, 0.8f}, IterationCase{0, 0.8f}, IterationCase{1, 0.8f},
                                           IterationCase{4, 0.4096f}));

// ---- positional correction ------------------------------------------------------------

struct CorrectionCase {
    const char* name;
    float overlap;
    float mass_a;
    float mass_b;
    float shift_a;
    float shift_b;
};

TEST(WorldStepCorrection, PushesOverlappingBodiesApartByTheirInverseMasses) {
    const CorrectionCase cases[] = {
        // (0.105 - slop 0.005) * 0.8 split evenly.
        {"equal_masses", 0.105f, 1.0f, 1.0f, -0.04f, 0.04f},
        {"unequal_masses", 0.105f, 1.0f, 1.0f / 3.0f, -0.02f, 0.06f},
        {"static_partner", 0.105f, 1.0f, 0.0f, -0.08f, 0.0f},
        {"within_slop", 0.004f, 1.0f, 1.0f, 0.0f, 0.0f},
    };
    for (const CorrectionCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestWorld w;
        const BodyHandle a = w.add_box({0, 0, 0}, {0.5f, 0.5f, 0.5f}, c.mass_a);
        const BodyHandle b = w.add_box({1.0f - c.overlap, 0, 0}, {0.5f, 0.5f, 0.5f}, c.mass_b);
        w.step(0.02f);
        expect_vec(w.body(a).position, {c.shift_a, 0, 0}, 1e-6f);
        expect_vec(w.body(b).position, {1.0f - c.overlap + c.shift_b, 0, 0}, 1e-6f);
        // Resting contact: the impulses have nothing to cancel.
        expect_vec(w.body(a).linear_velocity, {0, 0, 0}, 0.0f);
        expect_vec(w.body(b).linear_velocity, {0, 0, 0}, 0.0f);
        // Recorded whether or not it was corrected.
        EXPECT_EQ(w.began(), (std::vector<Pair>{{a, b}}));
    }
}

// ---- which pairs are tested -------------------------------------------------------------

enum class State { awake, asleep, fixed };

struct PairStateCase {
    const char* name;
    State a;
    State b;
    bool tested;
};

TEST(WorldStepBroadphase, OnlyPairsWithAnAwakeDynamicBodyAreTested) {
    const PairStateCase cases[] = {
        {"static_static", State::fixed, State::fixed, false},
        {"asleep_static", State::asleep, State::fixed, false},
        {"asleep_asleep", State::asleep, State::asleep, false},
        {"awake_static", State::awake, State::fixed, true},
        {"awake_asleep", State::awake, State::asleep, true},
    };
    for (const PairStateCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestWorld w;
        auto make = [&](State s, float x) {
            const BodyHandle h = w.add_box({x, 0, 0}, {0.5f, 0.5f, 0.5f}, s == State::fixed ? 0.0f : 1.0f);
            w.body(h).sleeping = s == State::asleep ? 1 : 0;
            return h;
        };
        const BodyHandle a = make(c.a, 0.0f);
        const BodyHandle b = make(c.b, 0.895f);
        w.step(0.02f);
        const std::vector<Pair> want = c.tested ? std::vector<Pair>{{a, b}} : std::vector<Pair>{};
        EXPECT_EQ(w.began(), want);
        const float gap = w.body(b).position.x - w.body(a).position.x;
        if (c.tested) {
            EXPECT_NEAR(gap, 0.975f, 1e-6f);  // corrected by 0.08
        } else {
            EXPECT_EQ(gap, 0.895f);
        }
        // The correction moves a sleeping body without waking it.
        if (c.b == State::asleep) {
            EXPECT_EQ(w.body(b).sleeping, 1);
        }
    }
}

TEST(WorldStepBroadphase, FallingAsleepOnTheGroundEndsTheContact) {
    TestWorld w;
    const BodyHandle ground = w.add_ground(0.0f);
    const BodyHandle box = w.add_box({0, 0.496f, 0});
    w.step(0.02f);
    ASSERT_EQ(w.began(), (std::vector<Pair>{{ground, box}}));

    w.body(box).sleeping = 1;
    w.step(0.02f);
    EXPECT_TRUE(w.began().empty());
    EXPECT_EQ(w.ended(), (std::vector<Pair>{{ground, box}}));
    EXPECT_EQ(w.body(box).position.y, 0.496f);
}

TEST(WorldStepBroadphase, AFilterJointRemovesItsPairOnly) {
    // Past a handful of filter joints the lookup changes strategy; both must agree.
    for (int extra_filters : {0, 12}) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(testing::Message() << extra_filters << " extra filters, reversed " << reversed);
            TestWorld w;
            const BodyHandle a = w.add_box({0, 0, 0});
            const BodyHandle b = w.add_box({0.895f, 0, 0});
            const BodyHandle c = w.add_box({0.3f, 0.9f, 0});  // overlaps both, unfiltered
            for (int i = 0; i < extra_filters; ++i) {
                const BodyHandle p = w.add_sphere({0, 100.0f + 3.0f * static_cast<float>(i), 0}, 0.1f);
                ASSERT_EQ(world_add_filter_joint(w.world, p, i % 2 ? a : c, nullptr), STATUS_OK);
            }
            ASSERT_EQ(world_add_filter_joint(w.world, reversed ? b : a, reversed ? a : b, nullptr), STATUS_OK);
            w.step(0.02f);
            const std::vector<Pair> began = w.began();
            const std::set<Pair> pairs(began.begin(), began.end());
            EXPECT_EQ(pairs.count({a, b}), 0u);
            EXPECT_EQ(pairs.count({a, c}), 1u);
            EXPECT_EQ(pairs.count({b, c}), 1u);
            // a and b were never pushed apart along x by their own overlap.
            EXPECT_LT(w.body(b).position.x - w.body(a).position.x, 0.95f);
        }
    }
}

TEST(WorldStepBroadphase, BoundsTouchingExactlyAreCandidates) {
    struct Case {
        Vec3 offset;
        bool touching;
    };
    const Case cases[] = {
        {{1, 0, 0}, true}, {{0, 1, 0}, true}, {{0, 0, 1}, true}, {{1, 1, 1}, true}, {{1.001f, 0, 0}, false},
        {{0, 1.001f, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.offset.x << " " << c.offset.y << " " << c.offset.z);
        TestWorld w;
        const BodyHandle a = w.add_box({0, 0, 0});
        const BodyHandle b = w.add_box(c.offset);
        w.step(0.0f);
        const std::vector<Pair> want = c.touching ? std::vector<Pair>{{a, b}} : std::vector<Pair>{};
        EXPECT_EQ(w.began(), want);
    }
}

// ---- events ---------------------------------------------------------------------------

TEST(WorldStepEvents, BeginPersistAndEndWithTheLowerSlotFirst) {
    TestWorld w;
    const BodyHandle temp = w.add_box({50, 0, 0});
    const BodyHandle left = w.add_box({0, 0, 0});
    ASSERT_EQ(world_remove_body(w.world, handle_table_lookup(w.world.body_handles, temp)), STATUS_OK);
    // Slot 0 again, one generation on, and to the right: the sweep meets it second.
    const BodyHandle right = w.add_box({0.996f, 0, 0});
    ASSERT_EQ(right, make_handle(1, 0));
    ASSERT_EQ(left, make_handle(0, 1));
    const std::vector<Pair> pair = {{right, left}};
    const std::vector<Pair> none;

    w.step(1.0f / 60);
    EXPECT_EQ(w.began(), pair);
    EXPECT_EQ(w.ended(), none);

    w.step(1.0f / 60);
    EXPECT_EQ(w.began(), none);
    EXPECT_EQ(w.ended(), none);

    w.body(right).linear_velocity = {6, 0, 0};
    w.step(1.0f / 60);
    EXPECT_EQ(w.began(), none);
    EXPECT_EQ(w.ended(), pair);

    w.step(1.0f / 60);
    EXPECT_EQ(w.ended(), none);
}

// Removing bodies leaves the lists alone; the next step, with fewer than two bodies, still
// reports the old pair as ended.
TEST(WorldStepEvents, PairsEndWhenTheWorldDropsBelowTwoBodies) {
    for (int removed : {1, 2}) {
        SCOPED_TRACE(removed);
        TestWorld w;
        const BodyHandle a = w.add_box({0, 0, 0});
        const BodyHandle b = w.add_box({0.996f, 0, 0});
        w.step(0.02f);
        const std::vector<Pair> pair = {{a, b}};
        ASSERT_EQ(w.began(), pair);

        for (int i = 0; i < removed; ++i) ASSERT_EQ(world_remove_body(w.world, 0), STATUS_OK);
        EXPECT_EQ(w.began(), pair);
        EXPECT_TRUE(w.ended().empty());

        w.step(0.02f);
        EXPECT_TRUE(w.began().empty());
        EXPECT_EQ(w.ended(), pair);
        w.step(0.02f);
        EXPECT_TRUE(w.ended().empty());
    }
}

// ---- sleeping -------------------------------------------------------------------------

struct SleepCase {
    const char* name;
    Vec3 linear;
    Vec3 angular;
    int asleep_from_step;  // 0: never
};

TEST(WorldStepSleep, SlowBodiesSleepAfterHalfASecondAndThresholdSpeedsNever) {
    const SleepCase cases[] = {
        {"at_rest", {0, 0, 0}, {0, 0, 0}, 5},
        {"just_below", {0.0499f, 0, 0}, {0, 0, 0.0499f}, 5},
        {"linear_at_threshold", {0, 0.05f, 0}, {0, 0, 0}, 0},
        {"angular_at_threshold", {0, 0, 0}, {0.05f, 0, 0}, 0},
    };
    for (const SleepCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestWorld w;
        const BodyHandle h = w.add_sphere({0, 0, 0});
        w.body(h).linear_velocity = c.linear;
        w.body(h).angular_velocity = c.angular;
        for (int step = 1; step <= 8; ++step) {
            SCOPED_TRACE(step);
            w.step(0.1f);
            const Body& body = w.body(h);
            const bool asleep = c.asleep_from_step != 0 && step >= c.asleep_from_step;
            EXPECT_EQ(body.sleeping, asleep ? 1 : 0);
            if (c.asleep_from_step == 0) {
                EXPECT_EQ(body.sleep_timer, 0.0f);
            }
            if (step == c.asleep_from_step) {
                EXPECT_EQ(body.sleep_timer, 0.5f);
                expect_vec(body.linear_velocity, {0, 0, 0}, 0.0f);
                expect_vec(body.angular_velocity, {0, 0, 0}, 0.0f);
            }
        }
    }
}

TEST(WorldStepSleep, ReachingTheThresholdWakesAndResetsTheTimer) {
    TestWorld w;
    const BodyHandle h = w.add_sphere({0, 0, 0});
    w.step(0.1f, 7);
    ASSERT_EQ(w.body(h).sleeping, 1);
    ASSERT_NEAR(w.body(h).sleep_timer, 0.7f, 1e-6f);  // keeps growing while asleep

    w.body(h).linear_velocity = {0.05f, 0, 0};
    w.step(0.1f);
    EXPECT_EQ(w.body(h).sleeping, 0);
    EXPECT_EQ(w.body(h).sleep_timer, 0.0f);
    EXPECT_EQ(w.body(h).position.x, 0.0f);  // still asleep when integration ran
}

// ---- zero and non-finite steps ---------------------------------------------------------

TEST(WorldStep, ZeroDtSkipsIntegrationButNotCorrectionsOrImpulses) {
    TestWorld w({0, -9.81f, 0});
    const BodyHandle flying = w.add_box({0, 50, 0});
    w.body(flying).linear_velocity = {1, 2, 3};
    const BodyHandle a = w.add_box({20, 5, 0});
    const BodyHandle b = w.add_box({20.895f, 5, 0});
    const BodyHandle ja = w.add_sphere({-20, 5, 0}, 0.1f);
    const BodyHandle jb = w.add_sphere({-19, 5, 0}, 0.1f);
    ASSERT_EQ(world_add_spherical_joint(w.world, ja, jb, nullptr), STATUS_OK);
    const BodyHandle ground = w.add_ground(0.0f);
    const BodyHandle ball = w.add_sphere({0, 0.49f, 10});
    w.body(ball).linear_velocity = {0, -2, 0};
    w.body(ground).restitution = 0.2f;
    w.body(ball).restitution = 0.2f;
    w.world.solver_iterations = 1;

    w.step(0.0f);
    expect_vec(w.body(flying).position, {0, 50, 0}, 0.0f);
    expect_vec(w.body(flying).linear_velocity, {1, 2, 3}, 0.0f);
    expect_vec(w.body(a).position, {19.96f, 5, 0}, 1e-5f);
    expect_vec(w.body(b).position, {20.935f, 5, 0}, 1e-5f);
    expect_vec(w.body(ja).position, {-19.9f, 5, 0}, 1e-6f);
    expect_vec(w.body(jb).position, {-19.1f, 5, 0}, 1e-6f);
    // Corrected by (0.01 - 0.005) * 0.8 and bounced at 0.2 of its 2 m/s approach.
    expect_vec(w.body(ball).position, {0, 0.494f, 10}, 1e-5f);
    expect_vec(w.body(ball).linear_velocity, {0, 0.4f, 0}, 1e-5f);
}

// NaN bounds sort after every number, so the sweep over the finite bodies is undisturbed:
// every overlapping finite pair is still found, whatever the NaN bodies' indices. (NaN
// on every axis: a body NaN in x alone still passes the y and z overlap tests.)
TEST(WorldStep, NanBoundsDoNotHideFinitePairs) {
    TestWorld w;
    constexpr int kPairs = 24;
    BodyHandle left[kPairs];
    // Left boxes first, out of x order; then each right box after a NaN body, so the
    // NaN keys sit between the finite ones that must end up next to each other.
    for (int k = 0; k < kPairs; ++k) {
        const int slot = (k * 7) % kPairs;
        left[slot] = w.add_box({3.0f * static_cast<float>(slot), 0, 0});
    }
    std::vector<Pair> want;
    for (int k = 0; k < kPairs; ++k) {
        const int slot = (k * 11) % kPairs;
        w.place(w.add_box({0, 0, 0}), {kNan, kNan, kNan});
        want.push_back({left[slot], w.add_box({3.0f * static_cast<float>(slot) + 0.9f, 0, 0})});
    }
    w.step(0.0f);
    std::vector<Pair> got = w.began();
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(WorldStep, ABodyWithNanXNeverTouchesItsNeighbours) {
    // A NaN x extent passes the y and z overlap tests and would make every pair test with
    // it report a contact whose correction writes NaN into the neighbour.
    struct Case {
        const char* name;
        Vec3 poison;
    } cases[] = {{"nan x", {kNan, 0, 0}}, {"nan everywhere", {kNan, kNan, kNan}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWorld w;
        const BodyHandle left = w.add_box({-0.4f, 0, 0});
        const BodyHandle bad = w.add_box({0, 0, 0});
        const BodyHandle right = w.add_box({0.4f, 0, 0});
        w.place(bad, c.poison);
        w.step(1.0f / 60.0f);
        // The two finite boxes still see each other.
        EXPECT_EQ(w.began(), (std::vector<Pair>{{left, right}}));
        for (int i = 0; i < 3; ++i) w.step(1.0f / 60.0f);
        for (BodyHandle h : {left, right}) {
            const Body& b = w.body(h);
            EXPECT_TRUE(std::isfinite(b.position.x) && std::isfinite(b.position.y) && std::isfinite(b.position.z));
            EXPECT_TRUE(std::isfinite(b.linear_velocity.x) && std::isfinite(b.linear_velocity.y));
        }
    }
}

// Builds ~40 bodies of every kind in a heap, some overlapping, some far apart.
void build_mixed_heap(TestWorld& w) {
    w.add_ground(0.0f, 20.0f);
    w.add_heightfield({30, 0, 0});
    for (int i = 0; i < 36; ++i) {
        const Vec3 p = {static_cast<float>(i % 6) * 0.8f, 0.4f + static_cast<float>(i / 6) * 0.7f,
                        static_cast<float>(i % 3) * 0.5f};
        switch (i % 5) {
            case 0: w.add_box(p); break;
            case 1: w.add_sphere(p, 0.4f); break;
            case 2: w.add_capsule(p, 0.3f, 0.3f); break;
            case 3: w.add_hull_cube(p, 0.35f); break;
            default: w.add_dumbbell(p); break;
        }
    }
    const BodyHandle a = w.world.bodies[2].handle, b = w.world.bodies[3].handle, c = w.world.bodies[4].handle;
    EXPECT_EQ(world_add_revolute_joint(w.world, a, b, nullptr), STATUS_OK);
    EXPECT_EQ(world_add_distance_joint(w.world, b, c, 1.0f, nullptr), STATUS_OK);
    EXPECT_EQ(world_add_filter_joint(w.world, a, c, nullptr), STATUS_OK);
}

// The event lists name live bodies, lower slot first, each pair once.
void expect_sane_events(const TestWorld& w) {
    for (const std::vector<Pair>& list : {w.began(), w.ended()}) {
        std::set<Pair> seen;
        for (const Pair& p : list) {
            EXPECT_NE(world_find_body(w.world, p.first), nullptr);
            EXPECT_NE(world_find_body(w.world, p.second), nullptr);
            EXPECT_LT(handle_slot(p.first), handle_slot(p.second));
            EXPECT_TRUE(seen.insert(p).second) << "duplicate pair";
        }
    }
}

struct PoisonCase {
    const char* name;
    float dt;
    void (*poison)(World&);  // applied to the built world; may be null
};

class WorldStepNonFinite : public ::testing::TestWithParam<PoisonCase> {};

// Nothing here has a meaningful result; the step must neither crash nor read out of
// bounds (the broadphase sort in particular must stay a valid ordering with NaN keys).
TEST_P(WorldStepNonFinite, NeverCrashesOrCorruptsStorage) {
    const PoisonCase c = GetParam();
    TestWorld w({0, -9.81f, 0});
    build_mixed_heap(w);
    if (c.poison != nullptr) c.poison(w.world);
    for (int i = 0; i < 60; ++i) {
        w.step(c.dt);
        if (i == 30) w.step(1.0f / 60);  // a sane step in between
    }
    EXPECT_EQ(w.world.body_count, 38);
    EXPECT_EQ(w.world.joint_count, 3);
    expect_consistent(w.world);
    expect_sane_events(w);
}

// Every third body, so NaN bounds are interleaved with finite ones in the sort.
template <typename F>
void every_third(World& world, F f) {
    for (int32_t i = 0; i < world.body_count; i += 3) {
        f(world.bodies[i]);
        body_sync_shape(world.bodies[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Poison, WorldStepNonFinite,
    ::testing::Values(
        PoisonCase{"nan_positions", 1.0f / 60,
                   [](World& world) { every_third(world, [](Body& b) { b.position = {kNan, kNan, kNan}; }); }},
        PoisonCase{"nan_x_only", 1.0f / 60,
                   [](World& world) { every_third(world, [](Body& b) { b.position.x = kNan; }); }},
        PoisonCase{"infinite_positions", 1.0f / 60,
                   [](World& world) { every_third(world, [](Body& b) { b.position = {kInf, -kInf, kInf}; }); }},
        PoisonCase{"nan_orientation", 1.0f / 60,
                   [](World& world) { every_third(world, [](Body& b) { b.orientation = {kNan, 0, 0, kNan}; }); }},
        PoisonCase{"nan_velocities", 1.0f / 60,
                   [](World& world) {
                       every_third(world, [](Body& b) {
                           b.linear_velocity = {kNan, 0, 0};
                           b.angular_velocity = {0, kNan, 0};
                       });
                   }},
        PoisonCase{"infinite_velocities", 1.0f / 60,
                   [](World& world) {
                       every_third(world, [](Body& b) {
                           b.linear_velocity = {0, -kInf, 0};
                           b.angular_velocity = {kInf, 0, 0};
                       });
                   }},
        PoisonCase{"nan_gravity", 1.0f / 60, [](World& world) { world.gravity = {0, kNan, 0}; }},
        PoisonCase{"nan_dt", kNan, nullptr}, PoisonCase{"infinite_dt", kInf, nullptr},
        PoisonCase{"negative_infinite_dt", -kInf, nullptr}, PoisonCase{"huge_negative_dt", -1e30f, nullptr},
        PoisonCase{"nan_thresholds", 1.0f / 60,
                   [](World& world) {
                       world.sleep_linear_threshold = kNan;
                       world.sleep_time_threshold = kNan;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- degraded steps ---------------------------------------------------------------------

// Six balls resting in the ground with nothing to cancel, then falling into it at 2 m/s.
// The ground (slot 0) is first in the sweep, so the contacts are (ground, ball) in x order.
struct Drop {
    FailingAllocator alloc;
    TestWorld w{{0, 0, 0}, 0, alloc.allocator()};
    BodyHandle ground;
    std::vector<BodyHandle> balls;
    std::vector<Pair> pairs;

    Drop() {
        ground = w.add_ground(0.0f);
        w.body(ground).restitution = 0.0f;
        for (int i = 0; i < 6; ++i) {
            balls.push_back(w.add_sphere({2.0f * static_cast<float>(i), 0.496f, 0}));
            w.body(balls.back()).restitution = 0.0f;
            pairs.push_back({ground, balls.back()});
        }
        w.step(1.0f / 60);
        EXPECT_EQ(w.began(), pairs);
        for (BodyHandle b : balls) w.body(b).linear_velocity = {0, -2, 0};
    }
};

TEST(WorldStepOutOfMemory, WithoutBoundsNothingIsDetectedAndEveryPairEnds) {
    // Bounds min, bounds max and sort keys are the step's first three allocations.
    for (int failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        Drop d;
        d.alloc.arm_fail_on(failing);
        d.w.step(1.0f / 60);
        d.alloc.disarm();
        EXPECT_TRUE(d.w.began().empty());
        EXPECT_EQ(d.w.ended(), d.pairs);
        for (BodyHandle b : d.balls) EXPECT_EQ(d.w.body(b).linear_velocity.y, -2.0f);
    }
}

TEST(WorldStepOutOfMemory, AContactThatDoesNotFitIsResolvedAtOnceAndEventsWait) {
    // From call 4 on every allocation fails: the contact buffer's first block (nothing
    // recorded), its first doubling past 4 (four recorded), or the event bookkeeping
    // after all six were recorded.
    for (int failing_from = 4; failing_from <= 6; ++failing_from) {
        SCOPED_TRACE(failing_from);
        Drop d;
        d.alloc.arm_fail_from(failing_from);
        d.w.step(1.0f / 60);
        d.alloc.disarm();
        // Recorded or not, every contact was corrected and had its approach cancelled.
        for (BodyHandle b : d.balls) {
            EXPECT_NEAR(d.w.body(b).linear_velocity.y, 0.0f, 1e-6f);
            EXPECT_GT(d.w.body(b).position.y, 0.496f - 2.0f / 60);
        }
        // The bookkeeping was skipped: the lists still describe the first step.
        EXPECT_EQ(d.w.began(), d.pairs);
        EXPECT_TRUE(d.w.ended().empty());

        // And a healthy step afterwards compares against the remembered pairs.
        d.w.step(1.0f / 60);
        EXPECT_TRUE(d.w.began().empty());
        EXPECT_TRUE(d.w.ended().empty());
    }
}

TEST(WorldStepOutOfMemory, AnySingleFailedAllocationIsSurvivedWithoutLeaks) {
    int calls_in_a_step = 0;
    {
        Drop d;
        d.alloc.disarm();
        d.w.step(1.0f / 60);
        calls_in_a_step = d.alloc.calls;
    }
    ASSERT_GE(calls_in_a_step, 4);
    for (int failing = 1; failing <= calls_in_a_step + 2; ++failing) {
        SCOPED_TRACE(failing);
        {
            Drop d;
            d.alloc.arm_fail_on(failing);
            d.w.step(1.0f / 60);
            d.w.step(1.0f / 60);
            for (BodyHandle b : d.balls) EXPECT_TRUE(std::isfinite(d.w.body(b).position.y));
            expect_sane_events(d.w);
            world_destroy(d.w.world);
            d.w.init_status = STATUS_OUT_OF_MEMORY;  // already destroyed
            EXPECT_TRUE(d.alloc.live.empty()) << d.alloc.live.size() << " blocks leaked";
        }
    }
}

// ---- many bodies ----------------------------------------------------------------------

TEST(WorldStepScale, ScratchMemoryFollowsTheContactsNotThePairsOfBodies) {
    FailingAllocator alloc;
    TestWorld w({0, 0, 0}, 0, alloc.allocator());
    constexpr int kBodies = 300;
    for (int i = 0; i < kBodies; ++i) w.add_sphere({0.9f * static_cast<float>(i), 0, 0});
    alloc.disarm();
    w.step(1.0f / 60);
    EXPECT_EQ(w.began().size(), static_cast<size_t>(kBodies - 1));
    // A buffer for every pair of bodies would be 44850 contacts, over 1 MB.
    EXPECT_LT(alloc.largest, 64u * 1024u);
}

// The heap does not come to rest: spheres that roll without slipping keep their speed (no
// rolling resistance), so after the collapse they roll apart across the ground and none
// falls asleep. What it must do is come down without sinking in or speeding up.
TEST(WorldStepScale, AHeapOfThreeHundredOverlappingSpheresCollapsesWithoutSinkingOrGainingEnergy) {
    TestWorld w({0, -9.81f, 0});
    const BodyHandle ground = w.add_ground(0.0f);
    // 6 x 6 x 9 minus a few, each sphere overlapping its neighbours by 0.1; the top layer
    // is centred at 0.45 + 8 * 0.9 = 7.65.
    std::vector<BodyHandle> spheres;
    for (int i = 0; i < 300; ++i) {
        const Vec3 p = {0.9f * static_cast<float>(i % 6), 0.45f + 0.9f * static_cast<float>(i / 36),
                        0.9f * static_cast<float>((i / 6) % 6)};
        spheres.push_back(w.add_sphere(p));
    }
    // Resting height 0.5: the heap's weight presses the bottom layer about 0.13 in at
    // worst (step 17); half a radius in leaves twice that as margin.
    constexpr float kLowestCentre = 0.25f;
    // Free fall from a metre above the top layer (the metre covers the correction lifting
    // the nine overlapping layers apart by 8 * 0.1): about 12.6 m/s; the fastest sphere
    // reaches about 7.6 m/s (step 99).
    const float fastest_allowed = std::sqrt(2.0f * 9.81f * (7.65f + 1.0f - 0.5f));
    float lowest = kInf, fastest = 0.0f;
    bool finite = true;
    for (int s = 0; s < 120; ++s) {  // 2 s
        w.step(1.0f / 60);
        for (BodyHandle h : spheres) {
            const Body& b = w.body(h);
            const float speed = vec3_length(b.linear_velocity);
            finite = finite && std::isfinite(b.position.x) && std::isfinite(b.position.y) &&
                     std::isfinite(b.position.z) && std::isfinite(speed);
            lowest = std::min(lowest, b.position.y);
            fastest = std::max(fastest, speed);
        }
    }
    EXPECT_TRUE(finite);
    EXPECT_GE(lowest, kLowestCentre);
    EXPECT_LE(fastest, fastest_allowed);
    // Come down: the highest sphere is below half the heap's starting top (about 3.0
    // after 2 s, with spheres still rolling off the two or three layers left).
    float top = -kInf;
    for (BodyHandle h : spheres) top = std::max(top, w.body(h).position.y);
    EXPECT_LT(top, 7.65f / 2.0f);
    EXPECT_EQ(w.body(ground).position.y, -0.5f);
    expect_sane_events(w);
}

}  // namespace
