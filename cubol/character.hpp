// The kinematic character mover: moved by an explicit displacement, then pushed out of
// the deepest overlap with a world's bodies a few times, sliding its velocity along
// what it hit. It is not a body: it applies no forces and moves or wakes nothing.
#pragma once

#include <cstdint>

#include "shape.hpp"
#include "world.hpp"

namespace cubol {

inline constexpr float CHARACTER_DEFAULT_SKIN_WIDTH = 0.01f;
inline constexpr int32_t CHARACTER_DEFAULT_MAX_SLIDE_ITERATIONS = 4;
inline constexpr float CHARACTER_DEFAULT_GROUND_NORMAL_MIN_Y = 0.5f;  // 60-degree slopes count as ground

struct CharacterMover {
    Vec3 position;
    Shape shape;  // always posed at position with the identity orientation
    Vec3 velocity;
    int32_t is_grounded;
    float skin_width;
    int32_t max_slide_iterations;
    float ground_normal_min_y;
};

void character_mover_init(CharacterMover& mover, Vec3 position, const Shape& shape);
// Moves by displacement (no sweep), then resolves overlaps against every body of world.
void character_mover_move(CharacterMover& mover, const World& world, Vec3 displacement);

}  // namespace cubol
