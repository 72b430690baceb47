// The queries' bounding-volume tree: median splits over the bodies' centres, leaves of a
// few bodies, node boxes widened a little so that rounding in a ray's slab test can never
// prune a body the exact test would hit. Built whole on demand; memory linear in bodies.
#include "query_index.hpp"

#include <algorithm>
#include <cmath>

#include "dispatch.hpp"
#include "world.hpp"

namespace cubol {

namespace {

constexpr int32_t LEAF_BODIES = 8;
// Node boxes grow by this fraction of their coordinates' size (plus an absolute floor):
// far above f32 rounding in a slab test, far below any gap worth pruning.
constexpr float NODE_MARGIN_RELATIVE = 1e-4f;
constexpr float NODE_MARGIN_ABSOLUTE = 1e-6f;
// A ray's extra widening per metre of scene scale, and per square metre (see
// query_index_along_ray): 2 cm at 100 m, 16 m at 4 km.
constexpr float RAY_PAD_LINEAR = 1e-4f;
constexpr float RAY_PAD_QUADRATIC = 1e-6f;

bool finite_box(const Aabb& b) {
    return std::isfinite(b.min.x) && std::isfinite(b.min.y) && std::isfinite(b.min.z) && std::isfinite(b.max.x) &&
           std::isfinite(b.max.y) && std::isfinite(b.max.z);
}

Aabb merge(const Aabb& a, const Aabb& b) {
    return Aabb{{std::min(a.min.x, b.min.x), std::min(a.min.y, b.min.y), std::min(a.min.z, b.min.z)},
                {std::max(a.max.x, b.max.x), std::max(a.max.y, b.max.y), std::max(a.max.z, b.max.z)}};
}

Aabb widen(const Aabb& b) {
    auto pad = [](float lo, float hi) { return NODE_MARGIN_RELATIVE * std::max(std::fabs(lo), std::fabs(hi)) + NODE_MARGIN_ABSOLUTE; };
    const Vec3 m{pad(b.min.x, b.max.x), pad(b.min.y, b.max.y), pad(b.min.z, b.max.z)};
    return Aabb{{b.min.x - m.x, b.min.y - m.y, b.min.z - m.z}, {b.max.x + m.x, b.max.y + m.y, b.max.z + m.z}};
}

float axis_of(const Vec3& v, int axis) { return axis == 0 ? v.x : (axis == 1 ? v.y : v.z); }

template <typename T>
bool reserve(const Allocator& alloc, T*& array, int32_t n) {
    void* p = alloc.reallocate(alloc.context, array, static_cast<size_t>(n > 0 ? n : 1) * sizeof(T));
    if (p == nullptr) return false;
    array = static_cast<T*>(p);
    return true;
}

struct Builder {
    QueryIndex& index;

    // Builds the subtree over order[begin, end) into node `at`; returns the next free node.
    int32_t build(int32_t at, int32_t begin, int32_t end, int32_t next) {
        QueryNode& node = index.nodes[at];
        Aabb box = index.bounds[index.order[begin]];
        Aabb centres{vec3_zero(), vec3_zero()};
        for (int32_t k = begin; k < end; ++k) {
            const Aabb& b = index.bounds[index.order[k]];
            box = merge(box, b);
            const Vec3 c = vec3_scale(vec3_add(b.min, b.max), 0.5f);
            centres = k == begin ? Aabb{c, c} : merge(centres, Aabb{c, c});
        }
        node.box = widen(box);
        if (end - begin <= LEAF_BODIES) {
            node.first = begin;
            node.count = end - begin;
            for (int32_t k = begin; k < end; ++k) index.leaf_bounds[k] = widen(index.bounds[index.order[k]]);
            return next;
        }
        const Vec3 extent = vec3_sub(centres.max, centres.min);
        const int axis = extent.x >= extent.y && extent.x >= extent.z ? 0 : (extent.y >= extent.z ? 1 : 2);
        const int32_t mid = begin + (end - begin) / 2;
        const Aabb* bounds = index.bounds;
        // Centres are finite here (loose bodies are kept out), and ties go by body index:
        // a strict weak order, so the tree is the same on every run.
        std::nth_element(index.order + begin, index.order + mid, index.order + end, [&](int32_t x, int32_t y) {
            const float cx = axis_of(bounds[x].min, axis) + axis_of(bounds[x].max, axis);
            const float cy = axis_of(bounds[y].min, axis) + axis_of(bounds[y].max, axis);
            return cx != cy ? cx < cy : x < y;
        });
        const int32_t left = next;
        node.first = left;
        node.count = 0;
        next = build(left, begin, mid, next + 2);
        return build(left + 1, mid, end, next);
    }
};

bool overlaps(const Aabb& b, Vec3 lo, Vec3 hi) {
    return lo.x <= b.max.x && hi.x >= b.min.x && lo.y <= b.max.y && hi.y >= b.min.y && lo.z <= b.max.z &&
           hi.z >= b.min.z;
}

// Whether the segment origin + t * direction, t in [0, max_t], meets the box.
bool ray_meets(const Aabb& b, Vec3 origin, Vec3 direction, float max_t) {
    float t0 = 0.0f;
    float t1 = max_t;
    const float o[3] = {origin.x, origin.y, origin.z};
    const float d[3] = {direction.x, direction.y, direction.z};
    const float lo[3] = {b.min.x, b.min.y, b.min.z};
    const float hi[3] = {b.max.x, b.max.y, b.max.z};
    for (int a = 0; a < 3; ++a) {
        if (d[a] == 0.0f) {
            if (o[a] < lo[a] || o[a] > hi[a]) return false;
            continue;
        }
        float near = (lo[a] - o[a]) / d[a];
        float far = (hi[a] - o[a]) / d[a];
        if (near > far) std::swap(near, far);
        t0 = std::max(t0, near);
        t1 = std::min(t1, far);
        if (t0 > t1) return false;
    }
    return true;
}

template <typename Keep>
int32_t collect(QueryIndex& index, Keep keep) {
    int32_t n = 0;
    if (index.node_count > 0) {
        int32_t stack[64];
        int32_t top = 0;
        stack[top++] = 0;
        while (top > 0) {
            const QueryNode& node = index.nodes[stack[--top]];
            if (!keep(node.box)) continue;
            if (node.count > 0) {
                // Each body's own bounds, widened as the nodes' are, decide before the
                // body itself is ever read.
                for (int32_t k = node.first; k < node.first + node.count; ++k) {
                    if (keep(index.leaf_bounds[k])) index.candidates[n++] = index.order[k];
                }
            } else {
                stack[top++] = node.first + 1;
                stack[top++] = node.first;
            }
        }
    }
    for (int32_t k = 0; k < index.loose_count; ++k) index.candidates[n++] = index.loose[k];
    std::sort(index.candidates, index.candidates + n);
    return n;
}

}  // namespace

bool query_index_refresh(QueryIndex& index, const World& world) {
    if (index.valid != 0 && index.revision == world.revision) return true;
    index.valid = 0;
    const Allocator& alloc = world.alloc;
    const int32_t n = world.body_count;
    if (n > index.capacity) {
        if (n > INT32_MAX / 2 - 1 || !reserve(alloc, index.nodes, 2 * n) || !reserve(alloc, index.order, n) ||
            !reserve(alloc, index.bounds, n) || !reserve(alloc, index.handles, n) || !reserve(alloc, index.loose, n) ||
            !reserve(alloc, index.leaf_bounds, n) ||
            !reserve(alloc, index.candidates, n)) {
            return false;
        }
        index.capacity = n;
    }
    int32_t bounded = 0;
    index.loose_count = 0;
    for (int32_t i = 0; i < n; ++i) {
        index.bounds[i] = shape_aabb(world.bodies[i].shape);
        index.handles[i] = world.bodies[i].handle;
        if (finite_box(index.bounds[i])) {
            index.order[bounded++] = i;
        } else {
            index.loose[index.loose_count++] = i;
        }
    }
    index.node_count = 0;
    if (bounded > 0) {
        Builder builder{index};
        index.node_count = builder.build(0, 0, bounded, 1);
    }
    index.revision = world.revision;
    index.valid = 1;
    return true;
}

void query_index_free(QueryIndex& index, const Allocator& alloc) {
    for (void* p : {static_cast<void*>(index.nodes), static_cast<void*>(index.order), static_cast<void*>(index.bounds),
                    static_cast<void*>(index.handles), static_cast<void*>(index.loose), static_cast<void*>(index.leaf_bounds),
                    static_cast<void*>(index.candidates)}) {
        if (p != nullptr) alloc.release(alloc.context, p);
    }
    index = QueryIndex{};
}

int32_t query_index_overlapping(QueryIndex& index, Vec3 lo, Vec3 hi) {
    return collect(index, [&](const Aabb& box) { return overlaps(box, lo, hi); });
}

int32_t query_index_along_ray(QueryIndex& index, Vec3 origin, Vec3 direction, float max_t) {
    // The shapes' own ray tests lose precision with the distance from the ray's origin to
    // the shape (a sphere's quadratic squares it), so a hit they report can lie outside
    // the shape's bounds by an amount that grows with that distance: widen every box by
    // enough to keep such hits, linearly and quadratically in the scale of the scene.
    float scale = std::max({std::fabs(origin.x), std::fabs(origin.y), std::fabs(origin.z)});
    if (index.node_count > 0) {
        const Aabb& root = index.nodes[0].box;
        scale += std::max({std::fabs(root.min.x), std::fabs(root.min.y), std::fabs(root.min.z), std::fabs(root.max.x),
                           std::fabs(root.max.y), std::fabs(root.max.z)});
    }
    const float pad = RAY_PAD_LINEAR * scale + RAY_PAD_QUADRATIC * scale * scale;
    return collect(index, [&](const Aabb& box) {
        const Aabb wide{{box.min.x - pad, box.min.y - pad, box.min.z - pad}, {box.max.x + pad, box.max.y + pad, box.max.z + pad}};
        return ray_meets(wide, origin, direction, max_t);
    });
}

}  // namespace cubol
