// World storage: dense body and joint arrays compacted by swap-remove, generational
// handle tables, the contact event lists, and the step. Every fallible operation returns
// a Status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "allocator.hpp"
#include "body.hpp"
#include "contact_cache.hpp"
#include "joints.hpp"
#include "query_index.hpp"
#include "status.hpp"

namespace cubol {

// A handle is generation * 2^32 + slot. Generations count in unsigned 32-bit arithmetic
// and wrap around after 2^32 releases of one slot.
struct HandleTable {
    int32_t* index_of_slot;
    uint32_t* generation;
    int32_t* free_slots;
    int32_t free_count;
    int32_t slot_count;
    int32_t capacity;
};

inline uint32_t handle_slot(uint64_t handle) { return static_cast<uint32_t>(handle & 0xFFFFFFFFull); }
inline uint32_t handle_generation(uint64_t handle) { return static_cast<uint32_t>(handle >> 32); }

Status handle_table_init(HandleTable& table, int32_t n, const Allocator& alloc);
Status handle_table_issue(HandleTable& table, int32_t dense_index, uint64_t* out_handle, const Allocator& alloc);
void handle_table_release(HandleTable& table, int32_t slot);
// Dense index of a live handle, or -1.
int32_t handle_table_lookup(const HandleTable& table, uint64_t handle);
void handle_table_relocate(HandleTable& table, int32_t slot, int32_t new_index);
void handle_table_free(HandleTable& table, const Allocator& alloc);

// The lower slot comes first.
struct BodyPair {
    BodyHandle a;
    BodyHandle b;
};

struct BodyPairList {
    BodyPair* items;
    int32_t count;
    int32_t capacity;
};

enum WorldSolver : int32_t {
    WORLD_SOLVER_SIMPLE = 0,  // one contact point per pair, corrected and resolved at once
    WORLD_SOLVER_STABLE = 1,  // manifolds, accumulated warm-started impulses, soft contacts
};

struct World {
    Vec3 gravity;
    Body* bodies;
    int32_t body_count;
    int32_t body_capacity;
    HandleTable body_handles;
    Joint* joints;
    int32_t joint_count;
    int32_t joint_capacity;
    HandleTable joint_handles;
    int32_t solver_iterations;
    int32_t sleeping_enabled;
    float sleep_linear_threshold;
    float sleep_angular_threshold;
    float sleep_time_threshold;
    BodyPairList previous_pairs;
    BodyPairList contacts_began;
    BodyPairList contacts_ended;
    WorldSolver solver;
    ContactCache contact_cache;  // the stable mode's impulses of the last step, for warm starting
    Allocator alloc;
    // Counts changes that may move a body's bounds (steps, adds, removes, any access that
    // can write a body); the query index is rebuilt when it differs from its build's.
    uint64_t revision;
    mutable QueryIndex query_index;  // built by the first query after a change
};

// Marks the bodies as possibly moved: the next query rebuilds its index.
inline void world_touch(World& world) { ++world.revision; }

inline constexpr int32_t WORLD_DEFAULT_SOLVER_ITERATIONS = 4;
inline constexpr float WORLD_DEFAULT_SLEEP_LINEAR_THRESHOLD = 0.05f;   // m/s
inline constexpr float WORLD_DEFAULT_SLEEP_ANGULAR_THRESHOLD = 0.05f;  // rad/s
inline constexpr float WORLD_DEFAULT_SLEEP_TIME_THRESHOLD = 0.5f;      // s

Status world_init(World& world, Vec3 gravity, int32_t initial_capacity);
Status world_init_with_allocator(World& world, Vec3 gravity, int32_t initial_capacity, const Allocator& alloc);
void world_destroy(World& world);

// Copies *body (may be null: STATUS_INVALID_ARGUMENT); out_index may be null.
Status world_add_body(World& world, const Body* body, int32_t* out_index);
// Swap-remove; also removes every joint that names the body.
Status world_remove_body(World& world, int32_t index);
// References into the dense arrays: valid until the next add or remove on the world. The
// writable lookups count as a change (world_touch): whoever holds one may move the body.
Body* world_body_at(World& world, int32_t index);
const Body* world_body_at(const World& world, int32_t index);
Body* world_find_body(World& world, BodyHandle handle);
const Body* world_find_body(const World& world, BodyHandle handle);
int32_t world_body_index(const World& world, BodyHandle handle);
BodyHandle world_body_handle_at(const World& world, int32_t index);

Status world_add_joint(World& world, JointType type, BodyHandle a, BodyHandle b, int32_t* out_index);
Status world_add_distance_joint(World& world, BodyHandle a, BodyHandle b, float rest_length, int32_t* out_index);
Status world_add_spherical_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index);
Status world_add_revolute_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index);
Status world_add_prismatic_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index);
Status world_add_weld_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index);
Status world_add_motor_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index);
Status world_add_wheel_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index);
Status world_add_filter_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index);
Status world_add_parallel_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index);
Status world_remove_joint(World& world, int32_t index);
Joint* world_joint_at(World& world, int32_t index);
const Joint* world_joint_at(const World& world, int32_t index);
Joint* world_find_joint(World& world, uint64_t handle);
const Joint* world_find_joint(const World& world, uint64_t handle);
uint64_t world_joint_handle_at(const World& world, int32_t index);

int32_t world_contacts_began_count(const World& world);
BodyPair world_contacts_began_at(const World& world, int32_t i);
int32_t world_contacts_ended_count(const World& world);
BodyPair world_contacts_ended_at(const World& world, int32_t i);

// ---- queries and snapshots (world_query.cpp) ------------------------------------------

// What a snapshot records of a body: its transform and velocities, nothing else (mass,
// material, shape, accumulators and sleep state are not part of it).
struct SnapshotRecord {
    BodyHandle handle;
    Vec3 position;
    Quat orientation;
    Vec3 linear_velocity;
    Vec3 angular_velocity;
};

struct RaycastAllHit {
    BodyHandle handle;
    RayHit hit;
};

// Bodies whose bounds overlap [qmin, qmax] (touching counts), in index order. Writes at
// most `capacity` handles and returns the full count.
int32_t world_query_aabb(const World& world, Vec3 qmin, Vec3 qmax, BodyHandle* out, int32_t capacity);
// Every body the ray hits, in index order (not by distance); counts past `capacity`.
int32_t world_raycast_all(const World& world, Vec3 origin, Vec3 direction, float max_distance, RaycastAllHit* out,
                          int32_t capacity);
// For each of `count` rays, the nearest body whose surface the ray meets within
// [0, max_distance] (hull faces, mesh triangles and height-field cells, not their bounding
// boxes; boxes, spheres, capsules and compounds of them exactly as raycast tests them),
// its index in `bodies` and its hit in `hits`; -1 and a miss when none. A tie goes to the
// lower body index, the first that world_raycast_all would report.
void world_raycast_closest(const World& world, const Vec3* origins, const Vec3* directions, int32_t count,
                           float max_distance, int32_t* bodies, RayHit* hits);

// STATUS_INVALID_ARGUMENT when capacity < body_count; out_count may be null.
Status world_snapshot(const World& world, SnapshotRecord* out, int32_t capacity, int32_t* out_count);
// Writes each record back into the body its handle names (skipping those that do not
// resolve), then clears accumulators, wakes the body and re-poses its shape.
void world_restore(World& world, const SnapshotRecord* records, int32_t count);

// What the stable mode carries from step to step besides the bodies: the contact cache
// and the joints' accumulated impulses. A snapshot keeps a copy so that restoring it and
// stepping retraces the original steps.
struct JointImpulseRecord {
    uint64_t handle;
    float impulses[JOINT_MAX_ROWS];
};

// STATUS_INVALID_ARGUMENT when a capacity is below world.contact_cache.count or
// world.joint_count.
Status world_snapshot_warm_state(const World& world, ContactCacheEntry* contacts, int32_t contact_capacity,
                                 JointImpulseRecord* joints, int32_t joint_capacity);
// Replaces the contact cache with `contacts` (out of memory: empties it, so the next step
// starts cold) and writes the impulses of every joint its handle names.
void world_restore_warm_state(World& world, const ContactCacheEntry* contacts, int32_t contact_count,
                              const JointImpulseRecord* joints, int32_t joint_count);

// ---- the step (world_step.cpp) -------------------------------------------------------

// One contact detected in a step, between bodies[a] and bodies[b].
struct ContactPair {
    int32_t a;
    int32_t b;
    Contact contact;
};

// Advances the world by dt (zero and negative dt are used as they are) with the world's
// solver. Never fails: allocation failures degrade the step (fewer passes, no event
// bookkeeping).
void world_step(World& world, float dt);

// Switches the solver; the warm-start state the stable mode keeps (contact cache, joint
// impulses) is cleared, so each mode starts from its own state. No-op for the same mode.
void world_set_solver(World& world, WorldSolver solver);

}  // namespace cubol
