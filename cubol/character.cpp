// Move-and-slide: the full displacement at once, then up to max_slide_iterations passes
// that each push the mover out of its single deepest overlap plus a skin, remove the
// into-surface part of its velocity and note whether the surface is ground.
#include "character.hpp"

#include <cstring>

#include "dispatch.hpp"

namespace cubol {

namespace {

void repose(CharacterMover& mover) { shape_set_pose(mover.shape, mover.position, quat_identity()); }

}  // namespace

void character_mover_init(CharacterMover& mover, Vec3 position, const Shape& shape) {
    std::memset(static_cast<void*>(&mover), 0, sizeof mover);
    mover.position = position;
    mover.shape = shape;
    repose(mover);
    mover.velocity = vec3_zero();
    mover.is_grounded = 0;
    mover.skin_width = CHARACTER_DEFAULT_SKIN_WIDTH;
    mover.max_slide_iterations = CHARACTER_DEFAULT_MAX_SLIDE_ITERATIONS;
    mover.ground_normal_min_y = CHARACTER_DEFAULT_GROUND_NORMAL_MIN_Y;
}

void character_mover_move(CharacterMover& mover, const World& world, Vec3 displacement) {
    mover.position = vec3_add(mover.position, displacement);
    repose(mover);
    mover.is_grounded = 0;
    const int32_t passes = mover.max_slide_iterations < 1 ? 1 : mover.max_slide_iterations;
    for (int32_t pass = 0; pass < passes; ++pass) {
        bool found = false;
        Contact deepest{};
        for (int32_t i = 0; i < world.body_count; ++i) {
            Contact c;
            if (!shape_collide(mover.shape, world.bodies[i].shape, &c)) continue;
            // The first contact stands until a later one is strictly deeper.
            if (!found || c.penetration > deepest.penetration) {
                deepest = c;
                found = true;
            }
        }
        if (!found) return;
        // The normal points from the mover into the body: step back along it.
        mover.position = vec3_add(mover.position, vec3_scale(deepest.normal, -(deepest.penetration + mover.skin_width)));
        repose(mover);
        const Vec3 n = vec3_neg(deepest.normal);  // surface normal, towards the mover
        const float d = vec3_dot(mover.velocity, n);
        if (d < 0.0f) mover.velocity = vec3_sub(mover.velocity, vec3_scale(n, d));
        if (n.y >= mover.ground_normal_min_y) mover.is_grounded = 1;
    }
}

}  // namespace cubol
