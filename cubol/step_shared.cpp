// What the two step modes share: filter joints and contact events.
#include "step_shared.hpp"

#include <algorithm>
#include <climits>
#include <cstring>

namespace cubol {

namespace {

// Order is by the full 64-bit handles, a first and then b. pair_less is a strict weak order, so
// std::lower_bound with it returns the first entry not below the key, and pair_equal then tells a
// hit from the next larger pair.
bool pair_equal(const BodyPair& x, const BodyPair& y) { return x.a == y.a && x.b == y.b; }
bool pair_less(const BodyPair& x, const BodyPair& y) { return x.a != y.a ? x.a < y.a : x.b < y.b; }

// Grows a persistent pair list so it holds `needed` entries.
bool pair_list_reserve(BodyPairList& list, int32_t needed, const Allocator& alloc) {
    // Capacity only grows. It starts at 4 when empty and doubles in 64 bits so the product cannot
    // wrap: capacity 4 needing 9 becomes 8, then 16.
    if (needed <= list.capacity) return true;
    int64_t cap = list.capacity < 1 ? 4 : list.capacity;
    while (cap < needed) cap *= 2;
    // A doubled size past INT32_MAX fails: 2^30 needing one more becomes 2^31. On any failure,
    // items and capacity are left as they were.
    if (cap > INT32_MAX) return false;
    void* p = alloc.reallocate(alloc.context, list.items, static_cast<size_t>(cap) * sizeof(BodyPair));
    if (p == nullptr) return false;
    list.items = static_cast<BodyPair*>(p);
    list.capacity = static_cast<int32_t>(cap);
    return true;
}

// A failed growth drops this one entry; the step goes on.
void pair_list_append(BodyPairList& list, const BodyPair& pair, const Allocator& alloc) {
    // The INT32_MAX check keeps count + 1 from overflowing.
    if (list.count == INT32_MAX || !pair_list_reserve(list, list.count + 1, alloc)) return;
    list.items[list.count++] = pair;
}

// Membership in a list, by binary search in a sorted copy when one could be made,
// otherwise by a linear scan: both give the same answers, so the event lists do not
// depend on which was used.
struct PairSet {
    // Not owned: the caller's array, which must outlive the set.
    const BodyPair* items;
    size_t count;
    Scratch<BodyPair> sorted;

    PairSet(const BodyPair* source, size_t n, const Allocator& alloc) : items(source), count(n), sorted(alloc) {
        // With sixteen entries or fewer, or a failed reserve, there is no sorted copy and
        // contains() scans.
        if (n > 16 && sorted.reserve(n)) {
            std::memcpy(sorted.items, source, n * sizeof(BodyPair));
            sorted.count = n;
            std::sort(sorted.items, sorted.items + n, pair_less);
        }
    }

    bool contains(const BodyPair& pair) const {
        // The sorted copy is used only when it holds all count entries.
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

}  // namespace

// With no filter joints, pairs stays empty and filtered() answers false at once. With up to
// FILTER_LINEAR_LIMIT of them, or when the scratch cannot be reserved, each query scans the joint
// array instead.
FilterSet::FilterSet(const World& w) : world(w), pairs(w.alloc) {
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
        // Putting the smaller full handle first lets both argument orders hit one key: a joint on
        // (7, 3) is stored as (3, 7) and found by both filtered(3, 7) and filtered(7, 3). This
        // orders by handle, not by slot as ordered_pair does.
        BodyPair p = joint.body_a < joint.body_b ? BodyPair{joint.body_a, joint.body_b}
                                                 : BodyPair{joint.body_b, joint.body_a};
        pairs.items[pairs.count++] = p;
    }
    std::sort(pairs.items, pairs.items + pairs.count, pair_less);
}

bool FilterSet::filtered(BodyHandle a, BodyHandle b) const {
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

// Began is current minus previous and ended is previous minus current, compared as exact pairs, so
// current must be ordered the way previous was stored. For example, previous {(1,2),(1,3)} and
// current {(1,2),(2,5)} give began {(2,5)} and ended {(1,3)}. A pair repeated in current is
// appended once per copy.
void world_update_contact_events(World& world, const BodyPair* current, size_t m) {
    const Allocator& alloc = world.alloc;
    BodyPairList& previous = world.previous_pairs;
    {
        const PairSet before(previous.items, static_cast<size_t>(previous.count), alloc);
        world.contacts_began.count = 0;
        for (size_t k = 0; k < m; ++k) {
            if (!before.contains(current[k])) pair_list_append(world.contacts_began, current[k], alloc);
        }
    }
    {
        const PairSet now(current, m, alloc);
        world.contacts_ended.count = 0;
        for (int32_t i = 0; i < previous.count; ++i) {
            if (!now.contains(previous.items[i])) pair_list_append(world.contacts_ended, previous.items[i], alloc);
        }
    }
    // If previous cannot hold m pairs, it keeps the last step's pairs, and the next step's events
    // are taken against them.
    if (m > static_cast<size_t>(INT32_MAX) || !pair_list_reserve(previous, static_cast<int32_t>(m), alloc)) return;
    if (m > 0) std::memcpy(previous.items, current, m * sizeof(BodyPair));
    previous.count = static_cast<int32_t>(m);
}

}  // namespace cubol
