// The world step: integration, joint passes, sort-and-sweep broadphase on x, narrow
// phase with immediate positional correction, impulse resolution passes, contact events
// and sleeping. Scratch storage lives for one step; allocation failures degrade the step
// but never fail it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "broadphase.hpp"
#include "contact.hpp"
#include "dispatch.hpp"
#include "joints.hpp"
#include "scratch.hpp"
#include "solver.hpp"
#include "step_shared.hpp"
#include "world.hpp"

namespace cubol {

namespace {

// Broadphase and narrow phase. Returns false when a contact could not be recorded (it was
// then resolved once on the spot), which skips the event bookkeeping of this step.
bool detect_contacts(World& world, Scratch<ContactPair>& contacts) {
    const size_t n = static_cast<size_t>(world.body_count);
    if (n < 1) return true;
    Scratch<Vec3> lo(world.alloc), hi(world.alloc);
    Scratch<SweepKey> keys(world.alloc);
    if (!lo.reserve(n) || !hi.reserve(n) || !keys.reserve(n)) return true;  // no detection this step

    for (size_t i = 0; i < n; ++i) {
        Aabb box = shape_aabb(world.bodies[i].shape);
        lo.items[i] = box.min;
        hi.items[i] = box.max;
    }

    const FilterSet filters(world);
    bool all_recorded = true;
    // Pairs are corrected as they are found, so later pairs see the moved bodies: the
    // order of the pairs is part of the result.
    broadphase_pairs(lo.items, hi.items, keys.items, n, world.alloc, [&](int32_t ia, int32_t ib) {
        Body& A = world.bodies[ia];
        Body& B = world.bodies[ib];
        if (!dynamic_awake(A) && !dynamic_awake(B)) return;
        if (filters.filtered(A.handle, B.handle)) return;
        Contact contact;
        if (!shape_collide(A.shape, B.shape, &contact)) return;
        const bool recorded = contacts.push(ContactPair{ia, ib, contact});
        positional_correction(A, B, contact);
        if (!recorded) {
            // Out of scratch: this contact gets one resolution now instead of a pass.
            resolve_contact(A, B, contact);
            all_recorded = false;
        }
    });
    return all_recorded;
}

// Began and ended lists from this step's contacts, by body handle pair.
void update_events(World& world, const Scratch<ContactPair>& contacts) {
    const size_t m = contacts.count;
    Scratch<BodyPair> current(world.alloc);
    if (m > 0 && !current.reserve(m)) return;  // all three lists keep their contents
    for (size_t k = 0; k < m; ++k) {
        current.items[k] = ordered_pair(world.bodies[contacts.items[k].a].handle, world.bodies[contacts.items[k].b].handle);
    }
    current.count = m;
    world_update_contact_events(world, current.items, m);
}

void update_sleep(World& world, float dt) {
    for (int32_t i = 0; i < world.body_count; ++i) {
        Body& body = world.bodies[i];
        if (body.inv_mass == 0.0f) continue;
        float lin = vec3_length(body.linear_velocity);
        float ang = vec3_length(body.angular_velocity);
        if (lin < world.sleep_linear_threshold && ang < world.sleep_angular_threshold) {
            body.sleep_timer += dt;
            if (body.sleep_timer >= world.sleep_time_threshold) {
                body.sleeping = 1;
                body.linear_velocity = vec3_zero();
                body.angular_velocity = vec3_zero();
            }
        } else {
            body.sleep_timer = 0.0f;
            body.sleeping = 0;
        }
    }
}

}  // namespace

void world_step(World& world, float dt) {
    world_touch(world);
    if (world.solver == WORLD_SOLVER_STABLE) {
        world_step_stable(world, dt);
        return;
    }
    for (int32_t i = 0; i < world.body_count; ++i) body_integrate(world.bodies[i], world.gravity, dt);

    // Fewer than one iteration runs one pass of each kind with the full dt.
    const int32_t n = world.solver_iterations < 1 ? 1 : world.solver_iterations;
    const float h = world.solver_iterations < 1 ? dt : dt / static_cast<float>(n);

    // Joint passes: all position passes finish before the first velocity pass.
    for (int32_t pass = 0; pass < n; ++pass) {
        for (int32_t j = 0; j < world.joint_count; ++j) {
            const Joint& joint = world.joints[j];
            Body* A = world_find_body(world, joint.body_a);
            Body* B = world_find_body(world, joint.body_b);
            if (A != nullptr && B != nullptr && A != B) joint_solve_position(*A, *B, joint);
        }
    }
    for (int32_t pass = 0; pass < n; ++pass) {
        for (int32_t j = 0; j < world.joint_count; ++j) {
            const Joint& joint = world.joints[j];
            Body* A = world_find_body(world, joint.body_a);
            Body* B = world_find_body(world, joint.body_b);
            if (A != nullptr && B != nullptr && A != B) joint_solve_velocity(*A, *B, joint, h);
        }
    }

    Scratch<ContactPair> contacts(world.alloc);
    const bool all_recorded = detect_contacts(world, contacts);
    for (int32_t pass = 0; pass < n; ++pass) {
        for (size_t k = 0; k < contacts.count; ++k) {
            const ContactPair& c = contacts.items[k];
            resolve_contact(world.bodies[c.a], world.bodies[c.b], c.contact);
        }
    }
    if (all_recorded) update_events(world, contacts);

    if (world.sleeping_enabled != 0) update_sleep(world, dt);
}

}  // namespace cubol
