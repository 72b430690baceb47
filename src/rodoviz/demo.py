"""A short simulation tour of rodoviz: run with ``python -m rodoviz.demo``.

Boxes, spheres and a capsule fall onto a static ground, a pendulum swings from a
spherical joint, and the script prints the contact events as they happen and the final
poses once everything has come to rest.
"""

from __future__ import annotations

import argparse
import time

import rodoviz
from rodoviz import Quat, RigidBody, World


def build_world() -> tuple[World, dict[str, RigidBody]]:
    world = World(gravity=(0, -9.81, 0))
    named: dict[str, RigidBody] = {}
    named["ground"] = world.add_body(RigidBody((0, -0.5, 0), (10, 0.5, 10)))
    for i in range(3):
        body = world.add_body(RigidBody((-3 + 0.2 * i, 1 + 1.1 * i, 0), (0.5, 0.5, 0.5), mass=1.0))
        named[f"box{i}"] = body
    for i in range(2):
        ball = world.add_body(RigidBody.sphere((2 + 1.5 * i, 3 + i, 1), 0.4, mass=0.5))
        ball.restitution = 0.6
        named[f"ball{i}"] = ball
    capsule = world.add_body(RigidBody.capsule((0, 4, -2), 0.3, 0.6, mass=1.0))
    capsule.orientation = Quat.from_axis_angle((0, 0, 1), 1.2)
    named["capsule"] = capsule
    pivot = world.add_body(RigidBody((5, 5, -3), (0.1, 0.1, 0.1)))
    bob = world.add_body(RigidBody.sphere((7, 5, -3), 0.3, mass=1.0))
    world.add_spherical_joint(pivot, bob, anchor_b=(-2, 0, 0))
    named["pendulum bob"] = bob
    return world, named


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=4.0, help="simulated time (default 4)")
    args = parser.parse_args(argv)

    world, named = build_world()
    def name_of(handle: RigidBody) -> str:
        # Event handles are fresh objects; two handles name the same body when they read
        # the same state.
        key = handle.position.to_tuple()
        return next((name for name, body in named.items() if body.position.to_tuple() == key), "body")

    dt = 1.0 / 60.0
    steps = int(args.seconds / dt)
    print(f"rodoviz {rodoviz.__version__}: {world.body_count} bodies, {world.joint_count} joint, "
          f"{steps} steps of {dt:.4f} s")
    started = time.perf_counter()
    for step in range(steps):
        world.step(dt)
        t = (step + 1) * dt
        for a, b in world.contacts_began:
            print(f"  t={t:5.2f}s  contact began: {name_of(a)} - {name_of(b)}")
        for a, b in world.contacts_ended:
            print(f"  t={t:5.2f}s  contact ended: {name_of(a)} - {name_of(b)}")
    elapsed = time.perf_counter() - started

    print("final poses:")
    for name, body in named.items():
        p = body.position
        state = "static" if body.is_static else ("asleep" if body.is_sleeping else "awake")
        print(f"  {name:13s} position=({p.x:7.3f}, {p.y:7.3f}, {p.z:7.3f})  {state}")
    print(f"{elapsed / steps * 1e6:.1f} us per step")


if __name__ == "__main__":
    main()
