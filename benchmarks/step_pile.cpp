// World step cost for a pile of N unit boxes dropped on a static ground, and for sparse
// worlds of boxes that never touch: time per step and per body, how many bodies fell
// asleep, the process's peak memory, and a hash of the final state (it must not change
// when the step is optimised). Not a test.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cubol/body.hpp"
#include "cubol/world.hpp"

using namespace cubol;

namespace {

constexpr float kDt = 1.0f / 60;
// Steps per run; the largest pile gets fewer so the whole program stays under a minute.
constexpr int kSteps = 300;
constexpr int kStepsLarge = 60;

// Peak resident set size in kB (VmHWM), or -1 where /proc is unavailable.
long peak_rss_kb() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) {
            std::sscanf(line + 6, "%ld", &kb);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

// FNV-1a over every body's position, orientation and velocities.
uint64_t state_hash(const World& world) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int32_t i = 0; i < world.body_count; ++i) {
        const Body& b = world.bodies[i];
        const float f[13] = {b.position.x,        b.position.y,        b.position.z,         b.orientation.x,
                             b.orientation.y,     b.orientation.z,     b.orientation.w,      b.linear_velocity.x,
                             b.linear_velocity.y, b.linear_velocity.z, b.angular_velocity.x, b.angular_velocity.y,
                             b.angular_velocity.z};
        const auto* p = reinterpret_cast<const unsigned char*>(f);
        for (size_t k = 0; k < sizeof f; ++k) {
            h ^= p[k];
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

void run(int n, int steps) {
    World world;
    if (world_init(world, {0, -9.81f, 0}, n + 1) != STATUS_OK) {
        std::printf("N=%d: world_init failed\n", n);
        return;
    }
    // The ground is wide enough for the grid; boxes are 1.5 apart in a square layout,
    // layered upwards, so they fall, land, jostle and settle.
    const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n) / 4.0)));
    const float half_ground = 1.5f * static_cast<float>(side) + 5.0f;
    Body b;
    body_make_box(b, {0, -0.5f, 0}, {half_ground, 0.5f, half_ground}, 0.0f);
    world_add_body(world, &b, nullptr);
    for (int i = 0; i < n; ++i) {
        const int layer = i / (side * side);
        const int cell = i % (side * side);
        const Vec3 p = {1.5f * static_cast<float>(cell % side - side / 2), 1.0f + 1.5f * static_cast<float>(layer),
                        1.5f * static_cast<float>(cell / side - side / 2)};
        body_make_box(b, p, {0.5f, 0.5f, 0.5f}, 1.0f);
        world_add_body(world, &b, nullptr);
    }

    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < steps; ++s) world_step(world, kDt);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();

    int asleep = 0;
    for (int32_t i = 0; i < world.body_count; ++i) asleep += world.bodies[i].sleeping != 0;
    const double per_step = us / steps;
    std::printf("N=%-6d steps=%-4d  %10.1f us/step  %8.3f us/body/step  asleep %d/%d  peak RSS %ld kB  state %016llx\n",
                n, steps, per_step, per_step / n, asleep, n, peak_rss_kb(),
                static_cast<unsigned long long>(state_hash(world)));
    world_destroy(world);
}

// N unit boxes on a cubic lattice 4 apart, falling together: nothing ever touches.
void run_sparse(int n, int steps) {
    World world;
    if (world_init(world, {0, -9.81f, 0}, n) != STATUS_OK) {
        std::printf("sparse N=%d: world_init failed\n", n);
        return;
    }
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
    Body b;
    for (int i = 0; i < n; ++i) {
        const Vec3 p = {4.0f * static_cast<float>(i % side), 4.0f * static_cast<float>((i / side) % side),
                        4.0f * static_cast<float>(i / (side * side))};
        body_make_box(b, p, {0.5f, 0.5f, 0.5f}, 1.0f);
        world_add_body(world, &b, nullptr);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int s = 0; s < steps; ++s) world_step(world, kDt);
    const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    const double per_step = us / steps;
    std::printf("sparse N=%-6d steps=%-4d  %10.1f us/step  %8.3f us/body/step  state %016llx\n", n, steps, per_step,
                per_step / n, static_cast<unsigned long long>(state_hash(world)));
    world_destroy(world);
}

}  // namespace

int main() {
    std::printf("Pile of unit boxes (half extents 0.5, mass 1) on a static ground, dt 1/60.\n");
    std::printf("Peak RSS is the process high-water mark, so it only grows from run to run.\n");
    run(100, kSteps);
    run(1000, kSteps);
    run(10000, kStepsLarge);
    run_sparse(1000, kSteps);
    run_sparse(10000, kStepsLarge);
    run_sparse(100000, 10);
    return 0;
}
