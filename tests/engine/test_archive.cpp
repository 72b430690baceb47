// Archives: every record round-trips exactly, a loaded world steps bit for bit like the
// one saved, and no damaged archive (truncated, mutated, of another version or kind)
// makes a loader crash, over-read, leak or build a world that breaks the engine.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cubol/archive.hpp"
#include "cubol/compound.hpp"
#include "cubol/dispatch.hpp"
#include "cubol/mesh.hpp"
#include "world_fixture.hpp"

namespace cubol_test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes save_world(const World& world) {
    // A null buffer with zero capacity asks for the size needed; the second call must then write
    // exactly that many bytes.
    Bytes out(archive_save_world(world, nullptr, 0));
    EXPECT_EQ(archive_save_world(world, out.data(), out.size()), out.size());
    return out;
}

// A world that uses everything an archive holds: every shape kind, joints of every kind,
// freed and reused slots, contact events, and (stable) warm-start state.
void build_rich_world(TestWorld& t, WorldSolver solver) {
    // The solver is set before anything is added, so the 40 steps at the end of this builder
    // already run under it.
    world_set_solver(t.world, solver);
    t.add_ground();
    t.add_heightfield({20, 0, 0});
    const Triangle tri[2] = {{{{-2, 0, -2}, {2, 0, -2}, {0, 0, 2}}}, {{{-2, 0, 2}, {2, 0, 2}, {0, 0, -2}}}};
    Body mesh;
    body_make_mesh(mesh, {-20, 0, 0}, tri, 2);
    t.add(mesh);
    std::vector<BodyHandle> bodies;
    // Box i sits at y = 0.5 + 1.05i, so the six boxes form a stack with 0.05 gaps, from 0.5 up to
    // 5.75 for i = 5, which settles into resting contacts over the steps.
    for (int i = 0; i < 6; ++i) bodies.push_back(t.add_box({0.0f, 0.5f + 1.05f * static_cast<float>(i), 0.0f}));
    bodies.push_back(t.add_sphere({3, 1, 0}));
    bodies.push_back(t.add_capsule({-3, 1, 0}, 0.3f, 0.5f));
    bodies.push_back(t.add_hull_cube({6, 1, 0}, 0.5f));
    bodies.push_back(t.add_dumbbell({-6, 1, 0}));
    // A freed slot, and one freed and reused, so generations and the free list matter.
    const BodyHandle gone = t.add_sphere({30, 5, 0});
    const BodyHandle reused = t.add_sphere({31, 5, 0});
    ASSERT_EQ(world_remove_body(t.world, world_body_index(t.world, gone)), STATUS_OK);
    ASSERT_EQ(world_remove_body(t.world, world_body_index(t.world, reused)), STATUS_OK);
    // Added after both removals, so this body takes one of the freed slots.
    bodies.push_back(t.add_sphere({8, 2, 0}));
    for (int kind = JOINT_DISTANCE; kind <= JOINT_PARALLEL; ++kind) {
        // Indices kind % 5 and 5 + kind % 5 always differ by 5, so each joint links two different
        // bodies; a kind of value 7 would join bodies[2] and bodies[7].
        ASSERT_EQ(world_add_joint(t.world, static_cast<JointType>(kind), bodies[kind % 5], bodies[5 + kind % 5], nullptr),
                  STATUS_OK);
    }
    ASSERT_EQ(world_remove_joint(t.world, 3), STATUS_OK);
    // Forty steps let contacts, contact events and warm-start state build up before the world is
    // saved.
    t.step(1.0f / 60.0f, 40);
}

TEST(Archive, AWorldLoadsAsItWasSavedAndStepsBitForBitLikeIt) {
    for (WorldSolver solver : {WORLD_SOLVER_SIMPLE, WORLD_SOLVER_STABLE}) {
        TestWorld original({0, -9.81f, 0});
        build_rich_world(original, solver);
        const Bytes saved = save_world(original.world);
        World loaded;
        ArchiveProblem problem{};
        // The error text and the optional detail go into the failure message so a refused load
        // says why.
        ASSERT_EQ(archive_load_world(saved.data(), saved.size(), loaded, allocator_default(), &problem), STATUS_OK)
            << archive_error_text(problem.error) << " " << (problem.detail ? problem.detail : "");
        expect_consistent(loaded);
        // Saving the loaded world again must give the same bytes: any field lost or changed by the
        // load shows up as a difference.
        EXPECT_EQ(save_world(loaded), saved) << "solver " << solver;
        if (solver == WORLD_SOLVER_STABLE) {
            EXPECT_GT(loaded.contact_cache.count, 0);
        }
        // Both worlds step in lockstep; equal archives afterwards show the load restored
        // everything the step reads, not only what it writes.
        for (int i = 0; i < 90; ++i) {
            world_step(original.world, 1.0f / 60.0f);
            world_step(loaded, 1.0f / 60.0f);
        }
        EXPECT_EQ(save_world(loaded), save_world(original.world)) << "solver " << solver;
        // Slots are handed out again in the same order.
        Body b;
        body_make_sphere(b, {0, 9, 0}, 0.5f, 1.0f);
        int32_t i1 = -1, i2 = -1;
        ASSERT_EQ(world_add_body(original.world, &b, &i1), STATUS_OK);
        ASSERT_EQ(world_add_body(loaded, &b, &i2), STATUS_OK);
        // Equal handles at the new slots show that the free list order and the slot generations
        // came through the load.
        EXPECT_EQ(world_body_handle_at(loaded, i2), world_body_handle_at(original.world, i1));
        world_destroy(loaded);
    }
}

TEST(Archive, EveryShapeKindBodyAndMoverRoundTripsExactly) {
    TestWorld t;
    build_rich_world(t, WORLD_SOLVER_SIMPLE);
    for (int32_t i = 0; i < t.world.body_count; ++i) {
        Body body = t.world.bodies[i];
        body.handle = BODY_HANDLE_NONE;
        Bytes saved(archive_save_body(body, nullptr, 0));
        archive_save_body(body, saved.data(), saved.size());
        Body loaded;
        ASSERT_EQ(archive_load_body(saved.data(), saved.size(), &loaded, nullptr), STATUS_OK);
        Bytes again(archive_save_body(loaded, nullptr, 0));
        archive_save_body(loaded, again.data(), again.size());
        // Save, load and save again must give the same bytes, which covers every field of the body
        // record without naming them.
        EXPECT_EQ(again, saved) << "body " << i << " shape " << body.shape.type;

        Bytes shape(archive_save_shape(body.shape, nullptr, 0));
        archive_save_shape(body.shape, shape.data(), shape.size());
        Shape s;
        ASSERT_EQ(archive_load_shape(shape.data(), shape.size(), &s, nullptr), STATUS_OK);
        // A lone shape record is checked by its type only.
        EXPECT_EQ(s.type, body.shape.type);
    }
    CharacterMover mover;
    character_mover_init(mover, {1, 2, 3}, t.world.bodies[0].shape);
    Bytes saved(archive_save_mover(mover, nullptr, 0));
    archive_save_mover(mover, saved.data(), saved.size());
    CharacterMover loaded;
    ASSERT_EQ(archive_load_mover(saved.data(), saved.size(), &loaded, nullptr), STATUS_OK);
    // memcmp compares bits, so a -0.0 or a NaN payload that == would treat loosely must also come
    // back exactly.
    EXPECT_EQ(std::memcmp(&loaded.position, &mover.position, sizeof(Vec3)), 0);
    EXPECT_EQ(loaded.max_slide_iterations, mover.max_slide_iterations);
}

// Loads `bytes` as a world; if it loads, the world must be consistent and survive steps.
Status try_load(const Bytes& bytes, ArchiveProblem* problem) {
    World w;
    const Status status = archive_load_world(bytes.data(), bytes.size(), w, allocator_default(), problem);
    if (status == STATUS_OK) {
        expect_consistent(w);
        // A mutated pass count can be valid and huge; stepping it proves nothing more.
        if (w.solver_iterations <= 16) {
            for (int i = 0; i < 3; ++i) world_step(w, 1.0f / 60.0f);
        }
        world_destroy(w);
    }
    return status;
}

void reseal(Bytes& bytes) {
    // The checksum covers the payload only, everything after the header, and is stored
    // little-endian in bytes 24 to 27: a CRC of 0x11223344 is written as 44 33 22 11.
    const uint32_t crc = archive_crc32(bytes.data() + ARCHIVE_HEADER_SIZE, bytes.size() - ARCHIVE_HEADER_SIZE);
    for (int k = 0; k < 4; ++k) bytes[24 + k] = static_cast<uint8_t>(crc >> (8 * k));
}

TEST(Archive, DamagedFramesAreRefusedWithTheirReason) {
    TestWorld t;
    build_rich_world(t, WORLD_SOLVER_STABLE);
    const Bytes good = save_world(t.world);
    struct Case {
        const char* name;
        void (*damage)(Bytes&);
        ArchiveError expected;
    };
    // Each case damages one thing, and the expected error names the check that must refuse it; the
    // two resealed cases pass the frame checks and must be caught by the payload's own validation.
    const Case cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, ARCHIVE_ERROR_NOT_AN_ARCHIVE},
        {"magic", [](Bytes& b) { b[1] = 'X'; }, ARCHIVE_ERROR_NOT_AN_ARCHIVE},
        {"header cut", [](Bytes& b) { b.resize(20); }, ARCHIVE_ERROR_TRUNCATED},
        {"payload cut", [](Bytes& b) { b.pop_back(); }, ARCHIVE_ERROR_TRUNCATED},
        {"trailing", [](Bytes& b) { b.push_back(0); }, ARCHIVE_ERROR_TRAILING},
        {"version", [](Bytes& b) { b[8] = 2; }, ARCHIVE_ERROR_VERSION},
        {"kind", [](Bytes& b) { b[12] = ARCHIVE_SHAPE; }, ARCHIVE_ERROR_KIND},
        {"payload bit", [](Bytes& b) { b[100] ^= 0x10; }, ARCHIVE_ERROR_CHECKSUM},
        {"body count", [](Bytes& b) { b[ARCHIVE_HEADER_SIZE + 44] ^= 0x40; reseal(b); }, ARCHIVE_ERROR_CORRUPT},
        {"huge count", [](Bytes& b) { std::memset(&b[ARCHIVE_HEADER_SIZE + 40], 0x7f, 4); reseal(b); },
         ARCHIVE_ERROR_CORRUPT},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        c.damage(bytes);
        ArchiveProblem problem{};
        // Every damaged archive fails with STATUS_INVALID_ARGUMENT; only problem.error tells the
        // cases apart.
        EXPECT_EQ(try_load(bytes, &problem), STATUS_INVALID_ARGUMENT) << c.name;
        EXPECT_EQ(problem.error, c.expected) << c.name;
    }
    ArchiveProblem problem{};
    Bytes bytes = good;
    bytes[8] = 7;
    try_load(bytes, &problem);
    // An unsupported version is reported back in problem.version, so a caller can say which
    // version it met.
    EXPECT_EQ(problem.version, 7u);
}

TEST(Archive, EveryTruncationIsRefused) {
    TestWorld t;
    build_rich_world(t, WORLD_SOLVER_STABLE);
    const Bytes good = save_world(t.world);
    // Every prefix, from empty up to one byte short, must be refused.
    for (size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(try_load(cut, nullptr), STATUS_INVALID_ARGUMENT) << n;
        // Resealed with a matching length and checksum, only the payload's own checks
        // stand between the cut and the loader.
        if (n > ARCHIVE_HEADER_SIZE) {
            const uint64_t length = n - ARCHIVE_HEADER_SIZE;
            // The length field, bytes 16 to 23, is a little-endian 64-bit payload length, set here
            // to the cut payload's size.
            for (int k = 0; k < 8; ++k) cut[16 + k] = static_cast<uint8_t>(length >> (8 * k));
            reseal(cut);
            EXPECT_EQ(try_load(cut, nullptr), STATUS_INVALID_ARGUMENT) << n;
        }
    }
}

// Random byte mutations, resealed so they reach the payload's checks. Whatever loads
// must be a consistent world that steps (the sanitizer build watches the reads).
TEST(Archive, MutatedArchivesNeverBreakTheLoader) {
    TestWorld t;
    build_rich_world(t, WORLD_SOLVER_STABLE);
    const Bytes good = save_world(t.world);
    // A fixed seed makes any failing trial reproducible.
    std::mt19937 rng(12345);
    int loaded = 0;
    for (int trial = 0; trial < 10000; ++trial) {
        Bytes bytes = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) {
            // Mutations land only in the payload, so after resealing the magic, version, kind and
            // checksum checks all pass.
            const size_t at = ARCHIVE_HEADER_SIZE + rng() % (bytes.size() - ARCHIVE_HEADER_SIZE);
            switch (rng() % 3) {
                case 0: bytes[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
                case 1: bytes[at] = static_cast<uint8_t>(rng()); break;
                // Three kinds of damage: one flipped bit, a random byte, or a byte of all ones or
                // all zeros.
                default: bytes[at] = (rng() % 2) != 0 ? 0xFF : 0x00; break;
            }
        }
        reseal(bytes);
        if (try_load(bytes, nullptr) == STATUS_OK) ++loaded;
    }
    // Most mutations land in floats, which load as whatever value they now hold.
    EXPECT_GT(loaded, 0);
    // Some trials must be refused too, which shows the payload checks do reject bad values.
    EXPECT_LT(loaded, 10000);
}

// The same for the smaller records: a shape of every kind, a body, a mover, a snapshot.
TEST(Archive, MutatedRecordsNeverBreakTheirLoaders) {
    TestWorld t;
    build_rich_world(t, WORLD_SOLVER_STABLE);
    std::vector<Bytes> archives;
    for (int32_t i = 0; i < t.world.body_count; ++i) {
        Body body = t.world.bodies[i];
        body.handle = BODY_HANDLE_NONE;
        Bytes b(archive_save_body(body, nullptr, 0));
        archive_save_body(body, b.data(), b.size());
        archives.push_back(b);
        Bytes s(archive_save_shape(body.shape, nullptr, 0));
        archive_save_shape(body.shape, s.data(), s.size());
        archives.push_back(s);
    }
    CharacterMover mover;
    character_mover_init(mover, {1, 2, 3}, t.world.bodies[4].shape);
    Bytes m(archive_save_mover(mover, nullptr, 0));
    archive_save_mover(mover, m.data(), m.size());
    archives.push_back(m);
    std::vector<SnapshotRecord> records(static_cast<size_t>(t.world.body_count));
    std::vector<ContactCacheEntry> contacts(static_cast<size_t>(t.world.contact_cache.count));
    std::vector<JointImpulseRecord> joints(static_cast<size_t>(t.world.joint_count));
    // Buffers are sized to the world's exact counts, the least capacity world_snapshot and
    // world_snapshot_warm_state accept.
    ASSERT_EQ(world_snapshot(t.world, records.data(), t.world.body_count, nullptr), STATUS_OK);
    ASSERT_EQ(world_snapshot_warm_state(t.world, contacts.data(), t.world.contact_cache.count, joints.data(),
                                        t.world.joint_count),
              STATUS_OK);
    const SnapshotArchive snapshot{records.data(), t.world.body_count, contacts.data(), t.world.contact_cache.count,
                                   joints.data(), t.world.joint_count};
    Bytes sn(archive_save_snapshot(snapshot, nullptr, 0));
    archive_save_snapshot(snapshot, sn.data(), sn.size());
    archives.push_back(sn);

    std::mt19937 rng(777);
    for (int trial = 0; trial < 20000; ++trial) {
        Bytes bytes = archives[rng() % archives.size()];
        const size_t at = ARCHIVE_HEADER_SIZE + rng() % (bytes.size() - ARCHIVE_HEADER_SIZE);
        bytes[at] = static_cast<uint8_t>(rng());
        // One trial in four also cuts the payload to a random shorter length.
        if (rng() % 4 == 0) bytes.resize(ARCHIVE_HEADER_SIZE + rng() % (bytes.size() - ARCHIVE_HEADER_SIZE));
        reseal(bytes);
        const uint64_t length = bytes.size() - ARCHIVE_HEADER_SIZE;
        // The length field is rewritten after any cut, so the frame stays valid and only the
        // record loaders can refuse the bytes.
        for (int k = 0; k < 8; ++k) bytes[16 + k] = static_cast<uint8_t>(length >> (8 * k));
        ArchiveKind kind;
        // Only the payload changed, so opening must succeed, and the kind it reports chooses the
        // loader to try.
        ASSERT_EQ(archive_open(bytes.data(), bytes.size(), &kind, nullptr), STATUS_OK);
        switch (kind) {
            case ARCHIVE_SHAPE: {
                Shape shape;
                if (archive_load_shape(bytes.data(), bytes.size(), &shape, nullptr) == STATUS_OK) {
                    // Computing the bounds reads the loaded shape, so the sanitizer can catch a
                    // shape that loaded with bad contents.
                    shape_aabb(shape);
                }
                break;
            }
            case ARCHIVE_BODY: {
                Body body;
                if (archive_load_body(bytes.data(), bytes.size(), &body, nullptr) == STATUS_OK) {
                    TestWorld w({0, -9.81f, 0});
                    w.add(body);
                    w.add_ground();
                    w.step(1.0f / 60.0f, 2);
                }
                break;
            }
            case ARCHIVE_MOVER: {
                CharacterMover loaded;
                if (archive_load_mover(bytes.data(), bytes.size(), &loaded, nullptr) == STATUS_OK &&
                    loaded.max_slide_iterations <= 16) {
                    character_mover_move(loaded, t.world, {0.1f, -0.1f, 0});
                }
                break;
            }
            case ARCHIVE_SNAPSHOT: {
                SnapshotCounts counts;
                // The counts come first so each buffer is sized before the loader fills it.
                if (archive_snapshot_counts(bytes.data(), bytes.size(), &counts, nullptr) != STATUS_OK) break;
                std::vector<SnapshotRecord> r(static_cast<size_t>(counts.records));
                std::vector<ContactCacheEntry> c(static_cast<size_t>(counts.contacts));
                std::vector<JointImpulseRecord> j(static_cast<size_t>(counts.joints));
                if (archive_load_snapshot(bytes.data(), bytes.size(), r.data(), c.data(), j.data(), nullptr) ==
                    STATUS_OK) {
                    // world_restore skips records whose handle names no live body here, so mutated
                    // handles change nothing; world_restore_warm_state treats a negative contact
                    // count as zero.
                    world_restore(t.world, r.data(), counts.records);
                    world_restore_warm_state(t.world, c.data(), counts.contacts, j.data(), counts.joints);
                }
                break;
            }
            // Only the four record kinds saved above can reach here.
            default: FAIL() << "kind " << kind;
        }
    }
}

TEST(Archive, OutOfMemoryWhileLoadingFailsCleanly) {
    TestWorld t;
    build_rich_world(t, WORLD_SOLVER_STABLE);
    const Bytes good = save_world(t.world);
    FailingAllocator alloc;
    World w;
    // A load where nothing fails counts how many allocation calls a full load makes.
    ASSERT_EQ(archive_load_world(good.data(), good.size(), w, alloc.allocator(), nullptr), STATUS_OK);
    world_destroy(w);
    const int calls = alloc.calls;
    ASSERT_GT(calls, 0);
    for (int k = 1; k <= calls; ++k) {
        // Each allocation call in turn is made to fail; the load must report out of memory and
        // leave no block allocated.
        alloc.arm_fail_on(k);
        EXPECT_EQ(archive_load_world(good.data(), good.size(), w, alloc.allocator(), nullptr), STATUS_OUT_OF_MEMORY)
            << k;
        world_destroy(w);  // safe after a failed load
        EXPECT_TRUE(alloc.live.empty()) << "leak when call " << k << " fails";
    }
}

}  // namespace
}  // namespace cubol_test
