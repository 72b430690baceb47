// The stable mode's step: contact manifolds warm-started from the contact cache, soft
// contact and joint constraints solved with accumulated impulses over sub-steps, each
// followed by a relaxation pass without position bias, restitution after the sub-steps,
// and sleeping by islands of touching or jointed bodies.
#pragma once

#include <cstdint>

#include "math.hpp"
#include "world.hpp"

namespace cubol {

// Contact stiffness (Hz) and damping ratio: stiff enough that a column of twenty boxes
// sinks about 5 cm in all, critically damped. Stiffer (towards the 60 Hz that 4 sub-steps
// of 1/60 s allow, a quarter of the sub-step rate, past which the soft constraint turns
// unstable) keeps columns jittering for seconds before they can sleep; more damping lets
// an offset stack rock. The stiffness is capped at that quarter of the sub-step rate.
inline constexpr float STABLE_CONTACT_HERTZ = 45.0f;
inline constexpr float STABLE_CONTACT_DAMPING_RATIO = 1.0f;
// Rigid joints pull their position errors back at this stiffness (Hz) and damping ratio.
inline constexpr float STABLE_JOINT_HERTZ = 60.0f;
inline constexpr float STABLE_JOINT_DAMPING_RATIO = 2.0f;
// Fastest a contact pushes overlapping bodies apart, or a joint pulls its anchors together
// (m/s): deep overlaps (a body placed inside another) and joints made with their anchors
// apart settle calmly instead of exploding.
inline constexpr float STABLE_MAX_PUSH_SPEED = 3.0f;
// Approach speed (m/s) below which a contact does not bounce: slower impacts are resting
// contacts settling, whose bounce would only be jitter.
inline constexpr float STABLE_RESTITUTION_THRESHOLD = 0.5f;
// Contacts are made this far (m) before the surfaces touch, plus as far as the bodies'
// speeds carry them in the step, so a body arriving within a step is stopped at the
// surface instead of sinking in (or, through thin terrain, passing) first.
inline constexpr float STABLE_SPECULATIVE_DISTANCE = 0.02f;
// A pair counts as touching, for the contact events and for islands, when its closest
// point is nearer than this (m).
inline constexpr float STABLE_TOUCH_DISTANCE = 0.005f;

// A soft constraint's coefficients for stiffness `hertz`, damping ratio `zeta` and time
// step h: the velocity bias per unit of position error, and the scales of the mass and of
// the accumulated impulse in the update. hertz 0 makes a rigid constraint.
struct Softness {
    float bias_rate;
    float mass_scale;
    float impulse_scale;
};
Softness softness_make(float hertz, float zeta, float h);

// The bodies as the solver sees them: pose, velocities and world-frame inverse inertia.
// Static and sleeping bodies have zero inverse mass and inertia and never move.
struct SolverBody {
    Vec3 position;
    Quat orientation;
    Vec3 linear_velocity;
    Vec3 angular_velocity;
    float inv_mass;
    Mat3 inv_inertia;
    Vec3 moved;   // displacement since the step began
    Vec3 turned;  // rotation vector since the step began (sum of w h)
};

// One constraint row between two solver bodies: the impulse lambda moves B along `linear`
// and turns it about `angular_b`, and A the opposite way about `angular_a`. A point row
// is three rows solved together: it holds the anchors' arms in angular_a / angular_b, its
// error and inverse effective mass in point_error / point_inv_mass, and three impulses.
struct JointRow {
    int32_t a;
    int32_t b;
    Vec3 linear;
    Vec3 angular_a;
    Vec3 angular_b;
    float mass;           // 1 / effective mass along the row
    float position_error; // C: 0 when satisfied; for a limit, the room left (>= 0 inside)
    float target_speed;   // relative speed the row drives towards (motors)
    float lower;          // bounds of the accumulated impulse
    float upper;
    float stiffness;      // a spring row (stiffness or damping > 0) is soft in every pass
    float damping;
    int32_t kind;         // JOINT_ROW_*
    float* impulse;       // accumulated impulse, kept in the joint record
    Vec3 point_error;
    Mat3 point_inv_mass;
};

enum JointRowKind : int32_t {
    JOINT_ROW_EQUALITY = 0,  // C driven to 0, softly, in the biased pass
    JOINT_ROW_LIMIT = 1,     // impulse >= 0; C > 0 is room left, closed at most in one step
    JOINT_ROW_MOTOR = 2,     // drives the relative speed to target_speed within the bounds
    JOINT_ROW_SPRING = 3,    // an implicit spring of the given stiffness and damping
    JOINT_ROW_POINT = 4,     // two anchors held together in all three directions at once
};

// The rows of one joint at the bodies' current poses (at most JOINT_MAX_ROWS); `h` is
// the sub-step. Returns how many were written.
int joint_rows_build(Joint& joint, const SolverBody* bodies, int32_t a, int32_t b, float h, JointRow* rows);

// One pass over the rows: with `use_bias`, rigid rows also pull position errors back.
// `relaxing` passes over the limits and angular locks alone (see joint_rows_relax).
void joint_rows_solve(SolverBody* bodies, JointRow* rows, int count, float h, bool use_bias, bool relaxing);
// After the positions moved: limits, angular locks and anchors pulled together across a
// real separation give back the speed their position correction added (a body stopped at
// a limit or a joint made with its anchors apart would otherwise bounce or fling). The
// small stretch a swinging body's curved path gives its rod at every sub-step keeps it:
// taking that back would drain a pendulum's energy.
void joint_rows_relax(SolverBody* bodies, JointRow* rows, int count, float h);
void joint_rows_warm_start(SolverBody* bodies, const JointRow* rows, int count);

// Advances the world by dt in the stable mode. Never fails: out of memory, it degrades
// (no warm start, no events, or no contacts this step) as the simple mode does.
void world_step_stable(World& world, float dt);

}  // namespace cubol
