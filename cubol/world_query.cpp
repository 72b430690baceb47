// Read-mostly passes over a world's bodies: box and ray queries, snapshots and restore.
// Single linear passes in index order; output goes to caller buffers, counts never stop
// at the buffer's capacity.
#include "dispatch.hpp"
#include "world.hpp"

namespace cubol {

int32_t world_query_aabb(const World& world, Vec3 qmin, Vec3 qmax, BodyHandle* out, int32_t capacity) {
    int32_t k = 0;
    for (int32_t i = 0; i < world.body_count; ++i) {
        const Body& body = world.bodies[i];
        Aabb b = shape_aabb(body.shape);
        bool overlap = qmin.x <= b.max.x && qmax.x >= b.min.x && qmin.y <= b.max.y && qmax.y >= b.min.y &&
                       qmin.z <= b.max.z && qmax.z >= b.min.z;
        if (!overlap) continue;
        if (k < capacity) out[k] = body.handle;
        ++k;
    }
    return k;
}

int32_t world_raycast_all(const World& world, Vec3 origin, Vec3 direction, float max_distance, RaycastAllHit* out,
                          int32_t capacity) {
    int32_t k = 0;
    for (int32_t i = 0; i < world.body_count; ++i) {
        const Body& body = world.bodies[i];
        RayHit hit = shape_raycast(body.shape, origin, direction, max_distance);
        if (!hit.hit) continue;
        if (k < capacity) out[k] = RaycastAllHit{body.handle, hit};
        ++k;
    }
    return k;
}

Status world_snapshot(const World& world, SnapshotRecord* out, int32_t capacity, int32_t* out_count) {
    if (capacity < world.body_count) return STATUS_INVALID_ARGUMENT;
    for (int32_t i = 0; i < world.body_count; ++i) {
        const Body& b = world.bodies[i];
        out[i] = SnapshotRecord{b.handle, b.position, b.orientation, b.linear_velocity, b.angular_velocity};
    }
    if (out_count != nullptr) *out_count = world.body_count;
    return STATUS_OK;
}

void world_restore(World& world, const SnapshotRecord* records, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const SnapshotRecord& r = records[i];
        // Records are matched by handle alone: a removed body, or a record from another
        // world that names no live slot here, is skipped.
        Body* body = world_find_body(world, r.handle);
        if (body == nullptr) continue;
        body->position = r.position;
        body->orientation = r.orientation;
        body->linear_velocity = r.linear_velocity;
        body->angular_velocity = r.angular_velocity;
        body_clear_accumulators(*body);
        body_wake(*body);
        body_sync_shape(*body);
    }
}

Status world_snapshot_warm_state(const World& world, ContactCacheEntry* contacts, int32_t contact_capacity,
                                 JointImpulseRecord* joints, int32_t joint_capacity) {
    if (contact_capacity < world.contact_cache.count || joint_capacity < world.joint_count) {
        return STATUS_INVALID_ARGUMENT;
    }
    for (int32_t i = 0; i < world.contact_cache.count; ++i) contacts[i] = world.contact_cache.items[i];
    for (int32_t j = 0; j < world.joint_count; ++j) {
        joints[j].handle = world.joints[j].handle;
        for (int k = 0; k < JOINT_MAX_ROWS; ++k) joints[j].impulses[k] = world.joints[j].impulses[k];
    }
    return STATUS_OK;
}

void world_restore_warm_state(World& world, const ContactCacheEntry* contacts, int32_t contact_count,
                              const JointImpulseRecord* joints, int32_t joint_count) {
    const size_t n = contact_count > 0 ? static_cast<size_t>(contact_count) : 0;
    contact_cache_assign(world.contact_cache, contacts, n, world.alloc);
    for (int32_t i = 0; i < joint_count; ++i) {
        Joint* joint = world_find_joint(world, joints[i].handle);
        if (joint == nullptr) continue;
        for (int k = 0; k < JOINT_MAX_ROWS; ++k) joint->impulses[k] = joints[i].impulses[k];
    }
}

}  // namespace cubol
