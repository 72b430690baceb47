// Read-mostly passes over a world's bodies: box and ray queries, snapshots and restore.
// Single linear passes in index order; output goes to caller buffers, counts never stop
// at the buffer's capacity.
#include <cmath>
#include <initializer_list>

#include "dispatch.hpp"
#include "ray_surface.hpp"
#include "world.hpp"

namespace cubol {

namespace {

bool finite3(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool moderate3(Vec3 v) {
    return std::fabs(v.x) <= QUERY_INDEX_RAY_LIMIT && std::fabs(v.y) <= QUERY_INDEX_RAY_LIMIT &&
           std::fabs(v.z) <= QUERY_INDEX_RAY_LIMIT;
}

bool box_overlaps(const Aabb& b, Vec3 qmin, Vec3 qmax) {
    return qmin.x <= b.max.x && qmax.x >= b.min.x && qmin.y <= b.max.y && qmax.y >= b.min.y && qmin.z <= b.max.z &&
           qmax.z >= b.min.z;
}

// The bodies a query must test, in index order: the index's candidates when the world is
// big enough and the query's numbers are finite (what the index cannot order, it leaves
// to the scan), else every body. visit(i, indexed) learns which: with the index, the
// body's bounds and handle as of its build are the body's own (nothing changed since).
template <typename Candidates>
void for_each_candidate(const World& world, bool indexable, Candidates candidates, auto&& visit) {
    if (indexable && world.body_count >= QUERY_INDEX_MIN_BODIES && query_index_refresh(world.query_index, world)) {
        const int32_t n = candidates(world.query_index);
        for (int32_t k = 0; k < n; ++k) visit(world.query_index.candidates[k], true);
        return;
    }
    for (int32_t i = 0; i < world.body_count; ++i) visit(i, false);
}

}  // namespace

int32_t world_query_aabb(const World& world, Vec3 qmin, Vec3 qmax, BodyHandle* out, int32_t capacity) {
    int32_t k = 0;
    for_each_candidate(
        world, finite3(qmin) && finite3(qmax),
        [&](QueryIndex& index) { return query_index_overlapping(index, qmin, qmax); },
        [&](int32_t i, bool indexed) {
            const QueryIndex& index = world.query_index;
            const Aabb b = indexed ? index.bounds[i] : shape_aabb(world.bodies[i].shape);
            if (!box_overlaps(b, qmin, qmax)) return;
            if (k < capacity) out[k] = indexed ? index.handles[i] : world.bodies[i].handle;
            ++k;
        });
    return k;
}

int32_t world_raycast_all(const World& world, Vec3 origin, Vec3 direction, float max_distance, RaycastAllHit* out,
                          int32_t capacity) {
    int32_t k = 0;
    for_each_candidate(
        world, moderate3(origin) && moderate3(direction) && !std::isnan(max_distance),
        [&](QueryIndex& index) { return query_index_along_ray(index, origin, direction, max_distance); },
        [&](int32_t i, bool) {
            const Body& body = world.bodies[i];
            const RayHit hit = shape_raycast(body.shape, origin, direction, max_distance);
            if (!hit.hit) return;
            if (k < capacity) out[k] = RaycastAllHit{body.handle, hit};
            ++k;
        });
    return k;
}

namespace {

// The face planes of the hull bodies a batch of rays reaches, found the first time a ray
// reaches each and reused by the rest: finding them is most of a hull's surface cast.
// Out of memory, or a hull with more planes than it keeps, and the cast finds them itself.
class HullPlaneCache {
public:
    explicit HullPlaneCache(const World& world) : world_(world), alloc_(world.alloc) {}
    HullPlaneCache(const HullPlaneCache&) = delete;
    HullPlaneCache& operator=(const HullPlaneCache&) = delete;
    ~HullPlaneCache() {
        for (void* p : {static_cast<void*>(first_), static_cast<void*>(counts_), static_cast<void*>(planes_)}) {
            if (p != nullptr) alloc_.release(alloc_.context, p);
        }
    }

    RayHit cast(int32_t i, Vec3 origin, Vec3 direction, float max_t) {
        const Shape& shape = world_.bodies[i].shape;
        if (shape.type != SHAPE_HULL || !ready()) return shape_raycast_surface(shape, origin, direction, max_t);
        if (first_[i] == UNKNOWN) learn(i, shape.hull);
        if (first_[i] < 0) return shape_raycast_surface(shape, origin, direction, max_t);
        return hull_raycast_face_planes(shape.hull, planes_ + first_[i], count_of(i), origin, direction, max_t);
    }

private:
    static constexpr int32_t UNKNOWN = -1;
    static constexpr int32_t UNCACHED = -2;

    // Per body, where its planes start in planes_ (UNKNOWN until a ray reaches it).
    bool ready() {
        if (first_ != nullptr) return true;
        if (failed_) return false;
        void* p = alloc_.reallocate(alloc_.context, nullptr, static_cast<size_t>(world_.body_count) * sizeof(int32_t));
        if (p == nullptr) {
            failed_ = true;
            return false;
        }
        first_ = static_cast<int32_t*>(p);
        for (int32_t k = 0; k < world_.body_count; ++k) first_[k] = UNKNOWN;
        return true;
    }

    int count_of(int32_t i) const { return counts_[i]; }

    void learn(int32_t i, const HullShape& hull) {
        first_[i] = UNCACHED;
        if (counts_ == nullptr && !grow_counts()) return;
        if (used_ + HULL_MAX_FACE_PLANES > capacity_) {
            const int32_t want = capacity_ > 0 ? 2 * capacity_ : 8 * HULL_MAX_FACE_PLANES;
            void* p = alloc_.reallocate(alloc_.context, planes_, static_cast<size_t>(want) * sizeof(Plane));
            if (p == nullptr) return;
            planes_ = static_cast<Plane*>(p);
            capacity_ = want;
        }
        int n = 0;
        if (hull_face_planes(hull, planes_ + used_, HULL_MAX_FACE_PLANES, &n) != STATUS_OK) return;
        first_[i] = used_;
        counts_[i] = n;
        used_ += n;
    }

    bool grow_counts() {
        void* p = alloc_.reallocate(alloc_.context, nullptr, static_cast<size_t>(world_.body_count) * sizeof(int32_t));
        counts_ = static_cast<int32_t*>(p);
        return p != nullptr;
    }

    const World& world_;
    const Allocator& alloc_;
    int32_t* first_ = nullptr;
    int32_t* counts_ = nullptr;
    Plane* planes_ = nullptr;
    int32_t used_ = 0;
    int32_t capacity_ = 0;
    bool failed_ = false;
};

}  // namespace

void world_raycast_closest(const World& world, const Vec3* origins, const Vec3* directions, int32_t count,
                           float max_distance, int32_t* bodies, RayHit* hits) {
    HullPlaneCache hulls(world);
    for (int32_t r = 0; r < count; ++r) {
        const Vec3 origin = origins[r];
        const Vec3 direction = directions[r];
        int32_t best = -1;
        RayHit nearest{0, 0.0f, vec3_zero(), vec3_zero()};
        for_each_candidate(
            world, moderate3(origin) && moderate3(direction) && !std::isnan(max_distance),
            [&](QueryIndex& index) { return query_index_along_ray(index, origin, direction, max_distance); },
            [&](int32_t i, bool) {
                // Later bodies only need to beat the nearest so far; candidates come in
                // index order, so an equal distance keeps the earlier body.
                const float reach = best < 0 ? max_distance : nearest.t;
                const RayHit hit = hulls.cast(i, origin, direction, reach);
                if (hit.hit && (best < 0 || hit.t < nearest.t)) {
                    best = i;
                    nearest = hit;
                }
            });
        bodies[r] = best;
        hits[r] = nearest;
    }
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
    world_touch(world);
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
