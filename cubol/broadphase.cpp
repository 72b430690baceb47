// Broadphase through a uniform grid. Boxes are binned into the cells they cover; a pair
// sharing several cells is reported only from the cell holding the larger of their low
// corners, which both cover. Boxes too large, unbounded or degenerate for the grid are
// tested against everything. The pairs are then put back into sweep order, so the narrow
// phase sees exactly what a sweep on x would hand it.
#include "broadphase.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace cubol {

namespace {

// Cell edge as a multiple of the mean box size. Not a round number on purpose: scenes are
// often laid out on round lattices, and a cell edge that divides the lattice spacing puts
// every box on a cell boundary, in eight cells instead of one.
constexpr float GRID_CELL_SCALE = 4.37f;
// A box covering more cells than this is tested against every other box instead.
constexpr int64_t GRID_MAX_CELLS_PER_BOX = 64;
// Grid cells per hash bucket, on average.
constexpr size_t GRID_CELLS_PER_BUCKET = 4;
// Cell coordinates are packed in 21 bits each.
constexpr float GRID_COORD_LIMIT = 1048575.0f;
constexpr int32_t GRID_COORD_BIAS = 1048576;

enum BoxKind : uint8_t { BOX_NEVER_PAIRS = 0, BOX_IN_GRID = 1, BOX_TESTED_AGAINST_ALL = 2 };

struct CellEntry {
    uint64_t cell;
    int32_t rank;
};

bool has_nan(Vec3 v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }
bool is_finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

uint64_t pack_cell(int32_t x, int32_t y, int32_t z) {
    return (static_cast<uint64_t>(x + GRID_COORD_BIAS) << 42) | (static_cast<uint64_t>(y + GRID_COORD_BIAS) << 21) |
           static_cast<uint64_t>(z + GRID_COORD_BIAS);
}

// Multiplicative hashing: the top bits of the product depend on every bit of the key.
// (Low bits would not: x sits in the key's high bits and could not reach them.)
uint32_t cell_bucket(uint64_t cell, int bucket_bits) {
    const uint64_t h = cell * 0x9e3779b97f4a7c15ull;
    return static_cast<uint32_t>(h >> (64 - bucket_bits));
}

// Cell coordinate range of one axis; false when it does not fit the packing.
bool axis_cells(float lo, float hi, float inv_cell, int32_t& first, int32_t& last) {
    const float a = std::floor(lo * inv_cell);
    const float b = std::floor(hi * inv_cell);
    if (!(a >= -GRID_COORD_LIMIT && b <= GRID_COORD_LIMIT && a <= b)) return false;
    first = static_cast<int32_t>(a);
    last = static_cast<int32_t>(b);
    return true;
}

// A radix sort pays for its passes from about this many keys on.
constexpr size_t RADIX_MIN_KEYS = 64;

// Unsigned image of a sweep key's x that orders like sweep_key_less: -0 as +0 (they tie),
// NaN above everything (the index breaks ties, which a stable sort of keys listed in index
// order does by itself).
uint32_t radix_image(float x) {
    if (std::isnan(x)) return UINT32_MAX;
    const uint32_t bits = std::bit_cast<uint32_t>(x == 0.0f ? 0.0f : x);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

}  // namespace

void sweep_sort(SweepKey* keys, size_t n, const Allocator& alloc) {
    const auto less = [](const SweepKey& a, const SweepKey& b) { return sweep_key_less(a, b); };
    Scratch<SweepKey> spare(alloc);
    bool index_order = true;
    for (size_t i = 0; i < n && index_order; ++i) index_order = keys[i].index == static_cast<int32_t>(i);
    if (n < RADIX_MIN_KEYS || n > UINT32_MAX || !index_order || !spare.reserve(n)) {
        std::sort(keys, keys + n, less);
        return;
    }
    // Least significant byte first; each pass is stable, so equal images keep index order.
    uint32_t histogram[4][256] = {};
    for (size_t i = 0; i < n; ++i) {
        const uint32_t image = radix_image(keys[i].min_x);
        for (int d = 0; d < 4; ++d) ++histogram[d][(image >> (8 * d)) & 0xffu];
    }
    SweepKey* from = keys;
    SweepKey* to = spare.items;
    for (int d = 0; d < 4; ++d) {
        uint32_t* count = histogram[d];
        if (count[(radix_image(keys[0].min_x) >> (8 * d)) & 0xffu] == n) continue;  // one value: nothing moves
        uint32_t offset = 0;
        for (int b = 0; b < 256; ++b) {
            const uint32_t c = count[b];
            count[b] = offset;
            offset += c;
        }
        for (size_t i = 0; i < n; ++i) to[count[(radix_image(from[i].min_x) >> (8 * d)) & 0xffu]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys) std::copy(from, from + n, keys);
}

bool sweep_key_less(const SweepKey& a, const SweepKey& b) {
    const bool a_nan = std::isnan(a.min_x);
    const bool b_nan = std::isnan(b.min_x);
    if (a_nan != b_nan) return b_nan;
    if (!a_nan && a.min_x != b.min_x) return a.min_x < b.min_x;
    return a.index < b.index;
}

bool broadphase_grid_pairs(const Vec3* lo, const Vec3* hi, const SweepKey* keys, size_t n, const Allocator& alloc,
                           Scratch<RankPair>& out) {
    if (n < 2) return true;
    if (n > static_cast<size_t>(INT32_MAX)) return false;
    // Boxes in rank order, so the pair tests walk memory in the order pairs come out.
    Scratch<Vec3> rlo(alloc), rhi(alloc);
    Scratch<uint8_t> kind(alloc);
    Scratch<int32_t> first_cell(alloc);  // low corner's cell, 3 per rank
    if (!rlo.reserve(n) || !rhi.reserve(n) || !kind.reserve(n) || !first_cell.reserve(3 * n)) return false;

    float size_sum = 0.0f;
    int64_t sized = 0;
    for (size_t r = 0; r < n; ++r) {
        const int32_t i = keys[r].index;
        rlo.items[r] = lo[i];
        rhi.items[r] = hi[i];
        const Vec3 e = vec3_sub(hi[i], lo[i]);
        const float size = fmaxf(e.x, fmaxf(e.y, e.z));
        if (std::isfinite(size) && size >= 0.0f) {
            size_sum += size;
            ++sized;
        }
    }
    float cell = sized > 0 ? size_sum / static_cast<float>(sized) * GRID_CELL_SCALE : 1.0f;
    if (!(cell > 0.0f) || !std::isfinite(cell)) cell = 1.0f;
    const float inv_cell = 1.0f / cell;
    if (!std::isfinite(inv_cell)) return false;

    // Classify every box and count the grid entries.
    size_t entry_count = 0;
    Scratch<int32_t> big(alloc);  // ranks tested against all
    for (size_t r = 0; r < n; ++r) {
        const Vec3 a = rlo.items[r], b = rhi.items[r];
        if (has_nan(a) || has_nan(b)) {
            kind.items[r] = BOX_NEVER_PAIRS;
            continue;
        }
        int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
        const bool fits = is_finite(a) && is_finite(b) && axis_cells(a.x, b.x, inv_cell, x0, x1) &&
                          axis_cells(a.y, b.y, inv_cell, y0, y1) && axis_cells(a.z, b.z, inv_cell, z0, z1);
        const int64_t cells = fits ? int64_t{x1 - x0 + 1} * (y1 - y0 + 1) * (z1 - z0 + 1) : 0;
        if (!fits || cells > GRID_MAX_CELLS_PER_BOX) {
            kind.items[r] = BOX_TESTED_AGAINST_ALL;
            if (!big.push(static_cast<int32_t>(r))) return false;
            continue;
        }
        kind.items[r] = BOX_IN_GRID;
        first_cell.items[3 * r] = x0;
        first_cell.items[3 * r + 1] = y0;
        first_cell.items[3 * r + 2] = z0;
        entry_count += static_cast<size_t>(cells);
    }

    // Bin the entries by a hash of their cell with a counting sort. Listing them in rank
    // order keeps each bucket sorted by rank; cells sharing a bucket are told apart by key.
    // A few cells to a bucket keeps the bucket table small enough to stay in cache.
    if (entry_count > UINT32_MAX / 4) return false;
    int bucket_bits = 4;
    while ((size_t{1} << bucket_bits) * GRID_CELLS_PER_BUCKET < entry_count) ++bucket_bits;
    const size_t buckets = size_t{1} << bucket_bits;
    Scratch<uint32_t> start(alloc);
    Scratch<CellEntry> listed(alloc), entries(alloc);
    if (!start.reserve(buckets + 1) || !listed.reserve(entry_count) || !entries.reserve(entry_count)) return false;
    for (size_t k = 0; k <= buckets; ++k) start.items[k] = 0;
    for (size_t r = 0; r < n; ++r) {
        if (kind.items[r] != BOX_IN_GRID) continue;
        int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0, z0 = 0, z1 = 0;
        const Vec3 a = rlo.items[r], b = rhi.items[r];
        axis_cells(a.x, b.x, inv_cell, x0, x1);
        axis_cells(a.y, b.y, inv_cell, y0, y1);
        axis_cells(a.z, b.z, inv_cell, z0, z1);
        for (int32_t x = x0; x <= x1; ++x) {
            for (int32_t y = y0; y <= y1; ++y) {
                for (int32_t z = z0; z <= z1; ++z) {
                    const uint64_t c = pack_cell(x, y, z);
                    listed.items[listed.count++] = CellEntry{c, static_cast<int32_t>(r)};
                    ++start.items[cell_bucket(c, bucket_bits)];
                }
            }
        }
    }
    // start[k] becomes the end of bucket k; filling backwards from the last entry moves it
    // down to the bucket's start and leaves each bucket in rank order.
    for (size_t k = 0; k < buckets; ++k) start.items[k + 1] += start.items[k];
    for (size_t k = listed.count; k-- > 0;) {
        entries.items[--start.items[cell_bucket(listed.items[k].cell, bucket_bits)]] = listed.items[k];
    }
    start.items[buckets] = static_cast<uint32_t>(listed.count);

    // Pairs within each cell, reported from the cell of the larger low corner only.
    Scratch<RankPair> found(alloc);
    for (size_t k = 0; k < buckets; ++k) {
        const uint32_t s = start.items[k], e = start.items[k + 1];
        for (uint32_t u = s; u + 1 < e; ++u) {
            const CellEntry eu = entries.items[u];
            const int32_t rp = eu.rank;
            const int32_t* cp = &first_cell.items[3 * static_cast<size_t>(rp)];
            for (uint32_t v = u + 1; v < e; ++v) {
                const CellEntry ev = entries.items[v];
                if (ev.cell != eu.cell) continue;
                const int32_t rq = ev.rank;
                const int32_t* cq = &first_cell.items[3 * static_cast<size_t>(rq)];
                const uint64_t home = pack_cell(cp[0] > cq[0] ? cp[0] : cq[0], cp[1] > cq[1] ? cp[1] : cq[1],
                                                cp[2] > cq[2] ? cp[2] : cq[2]);
                if (home != eu.cell) continue;
                if (!sweep_pairs(rlo.items[rp], rhi.items[rp], rlo.items[rq], rhi.items[rq])) continue;
                if (!found.push(RankPair{rp, rq})) return false;
            }
        }
    }
    // Boxes outside the grid against every box that can pair; two such boxes meet once.
    for (size_t g = 0; g < big.count; ++g) {
        const int32_t rb = big.items[g];
        for (size_t r = 0; r < n; ++r) {
            const int32_t ro = static_cast<int32_t>(r);
            if (ro == rb || kind.items[r] == BOX_NEVER_PAIRS) continue;
            if (kind.items[r] == BOX_TESTED_AGAINST_ALL && ro < rb) continue;
            const int32_t rp = ro < rb ? ro : rb;
            const int32_t rq = ro < rb ? rb : ro;
            if (!sweep_pairs(rlo.items[rp], rhi.items[rp], rlo.items[rq], rhi.items[rq])) continue;
            if (!found.push(RankPair{rp, rq})) return false;
        }
    }

    // Back into sweep order: a stable counting sort on the second rank, then on the first.
    if (found.count == 0) return true;
    if (found.count > UINT32_MAX) return false;
    Scratch<uint32_t> counts(alloc);
    Scratch<RankPair> by_second(alloc);
    if (!counts.reserve(n + 1) || !by_second.reserve(found.count) || !out.reserve(out.count + found.count)) return false;
    auto counting_sort = [&](const RankPair* from, RankPair* to, auto rank_of) {
        for (size_t r = 0; r <= n; ++r) counts.items[r] = 0;
        for (size_t k = 0; k < found.count; ++k) ++counts.items[rank_of(from[k]) + 1];
        for (size_t r = 0; r < n; ++r) counts.items[r + 1] += counts.items[r];
        for (size_t k = 0; k < found.count; ++k) to[counts.items[rank_of(from[k])]++] = from[k];
    };
    counting_sort(found.items, by_second.items, [](const RankPair& x) { return static_cast<size_t>(x.q); });
    counting_sort(by_second.items, out.items + out.count, [](const RankPair& x) { return static_cast<size_t>(x.p); });
    out.count += found.count;
    return true;
}

}  // namespace cubol
