// The stable mode's memory of last step's contact impulses: one entry per manifold point,
// keyed by body pair, manifold and feature, sorted by key so a step finds its warm start
// by binary search. Rebuilt whole after every stable step; linear in the contacts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "allocator.hpp"
#include "body.hpp"

namespace cubol {

struct ContactCacheEntry {
    BodyHandle a;  // the pair in the order the solver used: lower handle first
    BodyHandle b;
    uint32_t key;      // which part pair (compound child, triangle) the manifold came from
    uint32_t feature;  // which features met
    float normal_impulse;
    Vec3 friction_impulse;  // world vector: re-projected onto next step's tangents
};

struct ContactCache {
    ContactCacheEntry* items;
    int32_t count;
    int32_t capacity;
};

// Strict weak order over (a, b, key, feature).
bool contact_cache_entry_less(const ContactCacheEntry& x, const ContactCacheEntry& y);

// The entry with the same key fields, or null.
const ContactCacheEntry* contact_cache_find(const ContactCache& cache, BodyHandle a, BodyHandle b, uint32_t key,
                                            uint32_t feature);

// Replaces the contents with `n` entries (sorted here). False, and the cache emptied, when
// memory could not be had: the next step then starts cold, nothing worse.
bool contact_cache_assign(ContactCache& cache, const ContactCacheEntry* entries, size_t n, const Allocator& alloc);

void contact_cache_free(ContactCache& cache, const Allocator& alloc);

}  // namespace cubol
