// Broadphase: which pairs of bodies the narrow phase looks at, and in what order.
// The order is that of a sort-and-sweep on x: bodies ranked by the low x bound of their
// box (ties by index), pairs visited by the rank of the first body, then of the second.
// The step corrects positions pair by pair, so this order is part of the result; every
// method here yields the same pairs in the same order.
#pragma once

#include <cmath>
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

// From this many bodies on, the pairs come through the grid; below it a plain sweep is
// cheaper than building one. Both give the same pairs in the same order.
inline constexpr size_t BROADPHASE_GRID_MIN_BODIES = 64;

// Hands every candidate pair of the n bodies whose boxes are lo/hi (indexed by body) to
// visit(ia, ib), in sweep order. `keys` (n entries) is scratch for the sorted ranks. The
// grid serves large worlds when its scratch can be had; otherwise the sweep, which needs
// no memory, finds the same pairs in the same order.
template <typename Visit>
void broadphase_pairs(const Vec3* lo, const Vec3* hi, SweepKey* keys, size_t n, const Allocator& alloc,
                      Visit&& visit) {
    for (size_t i = 0; i < n; ++i) keys[i] = SweepKey{lo[i].x, static_cast<int32_t>(i)};
    sweep_sort(keys, n, alloc);

    if (n >= BROADPHASE_GRID_MIN_BODIES) {
        Scratch<RankPair> pairs(alloc);
        if (broadphase_grid_pairs(lo, hi, keys, n, alloc, pairs)) {
            for (size_t k = 0; k < pairs.count; ++k) visit(keys[pairs.items[k].p].index, keys[pairs.items[k].q].index);
            return;
        }
    }

    for (size_t p = 0; p < n; ++p) {
        const int32_t ia = keys[p].index;
        const Vec3 min_p = lo[ia], max_p = hi[ia];
        // Not-a-number bounds end the sweep: NaN keys sort last, so every later key is NaN
        // as well. A body with a NaN bound never pairs, and its own extent would never
        // stop the sweep.
        if (std::isnan(min_p.x)) break;
        if (std::isnan(max_p.x)) continue;
        for (size_t q = p + 1; q < n; ++q) {
            const float q_min_x = keys[q].min_x;
            if (std::isnan(q_min_x) || q_min_x > max_p.x) break;
            const int32_t ib = keys[q].index;
            // NaN in any other bound fails sweep_pairs' comparisons.
            if (std::isnan(hi[ib].x) || !sweep_pairs(min_p, max_p, lo[ib], hi[ib])) continue;
            visit(ia, ib);
        }
    }
}

}  // namespace cubol
