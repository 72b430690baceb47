// World storage: generational handles, swap-remove, joint records and their cascade,
// initialisation, out-of-range access, and every out-of-memory path of adding.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "world_fixture.hpp"

using namespace cubol_test;

namespace {

// The handles at each dense index: two censuses are equal when the world holds the same
// elements in the same places.
struct Census {
    // Handles in dense order; equality needs the same handles at the same indices, not just the
    // same set.
    std::vector<uint64_t> bodies;
    std::vector<uint64_t> joints;
    // The defaulted comparison compares both vectors element by element, so a swap of two bodies
    // or joints makes two censuses differ.
    bool operator==(const Census&) const = default;
};

// Reads each dense index through the public handle accessors, so a census taken before and after a
// call shows whether that call moved, added or dropped anything.
Census census(const World& world) {
    Census c;
    for (int32_t i = 0; i < world.body_count; ++i) c.bodies.push_back(world_body_handle_at(world, i));
    for (int32_t j = 0; j < world.joint_count; ++j) c.joints.push_back(world_joint_handle_at(world, j));
    return c;
}

// Maps a body handle to its current dense index through the body handle table; a released or stale
// handle gives -1, as the removal tests check.
int32_t index_of(const World& world, BodyHandle handle) { return handle_table_lookup(world.body_handles, handle); }

// ---- handles and swap-remove ---------------------------------------------------------

TEST(WorldHandles, FirstHandleIsZeroAndAReusedSlotGetsTheNextGeneration) {
    TestWorld w;
    int32_t index = -1;
    Body b;
    body_make_sphere(b, {1, 2, 3}, 0.5f, 1.0f);
    ASSERT_EQ(world_add_body(w.world, &b, &index), STATUS_OK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(world_body_handle_at(w.world, 0), 0u);
    // The world writes the issued handle into its stored copy, so the dense array and the handle
    // table agree from the first add.
    EXPECT_EQ(w.world.bodies[0].handle, 0u);
    // The stored copy is the given body with only the handle changed.
    EXPECT_EQ(w.world.bodies[0].position.y, 2.0f);
    // The caller's body is not written back: its handle is still the none value after the add.
    EXPECT_EQ(b.handle, BODY_HANDLE_NONE);

    // Removal takes a dense index, not a handle; index 0 here is the body whose handle is 0.
    ASSERT_EQ(world_remove_body(w.world, 0), STATUS_OK);
    EXPECT_EQ(world_find_body(w.world, 0), nullptr);

    const BodyHandle again = w.add_sphere({0, 0, 0});
    // Slot 0 is reissued with generation 1 in the upper 32 bits, so the released handle 0 differs
    // from the new one.
    EXPECT_EQ(again, 0x0000000100000000u);
    EXPECT_EQ(world_find_body(w.world, 0), nullptr) << "a stale handle resolved to the slot's new tenant";
    EXPECT_NE(world_find_body(w.world, again), nullptr);
}

TEST(WorldHandles, RemovingMovesTheLastBodyIntoTheHole) {
    TestWorld w;
    const BodyHandle h0 = w.add_sphere({0, 0, 0});
    const BodyHandle h1 = w.add_sphere({1, 0, 0});
    const BodyHandle h2 = w.add_sphere({2, 0, 0});

    // Three bodies at indices 0, 1, 2; removing index 0 moves the body at index 2 into the hole
    // and leaves index 1 alone.
    ASSERT_EQ(world_remove_body(w.world, 0), STATUS_OK);
    EXPECT_EQ(w.world.body_count, 2);
    EXPECT_EQ(index_of(w.world, h0), -1);
    EXPECT_EQ(index_of(w.world, h2), 0);
    EXPECT_EQ(index_of(w.world, h1), 1);
    EXPECT_EQ(world_body_at(w.world, 0)->position.x, 2.0f);
    EXPECT_EQ(world_body_at(w.world, 1)->position.x, 1.0f);

    // Removing the last index moves nothing.
    ASSERT_EQ(world_remove_body(w.world, 1), STATUS_OK);
    EXPECT_EQ(index_of(w.world, h2), 0);
    EXPECT_EQ(world_find_body(w.world, h2)->position.x, 2.0f);
    expect_consistent(w.world);
}

// Six spheres take slots 0 to 5 with generation 0; slots 3 and 5 are released in that order.
TEST(WorldHandles, FreedSlotsAreReusedLastReleasedFirst) {
    TestWorld w;
    for (int i = 0; i < 6; ++i) w.add_sphere({static_cast<float>(i), 0, 0});
    // The lookup by handle matters: after the first removal the slot-5 body has been swapped to
    // dense index 3, so the second index is found through the table, not assumed.
    ASSERT_EQ(world_remove_body(w.world, index_of(w.world, make_handle(0, 3))), STATUS_OK);
    ASSERT_EQ(world_remove_body(w.world, index_of(w.world, make_handle(0, 5))), STATUS_OK);

    // Slot 5 was released last, so it is taken first, one generation on; slot 3 follows.
    EXPECT_EQ(w.add_sphere({}), make_handle(1, 5));
    EXPECT_EQ(w.add_sphere({}), make_handle(1, 3));
    EXPECT_EQ(w.add_sphere({}), make_handle(0, 6));  // stack empty: a fresh slot
    expect_consistent(w.world);
}

TEST(WorldHandles, GenerationsWrapAroundInsteadOfOverflowing) {
    HandleTable table{};
    const Allocator alloc = allocator_default();
    // A bare table with capacity 1 and the default allocator, outside any world, so its generation
    // array can be set by hand.
    ASSERT_EQ(handle_table_init(table, 1, alloc), STATUS_OK);
    uint64_t h = 0;
    // The value passed in is the dense index the handle will resolve to; lookup returns it
    // unchanged.
    ASSERT_EQ(handle_table_issue(table, 7, &h, alloc), STATUS_OK);
    ASSERT_EQ(h, 0u);
    // As if the slot had been released 2^32 - 1 times.
    handle_table_release(table, 0);
    // Release has already moved the generation from 0 to 1; overwriting it with the largest 32-bit
    // value puts the slot one release short of wrapping.
    table.generation[0] = 0xFFFFFFFFu;
    ASSERT_EQ(handle_table_issue(table, 7, &h, alloc), STATUS_OK);
    EXPECT_EQ(h, make_handle(0xFFFFFFFFu, 0));
    EXPECT_EQ(handle_table_lookup(table, h), 7);

    // This release carries the generation past 0xFFFFFFFF to 0, and the handle just issued stops
    // resolving.
    handle_table_release(table, 0);
    EXPECT_EQ(handle_table_lookup(table, h), -1);
    ASSERT_EQ(handle_table_issue(table, 8, &h, alloc), STATUS_OK);
    EXPECT_EQ(h, make_handle(0, 0));
    EXPECT_EQ(handle_table_lookup(table, h), 8);
    // Freeing resets the table to zero capacity and null arrays.
    handle_table_free(table, alloc);
    EXPECT_EQ(table.capacity, 0);
    EXPECT_EQ(table.generation, nullptr);
}

TEST(WorldHandles, LookupsOutOfRangeFindNothing) {
    TestWorld w;
    const BodyHandle a = w.add_sphere({0, 0, 0});
    const BodyHandle b = w.add_sphere({5, 0, 0});
    int32_t joint = -1;
    ASSERT_EQ(world_add_spherical_joint(w.world, a, b, &joint), STATUS_OK);
    const Census before = census(w.world);

    // For bodies: below zero, exactly body_count (two bodies, so 2), and the most negative index;
    // none may touch storage.
    for (int32_t i : {-1, 2, INT32_MIN}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(world_body_at(w.world, i), nullptr);
        EXPECT_EQ(world_body_handle_at(w.world, i), BODY_HANDLE_NONE);
        EXPECT_EQ(world_remove_body(w.world, i), STATUS_INDEX_OUT_OF_RANGE);
    }
    // One joint exists, so 1 is the first index past the end.
    for (int32_t j : {-1, 1, INT32_MIN}) {
        SCOPED_TRACE(j);
        EXPECT_EQ(world_joint_at(w.world, j), nullptr);
        // The joint accessor's value for a bad index is generation 0 with every slot bit set.
        EXPECT_EQ(world_joint_handle_at(w.world, j), 0x00000000FFFFFFFFu);
        EXPECT_EQ(world_remove_joint(w.world, j), STATUS_INDEX_OUT_OF_RANGE);
    }
    // Slot beyond those handed out, a negative slot, a wrong generation, the none handle.
    for (uint64_t h : {make_handle(0, 2), make_handle(0, 0x80000000u), make_handle(1, 0), BODY_HANDLE_NONE}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(world_find_body(w.world, h), nullptr);
        EXPECT_EQ(world_body_index(w.world, h), -1);
        EXPECT_EQ(world_find_joint(w.world, h), nullptr);
    }
    EXPECT_EQ(world_add_body(w.world, nullptr, nullptr), STATUS_INVALID_ARGUMENT);
    // None of the rejected calls above changed which body or joint sits at which index.
    EXPECT_EQ(census(w.world), before);
}

// ---- joints ---------------------------------------------------------------------------

JointParams params_of(std::function<void(JointParams&)> fill) {
    // Zeroing every byte first makes unused words of the union equal to those of a joint the world
    // built from zeroed parameters, so the word-by-word comparison below is exact.
    JointParams p;
    std::memset(&p, 0, sizeof p);
    fill(p);
    return p;
}

struct JointKindCase {
    const char* name;
    JointType type;
    // One calling shape for every kind; the distance entry wraps its adder to pass a rest length
    // of 2.
    std::function<Status(World&, BodyHandle, BodyHandle, int32_t*)> add;
    JointParams defaults;
};

// Each entry pairs an adder with the parameter words a new joint of that kind must hold; kinds
// with no defaults expect all zeros.
std::vector<JointKindCase> joint_kinds() {
    auto none = [](JointParams&) {};
    return {
        {"distance", JOINT_DISTANCE,
         [](World& w, BodyHandle a, BodyHandle b, int32_t* out) { return world_add_distance_joint(w, a, b, 2.0f, out); },
         params_of([](JointParams& p) { p.distance = {2.0f, 0.0f, 2.0f, 0, 0.0f, 0.0f}; })},
        {"spherical", JOINT_SPHERICAL, world_add_spherical_joint, params_of(none)},
        {"revolute", JOINT_REVOLUTE, world_add_revolute_joint,
         params_of([](JointParams& p) { p.revolute.axis = {0, 1, 0}; })},
        {"prismatic", JOINT_PRISMATIC, world_add_prismatic_joint,
         params_of([](JointParams& p) { p.prismatic.axis = {0, 1, 0}; })},
        {"weld", JOINT_WELD, world_add_weld_joint, params_of(none)},
        {"motor", JOINT_MOTOR, world_add_motor_joint,
         params_of([](JointParams& p) { p.motor.angular_offset = {0, 0, 0, 1}; })},
        {"wheel", JOINT_WHEEL, world_add_wheel_joint, params_of([](JointParams& p) {
             p.wheel.suspension_axis = {0, 1, 0};
             p.wheel.axle_axis = {1, 0, 0};
         })},
        {"filter", JOINT_FILTER, world_add_filter_joint, params_of(none)},
        {"parallel", JOINT_PARALLEL, world_add_parallel_joint, params_of(none)},
    };
}

TEST(WorldJoints, EveryKindStartsFromItsDefaultsAndRejectsBadBodies) {
    for (const JointKindCase& kind : joint_kinds()) {
        SCOPED_TRACE(kind.name);
        TestWorld w;
        // Added and then removed, so this handle names a released slot: a stale handle.
        const BodyHandle gone = w.add_sphere({-5, 0, 0});
        const BodyHandle a = w.add_sphere({0, 0, 0});
        const BodyHandle b = w.add_sphere({5, 0, 0});
        ASSERT_EQ(world_remove_body(w.world, index_of(w.world, gone)), STATUS_OK);

        // A stale handle is reported before the same-body check.
        EXPECT_EQ(kind.add(w.world, a, gone, nullptr), STATUS_INDEX_OUT_OF_RANGE);
        EXPECT_EQ(kind.add(w.world, gone, gone, nullptr), STATUS_INDEX_OUT_OF_RANGE);
        EXPECT_EQ(kind.add(w.world, BODY_HANDLE_NONE, b, nullptr), STATUS_INDEX_OUT_OF_RANGE);
        // Two live but equal handles fail with a different status than a stale one.
        EXPECT_EQ(kind.add(w.world, a, a, nullptr), STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(w.world.joint_count, 0);

        int32_t index = -1;
        // The bodies are passed as (b, a) so the check below shows the order is kept, not sorted.
        ASSERT_EQ(kind.add(w.world, b, a, &index), STATUS_OK);
        EXPECT_EQ(index, 0);
        const Joint* joint = world_joint_at(w.world, 0);
        ASSERT_NE(joint, nullptr);
        EXPECT_EQ(joint->type, kind.type);
        EXPECT_EQ(joint->body_a, b);
        EXPECT_EQ(joint->body_b, a);
        EXPECT_EQ(joint->handle, 0u);
        for (Vec3 anchor : {joint->anchor_a, joint->anchor_b}) {
            EXPECT_EQ(anchor.x, 0.0f);
            EXPECT_EQ(anchor.y, 0.0f);
            EXPECT_EQ(anchor.z, 0.0f);
        }
        // Parameters are compared as raw words, so every member of the union must equal the
        // defaults, not only those of its own kind.
        for (int k = 0; k < JOINT_PARAMETER_WORDS; ++k)
            EXPECT_EQ(joint->params.words[k], kind.defaults.words[k]) << "parameter word " << k;
        EXPECT_EQ(world_find_joint(w.world, 0), joint);
        // Adding without an out index works too.
        EXPECT_EQ(kind.add(w.world, a, b, nullptr), STATUS_OK);
        // The second joint takes the next fresh slot with generation 0, which is handle 1.
        EXPECT_EQ(world_joint_handle_at(w.world, 1), 1u);
    }
}

TEST(WorldJoints, RemovingABodyRemovesAllItsJointsAndKeepsTheOthers) {
    TestWorld w;
    BodyHandle b[4];
    for (int i = 0; i < 4; ++i) b[i] = w.add_sphere({static_cast<float>(3 * i), 0, 0});
    struct Link {
        BodyHandle a, b;
        bool survives;
    };
    // Removing b[1] must drop the four links that name it on either side (entries 0, 2, 4, 5) and
    // keep the two that do not.
    const Link links[] = {
        {b[0], b[1], false}, {b[2], b[3], true},  {b[1], b[2], false},
        {b[3], b[0], true},  {b[3], b[1], false}, {b[1], b[0], false},
    };
    std::vector<uint64_t> handles;
    for (const Link& s : links) {
        int32_t j = -1;
        ASSERT_EQ(world_add_weld_joint(w.world, s.a, s.b, &j), STATUS_OK);
        handles.push_back(world_joint_handle_at(w.world, j));
    }
    // Removing a body and its joints must not add to or clear the list of contacts that began.
    const std::vector<Pair> began_before = w.began();

    ASSERT_EQ(world_remove_body(w.world, index_of(w.world, b[1])), STATUS_OK);
    // Six joints minus the four that touched b[1].
    EXPECT_EQ(w.world.joint_count, 2);
    for (size_t k = 0; k < handles.size(); ++k) {
        SCOPED_TRACE(k);
        const Joint* joint = world_find_joint(w.world, handles[k]);
        if (!links[k].survives) {
            EXPECT_EQ(joint, nullptr);
            continue;
        }
        ASSERT_NE(joint, nullptr);
        EXPECT_EQ(joint->body_a, links[k].a);
        EXPECT_EQ(joint->body_b, links[k].b);
        EXPECT_EQ(joint->handle, handles[k]);
    }
    expect_consistent(w.world);
    EXPECT_EQ(w.began(), began_before);

    // Removing a joint by index swap-removes it like a body.
    const uint64_t last = world_joint_handle_at(w.world, 1);
    ASSERT_EQ(world_remove_joint(w.world, 0), STATUS_OK);
    EXPECT_EQ(world_joint_handle_at(w.world, 0), last);
    expect_consistent(w.world);
}

// ---- initialisation and growth --------------------------------------------------------

TEST(WorldInit, NegativeCapacityIsRejectedAndZeroMeansFour) {
    FailingAllocator alloc;
    World rejected{};
    // A negative capacity fails before any allocation, and the world's arrays stay null.
    EXPECT_EQ(world_init_with_allocator(rejected, {0, -9.81f, 0}, -1, alloc.allocator()), STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(alloc.calls, 0);
    EXPECT_EQ(rejected.bodies, nullptr);

    {
        // Capacity 0 gives four slots in both dense arrays and both handle tables, as checked
        // below.
        TestWorld w({0, -9.81f, 0}, 0, alloc.allocator());
        const World& world = w.world;
        EXPECT_EQ(world.gravity.y, -9.81f);
        EXPECT_EQ(world.body_count, 0);
        EXPECT_EQ(world.joint_count, 0);
        EXPECT_EQ(world.body_capacity, 4);
        EXPECT_EQ(world.joint_capacity, 4);
        EXPECT_EQ(world.body_handles.capacity, 4);
        EXPECT_EQ(world.joint_handles.capacity, 4);
        EXPECT_EQ(world.solver_iterations, 4);
        EXPECT_EQ(world.sleeping_enabled, 1);
        EXPECT_EQ(world.sleep_linear_threshold, 0.05f);
        EXPECT_EQ(world.sleep_angular_threshold, 0.05f);
        EXPECT_EQ(world.sleep_time_threshold, 0.5f);
        for (const BodyPairList* list : {&world.previous_pairs, &world.contacts_began, &world.contacts_ended}) {
            EXPECT_EQ(list->items, nullptr);
            EXPECT_EQ(list->count, 0);
            EXPECT_EQ(list->capacity, 0);
        }

        // The fifth body overflows four slots; the dense array and its handle table grow together,
        // to 8.
        for (int i = 0; i < 5; ++i) w.add_box({static_cast<float>(2 * i), 0, 0});
        EXPECT_EQ(world.body_capacity, 8);
        EXPECT_EQ(world.body_handles.capacity, 8);
        expect_consistent(world);
    }
    // The world is destroyed when w leaves scope; every block the counting allocator handed out
    // must be back.
    EXPECT_TRUE(alloc.live.empty()) << alloc.live.size() << " blocks leaked by world_destroy";
}

TEST(WorldInit, EveryAllocationFailureLeavesNothingAllocated) {
    FailingAllocator alloc;
    int failing = 1;
    // Each pass fails allocation number n; n grows until init succeeds, and the limit of 20 stops
    // a loop that never does.
    for (;; ++failing) {
        ASSERT_LE(failing, 20) << "world_init never succeeded";
        SCOPED_TRACE(failing);
        World world{};
        alloc.arm_fail_on(failing);
        const Status status = world_init_with_allocator(world, {0, 0, 0}, 3, alloc.allocator());
        if (status == STATUS_OK) {
            world_destroy(world);
            break;
        }
        EXPECT_EQ(status, STATUS_OUT_OF_MEMORY);
        EXPECT_TRUE(alloc.live.empty()) << alloc.live.size() << " blocks left behind";
        // A failed init leaves each pointer it would have set null, so the world can be dropped
        // without freeing anything.
        EXPECT_EQ(world.bodies, nullptr);
        EXPECT_EQ(world.joints, nullptr);
        EXPECT_EQ(world.body_handles.index_of_slot, nullptr);
        EXPECT_EQ(world.joint_handles.generation, nullptr);
    }
    // Two arrays and two tables of three arrays each.
    EXPECT_EQ(failing, 9);
    EXPECT_TRUE(alloc.live.empty());
}

// The world is full (capacity 1 of bodies or joints), so the next add reallocates the
// dense array (call 1) and then the three arrays of its handle table (calls 2-4).
struct GrowthFailure {
    const char* name;
    // True to grow the joint storage, false to grow the body storage.
    bool joint;
    // Which allocation, counted from one after arming, fails.
    int failing_call;
};

class WorldAddOutOfMemory : public ::testing::TestWithParam<GrowthFailure> {};

TEST_P(WorldAddOutOfMemory, LeavesTheWorldAsItWasAndTheNextAddSucceeds) {
    const GrowthFailure c = GetParam();
    FailingAllocator alloc;
    {
        // Capacity 1: one joint fills the joint storage, and the next add must grow whichever side
        // is under test.
        TestWorld w({0, 0, 0}, 1, alloc.allocator());
        const BodyHandle a = w.add_box({0, 0, 0});
        const BodyHandle b = w.add_box({3, 0, 0});
        ASSERT_EQ(world_add_distance_joint(w.world, a, b, 3.0f, nullptr), STATUS_OK);
        const Census before = census(w.world);

        Body extra;
        body_make_sphere(extra, {9, 0, 0}, 1.0f, 2.0f);
        // The joint reverses the bodies (b, a) so it differs from the distance joint; the body is
        // a fresh sphere at x = 9.
        auto add = [&](int32_t* out) {
            return c.joint ? world_add_spherical_joint(w.world, b, a, out) : world_add_body(w.world, &extra, out);
        };
        alloc.arm_fail_on(c.failing_call);
        int32_t index = -1;
        EXPECT_EQ(add(&index), STATUS_OUT_OF_MEMORY);
        // A failed add leaves the caller's out index untouched.
        EXPECT_EQ(index, -1);
        EXPECT_EQ(census(w.world), before);
        EXPECT_EQ(w.body(b).position.x, 3.0f);
        // The one joint's parameters survive the failed growth, so the old array was kept.
        EXPECT_EQ(world_find_joint(w.world, 0)->params.distance.rest_length, 3.0f);
        expect_consistent(w.world);

        alloc.disarm();
        // Once the allocator stops failing, the same add succeeds and takes the next fresh slot.
        ASSERT_EQ(add(&index), STATUS_OK);
        if (c.joint) {
            EXPECT_EQ(index, 1);
            EXPECT_EQ(world_joint_handle_at(w.world, 1), make_handle(0, 1));
            EXPECT_EQ(world_joint_at(w.world, 1)->type, JOINT_SPHERICAL);
        } else {
            // Two boxes are at indices 0 and 1, so the new body goes to index 2.
            EXPECT_EQ(index, 2);
            EXPECT_EQ(world_body_handle_at(w.world, 2), make_handle(0, 2));
            EXPECT_EQ(world_body_at(w.world, 2)->position.x, 9.0f);
        }
        expect_consistent(w.world);
    }
    EXPECT_TRUE(alloc.live.empty()) << alloc.live.size() << " blocks leaked";
}

// Each instance is named after its parameter's name field, so a failure report says which
// allocation failed.
INSTANTIATE_TEST_SUITE_P(Growth, WorldAddOutOfMemory,
                         ::testing::Values(GrowthFailure{"body_array", false, 1},
                                           GrowthFailure{"body_index_of_slot", false, 2},
                                           GrowthFailure{"body_generation", false, 3},
                                           GrowthFailure{"body_free_slots", false, 4},
                                           GrowthFailure{"joint_array", true, 1},
                                           GrowthFailure{"joint_index_of_slot", true, 2},
                                           GrowthFailure{"joint_generation", true, 3},
                                           GrowthFailure{"joint_free_slots", true, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
