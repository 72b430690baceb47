// The world step: integration, joint passes, sort-and-sweep broadphase on x, narrow
// phase with immediate positional correction, impulse resolution passes, contact events
// and sleeping. Scratch storage lives for one step; allocation failures degrade the step
// but never fail it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "broadphase.hpp"
#include "contact.hpp"
#include "dispatch.hpp"
#include "joints.hpp"
#include "scratch.hpp"
#include "world.hpp"

namespace cubol {

namespace {

// Filter joints are looked up by binary search once there are more than this many;
// below it a linear scan is as fast and needs no scratch.
constexpr int32_t FILTER_LINEAR_LIMIT = 8;

bool pair_equal(const BodyPair& x, const BodyPair& y) { return x.a == y.a && x.b == y.b; }
bool pair_less(const BodyPair& x, const BodyPair& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; }

// Grows a persistent pair list so it holds `needed` entries.
bool pair_list_reserve(BodyPairList& list, int32_t needed, const Allocator& alloc) {
    if (needed <= list.capacity) return true;
    int64_t cap = list.capacity < 1 ? 4 : list.capacity;
    while (cap < needed) cap *= 2;
    if (cap > INT32_MAX) return false;
    void* p = alloc.reallocate(alloc.context, list.items, static_cast<size_t>(cap) * sizeof(BodyPair));
    if (p == nullptr) return false;
    list.items = static_cast<BodyPair*>(p);
    list.capacity = static_cast<int32_t>(cap);
    return true;
}

// A failed growth drops this one entry; the step goes on.
void pair_list_append(BodyPairList& list, const BodyPair& pair, const Allocator& alloc) {
    if (list.count == INT32_MAX || !pair_list_reserve(list, list.count + 1, alloc)) return;
    list.items[list.count++] = pair;
}

// Membership in a list, by binary search in a sorted copy when one could be made,
// otherwise by a linear scan: both give the same answers, so the event lists do not
// depend on which was used.
struct PairSet {
    const BodyPair* items;
    size_t count;
    Scratch<BodyPair> sorted;

    PairSet(const BodyPair* source, size_t n, const Allocator& alloc) : items(source), count(n), sorted(alloc) {
        if (n > 16 && sorted.reserve(n)) {
            std::memcpy(sorted.items, source, n * sizeof(BodyPair));
            sorted.count = n;
            std::sort(sorted.items, sorted.items + n, pair_less);
        }
    }

    bool contains(const BodyPair& pair) const {
        if (sorted.count == count && count > 0 && sorted.items != nullptr) {
            const BodyPair* first = sorted.items;
            const BodyPair* end = first + count;
            const BodyPair* it = std::lower_bound(first, end, pair, pair_less);
            return it != end && pair_equal(*it, pair);
        }
        for (size_t i = 0; i < count; ++i) {
            if (pair_equal(items[i], pair)) return true;
        }
        return false;
    }
};

// Filter joints as unordered handle pairs (smaller handle first).
struct FilterSet {
    const World& world;
    Scratch<BodyPair> pairs;
    bool use_scan = false;

    FilterSet(const World& w) : world(w), pairs(w.alloc) {
        int32_t filters = 0;
        for (int32_t j = 0; j < world.joint_count; ++j) filters += world.joints[j].type == JOINT_FILTER;
        if (filters == 0) return;
        if (filters <= FILTER_LINEAR_LIMIT || !pairs.reserve(static_cast<size_t>(filters))) {
            use_scan = true;
            return;
        }
        for (int32_t j = 0; j < world.joint_count; ++j) {
            const Joint& joint = world.joints[j];
            if (joint.type != JOINT_FILTER) continue;
            BodyPair p = joint.body_a < joint.body_b ? BodyPair{joint.body_a, joint.body_b}
                                                     : BodyPair{joint.body_b, joint.body_a};
            pairs.items[pairs.count++] = p;
        }
        std::sort(pairs.items, pairs.items + pairs.count, pair_less);
    }

    bool filtered(BodyHandle a, BodyHandle b) const {
        if (use_scan) {
            for (int32_t j = 0; j < world.joint_count; ++j) {
                const Joint& joint = world.joints[j];
                if (joint.type != JOINT_FILTER) continue;
                if ((joint.body_a == a && joint.body_b == b) || (joint.body_a == b && joint.body_b == a)) return true;
            }
            return false;
        }
        if (pairs.count == 0) return false;
        BodyPair key = a < b ? BodyPair{a, b} : BodyPair{b, a};
        const BodyPair* first = pairs.items;
        const BodyPair* end = first + pairs.count;
        const BodyPair* it = std::lower_bound(first, end, key, pair_less);
        return it != end && pair_equal(*it, key);
    }
};

bool dynamic_awake(const Body& body) { return body.inv_mass != 0.0f && body.sleeping == 0; }

// Broadphase and narrow phase. Returns false when a contact could not be recorded (it was
// then resolved once on the spot), which skips the event bookkeeping of this step.
bool detect_contacts(World& world, Scratch<ContactPair>& contacts) {
    const size_t n = static_cast<size_t>(world.body_count);
    if (n < 1) return true;
    Scratch<Vec3> lo(world.alloc), hi(world.alloc);
    Scratch<SweepKey> keys(world.alloc);
    if (!lo.reserve(n) || !hi.reserve(n) || !keys.reserve(n)) return true;  // no detection this step

    for (size_t i = 0; i < n; ++i) {
        Aabb box = shape_aabb(world.bodies[i].shape);
        lo.items[i] = box.min;
        hi.items[i] = box.max;
    }

    const FilterSet filters(world);
    bool all_recorded = true;
    // Pairs are corrected as they are found, so later pairs see the moved bodies: the
    // order of the pairs is part of the result.
    broadphase_pairs(lo.items, hi.items, keys.items, n, world.alloc, [&](int32_t ia, int32_t ib) {
        Body& A = world.bodies[ia];
        Body& B = world.bodies[ib];
        if (!dynamic_awake(A) && !dynamic_awake(B)) return;
        if (filters.filtered(A.handle, B.handle)) return;
        Contact contact;
        if (!shape_collide(A.shape, B.shape, &contact)) return;
        const bool recorded = contacts.push(ContactPair{ia, ib, contact});
        positional_correction(A, B, contact);
        if (!recorded) {
            // Out of scratch: this contact gets one resolution now instead of a pass.
            resolve_contact(A, B, contact);
            all_recorded = false;
        }
    });
    return all_recorded;
}

void update_events(World& world, const Scratch<ContactPair>& contacts) {
    const Allocator& alloc = world.alloc;
    const size_t m = contacts.count;
    Scratch<BodyPair> current(alloc);
    if (m > 0 && !current.reserve(m)) return;  // all three lists keep their contents
    for (size_t k = 0; k < m; ++k) {
        BodyHandle a = world.bodies[contacts.items[k].a].handle;
        BodyHandle b = world.bodies[contacts.items[k].b].handle;
        // The handle with the lower slot (read as a signed i32) comes first.
        if (static_cast<int32_t>(handle_slot(b)) < static_cast<int32_t>(handle_slot(a))) std::swap(a, b);
        current.items[k] = BodyPair{a, b};
    }
    current.count = m;

    BodyPairList& previous = world.previous_pairs;
    {
        const PairSet before(previous.items, static_cast<size_t>(previous.count), alloc);
        world.contacts_began.count = 0;
        for (size_t k = 0; k < m; ++k) {
            if (!before.contains(current.items[k])) pair_list_append(world.contacts_began, current.items[k], alloc);
        }
    }
    {
        const PairSet now(current.items, m, alloc);
        world.contacts_ended.count = 0;
        for (int32_t i = 0; i < previous.count; ++i) {
            if (!now.contains(previous.items[i])) pair_list_append(world.contacts_ended, previous.items[i], alloc);
        }
    }
    if (m > static_cast<size_t>(INT32_MAX) || !pair_list_reserve(previous, static_cast<int32_t>(m), alloc)) return;
    if (m > 0) std::memcpy(previous.items, current.items, m * sizeof(BodyPair));
    previous.count = static_cast<int32_t>(m);
}

void update_sleep(World& world, float dt) {
    for (int32_t i = 0; i < world.body_count; ++i) {
        Body& body = world.bodies[i];
        if (body.inv_mass == 0.0f) continue;
        float lin = vec3_length(body.linear_velocity);
        float ang = vec3_length(body.angular_velocity);
        if (lin < world.sleep_linear_threshold && ang < world.sleep_angular_threshold) {
            body.sleep_timer += dt;
            if (body.sleep_timer >= world.sleep_time_threshold) {
                body.sleeping = 1;
                body.linear_velocity = vec3_zero();
                body.angular_velocity = vec3_zero();
            }
        } else {
            body.sleep_timer = 0.0f;
            body.sleeping = 0;
        }
    }
}

}  // namespace

void world_step(World& world, float dt) {
    for (int32_t i = 0; i < world.body_count; ++i) body_integrate(world.bodies[i], world.gravity, dt);

    // Fewer than one iteration runs one pass of each kind with the full dt.
    const int32_t n = world.solver_iterations < 1 ? 1 : world.solver_iterations;
    const float h = world.solver_iterations < 1 ? dt : dt / static_cast<float>(n);

    // Joint passes: all position passes finish before the first velocity pass.
    for (int32_t pass = 0; pass < n; ++pass) {
        for (int32_t j = 0; j < world.joint_count; ++j) {
            const Joint& joint = world.joints[j];
            Body* A = world_find_body(world, joint.body_a);
            Body* B = world_find_body(world, joint.body_b);
            if (A != nullptr && B != nullptr && A != B) joint_solve_position(*A, *B, joint);
        }
    }
    for (int32_t pass = 0; pass < n; ++pass) {
        for (int32_t j = 0; j < world.joint_count; ++j) {
            const Joint& joint = world.joints[j];
            Body* A = world_find_body(world, joint.body_a);
            Body* B = world_find_body(world, joint.body_b);
            if (A != nullptr && B != nullptr && A != B) joint_solve_velocity(*A, *B, joint, h);
        }
    }

    Scratch<ContactPair> contacts(world.alloc);
    const bool all_recorded = detect_contacts(world, contacts);
    for (int32_t pass = 0; pass < n; ++pass) {
        for (size_t k = 0; k < contacts.count; ++k) {
            const ContactPair& c = contacts.items[k];
            resolve_contact(world.bodies[c.a], world.bodies[c.b], c.contact);
        }
    }
    if (all_recorded) update_events(world, contacts);

    if (world.sleeping_enabled != 0) update_sleep(world, dt);
}

}  // namespace cubol
