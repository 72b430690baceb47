// What the two step modes share: the filter joints' say over which pairs collide, and
// the contact event lists built from the pairs in contact after a step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "scratch.hpp"
#include "world.hpp"

namespace cubol {

// Filter joints are looked up by binary search once there are more than this many;
// below it a linear scan is as fast and needs no scratch.
inline constexpr int32_t FILTER_LINEAR_LIMIT = 8;

inline bool dynamic_awake(const Body& body) { return body.inv_mass != 0.0f && body.sleeping == 0; }

// The pair as the event lists hold it: the handle with the lower slot (read as a signed
// i32) first.
inline BodyPair ordered_pair(BodyHandle a, BodyHandle b) {
    if (static_cast<int32_t>(handle_slot(b)) < static_cast<int32_t>(handle_slot(a))) return BodyPair{b, a};
    return BodyPair{a, b};
}

// Filter joints as unordered handle pairs (smaller handle first).
struct FilterSet {
    const World& world;
    Scratch<BodyPair> pairs;
    bool use_scan = false;

    explicit FilterSet(const World& w);
    bool filtered(BodyHandle a, BodyHandle b) const;
};

// Replaces contacts_began / contacts_ended with the differences between `current` (this
// step's touching pairs, ordered_pair) and the previous step's, then remembers `current`.
// Out of memory, the lists keep what could be written.
void world_update_contact_events(World& world, const BodyPair* current, size_t m);

}  // namespace cubol
