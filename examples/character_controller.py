"""A kinematic character walking over a ground, up a low step and into a wall.

``CharacterMover`` is not a body: it is never added to the world and applies no gravity
of its own. Each frame the caller decides the velocity (here: walk at 3 m/s along +X and
fall under gravity), then calls ``move(world, velocity * dt)``. The mover pushes itself
out of whatever it overlaps, removes the into-the-surface part of its velocity, and sets
``is_grounded`` when it was pushed up by a surface flat enough to stand on.

The scene, seen from the side (+X to the right, +Y up):

    capsule                                   | wall (x = 7.75)
      ()                                      |
      ||        ______________                |
    __||_______| step, 0.2 m  |_______________|______  ground (top at y = 0)
      x=0      x=2           x=4

The capsule's rounded bottom lets it ride up onto the 0.2 m step without any special
code; the wall stops it and zeroes its X velocity.

Run it with ``python examples/character_controller.py [--steps N]``.
"""

from __future__ import annotations

import argparse

from rodoviz import Capsule, CharacterMover, RigidBody, Vec3, World


def main() -> None:
    parser = argparse.ArgumentParser(description="A CharacterMover walking over a step and into a wall.")
    parser.add_argument("--steps", type=int, default=180, help="frames of 1/60 s to simulate (default 180)")
    args = parser.parse_args()

    world = World()
    world.add_body(RigidBody((0, -0.5, 0), (20, 0.5, 5)))    # ground, top face at y = 0
    world.add_body(RigidBody((3, 0.1, 0), (1, 0.1, 5)))      # a 0.2 m step from x = 2 to x = 4
    world.add_body(RigidBody((8, 1.5, 0), (0.25, 1.5, 5)))   # a 3 m wall from x = 7.75

    # A capsule 1.8 m tall (0.4 m radius, 0.5 m half-height), starting in the air. The
    # shape's own centre is ignored: the mover places it at its position.
    mover = CharacterMover((0, 1.5, 0), Capsule((0, 0, 0), 0.4, 0.5))

    gravity = -9.81
    walk_speed = 3.0
    dt = 1.0 / 60.0
    print(f"skin_width={mover.skin_width:.3f} max_slide_iterations={mover.max_slide_iterations} "
          f"ground_normal_min_y={mover.ground_normal_min_y}")
    for frame in range(1, args.steps + 1):
        # The mover applies no gravity: integrate it into the velocity ourselves, and
        # replace the horizontal part with the walking speed.
        v = mover.velocity
        mover.velocity = Vec3(walk_speed, v.y + gravity * dt, 0)
        displacement = mover.velocity * dt
        # Every move pushes the mover skin_width clear of the surface. A character standing
        # still on the ground falls only g*dt*dt (about 3 mm) per frame, which is less than
        # that gap, so it would be grounded only every few frames. Pressing down by a little
        # more than the skin while grounded keeps it in contact every frame.
        if mover.is_grounded:
            displacement.y = min(displacement.y, -2 * mover.skin_width)
        mover.move(world, displacement)

        if frame % 10 == 0 or frame == 1:
            p, v = mover.position, mover.velocity
            print(f"frame {frame:3d}  position=({p.x:5.2f}, {p.y:5.2f})  velocity=({v.x:5.2f}, {v.y:5.2f})  "
                  f"is_grounded={mover.is_grounded}")

    p = mover.position
    # The capsule's centre rests radius + half_height + skin_width above what it stands on.
    print(f"final position=({p.x:.3f}, {p.y:.3f}, {p.z:.3f}) is_grounded={mover.is_grounded}")
    if p.x > 7.0:
        print(f"stopped by the wall: wall face at x=7.75, capsule surface at x={p.x + 0.4:.3f}")


if __name__ == "__main__":
    main()
