// Narrow-phase throughput: pair tests per second for the pairs a world step meets most.
// Not a test: it prints figures, plus a checksum of the results so the work stays observable.
#include <chrono>
#include <cstdio>
#include <vector>

#include "cubol/compound.hpp"
#include "cubol/dispatch.hpp"

using namespace cubol;

namespace {

// Each case repeats whole batches until at least this much wall time has passed, so a run can
// overshoot by up to one batch.
constexpr double kTargetSeconds = 0.3;
constexpr int kBatch = 256;  // calls between clock reads

// A named pair of shapes. It is built once and collided over and over with the same inputs, so
// every call does the same work.
struct PairCase {
    const char* name;
    Shape a;
    Shape b;
};

// Converts degrees to radians before building the quaternion; 45 degrees becomes about 0.785.
Quat rot(Vec3 axis, float degrees) { return quat_from_axis_angle(axis, degrees * 3.14159265f / 180.0f); }

std::vector<PairCase> make_cases() {
    std::vector<PairCase> cases;

    cases.push_back({"box-box (rotated, overlapping)",
                     shape_from_box(box_make_obb({0, 0, 0}, {1, 1, 1}, rot({0, 0, 1}, 45))),
                     shape_from_box(box_make_obb({0.2f, 2.6f, 0.1f}, {1, 0.8f, 1.2f}, rot({1, 0, 0}, 45)))});

    cases.push_back({"sphere-box", shape_from_sphere(sphere_make({1.8f, 0.3f, 0.2f}, 1)),
                     shape_from_box(box_make_obb({0, 0, 0}, {1, 1, 1}, rot({0, 1, 0}, 10)))});

    // The eight corners of a unit cube centred on the origin, at ±0.5 on each axis, become the
    // hull's points.
    std::vector<Vec3> cube;
    for (float x : {-0.5f, 0.5f})
        for (float y : {-0.5f, 0.5f})
            for (float z : {-0.5f, 0.5f}) cube.push_back({x, y, z});
    cases.push_back({"capsule-hull", shape_from_capsule(capsule_make({0, 0, 0}, rot({0, 0, 1}, 30), 0.5f, 1)),
                     shape_from_hull(hull_make({1.1f, 0.5f, 0}, rot({0, 1, 0}, 20), cube.data(),
                                               static_cast<int>(cube.size())))});

    // Two boxes and a sphere, each placed at its own offset from the compound's origin with no
    // rotation of its own.
    CompoundChild kids[3] = {
        compound_child_make_box({0, 0, 0}, quat_identity(), box_make_aabb({0, 0, 0}, {2, 0.5f, 0.5f})),
        compound_child_make_box({-1.5f, 1.75f, 0}, quat_identity(), box_make_aabb({0, 0, 0}, {0.5f, 2.25f, 0.5f})),
        compound_child_make_sphere({1.5f, 0.5f, 0}, quat_identity(), sphere_make({0, 0, 0}, 0.6f)),
    };
    cases.push_back({"compound-box", shape_from_compound(compound_make({0, 0, 0}, rot({0, 1, 0}, 15), kids, 3)),
                     shape_from_box(box_make_obb({0.5f, 1.2f, 0}, {0.4f, 0.4f, 0.4f}, rot({1, 1, 1}, 25)))});
    return cases;
}

}  // namespace

int main() {
    using Clock = std::chrono::steady_clock;
    double checksum = 0.0;
    for (const PairCase& c : make_cases()) {
        long long calls = 0;
        int hits = 0;
        double depth = 0.0;
        Clock::time_point start = Clock::now();
        double elapsed = 0.0;
        // The do-while runs at least one batch before elapsed is tested, and elapsed is what the
        // rate is divided by.
        do {
            for (int i = 0; i < kBatch; ++i) {
                // The contact is reset on every call and read only when shape_collide reports a
                // hit.
                Contact ct{};
                if (shape_collide(c.a, c.b, &ct)) {
                    ++hits;
                    depth += ct.penetration + ct.normal.x + ct.point.y;
                }
            }
            calls += kBatch;
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        } while (elapsed < kTargetSeconds);
        // Folds each case's hits and contact sums into one total that is printed at the end.
        checksum += depth + hits;
        // The rate is calls over elapsed time; for example, 256,000 calls in 0.32 s prints 800000
        // tests/s.
        std::printf("%-32s %12.0f tests/s  (%lld calls, %.3f s, %d hits)\n", c.name,
                    static_cast<double>(calls) / elapsed, calls, elapsed, hits);
    }
    std::printf("checksum %.6g\n", checksum);
    return 0;
}
