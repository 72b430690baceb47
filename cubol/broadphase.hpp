// Broadphase: which pairs of bodies the narrow phase looks at, and in what order.
// The order is that of a sort-and-sweep on x: bodies ranked by the low x bound of their
// box (ties by index), pairs visited by the rank of the first body, then of the second.
// The step corrects positions pair by pair, so this order is part of the result; every
// method here yields the same pairs in the same order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "math.hpp"
#include "scratch.hpp"

namespace cubol {

struct SweepKey {
    float min_x;
    int32_t index;  // body index
};

// A strict weak order even with NaN bounds: NaN keys after every number, ties (and NaN
// against NaN) by body index, so the order is total and any sort gives the same result.
bool sweep_key_less(const SweepKey& a, const SweepKey& b);

// Sorts keys by sweep_key_less. Large arrays go through a radix sort when scratch memory
// for it can be had; the order is the same either way, since the order is total.
void sweep_sort(SweepKey* keys, size_t n, const Allocator& alloc);

// Whether the sweep pairs the body ranked p with the one ranked q > p, given their boxes.
// The sweep's x test is one-sided: q's low bound is at or past p's by the sort, so only
// q.min.x <= p.max.x is left to check. A box with any NaN bound never pairs: its overlap
// tests are meaningless and a contact would carry NaN into its neighbours.
inline bool sweep_pairs(Vec3 min_p, Vec3 max_p, Vec3 min_q, Vec3 max_q) {
    return min_q.x <= max_p.x && max_q.y >= min_p.y && max_p.y >= min_q.y && max_q.z >= min_p.z &&
           max_p.z >= min_q.z;
}

// A pair by ranks in the sorted keys, p < q.
struct RankPair {
    int32_t p;
    int32_t q;
};

// The sweep's pairs found through a uniform grid, for worlds where many boxes share an x
// range (piles, lattices) and the sweep would test each against all of them. `keys` is
// sorted by sweep_key_less; lo/hi are indexed by body. Appends to `out` in sweep order.
// False when scratch memory ran out; `out` is then incomplete and must not be used.
bool broadphase_grid_pairs(const Vec3* lo, const Vec3* hi, const SweepKey* keys, size_t n, const Allocator& alloc,
                           Scratch<RankPair>& out);

}  // namespace cubol
