"""All nine joint kinds, side by side in one world.

Each joint gets its own little rig, spaced 10 m apart along X so that none of them touch.
Most hang from a small static "pivot" box (mass 0), so gravity is what pulls on them. After
the simulation, the script prints one line per joint showing what the joint held:

  distance    a pendulum rod: the bob's distance to the pivot stays at 2 m while it swings
  spherical   a ball-and-socket pendulum: same, with the anchor given on the bob
  revolute    a hinge with a motor: the arm spins at the motor's speed about the hinge axis
  prismatic   a slider with limits: the block slides down the axis and stops at the lower limit
  weld        a rigid attachment: the welded arm neither falls nor turns
  motor       soft springs: the body is pulled to a target offset from the pivot
  wheel       a suspension: the wheel sags on its spring and keeps spinning about its axle
  filter      no constraint, no collisions: two boxes fall through each other onto a ground
  parallel    orientation locked only: the body falls freely but does not turn

Run it with ``python examples/joints_showcase.py [--steps N]``.
"""

from __future__ import annotations

import argparse
import math

from rodoviz import RigidBody, Vec3, World


def pivot(world: World, x: float) -> RigidBody:
    """A small static box at (x, 5, 0) to hang things from."""
    return world.add_body(RigidBody((x, 5, 0), (0.1, 0.1, 0.1)))


def main() -> None:
    parser = argparse.ArgumentParser(description="All nine joint kinds side by side.")
    parser.add_argument("--steps", type=int, default=120, help="steps of 1/60 s to simulate (default 120)")
    args = parser.parse_args()

    world = World()
    # A few extra solver passes keep the rigid joints tighter.
    world.solver_iterations = 8

    # distance: add_joint holds the current distance between the anchors (here the two
    # body positions, 2 m apart) as a rigid rod. The bob starts level with the pivot and swings.
    dist_pivot = pivot(world, 0)
    dist_bob = world.add_body(RigidBody.sphere((2, 5, 0), 0.2, mass=1.0))
    distance = world.add_joint(dist_pivot, dist_bob)

    # spherical: the two anchors are held together, rotation is free. Here the anchor sits
    # on the pivot (anchor_a default: its position) and 2 m to the bob's left (anchor_b).
    sph_pivot = pivot(world, 10)
    sph_bob = world.add_body(RigidBody.sphere((12, 5, 0), 0.2, mass=1.0))
    spherical = world.add_spherical_joint(sph_pivot, sph_bob, anchor_b=(-2, 0, 0))

    # revolute: a hinge about Z (in body_a's frame) through a point 1 m in front of the
    # pivot, where the arm's centre is. The motor drives the relative spin to 2 rad/s,
    # with at most 50 N*m of torque.
    rev_pivot = pivot(world, 20)
    rev_arm = world.add_body(RigidBody((20, 5, 1), (1, 0.1, 0.1), mass=1.0))
    revolute = world.add_revolute_joint(
        rev_pivot, rev_arm, (0, 0, 1), anchor_a=(0, 0, 1),
        enable_motor=True, motor_speed=2.0, max_motor_effort=50.0,
    )

    # prismatic: the block may only slide along Y (body_a's frame), between -1 m and
    # +0.5 m from where it started. Gravity pulls it down to the lower limit.
    pri_pivot = pivot(world, 30)
    pri_block = world.add_body(RigidBody((30, 5, 0), (0.2, 0.2, 0.2), mass=1.0))
    prismatic = world.add_prismatic_joint(pri_pivot, pri_block, (0, 1, 0), min_translation=-1.0, max_translation=0.5)

    # weld: everything locked. The arm sticks out 1 m sideways and must not droop.
    weld_pivot = pivot(world, 40)
    weld_arm = world.add_body(RigidBody((41, 5, 0), (0.5, 0.1, 0.1), mass=1.0))
    weld = world.add_weld_joint(weld_pivot, weld_arm, anchor_a=(1, 0, 0))

    # motor: springs (not a rigid constraint) pull body_b to linear_offset in body_a's
    # frame. The body starts 2 m below and ends near (51, 5, 0), sagging a little under
    # gravity (about g / linear_stiffness for a 1 kg body).
    mot_pivot = pivot(world, 50)
    mot_body = world.add_body(RigidBody((50, 3, 0), (0.2, 0.2, 0.2), mass=1.0))
    motor = world.add_motor_joint(
        mot_pivot, mot_body, linear_offset=(1, 0, 0),
        linear_stiffness=200.0, linear_damping=20.0, angular_stiffness=50.0, angular_damping=5.0,
    )

    # wheel: the wheel slides along the suspension axis (Y) on a spring, within +-0.5 m,
    # and spins freely about the axle axis (X). Give it a spin to watch it keep going.
    whl_chassis = pivot(world, 60)
    whl_wheel = world.add_body(RigidBody.sphere((60, 4, 0), 0.3, mass=1.0))
    wheel = world.add_wheel_joint(
        whl_chassis, whl_wheel, (0, 1, 0), (1, 0, 0), anchor_a=(0, -1, 0),
        min_translation=-0.5, max_translation=0.5, suspension_stiffness=100.0, suspension_damping=5.0,
    )
    whl_wheel.angular_velocity = Vec3(3, 0, 0)

    # filter: no constraint at all, the two boxes simply never collide with each other.
    # Both fall onto the ground, the upper one straight through the lower one.
    world.add_body(RigidBody((70, -0.5, 0), (3, 0.5, 3)))
    flt_low = world.add_body(RigidBody((70, 1, 0), (0.5, 0.5, 0.5), mass=1.0))
    flt_high = world.add_body(RigidBody((70, 3, 0), (0.5, 0.5, 0.5), mass=1.0))
    filt = world.add_filter_joint(flt_low, flt_high)

    # parallel: relative orientation locked, translation free. The body falls under
    # gravity, but the spin we give it is taken away by the joint. The one step of
    # rotation that happens before the joint acts stays: orientation is corrected at the
    # velocity level only, so drift that already happened is not pulled back.
    par_pivot = pivot(world, 80)
    par_body = world.add_body(RigidBody((80, 5, 0), (0.2, 0.2, 0.2), mass=1.0))
    parallel = world.add_parallel_joint(par_pivot, par_body)
    par_body.angular_velocity = Vec3(0, 2, 0)

    print(f"{world.body_count} bodies, {world.joint_count} joints:")
    for i in range(world.joint_count):
        print("  ", repr(world.get_joint(i)))

    dt = 1.0 / 60.0
    dist_range = [math.inf, -math.inf]
    sph_range = [math.inf, -math.inf]
    lowest_bob = math.inf
    for _ in range(args.steps):
        world.step(dt)
        d = (dist_bob.position - dist_pivot.position).length()
        dist_range = [min(dist_range[0], d), max(dist_range[1], d)]
        lowest_bob = min(lowest_bob, dist_bob.position.y)
        anchor = sph_bob.position + sph_bob.orientation.rotate_vec3(spherical.anchor_b)
        s = (anchor - sph_pivot.position).length()
        sph_range = [min(sph_range[0], s), max(sph_range[1], s)]

    print(f"after {args.steps} steps ({args.steps * dt:.2f} s):")
    print(f"distance   rest_length={distance.rest_length:.3f}, bob-pivot distance stayed in "
          f"[{dist_range[0]:.3f}, {dist_range[1]:.3f}] while the bob swung down to y={lowest_bob:.3f}")
    print(f"spherical  anchor gap stayed in [{sph_range[0]:.3f}, {sph_range[1]:.3f}] m from the pivot "
          f"(bob-anchor offset {spherical.anchor_b.x:.1f} m)")
    print(f"revolute   motor_speed={revolute.motor_speed:.2f} rad/s, arm spins at "
          f"{rev_arm.angular_velocity.z:.3f} rad/s about z; hinge point drift "
          f"{(rev_arm.position - Vec3(20, 5, 1)).length():.4f} m")
    travel = pri_block.position.y - pri_pivot.position.y
    print(f"prismatic  limits [{prismatic.min_translation:.2f}, {prismatic.max_translation:.2f}], "
          f"travel {travel:.3f} m along y, off-axis drift {abs(pri_block.position.x - 30):.4f} m")
    print(f"weld       arm at ({weld_arm.position.x:.3f}, {weld_arm.position.y:.3f}, {weld_arm.position.z:.3f}), "
          f"orientation w={weld_arm.orientation.w:.4f} (welded at (41, 5, 0), unrotated)")
    p = mot_body.position
    print(f"motor      body at ({p.x:.3f}, {p.y:.3f}, {p.z:.3f}), target "
          f"{(mot_pivot.position + motor.linear_offset).to_tuple()}")
    sag = whl_chassis.position.y - 1 - whl_wheel.position.y
    print(f"wheel      suspension sag {sag:.3f} m (limits +-0.5), spinning at "
          f"{whl_wheel.angular_velocity.x:.3f} rad/s about the axle")
    print(f"filter     kind={filt.kind}: boxes at y={flt_low.position.y:.3f} and y={flt_high.position.y:.3f} "
          f"(they pass through each other and both settle on the ground near y=0.5)")
    q = par_body.orientation
    print(f"parallel   body fell to y={par_body.position.y:.3f}, orientation "
          f"({q.x:.3f}, {q.y:.3f}, {q.z:.3f}, {q.w:.3f}), spin {par_body.angular_velocity.length():.3f} rad/s")


if __name__ == "__main__":
    main()
