// World step cost for a pile of N unit boxes dropped on a static ground: time per step
// and per body, how many bodies fell asleep, and the process's peak memory. Not a test.
#include <chrono>
#include <cmath>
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
    std::printf("N=%-6d steps=%-4d  %10.1f us/step  %8.3f us/body/step  asleep %d/%d  peak RSS %ld kB\n", n, steps,
                per_step, per_step / n, asleep, n, peak_rss_kb());
    world_destroy(world);
}

}  // namespace

int main() {
    std::printf("Pile of unit boxes (half extents 0.5, mass 1) on a static ground, dt 1/60.\n");
    std::printf("Peak RSS is the process high-water mark, so it only grows from run to run.\n");
    run(100, kSteps);
    run(1000, kSteps);
    run(10000, kStepsLarge);
    return 0;
}
