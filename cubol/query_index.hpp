// The world queries' spatial index: a bounding-volume tree over the bodies' bounds, built
// on the first query after anything may have moved (the world's revision changed) and
// kept until then. It only prunes: every body it offers is tested exactly as a scan of
// all bodies would test it, in index order, so queries answer the same with or without it.
#pragma once

#include <cstdint>

#include "allocator.hpp"
#include "shape.hpp"

namespace cubol {

struct World;

// 32 bytes, two to a cache line; an inner node's children sit side by side.
struct QueryNode {
    Aabb box;       // union of everything below, widened (see query_index.cpp)
    int32_t first;  // leaf: first entry of QueryIndex::order; inner: left child (right is first + 1)
    int32_t count;  // leaf: entries (> 0); inner: 0
};

static_assert(sizeof(QueryNode) == 32);

struct QueryIndex {
    QueryNode* nodes;
    int32_t* order;      // body indices, grouped by leaf
    Aabb* leaf_bounds;   // the widened bounds of order[k], in the same order (read in runs)
    Aabb* bounds;        // each body's bounds as of the build, by body index
    uint64_t* handles;   // each body's handle, by body index (queries need not touch the bodies)
    int32_t* loose;      // bodies with non-finite bounds: never pruned, always tested
    int32_t* candidates;  // scratch for one query
    int32_t node_count;
    int32_t loose_count;
    int32_t capacity;  // bodies the arrays hold
    int32_t valid;     // built for `revision` of the world
    uint64_t revision;
};

// Below this many bodies a query scans: building and walking the tree costs more.
inline constexpr int32_t QUERY_INDEX_MIN_BODIES = 64;
// Rays whose numbers exceed this in magnitude scan: their squares would overflow f32 in
// the shapes' ray tests, whose answers then no longer follow the geometry.
inline constexpr float QUERY_INDEX_RAY_LIMIT = 1e15f;

// Brings the index up to date with the world (a no-op when nothing changed since the
// last build). False when memory ran out: the caller scans instead.
bool query_index_refresh(QueryIndex& index, const World& world);
void query_index_free(QueryIndex& index, const Allocator& alloc);

// Bodies whose indexed bounds may overlap [lo, hi] (lo and hi finite), plus every loose
// body, in ascending body index, written to index.candidates; returns how many.
int32_t query_index_overlapping(QueryIndex& index, Vec3 lo, Vec3 hi);
// Bodies whose indexed bounds the ray may cross within [0, max_t] (origin and direction
// no larger than QUERY_INDEX_RAY_LIMIT), plus every loose body, in ascending body index;
// returns how many.
int32_t query_index_along_ray(QueryIndex& index, Vec3 origin, Vec3 direction, float max_t);

}  // namespace cubol
