// World storage: dense body and joint arrays with swap-remove, generational handle
// tables, contact event list access. Sizes are
// computed in size_t and capacities refuse to grow past what an i32 count can index.
#include "world.hpp"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace cubol {

namespace {

// Adapters over std::realloc and std::free that ignore the context. realloc on a null pointer
// allocates, so grow_array also makes first allocations.
void* default_reallocate(void*, void* pointer, size_t bytes) { return std::realloc(pointer, bytes); }
void default_release(void*, void* pointer) { std::free(pointer); }

// Capacity after doubling, or -1 when the doubled count would not fit an i32.
int32_t doubled_capacity(int32_t capacity) {
    // Non-positive capacities start at 4, so 4 gives 8. Past INT32_MAX / 2, the -1 makes
    // grow_array fail without calling the allocator.
    if (capacity < 1) return 4;
    if (capacity > INT32_MAX / 2) return -1;
    return capacity * 2;
}

template <typename T>
bool grow_array(const Allocator& alloc, T*& array, int32_t new_capacity) {
    if (new_capacity < 0) return false;
    void* p = alloc.reallocate(alloc.context, array, static_cast<size_t>(new_capacity) * sizeof(T));
    // On failure the caller's pointer is left untouched, so the old block stays owned and the
    // caller's capacity field still describes it.
    if (p == nullptr) return false;
    array = static_cast<T*>(p);
    return true;
}

template <typename T>
void release_array(const Allocator& alloc, T*& array) {
    // Nulling the pointer makes a second release of the same array do nothing.
    if (array != nullptr) alloc.release(alloc.context, array);
    array = nullptr;
}

}  // namespace

Allocator allocator_default() { return Allocator{default_reallocate, default_release, nullptr}; }

// ---- handle tables ---------------------------------------------------------------------

Status handle_table_init(HandleTable& table, int32_t n, const Allocator& alloc) {
    // Zeroed first so that handle_table_free after a partial failure releases only the arrays that
    // were obtained.
    table = HandleTable{nullptr, nullptr, nullptr, 0, 0, 0};
    // All three arrays share one capacity; an n of zero or below gets 4.
    int32_t cap = n > 0 ? n : 4;
    if (!grow_array(alloc, table.index_of_slot, cap) || !grow_array(alloc, table.generation, cap) ||
        !grow_array(alloc, table.free_slots, cap)) {
        handle_table_free(table, alloc);
        return STATUS_OUT_OF_MEMORY;
    }
    table.capacity = cap;
    return STATUS_OK;
}

// A freed slot is reused with the generation its release bumped, while a new slot starts at
// generation 0. For example, slot 5 reissued after two releases gives (2 << 32) | 5.
Status handle_table_issue(HandleTable& table, int32_t dense_index, uint64_t* out_handle, const Allocator& alloc) {
    int32_t slot;
    if (table.free_count >= 1) {
        // Last released, first reused.
        slot = table.free_slots[--table.free_count];
    } else {
        if (table.slot_count == table.capacity) {
            int32_t cap = doubled_capacity(table.capacity);
            // Arrays already enlarged stay enlarged; the capacity moves only when all
            // three succeeded.
            if (!grow_array(alloc, table.index_of_slot, cap) || !grow_array(alloc, table.generation, cap) ||
                !grow_array(alloc, table.free_slots, cap)) {
                return STATUS_OUT_OF_MEMORY;
            }
            table.capacity = cap;
        }
        slot = table.slot_count++;
        table.generation[slot] = 0;
    }
    table.index_of_slot[slot] = dense_index;
    *out_handle = (static_cast<uint64_t>(table.generation[slot]) << 32) | static_cast<uint32_t>(slot);
    return STATUS_OK;
}

// Precondition: the slot is currently issued and not already free. The bump makes every earlier
// handle to it fail lookup, and free_slots has room because it is as long as the slot arrays.
void handle_table_release(HandleTable& table, int32_t slot) {
    table.generation[slot] += 1u;  // unsigned: wraps after 2^32 releases
    table.free_slots[table.free_count++] = slot;
}

int32_t handle_table_lookup(const HandleTable& table, uint64_t handle) {
    // Slots from 2^31 upward turn negative in the cast and are rejected along with the
    // out-of-range ones.
    int32_t slot = static_cast<int32_t>(handle_slot(handle));
    if (slot < 0 || slot >= table.slot_count) return -1;
    if (table.generation[slot] != handle_generation(handle)) return -1;
    return table.index_of_slot[slot];
}

// Called after a swap-remove moves an element, so the moved element's handle still resolves.
void handle_table_relocate(HandleTable& table, int32_t slot, int32_t new_index) { table.index_of_slot[slot] = new_index; }

void handle_table_free(HandleTable& table, const Allocator& alloc) {
    release_array(alloc, table.index_of_slot);
    release_array(alloc, table.generation);
    release_array(alloc, table.free_slots);
    table = HandleTable{nullptr, nullptr, nullptr, 0, 0, 0};
}

// ---- world lifecycle ---------------------------------------------------------------------

Status world_init(World& world, Vec3 gravity, int32_t initial_capacity) {
    return world_init_with_allocator(world, gravity, initial_capacity, allocator_default());
}

Status world_init_with_allocator(World& world, Vec3 gravity, int32_t n, const Allocator& alloc) {
    // Zeroing before the argument check leaves null arrays and the allocator in place even when a
    // later step fails.
    std::memset(static_cast<void*>(&world), 0, sizeof world);
    world.alloc = alloc;
    if (n < 0) return STATUS_INVALID_ARGUMENT;
    int32_t cap = n > 0 ? n : 4;
    // Each failure below releases what the earlier steps obtained before returning.
    if (!grow_array(alloc, world.bodies, cap)) return STATUS_OUT_OF_MEMORY;
    if (!grow_array(alloc, world.joints, cap)) {
        release_array(alloc, world.bodies);
        return STATUS_OUT_OF_MEMORY;
    }
    if (handle_table_init(world.body_handles, cap, alloc) != STATUS_OK) {
        release_array(alloc, world.bodies);
        release_array(alloc, world.joints);
        return STATUS_OUT_OF_MEMORY;
    }
    if (handle_table_init(world.joint_handles, cap, alloc) != STATUS_OK) {
        release_array(alloc, world.bodies);
        release_array(alloc, world.joints);
        handle_table_free(world.body_handles, alloc);
        return STATUS_OUT_OF_MEMORY;
    }
    world.gravity = gravity;
    world.body_count = 0;
    world.joint_count = 0;
    world.body_capacity = cap;
    world.joint_capacity = cap;
    world.solver_iterations = WORLD_DEFAULT_SOLVER_ITERATIONS;
    world.sleeping_enabled = 1;
    world.sleep_linear_threshold = WORLD_DEFAULT_SLEEP_LINEAR_THRESHOLD;
    world.sleep_angular_threshold = WORLD_DEFAULT_SLEEP_ANGULAR_THRESHOLD;
    world.sleep_time_threshold = WORLD_DEFAULT_SLEEP_TIME_THRESHOLD;
    return STATUS_OK;
}

void world_destroy(World& world) {
    const Allocator alloc = world.alloc;
    if (alloc.release == nullptr) return;  // never initialised
    release_array(alloc, world.bodies);
    world.body_count = 0;
    world.body_capacity = 0;
    release_array(alloc, world.joints);
    world.joint_count = 0;
    world.joint_capacity = 0;
    handle_table_free(world.body_handles, alloc);
    handle_table_free(world.joint_handles, alloc);
    contact_cache_free(world.contact_cache, alloc);
    query_index_free(world.query_index, alloc);
    // Counts and capacities are cleared along with the storage, so the lists read as empty.
    for (BodyPairList* list : {&world.previous_pairs, &world.contacts_began, &world.contacts_ended}) {
        release_array(alloc, list->items);
        list->count = 0;
        list->capacity = 0;
    }
}

// ---- bodies ----------------------------------------------------------------------------

Status world_add_body(World& world, const Body* body, int32_t* out_index) {
    if (body == nullptr) return STATUS_INVALID_ARGUMENT;
    // The revision moves even when the add then fails.
    world_touch(world);
    if (world.body_count == world.body_capacity) {
        int32_t cap = doubled_capacity(world.body_capacity);
        if (!grow_array(world.alloc, world.bodies, cap)) return STATUS_OUT_OF_MEMORY;
        world.body_capacity = cap;
    }
    const int32_t i = world.body_count;
    // The body is copied in before its handle is issued, and body_count moves only after both
    // succeed. On failure the copy sits past the count and the next add overwrites it, while a
    // grown array keeps its capacity.
    world.bodies[i] = *body;
    uint64_t handle;
    if (handle_table_issue(world.body_handles, i, &handle, world.alloc) != STATUS_OK) return STATUS_OUT_OF_MEMORY;
    world.bodies[i].handle = handle;
    if (out_index != nullptr) *out_index = i;
    world.body_count = i + 1;
    return STATUS_OK;
}

// Removes joint j by moving the last joint into its place.
static void remove_joint_at(World& world, int32_t j) {
    // Swap-remove: the last joint moves into j, and its slot is pointed at j before the removed
    // slot is released. Joints [J0, J1, J2] less J0 become [J2, J1], with J2's slot mapping to 0.
    uint64_t removed = world.joints[j].handle;
    int32_t last = world.joint_count - 1;
    if (j != last) {
        world.joints[j] = world.joints[last];
        handle_table_relocate(world.joint_handles, static_cast<int32_t>(handle_slot(world.joints[j].handle)), j);
    }
    world.joint_count = last;
    handle_table_release(world.joint_handles, static_cast<int32_t>(handle_slot(removed)));
}

Status world_remove_body(World& world, int32_t i) {
    // Out-of-range indices are rejected before world_touch, so they leave the revision as it was.
    if (i < 0 || i >= world.body_count) return STATUS_INDEX_OUT_OF_RANGE;
    world_touch(world);
    // The handle is read before the swap overwrites bodies[i]. Joints name bodies by handle, so
    // moving the last body does not disturb them.
    const BodyHandle h = world.bodies[i].handle;
    const int32_t last = world.body_count - 1;
    if (i != last) {
        world.bodies[i] = world.bodies[last];
        handle_table_relocate(world.body_handles, static_cast<int32_t>(handle_slot(world.bodies[i].handle)), i);
    }
    world.body_count = last;
    handle_table_release(world.body_handles, static_cast<int32_t>(handle_slot(h)));
    // Walking down means the joint moved into j has already been examined.
    for (int32_t j = world.joint_count - 1; j >= 0; --j) {
        if (world.joints[j].body_a == h || world.joints[j].body_b == h) remove_joint_at(world, j);
    }
    return STATUS_OK;
}

Body* world_body_at(World& world, int32_t index) {
    if (index < 0 || index >= world.body_count) return nullptr;
    // Touching before handing out a writable pointer marks the bodies as possibly moved; the const
    // overload below does not.
    world_touch(world);
    return &world.bodies[index];
}

const Body* world_body_at(const World& world, int32_t index) {
    if (index < 0 || index >= world.body_count) return nullptr;
    return &world.bodies[index];
}

int32_t world_body_index(const World& world, BodyHandle handle) {
    int32_t i = handle_table_lookup(world.body_handles, handle);
    // The count check adds to the table's own: it rejects indices at or past body_count.
    return (i >= 0 && i < world.body_count) ? i : -1;
}

Body* world_find_body(World& world, BodyHandle handle) {
    int32_t i = world_body_index(world, handle);
    if (i < 0) return nullptr;
    world_touch(world);
    return &world.bodies[i];
}

const Body* world_find_body(const World& world, BodyHandle handle) {
    int32_t i = world_body_index(world, handle);
    return i < 0 ? nullptr : &world.bodies[i];
}

BodyHandle world_body_handle_at(const World& world, int32_t index) {
    if (index < 0 || index >= world.body_count) return BODY_HANDLE_NONE;
    return world.bodies[index].handle;
}

// ---- joints ------------------------------------------------------------------------------

Status world_add_joint(World& world, JointType type, BodyHandle a, BodyHandle b, int32_t* out_index) {
    // Both handles must resolve before the equality test, so a stale handle passed twice reports
    // STATUS_INDEX_OUT_OF_RANGE.
    if (world_body_index(world, a) < 0 || world_body_index(world, b) < 0) return STATUS_INDEX_OUT_OF_RANGE;
    if (a == b) return STATUS_INVALID_ARGUMENT;
    if (world.joint_count == world.joint_capacity) {
        int32_t cap = doubled_capacity(world.joint_capacity);
        if (!grow_array(world.alloc, world.joints, cap)) return STATUS_OUT_OF_MEMORY;
        world.joint_capacity = cap;
    }
    const int32_t k = world.joint_count;
    Joint& joint = world.joints[k];
    // Zeroing clears every field the lines below do not set, the impulses among them.
    std::memset(static_cast<void*>(&joint), 0, sizeof joint);
    joint.body_a = a;
    joint.body_b = b;
    joint.type = type;
    joint.anchor_a = vec3_zero();
    joint.anchor_b = vec3_zero();
    // These are the writable overloads, so this lookup also bumps the revision.
    const Body* A = world_find_body(world, a);
    const Body* B = world_find_body(world, b);
    // The reference holds B's orientation relative to A at creation, conj(qA) * qB; identical
    // orientations give the identity.
    joint.reference = A != nullptr && B != nullptr ? quat_mul(quat_conjugate(A->orientation), B->orientation)
                                                   : quat_identity();
    uint64_t handle;
    // A failed handle leaves joint_count as it was, so the joint written at k is discarded.
    if (handle_table_issue(world.joint_handles, k, &handle, world.alloc) != STATUS_OK) return STATUS_OUT_OF_MEMORY;
    joint.handle = handle;
    if (out_index != nullptr) *out_index = k;
    world.joint_count = k + 1;
    return STATUS_OK;
}

// Adds a joint of `type` with the defaults of its kind.
static Status add_kind(World& world, JointType type, BodyHandle a, BodyHandle b, int32_t* out_index,
                       float rest_length = 0.0f) {
    int32_t k = -1;
    Status status = world_add_joint(world, type, a, b, &k);
    if (status != STATUS_OK) return status;
    // Defaults are applied through the index the add wrote, after the joint is counted.
    // rest_length is passed on, and the other kinds use 0.
    joint_apply_defaults(world.joints[k], rest_length);
    if (out_index != nullptr) *out_index = k;
    return STATUS_OK;
}

Status world_add_distance_joint(World& world, BodyHandle a, BodyHandle b, float rest_length, int32_t* out_index) {
    return add_kind(world, JOINT_DISTANCE, a, b, out_index, rest_length);
}

Status world_add_spherical_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index) {
    return add_kind(world, JOINT_SPHERICAL, a, b, out_index);
}

Status world_add_revolute_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index) {
    return add_kind(world, JOINT_REVOLUTE, a, b, out_index);
}

Status world_add_prismatic_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index) {
    return add_kind(world, JOINT_PRISMATIC, a, b, out_index);
}

Status world_add_weld_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index) {
    return add_kind(world, JOINT_WELD, a, b, out_index);
}

Status world_add_motor_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index) {
    return add_kind(world, JOINT_MOTOR, a, b, out_index);
}

Status world_add_wheel_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index) {
    return add_kind(world, JOINT_WHEEL, a, b, out_index);
}

Status world_add_filter_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index) {
    return add_kind(world, JOINT_FILTER, a, b, out_index);
}

Status world_add_parallel_joint(World& world, BodyHandle a, BodyHandle b, int32_t* out_index) {
    return add_kind(world, JOINT_PARALLEL, a, b, out_index);
}

Status world_remove_joint(World& world, int32_t j) {
    // Unlike world_remove_body, this does not call world_touch.
    if (j < 0 || j >= world.joint_count) return STATUS_INDEX_OUT_OF_RANGE;
    remove_joint_at(world, j);
    return STATUS_OK;
}

Joint* world_joint_at(World& world, int32_t index) {
    // The joint accessors never call world_touch.
    if (index < 0 || index >= world.joint_count) return nullptr;
    return &world.joints[index];
}

const Joint* world_joint_at(const World& world, int32_t index) {
    if (index < 0 || index >= world.joint_count) return nullptr;
    return &world.joints[index];
}

Joint* world_find_joint(World& world, uint64_t handle) {
    int32_t i = handle_table_lookup(world.joint_handles, handle);
    // The index is checked against joint_count as well as the table's own validity.
    return (i >= 0 && i < world.joint_count) ? &world.joints[i] : nullptr;
}

const Joint* world_find_joint(const World& world, uint64_t handle) {
    int32_t i = handle_table_lookup(world.joint_handles, handle);
    return (i >= 0 && i < world.joint_count) ? &world.joints[i] : nullptr;
}

uint64_t world_joint_handle_at(const World& world, int32_t index) {
    // Out of range gives BODY_HANDLE_NONE, the body sentinel, for joint handles too.
    if (index < 0 || index >= world.joint_count) return BODY_HANDLE_NONE;
    return world.joints[index].handle;
}

void world_set_solver(World& world, WorldSolver solver) {
    // Switching clears the contact cache count and every joint's accumulated impulses, so warm
    // starting begins from zero; staying in the same mode keeps them.
    if (world.solver == solver) return;
    world.solver = solver;
    world.contact_cache.count = 0;
    for (int32_t j = 0; j < world.joint_count; ++j) {
        for (float& impulse : world.joints[j].impulses) impulse = 0.0f;
    }
}

// No range checks: i must lie in [0, count) of its list.
int32_t world_contacts_began_count(const World& world) { return world.contacts_began.count; }
BodyPair world_contacts_began_at(const World& world, int32_t i) { return world.contacts_began.items[i]; }
int32_t world_contacts_ended_count(const World& world) { return world.contacts_ended.count; }
BodyPair world_contacts_ended_at(const World& world, int32_t i) { return world.contacts_ended.items[i]; }

}  // namespace cubol
