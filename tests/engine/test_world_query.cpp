// World queries and snapshots: box overlap and ray queries over every body, truncation
// of caller buffers, and writing recorded poses and velocities back by handle.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cubol/dispatch.hpp"
#include "world_fixture.hpp"

using namespace cubol_test;

namespace {

const float kInf = std::numeric_limits<float>::infinity();
// A value no body in these tests is issued; any output slot still holding it after a call was not
// written.
const BodyHandle kUnwritten = 0xDEADBEEFDEADBEEFull;

// Exact comparison: the values checked this way are copied, not computed.
void expect_vec_eq(Vec3 got, Vec3 want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
}

void expect_quat_eq(Quat got, Quat want) {
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.z, want.z);
    EXPECT_EQ(got.w, want.w);
}

// The buffer has one entry more than the world has bodies, so every match fits; it is then cut to
// the returned count.
std::vector<BodyHandle> query(const World& world, Vec3 qmin, Vec3 qmax) {
    std::vector<BodyHandle> out(static_cast<size_t>(world.body_count) + 1, kUnwritten);
    const int32_t n = world_query_aabb(world, qmin, qmax, out.data(), static_cast<int32_t>(out.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

// The raw bytes of every body, to show that something changed nothing at all.
std::vector<unsigned char> body_bytes(const World& world) {
    std::vector<unsigned char> bytes(sizeof(Body) * static_cast<size_t>(world.body_count));
    // With no bodies nothing is copied and the result is empty.
    if (!bytes.empty()) std::memcpy(bytes.data(), world.bodies, bytes.size());
    return bytes;
}

// ---- empty world ------------------------------------------------------------------------

TEST(WorldQueryEmpty, FindsNothingAndSnapshotsZeroBodies) {
    TestWorld w;
    BodyHandle handle = kUnwritten;
    // One output slot and a query covering everything, yet nothing is written in an empty world.
    EXPECT_EQ(world_query_aabb(w.world, {-1e6f, -1e6f, -1e6f}, {1e6f, 1e6f, 1e6f}, &handle, 1), 0);
    EXPECT_EQ(handle, kUnwritten);
    RaycastAllHit hit{};
    EXPECT_EQ(world_raycast_all(w.world, {0, 0, 0}, {1, 0, 0}, kInf, &hit, 1), 0);

    int32_t count = -1;
    // With zero bodies a null buffer of capacity 0 is not short, so the snapshot succeeds and
    // reports a count of 0.
    EXPECT_EQ(world_snapshot(w.world, nullptr, 0, &count), STATUS_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(world_snapshot(w.world, nullptr, 0, nullptr), STATUS_OK);
    // Restoring zero records from a null array must be accepted without touching anything.
    world_restore(w.world, nullptr, 0);
}

// ---- world_query_aabb --------------------------------------------------------------------

// One unit box at the origin: bounds [-1, 1] on every axis.
struct AabbCase {
    const char* name;
    Vec3 qmin;
    Vec3 qmax;
    bool matches;
};

TEST(WorldQueryAabb, MatchesBoundsInclusivelyAndTakesTheBoxAsGiven) {
    // The first float above 1, so a query starting there is just outside the box's max face.
    const float above_one = std::nextafter(1.0f, 2.0f);
    // A body matches when its min is at most qmax and its max at least qmin on every axis;
    // inverted_within_bounds gives -1 <= -0.5 and 1 >= 0.5 on each axis, while
    // inverted_around_bounds fails at -1 <= -5.
    const AabbCase cases[] = {
        {"enclosing", {-5, -5, -5}, {5, 5, 5}, true},
        {"inside", {-0.1f, -0.1f, -0.1f}, {0.1f, 0.1f, 0.1f}, true},
        {"touching_max_x", {1, -5, -5}, {3, 5, 5}, true},
        {"touching_min_x", {-3, -5, -5}, {-1, 5, 5}, true},
        {"touching_corner", {1, 1, 1}, {2, 2, 2}, true},
        {"degenerate_point_on_face", {0, 0, 1}, {0, 0, 1}, true},
        {"just_past_max_x", {above_one, -5, -5}, {3, 5, 5}, false},
        {"just_past_max_z", {-5, -5, above_one}, {5, 5, 3}, false},
        {"separated_on_y_only", {-5, 2, -5}, {5, 3, 5}, false},
        // Not reordered: an inverted box still matches where every inequality holds.
        {"inverted_within_bounds", {0.5f, 0.5f, 0.5f}, {-0.5f, -0.5f, -0.5f}, true},
        {"inverted_around_bounds", {5, 5, 5}, {-5, -5, -5}, false},
        {"inverted_on_x_only", {0.5f, -5, -5}, {-0.5f, 5, 5}, true},
    };
    TestWorld w;
    // Half extents of 1 make the box span [-1, 1] on every axis.
    const BodyHandle box = w.add_box({0, 0, 0}, {1, 1, 1});
    for (const AabbCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BodyHandle> found = query(w.world, c.qmin, c.qmax);
        EXPECT_EQ(found, c.matches ? std::vector<BodyHandle>{box} : std::vector<BodyHandle>{});
    }
}

TEST(WorldQueryAabb, CapacityTruncatesWhatIsWrittenButNotTheCount) {
    TestWorld w;
    const BodyHandle a = w.add_box({0, 0, 0});
    const BodyHandle b = w.add_sphere({0.5f, 0, 0});
    const BodyHandle c = w.add_box({0, 0.5f, 0});
    const Vec3 qmin{-1, -1, -1}, qmax{1, 1, 1};

    BodyHandle out[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
    // Capacity 1 writes only the first match in index order, but the return counts all three.
    EXPECT_EQ(world_query_aabb(w.world, qmin, qmax, out, 1), 3);
    EXPECT_EQ(out[0], a);
    EXPECT_EQ(out[1], kUnwritten);

    // With no buffer, or a negative capacity, nothing is written and the count still comes back.
    EXPECT_EQ(world_query_aabb(w.world, qmin, qmax, nullptr, 0), 3);
    EXPECT_EQ(world_query_aabb(w.world, qmin, qmax, nullptr, -1), 3);

    BodyHandle all[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
    EXPECT_EQ(world_query_aabb(w.world, qmin, qmax, all, 4), 3);
    EXPECT_EQ(all[0], a);
    EXPECT_EQ(all[1], b);
    EXPECT_EQ(all[2], c);
    EXPECT_EQ(all[3], kUnwritten);
}

// Static, sleeping, terrain and filtered bodies are all candidates, tested by their
// posed world bounds, and reported in the current index order.
TEST(WorldQueryAabb, EveryBodyIsACandidateInIndexOrder) {
    TestWorld w;
    const BodyHandle ground = w.add_ground(0.0f, 5.0f);
    const BodyHandle sleeper = w.add_box({0, 1, 0});
    // Forcing sleep shows sleeping bodies are not skipped.
    w.body(sleeper).sleeping = 1;
    const BodyHandle terrain = w.add_heightfield({0, 0, 0});
    const BodyHandle spun = w.add_box({3, 1, 0});
    const BodyHandle filtered = w.add_sphere({-2, 1, 0});
    // A filter joint between two bodies does not hide either from the query.
    ASSERT_EQ(world_add_filter_joint(w.world, sleeper, filtered, nullptr), STATUS_OK);
    EXPECT_EQ(query(w.world, {-10, -10, -10}, {10, 10, 10}),
              (std::vector<BodyHandle>{ground, sleeper, terrain, spun, filtered}));

    // Rotated 45 degrees about z the unit box reaches out to x = 3 + sqrt(0.5) ~ 3.707.
    w.body(spun).orientation = quat_from_axis_angle({0, 0, 1}, 0.7853982f);
    // Refreshes the posed shape from the new orientation; the query reads that shape's bounds, not
    // the orientation.
    body_sync_shape(w.body(spun));
    // Unrotated, the box with half extent 0.5 would end at x = 3.5 and miss this slab from 3.6 to
    // 4.
    EXPECT_EQ(query(w.world, {3.6f, 1, 0}, {4, 1, 0}), (std::vector<BodyHandle>{spun}));

    // Swap-remove moves the last body to index 0, and the report follows it.
    ASSERT_EQ(world_remove_body(w.world, 0), STATUS_OK);
    // The ground at index 0 is removed and the filtered sphere, last at index 4, fills its place.
    EXPECT_EQ(query(w.world, {-10, -10, -10}, {10, 10, 10}),
              (std::vector<BodyHandle>{filtered, sleeper, terrain, spun}));
}

// ---- world_raycast_all --------------------------------------------------------------------

// Index order, not distance order: the far box comes first, the box the ray starts
// in (t = 0) last, and the sphere beside the ray is not reported.
TEST(WorldRaycastAll, ReportsEveryHitBodyInIndexOrderWithItsOwnHit) {
    TestWorld w;
    const BodyHandle far_box = w.add_box({10, 0, 0});
    // Centred 3 above the ray's line, so the ray passes beside it.
    w.add_sphere({5, 3, 0});
    const BodyHandle near_box = w.add_box({5, 0, 0});
    const BodyHandle around = w.add_box({0, 0, 0});
    const Vec3 origin{0, 0, 0}, direction{1, 0, 0};

    RaycastAllHit hits[4];
    ASSERT_EQ(world_raycast_all(w.world, origin, direction, kInf, hits, 4), 3);
    const BodyHandle order[3] = {far_box, near_box, around};
    // Boxes with half extent 0.5 have near faces at x = 9.5 and 4.5; the box around the origin is
    // hit at t = 0.
    const float t[3] = {9.5f, 4.5f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hits[i].handle, order[i]);
        EXPECT_EQ(hits[i].hit.hit, 1);
        EXPECT_EQ(hits[i].hit.t, t[i]);
        // Each reported hit must equal the shape's own raycast with the same ray, field by field.
        const RayHit own = shape_raycast(w.body(order[i]).shape, origin, direction, kInf);
        expect_vec_eq(hits[i].hit.point, own.point);
        expect_vec_eq(hits[i].hit.normal, own.normal);
    }
    expect_vec_eq(hits[0].hit.normal, {-1, 0, 0});
    expect_vec_eq(hits[2].hit.normal, {0, 0, 0});  // started inside
}

// With direction (2, 0, 0) the faces at x = 4.5 and 9.5 are at t = 2.25 and 4.75.
struct RayReachCase {
    float max_distance;
    int32_t hits;
};

class WorldRaycastAllReach : public ::testing::TestWithParam<RayReachCase> {};

// t is measured in lengths of the direction: the face at x = 4.5 with direction (2, 0, 0) is at t
// = 2.25, so 2.2 misses it and 2.25 reaches it; a negative limit reaches nothing.
TEST_P(WorldRaycastAllReach, MaxDistanceIsInMultiplesOfTheDirection) {
    TestWorld w;
    w.add_box({5, 0, 0});
    w.add_box({10, 0, 0});
    RaycastAllHit hits[2];
    EXPECT_EQ(world_raycast_all(w.world, {0, 0, 0}, {2, 0, 0}, GetParam().max_distance, hits, 2), GetParam().hits);
}

INSTANTIATE_TEST_SUITE_P(Reach, WorldRaycastAllReach,
                         ::testing::Values(RayReachCase{2.2f, 0}, RayReachCase{2.25f, 1}, RayReachCase{4.7f, 1},
                                           RayReachCase{4.75f, 2}, RayReachCase{kInf, 2},
                                           RayReachCase{-1.0f, 0}));

TEST(WorldRaycastAll, CountsHitsBeyondCapacity) {
    TestWorld w;
    const BodyHandle first = w.add_sphere({2, 0, 0});
    w.add_sphere({4, 0, 0});
    w.add_sphere({6, 0, 0});
    RaycastAllHit hits[2];
    hits[1].handle = kUnwritten;
    // Spheres at x = 2, 4, 6 all lie on the ray; capacity 1 takes the first, at t = 1.5, and the
    // count is still 3.
    EXPECT_EQ(world_raycast_all(w.world, {0, 0, 0}, {1, 0, 0}, kInf, hits, 1), 3);
    EXPECT_EQ(hits[0].handle, first);
    EXPECT_NEAR(hits[0].hit.t, 1.5f, 1e-6f);
    EXPECT_EQ(hits[1].handle, kUnwritten);
    EXPECT_EQ(world_raycast_all(w.world, {0, 0, 0}, {1, 0, 0}, kInf, nullptr, 0), 3);
}

// ---- world_snapshot ------------------------------------------------------------------------

TEST(WorldSnapshot, RefusesABufferShortOfTheBodyCountAndWritesNothing) {
    TestWorld w;
    for (int i = 0; i < 3; ++i) w.add_sphere({static_cast<float>(i), 0, 0});
    // Three bodies: a capacity of 2, 0 or -1 is short and is refused.
    for (int32_t capacity : {2, 0, -1}) {
        SCOPED_TRACE(capacity);
        SnapshotRecord records[3];
        // A known byte pattern, copied aside, shows below that the refused call wrote no record.
        std::memset(static_cast<void*>(records), 0xAB, sizeof records);
        unsigned char before[sizeof records];
        std::memcpy(before, records, sizeof records);
        int32_t count = -7;
        EXPECT_EQ(world_snapshot(w.world, records, capacity, &count), STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(std::memcmp(before, records, sizeof records), 0);
        // The count is left as it was too, not set to zero.
        EXPECT_EQ(count, -7);
    }
}

TEST(WorldSnapshot, RecordsEveryBodyInIndexOrder) {
    TestWorld w;
    const BodyHandle a = w.add_box({1, 2, 3});
    const BodyHandle b = w.add_sphere({4, 5, 6});
    Body& body = w.body(b);
    body.orientation = quat_from_axis_angle({1, 1, 0}, 0.3f);
    body.linear_velocity = {1, -2, 3};
    body.angular_velocity = {-4, 5, -6};

    SnapshotRecord records[4];
    // The third record must stay unwritten: only body_count records are filled.
    records[2].handle = kUnwritten;
    int32_t count = -1;
    ASSERT_EQ(world_snapshot(w.world, records, 4, &count), STATUS_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(records[0].handle, a);
    expect_vec_eq(records[0].position, {1, 2, 3});
    EXPECT_EQ(records[1].handle, b);
    expect_vec_eq(records[1].position, {4, 5, 6});
    expect_quat_eq(records[1].orientation, w.body(b).orientation);
    expect_vec_eq(records[1].linear_velocity, {1, -2, 3});
    expect_vec_eq(records[1].angular_velocity, {-4, 5, -6});
    EXPECT_EQ(records[2].handle, kUnwritten);

    // An exact fit works and the count is optional.
    EXPECT_EQ(world_snapshot(w.world, records, 2, nullptr), STATUS_OK);
}

// ---- world_restore -------------------------------------------------------------------------

// Three moving, spinning bodies above a floor, snapshotted; disturb() then changes
// everything a restore must put back.
class WorldRestore : public ::testing::Test {
protected:
    TestWorld w{{0, -10, 0}};
    BodyHandle floor = 0, a = 0, b = 0, c = 0;
    std::vector<SnapshotRecord> snap;

    // Each moving body gets its own orientation and velocities from k = 1, 2, 3, and its shape is
    // posed to match before the snapshot of all four bodies.
    void SetUp() override {
        floor = w.add_ground();
        a = w.add_box({0, 3, 0}, {0.5f, 0.25f, 1.0f});
        b = w.add_capsule({3, 3, 0}, 0.3f, 0.5f);
        c = w.add_sphere({-3, 3, 0});
        const BodyHandle moving[3] = {a, b, c};
        for (int i = 0; i < 3; ++i) {
            Body& body = w.body(moving[i]);
            const float k = static_cast<float>(i + 1);
            body.orientation = quat_from_axis_angle({k, 1, -k}, 0.4f * k);
            body.linear_velocity = {k, 0.5f, -k};
            body.angular_velocity = {0.25f, -k, 2.0f};
            body_sync_shape(body);
        }
        snap.resize(4);
        int32_t count = 0;
        ASSERT_EQ(world_snapshot(w.world, snap.data(), 4, &count), STATUS_OK);
        ASSERT_EQ(count, 4);
    }

    // Linear search by handle; after reporting a missing record it returns the first record so
    // callers still get a valid reference.
    const SnapshotRecord& record_of(BodyHandle handle) const {
        for (const SnapshotRecord& r : snap)
            if (r.handle == handle) return r;
        ADD_FAILURE() << "no record";
        return snap[0];
    }

    // Changes pose, velocities, force and torque accumulators and sleep state, everything a
    // restore is checked to reset.
    void disturb(BodyHandle handle) {
        Body& body = w.body(handle);
        body.position = vec3_add(body.position, {1.5f, -0.5f, 2.0f});
        body.orientation = quat_mul(quat_from_axis_angle({0, 0, 1}, 1.0f), body.orientation);
        body.linear_velocity = {-7, 8, -9};
        body.angular_velocity = {3, 3, 3};
        body_sync_shape(body);
        body_apply_force(body, {0, 20, 0}, vec3_add(body.position, {1, 0, 0}));
        body.sleeping = 1;
        body.sleep_timer = 0.75f;
    }

    // A restore must set pose and velocities from the record, clear the accumulators, wake the
    // body and zero its sleep timer.
    void expect_restored(BodyHandle handle) {
        const SnapshotRecord& r = record_of(handle);
        const Body& body = w.body(handle);
        expect_vec_eq(body.position, r.position);
        expect_quat_eq(body.orientation, r.orientation);
        expect_vec_eq(body.linear_velocity, r.linear_velocity);
        expect_vec_eq(body.angular_velocity, r.angular_velocity);
        expect_vec_eq(body.force, {0, 0, 0});
        expect_vec_eq(body.torque, {0, 0, 0});
        EXPECT_EQ(body.sleeping, 0);
        EXPECT_EQ(body.sleep_timer, 0.0f);
        // The collision shape follows the restored transform.
        Shape posed = body.shape;
        shape_set_pose(posed, r.position, r.orientation);
        // Byte comparison against a copy posed by hand shows the restored shape holds exactly the
        // recorded pose.
        EXPECT_EQ(std::memcmp(&posed, &body.shape, sizeof posed), 0);
    }

    void restore() { world_restore(w.world, snap.data(), static_cast<int32_t>(snap.size())); }
};

TEST_F(WorldRestore, PutsBackPoseAndVelocitiesAndWakesWithClearAccumulators) {
    // Fifty steps at 1/60 s move every body away from the snapshot and create real contacts.
    w.step(1.0f / 60.0f, 50);  // fall, spin and land: real drift, real contact events
    const std::vector<Pair> began = w.began();
    ASSERT_GT(w.world.previous_pairs.count, 0);  // resting on the floor
    for (BodyHandle h : {a, b, c}) disturb(h);
    const int32_t joints = w.world.joint_count;
    const int32_t pairs = w.world.previous_pairs.count;

    restore();
    for (BodyHandle h : {floor, a, b, c}) {
        SCOPED_TRACE(h);
        expect_restored(h);
    }
    // Restore changes only bodies: contact history, pair lists and joints stay as they were.
    EXPECT_EQ(w.began(), began);
    EXPECT_EQ(w.world.previous_pairs.count, pairs);
    EXPECT_EQ(w.world.joint_count, joints);
    expect_consistent(w.world);
}

TEST_F(WorldRestore, RemovedBodyIsSkippedEvenWhenItsSlotIsReused) {
    disturb(a);
    disturb(c);
    const BodyHandle removed = b;
    ASSERT_EQ(world_remove_body(w.world, world_body_index(w.world, removed)), STATUS_OK);
    // The new body takes the released slot with the next generation.
    const BodyHandle reused = w.add_sphere({9, 9, 9});
    ASSERT_EQ(handle_slot(reused), handle_slot(removed));
    ASSERT_NE(reused, removed);
    disturb(reused);

    // Only the removed body's record: nothing at all may change.
    const std::vector<unsigned char> before = body_bytes(w.world);
    world_restore(w.world, &record_of(removed), 1);
    EXPECT_EQ(body_bytes(w.world), before);

    // The whole snapshot: the survivors are restored, the newcomer is left alone.
    const Body newcomer = w.body(reused);
    restore();
    expect_restored(a);
    expect_restored(c);
    EXPECT_EQ(std::memcmp(&newcomer, &w.body(reused), sizeof(Body)), 0);
}

TEST_F(WorldRestore, FindsABodyMovedToANewIndexByItsHandle) {
    disturb(c);
    const int32_t old_index = world_body_index(w.world, c);
    // Bodies sit at 0 floor, 1 a, 2 b, 3 c; removing index 1 moves c to index 1, so only its
    // handle can find it.
    ASSERT_EQ(world_remove_body(w.world, world_body_index(w.world, a)), STATUS_OK);
    ASSERT_NE(world_body_index(w.world, c), old_index);
    restore();
    expect_restored(c);
    expect_restored(b);
}

// Mass, friction, restitution and inertia are not in a record, so a restore keeps their current
// values.
TEST_F(WorldRestore, KeepsEverythingTheSnapshotDoesNotRecord) {
    disturb(a);
    Body& body = w.body(a);
    body_set_mass(body, 5.0f);
    body.friction = 0.9f;
    body.restitution = 0.1f;
    const Vec3 inertia = body.inertia;
    const BodyHandle added = w.add_box({20, 20, 20});
    disturb(added);
    const Body late = w.body(added);

    restore();
    expect_restored(a);
    EXPECT_EQ(w.body(a).mass, 5.0f);
    // Set by body_set_mass: 1 / 5.
    EXPECT_EQ(w.body(a).inv_mass, 0.2f);
    expect_vec_eq(w.body(a).inertia, inertia);
    EXPECT_EQ(w.body(a).friction, 0.9f);
    EXPECT_EQ(w.body(a).restitution, 0.1f);
    // A body added after the snapshot has no record and must be left byte for byte.
    EXPECT_EQ(std::memcmp(&late, &w.body(added), sizeof(Body)), 0);
}

TEST_F(WorldRestore, TheLaterOfTwoRecordsForOneBodyWins) {
    SnapshotRecord first = record_of(a);
    SnapshotRecord second = first;
    second.position = {7, 8, 9};
    second.linear_velocity = {0, 0, 1};
    const SnapshotRecord records[2] = {first, second};
    disturb(a);
    // Records apply in order, so the second overwrites the first for the same body.
    world_restore(w.world, records, 2);
    expect_vec_eq(w.body(a).position, {7, 8, 9});
    expect_vec_eq(w.body(a).linear_velocity, {0, 0, 1});
    // The box shape's centre follows the position of the later record.
    expect_vec_eq(w.body(a).shape.box.center, {7, 8, 9});
}

// Records are matched by handle alone: in a world with one body, the record naming
// slot 0 lands on that body and records for slots it never issued are skipped.
TEST_F(WorldRestore, RecordsFromAnotherWorldMatchByHandleOnly) {
    TestWorld other;
    const BodyHandle only = other.add_sphere({0, 50, 0});
    // The other world's first body takes slot 0 with generation 0, the same handle the floor got
    // here.
    ASSERT_EQ(only, snap[0].handle);
    // Records for slots 1 to 3 name slots this world never issued and are skipped; the count stays
    // at one.
    world_restore(other.world, snap.data(), static_cast<int32_t>(snap.size()));
    expect_vec_eq(other.body(only).position, snap[0].position);
    expect_vec_eq(other.body(only).shape.sphere.center, snap[0].position);
    EXPECT_EQ(other.world.body_count, 1);
    expect_consistent(other.world);
}

}  // namespace
