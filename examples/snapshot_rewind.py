"""Record a snapshot every step, rewind to an earlier one, and replay it exactly.

The engine's arithmetic is deterministic: the same world state stepped with the same dt
gives bit-for-bit the same result. A ``WorldSnapshot`` records every body's position,
orientation and velocities, so restoring one and stepping again retraces the original
run exactly, as long as nothing outside the snapshot has changed in between.

The world uses the stable solver, whose memory of the last step (the impulse at every
contact point and joint, which the next step starts from) is part of the snapshot too.

A snapshot does not hold sleep timers or sleep state (nor mass, material, shape, forces,
joints or contact events). This script turns sleeping off so that the replay cannot
diverge when bodies would have fallen asleep at a different moment.

Run it with ``python examples/snapshot_rewind.py [--steps N] [--rewind-to K]``.
"""

from __future__ import annotations

import argparse

from rodoviz import RigidBody, World


def build_world() -> World:
    world = World(solver="stable")
    # Sleep state is not part of a snapshot: see the module docstring.
    world.sleeping_enabled = False
    world.add_body(RigidBody((0, -0.5, 0), (10, 0.5, 10)))                 # ground
    for i in range(3):                                                       # a loose stack
        world.add_body(RigidBody((0.1 * i, 1 + 1.2 * i, 0.05 * i), (0.5, 0.5, 0.5), mass=1.0))
    world.add_body(RigidBody.sphere((0.3, 5, 0), 0.4, mass=1.0))            # a ball dropped on top
    pivot = world.add_body(RigidBody((5, 5, 0), (0.1, 0.1, 0.1)))           # a pendulum
    bob = world.add_body(RigidBody.sphere((7, 5, 0), 0.3, mass=1.0))
    world.add_spherical_joint(pivot, bob, anchor_b=(-2, 0, 0))
    return world


def positions(world: World) -> list[tuple[float, float, float]]:
    return [world.get_body(i).position.to_tuple() for i in range(world.body_count)]


def main() -> None:
    parser = argparse.ArgumentParser(description="Record snapshots, rewind, and replay deterministically.")
    parser.add_argument("--steps", type=int, default=120, help="steps of 1/60 s to record (default 120)")
    parser.add_argument("--rewind-to", type=int, default=None, help="step to rewind to (default: steps // 3)")
    args = parser.parse_args()
    steps = max(args.steps, 2)
    rewind_to = steps // 3 if args.rewind_to is None else args.rewind_to
    dt = 1.0 / 60.0

    world = build_world()
    # history[k] is the state before step k, so history[0] is the initial state.
    history = []
    for _ in range(steps):
        history.append(world.snapshot())
        world.step(dt)
    recorded = positions(world)
    print(f"recorded {len(history)} snapshots of {len(history[0])} bodies each")
    print(f"after {steps} steps, the ball is at y={recorded[4][1]:.6f}")

    # Rewind: every body goes back to its state before step `rewind_to` (and is woken,
    # with its force accumulators cleared).
    world.restore(history[rewind_to])
    print(f"rewound to step {rewind_to}: the ball is back at y={world.get_body(4).position.y:.6f}")

    # Replay the same steps with the same dt.
    for _ in range(rewind_to, steps):
        world.step(dt)
    replayed = positions(world)
    identical = replayed == recorded
    worst = max(abs(a - b) for p, q in zip(replayed, recorded) for a, b in zip(p, q))
    print(f"replayed steps {rewind_to}..{steps - 1}: positions identical={identical} (largest difference {worst})")

    # What a snapshot does not hold: material and mass stay as they are now.
    ball = world.get_body(4)
    ball.restitution = 0.9
    world.restore(history[0])
    print(f"restored the initial snapshot: restitution is still {ball.restitution:.1f} "
          f"(material is not part of a snapshot)")

    # Snapshots match bodies by handle: a body removed since is skipped, the rest restored.
    world.remove_body(4)
    world.restore(history[rewind_to])
    print(f"removed the ball and restored again: {world.body_count} bodies restored from a "
          f"{len(history[rewind_to])}-body snapshot without error")


if __name__ == "__main__":
    main()
