// Broadphase: the radix sort orders keys exactly as the comparison sort does, and the
// grid finds exactly the sweep's pairs in the sweep's order, whatever the boxes hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "cubol/broadphase.hpp"
#include "world_fixture.hpp"

using namespace cubol_test;

namespace {

const float kNan = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

struct Boxes {
    std::vector<Vec3> lo, hi;
    void add(Vec3 a, Vec3 b) {
        lo.push_back(a);
        hi.push_back(b);
    }
    void add_cube(Vec3 c, float half) {
        add({c.x - half, c.y - half, c.z - half}, {c.x + half, c.y + half, c.z + half});
    }
};

std::vector<SweepKey> sorted_keys(const Boxes& boxes) {
    std::vector<SweepKey> keys;
    for (size_t i = 0; i < boxes.lo.size(); ++i) keys.push_back({boxes.lo[i].x, static_cast<int32_t>(i)});
    std::sort(keys.begin(), keys.end(), sweep_key_less);
    return keys;
}

bool any_nan(Vec3 v) { return std::isnan(v.x) || std::isnan(v.y) || std::isnan(v.z); }

// Every pair the sweep on x would hand the narrow phase, in its order, by brute force.
std::vector<std::pair<int32_t, int32_t>> oracle(const Boxes& boxes, const std::vector<SweepKey>& keys) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (size_t p = 0; p < keys.size(); ++p) {
        const int32_t a = keys[p].index;
        for (size_t q = p + 1; q < keys.size(); ++q) {
            const int32_t b = keys[q].index;
            if (any_nan(boxes.lo[a]) || any_nan(boxes.hi[a]) || any_nan(boxes.lo[b]) || any_nan(boxes.hi[b])) continue;
            if (sweep_pairs(boxes.lo[a], boxes.hi[a], boxes.lo[b], boxes.hi[b])) {
                out.emplace_back(static_cast<int32_t>(p), static_cast<int32_t>(q));
            }
        }
    }
    return out;
}

// Scenes that stress the grid: aligned lattices (equal x bounds everywhere), mixed sizes,
// boxes too large for it, unbounded, inverted, NaN-holding and far-away boxes, touching
// faces, and coincident boxes.
Boxes make_scene(int which) {
    Boxes s;
    std::mt19937 rng(1234u + static_cast<unsigned>(which));
    std::uniform_real_distribution<float> u(-20.0f, 20.0f), size(0.05f, 1.5f);
    switch (which) {
        case 0:  // a lattice of unit boxes, exactly touching along x
            for (int i = 0; i < 300; ++i) {
                s.add_cube({static_cast<float>(i % 10), 2.0f * static_cast<float>((i / 10) % 5),
                            1.5f * static_cast<float>(i / 50)},
                           0.5f);
            }
            break;
        case 1:  // random sizes with a ground and one giant
            s.add({-100, -1, -100}, {100, 0, 100});
            s.add({-50, -50, -50}, {50, 50, 50});
            for (int i = 0; i < 400; ++i) s.add_cube({u(rng), u(rng), u(rng)}, size(rng));
            break;
        case 2:  // hostile bounds among ordinary boxes
            for (int i = 0; i < 200; ++i) s.add_cube({u(rng) * 0.3f, u(rng) * 0.3f, u(rng) * 0.3f}, size(rng));
            s.add({-kInf, -1, -1}, {kInf, 1, 1});
            s.add({0, 0, 0}, {kInf, kInf, kInf});
            s.add({kNan, 0, 0}, {1, 1, 1});
            s.add({0, 0, 0}, {kNan, 1, 1});
            s.add({0, kNan, 0}, {1, 1, 1});
            s.add({0, 0, 0}, {1, 1, kNan});
            s.add({2, 2, 2}, {1, 1, 1});        // inverted
            s.add({1, 1, 1}, {1, 1, 1});        // a point
            s.add({-0.0f, 0, 0}, {0.0f, 0, 0});  // signed zeros
            s.add({0.0f, 0, 0}, {0.0f, 0, 0});
            s.add({1e30f, 1e30f, 1e30f}, {1e30f, 1e30f, 1e30f});  // beyond the grid's coordinates
            s.add({-3e38f, 0, 0}, {3e38f, 1, 1});
            break;
        case 3:  // many coincident boxes
            for (int i = 0; i < 80; ++i) s.add_cube({1, 1, 1}, 0.5f);
            for (int i = 0; i < 80; ++i) s.add_cube({u(rng), 1, 1}, 0.5f);
            break;
        default:  // far apart: no pairs at all
            for (int i = 0; i < 500; ++i) {
                s.add_cube({4.0f * static_cast<float>(i % 8), 4.0f * static_cast<float>(i / 64),
                            4.0f * static_cast<float>((i / 8) % 8)},
                           0.5f);
            }
            break;
    }
    return s;
}

class GridScenes : public ::testing::TestWithParam<int> {};

TEST_P(GridScenes, AreTheSweepsPairsInTheSweepsOrder) {
    const Boxes boxes = make_scene(GetParam());
    const std::vector<SweepKey> keys = sorted_keys(boxes);
    const auto want = oracle(boxes, keys);
    const Allocator alloc = allocator_default();
    Scratch<RankPair> out(alloc);
    ASSERT_TRUE(broadphase_grid_pairs(boxes.lo.data(), boxes.hi.data(), keys.data(), keys.size(), alloc, out));
    std::vector<std::pair<int32_t, int32_t>> got;
    for (size_t k = 0; k < out.count; ++k) got.emplace_back(out.items[k].p, out.items[k].q);
    EXPECT_EQ(got, want);
    if (GetParam() < 4) {
        EXPECT_FALSE(want.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, GridScenes, ::testing::Range(0, 5));

TEST(GridPairs, OutOfMemoryAtAnyAllocationReportsFailureAndLeaksNothing) {
    const Boxes boxes = make_scene(2);
    const std::vector<SweepKey> keys = sorted_keys(boxes);
    const auto want = oracle(boxes, keys);
    for (int failing = 1; failing <= 40; ++failing) {
        SCOPED_TRACE(failing);
        FailingAllocator fa;
        fa.arm_fail_on(failing);
        const Allocator alloc = fa.allocator();
        bool ok = false;
        size_t count = 0;
        {
            Scratch<RankPair> out(alloc);
            ok = broadphase_grid_pairs(boxes.lo.data(), boxes.hi.data(), keys.data(), keys.size(), alloc, out);
            count = out.count;
        }
        // A call past the last allocation fails nothing, and the pairs are complete.
        if (failing > fa.calls) {
            EXPECT_TRUE(ok);
        }
        if (ok) {
            EXPECT_EQ(count, want.size());
        }
        EXPECT_TRUE(fa.live.empty());
    }
}

TEST(SweepSort, OrdersExactlyAsTheComparisonSort) {
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_real_distribution<float> u(-1e3f, 1e3f);
    const float specials[] = {kNan, -kNan, kInf, -kInf, 0.0f, -0.0f, 1.0f, -1.0f, 1e-40f, -3e38f};
    for (size_t n : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{1000}, size_t{5000}}) {
        SCOPED_TRACE(n);
        std::vector<SweepKey> keys;
        for (size_t i = 0; i < n; ++i) {
            const int kind = pick(rng);
            const float x = kind < 3 ? specials[pick(rng)] : kind < 6 ? std::round(u(rng) / 100.0f) : u(rng);
            keys.push_back({x, static_cast<int32_t>(i)});
        }
        std::vector<SweepKey> want = keys;
        std::sort(want.begin(), want.end(), sweep_key_less);
        for (int failing : {0, 1}) {  // the radix sort, and the fallback when its scratch fails
            FailingAllocator fa;
            fa.arm_fail_on(failing);
            std::vector<SweepKey> got = keys;
            sweep_sort(got.data(), got.size(), fa.allocator());
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < n; ++i) {
                EXPECT_EQ(got[i].index, want[i].index) << "at " << i;
            }
            EXPECT_TRUE(fa.live.empty());
        }
    }
}

}  // namespace
