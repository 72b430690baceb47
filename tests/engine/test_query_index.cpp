// The query index only prunes: box and ray queries answer exactly as a scan of every
// body would (same bodies, same order, same hit values), over random worlds, after bodies
// move, arrive and leave, and with bodies whose bounds are not finite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "cubol/dispatch.hpp"
#include "cubol/ray_surface.hpp"
#include "world_fixture.hpp"

namespace cubol_test {
namespace {

// Serves three roles below: an unbounded ray length, a hostile coordinate, and the radius of a
// sphere whose bounds are therefore infinite.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Reference answer for box queries: every body in storage order, with inclusive comparisons so
// boxes that only touch still count. A NaN on either side makes its comparison false, so such a
// body is left out, and the index must leave it out too.
std::vector<BodyHandle> scan_aabb(const World& w, Vec3 lo, Vec3 hi) {
    std::vector<BodyHandle> out;
    for (int32_t i = 0; i < w.body_count; ++i) {
        const Aabb b = shape_aabb(w.bodies[i].shape);
        if (lo.x <= b.max.x && hi.x >= b.min.x && lo.y <= b.max.y && hi.y >= b.min.y && lo.z <= b.max.z &&
            hi.z >= b.min.z) {
            out.push_back(w.bodies[i].handle);
        }
    }
    return out;
}

// Reference answer for ray queries: each body's own cast in body-array order, keeping only hits,
// each paired with its handle.
std::vector<RaycastAllHit> scan_ray(const World& w, Vec3 o, Vec3 d, float max_t) {
    std::vector<RaycastAllHit> out;
    for (int32_t i = 0; i < w.body_count; ++i) {
        const RayHit hit = shape_raycast(w.bodies[i].shape, o, d, max_t);
        if (hit.hit) out.push_back({w.bodies[i].handle, hit});
    }
    return out;
}

std::vector<BodyHandle> query_aabb(const World& w, Vec3 lo, Vec3 hi) {
    // One slot more than there are bodies, so the buffer never cuts the answer short and a surplus
    // entry, such as a duplicate, would still surface in the comparison.
    std::vector<BodyHandle> out(static_cast<size_t>(w.body_count) + 1);
    const int32_t n = world_query_aabb(w, lo, hi, out.data(), static_cast<int32_t>(out.size()));
    // Trimmed to the count the query reports, so vector equality checks both the bodies and their
    // order.
    out.resize(static_cast<size_t>(n));
    return out;
}

std::vector<RaycastAllHit> query_ray(const World& w, Vec3 o, Vec3 d, float max_t) {
    std::vector<RaycastAllHit> out(static_cast<size_t>(w.body_count) + 1);
    const int32_t n = world_raycast_all(w, o, d, max_t, out.data(), static_cast<int32_t>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// Compares bit patterns rather than using ==, so a NaN t matches only an identical NaN and -0
// differs from +0; the index must reproduce the scan's arithmetic exactly, not just closely.
bool same_bits(const std::vector<RaycastAllHit>& a, const std::vector<RaycastAllHit>& b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k) {
        if (a[k].handle != b[k].handle || a[k].hit.hit != b[k].hit.hit) return false;
        if (std::memcmp(&a[k].hit.t, &b[k].hit.t, sizeof(float)) != 0) return false;
        if (std::memcmp(&a[k].hit.point, &b[k].hit.point, sizeof(Vec3)) != 0) return false;
        if (std::memcmp(&a[k].hit.normal, &b[k].hit.normal, sizeof(Vec3)) != 0) return false;
    }
    return true;
}

// Each draw builds a fresh distribution on the shared engine, so a run depends only on the seed
// and the order of calls.
struct Random {
    std::mt19937 rng;
    float uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    Vec3 point(float r) { return {uniform(-r, r), uniform(-r, r), uniform(-r, r)}; }
    Quat turn() { return quat_normalize({uniform(-1, 1), uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)}); }
};

// A few hundred bodies of every kind in a 50 m cube, a few with hostile positions.
void populate(TestWorld& t, Random& r, int n) {
    for (int i = 0; i < n; ++i) {
        const Vec3 p = r.point(25.0f);
        BodyHandle h;
        // Six shape kinds in turn, positions in [-25, 25] on each axis.
        switch (i % 6) {
            case 0: h = t.add_box(p, {r.uniform(0.1f, 2), r.uniform(0.1f, 2), r.uniform(0.1f, 2)}); break;
            case 1: h = t.add_sphere(p, r.uniform(0.1f, 1.5f)); break;
            case 2: h = t.add_capsule(p, r.uniform(0.1f, 0.8f), r.uniform(0.1f, 1.5f)); break;
            case 3: h = t.add_hull_cube(p, r.uniform(0.2f, 1.2f)); break;
            case 4: h = t.add_dumbbell(p); break;
            default: h = t.add_heightfield(p, r.uniform(0.2f, 1.0f)); break;
        }
        Body& b = t.body(h);
        b.orientation = r.turn();
        // Called after the orientation changes so the shape the queries read follows the new
        // orientation.
        body_sync_shape(b);
    }
}

void expect_queries_match_the_scan(const World& w, Random& r, int queries) {
    for (int q = 0; q < queries; ++q) {
        const Vec3 c = r.point(30.0f);
        // Box centers reach ±30, past the bodies' ±25, with half-extents up to 6, so some boxes
        // are empty or clip the edge.
        const Vec3 e{r.uniform(0, 6), r.uniform(0, 6), r.uniform(0, 6)};
        const Vec3 lo = vec3_sub(c, e), hi = vec3_add(c, e);
        ASSERT_EQ(query_aabb(w, lo, hi), scan_aabb(w, lo, hi)) << "box query " << q;
        // Every fifth ray starts up to 4000 away, far outside every body.
        const Vec3 o = q % 5 == 0 ? r.point(4000.0f) : r.point(40.0f);
        Vec3 d = vec3_sub(r.point(20.0f), o);
        if (q % 7 == 0) d = vec3_scale(d, 1e-3f);  // lengths other than 1 scale t
        if (q % 11 == 0) d.y = 0.0f;               // parallel to a slab
        // Every third ray is unbounded; the rest stop at 0 to 2 direction lengths, which cuts many
        // hits short.
        const float max_t = q % 3 == 0 ? kInf : r.uniform(0.0f, 2.0f);
        ASSERT_TRUE(same_bits(query_ray(w, o, d, max_t), scan_ray(w, o, d, max_t))) << "ray " << q;
    }
}

TEST(QueryIndex, RandomWorldsAnswerAsTheScanDoes) {
    for (unsigned seed : {1u, 2u, 3u}) {
        TestWorld t({0, -9.81f, 0});
        Random r{std::mt19937(seed)};
        populate(t, r, 300);
        expect_queries_match_the_scan(t.world, r, 300);
        // Moved, added, removed and stepped: each change must reach the index.
        for (int k = 0; k < 40; ++k) t.place(t.world.bodies[r.rng() % 300].handle, r.point(25.0f));
        expect_queries_match_the_scan(t.world, r, 100);
        populate(t, r, 30);
        // Indices stay in range: 300 + 30 = 330 bodies, and after 24 removals 306 remain, still
        // above the largest index drawn, 299.
        for (int k = 0; k < 25; ++k) ASSERT_EQ(world_remove_body(t.world, static_cast<int32_t>(r.rng() % 300)), STATUS_OK);
        expect_queries_match_the_scan(t.world, r, 100);
        // Stepping under gravity moves bodies without any call to place, so motion from the
        // simulation must reach the index as well.
        t.step(1.0f / 60.0f, 5);
        expect_queries_match_the_scan(t.world, r, 100);
    }
}

TEST(QueryIndex, BodiesWithHostileBoundsAreTestedAsTheScanTestsThem) {
    TestWorld t;
    Random r{std::mt19937(9)};
    populate(t, r, 120);
    const float hostile[] = {kNaN, kInf, -kInf, 3e38f};
    // Body 0 gets (NaN, 1, 3e38), body 7 (inf, 1, -inf), body 14 (-inf, 1, inf), body 21 (3e38, 1,
    // NaN): each hostile value on x and again on z.
    for (int k = 0; k < 4; ++k) t.place(t.world.bodies[k * 7].handle, {hostile[k], 1.0f, hostile[3 - k]});
    Body& huge = t.body(t.add_sphere({0, 0, 0}, kInf));
    (void)huge;
    expect_queries_match_the_scan(t.world, r, 200);
    // Queries with hostile numbers scan, and still answer as the scan does.
    for (float v : hostile) {
        const Vec3 p{v, 0, 0};
        EXPECT_EQ(query_aabb(t.world, p, {1, 1, 1}), scan_aabb(t.world, p, {1, 1, 1}));
        EXPECT_TRUE(same_bits(query_ray(t.world, p, {1, 0, 0}, kInf), scan_ray(t.world, p, {1, 0, 0}, kInf)));
        // The direction's y and the ray length take the same hostile value, so with NaN both are
        // NaN at once.
        EXPECT_TRUE(same_bits(query_ray(t.world, {0, 0, 0}, {1, v, 0}, v), scan_ray(t.world, {0, 0, 0}, {1, v, 0}, v)));
    }
}

TEST(QueryIndex, IsBuiltOnlyByAQueryAndKeptUntilSomethingChanges) {
    TestWorld t;
    Random r{std::mt19937(5)};
    populate(t, r, 200);
    t.step(1.0f / 60.0f, 3);
    // The index starts unbuilt and stays so through the steps; only a query below builds it.
    EXPECT_EQ(t.world.query_index.valid, 0);  // stepping alone never builds it
    query_aabb(t.world, {-1, -1, -1}, {1, 1, 1});
    ASSERT_EQ(t.world.query_index.valid, 1);
    // The revision at build time; an unchanged world must reuse the index and keep this value.
    const uint64_t built = t.world.query_index.revision;
    const World& view = t.world;
    (void)world_find_body(view, view.bodies[0].handle);  // reading changes nothing
    query_ray(t.world, {0, 0, 0}, {1, 0, 0}, kInf);
    EXPECT_EQ(t.world.query_index.revision, built);
    // Moving a body changes the world, so the next query must build afresh with a new revision.
    t.place(t.world.bodies[3].handle, {0, 0, 0});
    query_ray(t.world, {0, 0, 0}, {1, 0, 0}, kInf);
    EXPECT_NE(t.world.query_index.revision, built);
}

TEST(QueryIndex, OutOfMemoryFallsBackToTheScan) {
    FailingAllocator alloc;
    TestWorld t({0, 0, 0}, 0, alloc.allocator());
    Random r{std::mt19937(11)};
    populate(t, r, 150);
    // With the allocator armed the index cannot be built, valid stays 0, yet every answer must
    // still equal the scan's; once disarmed, the next query builds it.
    alloc.arm_fail_from(1);
    expect_queries_match_the_scan(t.world, r, 50);
    EXPECT_EQ(t.world.query_index.valid, 0);
    alloc.disarm();
    expect_queries_match_the_scan(t.world, r, 50);
    EXPECT_EQ(t.world.query_index.valid, 1);
}

// The batched rays answer as casting each ray at every body's surface and keeping the
// nearest (the lower index on a tie), whether hull planes are kept between rays or, out of
// memory, found again for each.
TEST(QueryIndex, BatchedRaysKeepTheNearestSurfaceHit) {
    for (bool starve : {false, true}) {
        FailingAllocator alloc;
        TestWorld t({0, 0, 0}, 0, alloc.allocator());
        Random r{std::mt19937(21)};
        populate(t, r, 180);
        std::vector<Vec3> origins, directions;
        for (int q = 0; q < 200; ++q) {
            origins.push_back(r.point(30.0f));
            // Directions are not normalised, so t is in units of each direction's length, as the
            // reference loop also uses.
            directions.push_back(vec3_sub(r.point(15.0f), origins.back()));
        }
        std::vector<int32_t> bodies(origins.size());
        std::vector<RayHit> hits(origins.size());
        if (starve) alloc.arm_fail_from(1);
        world_raycast_closest(t.world, origins.data(), directions.data(), static_cast<int32_t>(origins.size()), kInf,
                              bodies.data(), hits.data());
        alloc.disarm();
        for (size_t q = 0; q < origins.size(); ++q) {
            // -1 marks no hit; the strict < keeps the lower body index when two hits share the
            // same t.
            int32_t best = -1;
            RayHit nearest{};
            for (int32_t i = 0; i < t.world.body_count; ++i) {
                const RayHit h = shape_raycast_surface(t.world.bodies[i].shape, origins[q], directions[q], kInf);
                if (h.hit && (best < 0 || h.t < nearest.t)) {
                    best = i;
                    nearest = h;
                }
            }
            // The batched call reports a body index rather than a handle, so it is compared with
            // the loop's index.
            ASSERT_EQ(bodies[q], best) << "ray " << q << (starve ? " out of memory" : "");
            if (best >= 0) {
                EXPECT_EQ(std::memcmp(&hits[q].t, &nearest.t, sizeof(float)), 0);
                EXPECT_EQ(std::memcmp(&hits[q].point, &nearest.point, sizeof(Vec3)), 0);
                EXPECT_EQ(std::memcmp(&hits[q].normal, &nearest.normal, sizeof(Vec3)), 0);
            }
        }
    }
}

}  // namespace
}  // namespace cubol_test
