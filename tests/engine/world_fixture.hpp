// A tiny world-building fixture for the engine tests: a world torn down with its owner,
// one-line body builders, event readers, and an allocator that fails on demand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "cubol/body.hpp"
#include "cubol/compound.hpp"
#include "cubol/world.hpp"

namespace cubol_test {

using namespace cubol;

using Pair = std::pair<uint64_t, uint64_t>;

inline constexpr uint64_t make_handle(uint32_t generation, uint32_t slot) {
    return (static_cast<uint64_t>(generation) << 32) | slot;
}

// Counts every reallocate call and fails the chosen ones: the fail_on-th call after
// arming, or every call from fail_from on. Live blocks are tracked so a test can see a
// leak or a free of something never handed out without the sanitizer build.
struct FailingAllocator {
    int calls = 0;
    int fail_on = 0;    // 0: never
    int fail_from = 0;  // 0: never
    size_t largest = 0;  // largest single request since arming
    std::set<void*> live;

    Allocator allocator() { return Allocator{&reallocate, &release, this}; }

    void arm_fail_on(int n) { arm(n, 0); }
    void arm_fail_from(int n) { arm(0, n); }
    void disarm() { arm(0, 0); }

    static void* reallocate(void* context, void* pointer, size_t bytes) {
        auto& self = *static_cast<FailingAllocator*>(context);
        ++self.calls;
        self.largest = std::max(self.largest, bytes);
        if (self.fail_on != 0 && self.calls == self.fail_on) return nullptr;
        if (self.fail_from != 0 && self.calls >= self.fail_from) return nullptr;
        if (pointer != nullptr && self.live.count(pointer) == 0) ADD_FAILURE() << "reallocating a block never handed out";
        // realloc(p, 0) may free p and return null, which would read as a failure.
        void* moved = std::realloc(pointer, bytes == 0 ? 1 : bytes);
        if (moved != nullptr) {
            self.live.erase(pointer);
            self.live.insert(moved);
        }
        return moved;
    }

    static void release(void* context, void* pointer) {
        auto& self = *static_cast<FailingAllocator*>(context);
        if (pointer == nullptr) return;
        if (self.live.erase(pointer) == 0) ADD_FAILURE() << "releasing a block never handed out";
        std::free(pointer);
    }

private:
    void arm(int on, int from) {
        calls = 0;
        largest = 0;
        fail_on = on;
        fail_from = from;
    }
};

// Owns an initialised world; every builder adds one body and returns its handle.
struct TestWorld {
    World world{};
    Status init_status;

    explicit TestWorld(Vec3 gravity = {0, 0, 0}, int32_t capacity = 0) {
        init_status = world_init(world, gravity, capacity);
        EXPECT_EQ(init_status, STATUS_OK);
    }
    TestWorld(Vec3 gravity, int32_t capacity, const Allocator& alloc) {
        init_status = world_init_with_allocator(world, gravity, capacity, alloc);
        EXPECT_EQ(init_status, STATUS_OK);
    }
    ~TestWorld() {
        if (init_status == STATUS_OK) world_destroy(world);
    }
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    BodyHandle add(const Body& body) {
        int32_t index = -1;
        EXPECT_EQ(world_add_body(world, &body, &index), STATUS_OK);
        return world_body_handle_at(world, index);
    }
    BodyHandle add_box(Vec3 position, Vec3 half = {0.5f, 0.5f, 0.5f}, float mass = 1.0f) {
        Body b;
        body_make_box(b, position, half, mass);
        return add(b);
    }
    BodyHandle add_sphere(Vec3 position, float radius = 0.5f, float mass = 1.0f) {
        Body b;
        body_make_sphere(b, position, radius, mass);
        return add(b);
    }
    BodyHandle add_capsule(Vec3 position, float radius, float half_height, float mass = 1.0f) {
        Body b;
        body_make_capsule(b, position, radius, half_height, mass);
        return add(b);
    }
    // A convex hull of the cube with the given half extent.
    BodyHandle add_hull_cube(Vec3 position, float half, float mass = 1.0f) {
        std::vector<Vec3> corners;
        for (float x : {-half, half})
            for (float y : {-half, half})
                for (float z : {-half, half}) corners.push_back({x, y, z});
        Body b;
        body_make_hull(b, position, corners.data(), static_cast<int>(corners.size()), mass);
        return add(b);
    }
    // Two spheres on a bar along x, joined by a small box: a dumbbell.
    BodyHandle add_dumbbell(Vec3 position, float mass = 1.0f) {
        const Quat id = quat_identity();
        CompoundChild children[3] = {
            compound_child_make_sphere({-0.6f, 0, 0}, id, sphere_make({0, 0, 0}, 0.3f)),
            compound_child_make_sphere({0.6f, 0, 0}, id, sphere_make({0, 0, 0}, 0.3f)),
            compound_child_make_box({0, 0, 0}, id, box_make_obb({0, 0, 0}, {0.5f, 0.1f, 0.1f}, id)),
        };
        Body b;
        body_make_compound(b, position, children, 3, mass);
        return add(b);
    }
    // A static box whose top face is the plane y = top.
    BodyHandle add_ground(float top = 0.0f, float half_width = 50.0f) {
        return add_box({0, top - 0.5f, 0}, {half_width, 0.5f, half_width}, 0.0f);
    }
    // A static, gently rolling 8 x 8 height field centred on position.
    BodyHandle add_heightfield(Vec3 position, float cell_size = 1.0f) {
        float heights[8 * 8];
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) heights[r * 8 + c] = 0.1f * static_cast<float>((r * 3 + c * 5) % 4);
        Body b;
        body_make_heightfield(b, position, cell_size, heights, 8, 8);
        return add(b);
    }

    Body& body(BodyHandle handle) {
        Body* b = world_find_body(world, handle);
        if (b != nullptr) return *b;
        ADD_FAILURE() << "handle " << std::hex << handle << " does not resolve";
        static Body none{};
        return none;
    }
    void place(BodyHandle handle, Vec3 position) {
        Body& b = body(handle);
        b.position = position;
        body_sync_shape(b);
    }
    void step(float dt, int times = 1) {
        for (int i = 0; i < times; ++i) world_step(world, dt);
    }

    std::vector<Pair> began() const {
        std::vector<Pair> out;
        for (int32_t i = 0; i < world_contacts_began_count(world); ++i) {
            BodyPair p = world_contacts_began_at(world, i);
            out.push_back({p.a, p.b});
        }
        return out;
    }
    std::vector<Pair> ended() const {
        std::vector<Pair> out;
        for (int32_t i = 0; i < world_contacts_ended_count(world); ++i) {
            BodyPair p = world_contacts_ended_at(world, i);
            out.push_back({p.a, p.b});
        }
        return out;
    }
};

// Every live body and joint handle resolves to its own index, and every joint's bodies
// still resolve.
inline void expect_consistent(const World& world) {
    for (int32_t i = 0; i < world.body_count; ++i)
        EXPECT_EQ(handle_table_lookup(world.body_handles, world.bodies[i].handle), i) << "body " << i;
    for (int32_t j = 0; j < world.joint_count; ++j) {
        const Joint& joint = world.joints[j];
        EXPECT_EQ(handle_table_lookup(world.joint_handles, joint.handle), j) << "joint " << j;
        EXPECT_NE(world_find_body(world, joint.body_a), nullptr) << "joint " << j;
        EXPECT_NE(world_find_body(world, joint.body_b), nullptr) << "joint " << j;
    }
}

}  // namespace cubol_test
