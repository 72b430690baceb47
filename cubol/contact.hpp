// Contact resolution: one contact between two bodies becomes a normal impulse (with
// restitution) and a Coulomb friction impulse. No accumulation, no warm starting.
#pragma once

#include "body.hpp"

namespace cubol {

// Approach speed below which restitution is ignored (m/s).
inline constexpr float RESTITUTION_THRESHOLD = 1.0f;
// Tangential sliding speed at or below which no friction is applied (m/s).
inline constexpr float FRICTION_EPSILON = 1e-6f;

// The angular part of an impulse's effective mass along unit direction d.
float angular_effective_mass(const Body& A, Vec3 rA, const Body& B, Vec3 rB, Vec3 d);

// contact.normal points from A towards B. Never wakes a body.
void resolve_contact(Body& A, Body& B, const Contact& contact);

}  // namespace cubol
