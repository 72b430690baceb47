// Contact resolution of the simple model: one contact between two bodies is pushed apart
// at once by a positional correction, then becomes a normal impulse (with restitution) and
// a Coulomb friction impulse. No accumulation, no warm starting.
#pragma once

#include "body.hpp"

namespace cubol {

// Approach speed below which restitution is ignored (m/s).
inline constexpr float RESTITUTION_THRESHOLD = 1.0f;
// Tangential sliding speed at or below which no friction is applied (m/s).
inline constexpr float FRICTION_EPSILON = 1e-6f;

// Penetration left uncorrected by the positional correction, and the fraction of the
// rest removed at once.
inline constexpr float CONTACT_SLOP = 0.005f;
inline constexpr float CONTACT_CORRECTION = 0.8f;

// The angular part of an impulse's effective mass along unit direction d.
float angular_effective_mass(const Body& A, Vec3 rA, const Body& B, Vec3 rB, Vec3 d);

// Moves A and B apart along the normal by CONTACT_CORRECTION of the depth beyond
// CONTACT_SLOP, shared by inverse mass, and re-poses their shapes.
void positional_correction(Body& A, Body& B, const Contact& contact);

// contact.normal points from A towards B. Never wakes a body.
void resolve_contact(Body& A, Body& B, const Contact& contact);

}  // namespace cubol
