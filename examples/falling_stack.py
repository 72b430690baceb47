"""A stack of boxes falling onto a ground: contact events and sleeping.

Four 1 m boxes are dropped, slightly apart, onto a static ground. Each step the script
prints the pairs that started touching (``World.contacts_began``) and stopped touching
(``World.contacts_ended``), and reports when a box falls asleep or wakes up.

The world uses the stable solver (``World(solver="stable")``): contact manifolds of up to
four points per pair and warm-started impulses, so the stack lands, stands without
sinking and, once every box has been still for ``World.sleep_time_threshold`` seconds,
falls asleep as a whole. Sleeping pairs are no longer tested, so at that moment their
contacts are reported as *ended* even though the boxes still rest on each other.

Run it with ``python examples/falling_stack.py [--steps N] [--boxes B] [--solver simple|stable]``.
"""

from __future__ import annotations

import argparse

from rodoviz import RigidBody, World


def main() -> None:
    parser = argparse.ArgumentParser(description="A stack of boxes falling onto a ground.")
    parser.add_argument("--steps", type=int, default=180, help="steps of 1/60 s to simulate (default 180)")
    parser.add_argument("--boxes", type=int, default=4, help="boxes in the stack (default 4)")
    # The simple solver gives one contact point per pair and needs many more passes
    # (--iterations 20) for a stack to settle; the stable one stands at the default 4.
    parser.add_argument("--solver", choices=["simple", "stable"], default="stable", help="World.solver (default stable)")
    parser.add_argument("--iterations", type=int, default=4, help="World.solver_iterations (default 4)")
    args = parser.parse_args()

    world = World(gravity=(0, -9.81, 0), solver_iterations=args.iterations, solver=args.solver)

    # A static ground (mass 0): a 20 m x 1 m x 20 m slab whose top face is at y = 0.
    world.add_body(RigidBody((0, -0.5, 0), (10, 0.5, 10)))

    # The boxes, 1 m cubes of 1 kg, each 5 cm above the one below it and a little offset.
    boxes = []
    for i in range(args.boxes):
        box = world.add_body(RigidBody((0.05 * i, 0.6 + 1.05 * i, 0), (0.5, 0.5, 0.5), mass=1.0))
        box.friction = 0.6
        boxes.append(box)

    # Event pairs are fresh handles, but handles of the same body compare (and hash) equal,
    # so a dict keyed by our own handles names them.
    names = {world.get_body(0): "ground", **{box: f"box{i}" for i, box in enumerate(boxes)}}

    def name_of(handle: RigidBody) -> str:
        return names.get(handle, "?")

    dt = 1.0 / 60.0
    print(f"{len(boxes)} boxes, solver={world.solver!r}, solver_iterations={world.solver_iterations}, "
          f"{args.steps} steps of {dt:.4f} s")
    was_sleeping = [False] * len(boxes)
    for step in range(1, args.steps + 1):
        world.step(dt)
        t = step * dt
        for a, b in world.contacts_began:
            print(f"t={t:5.2f}s  contact began: {name_of(a)} - {name_of(b)}")
        for a, b in world.contacts_ended:
            print(f"t={t:5.2f}s  contact ended: {name_of(a)} - {name_of(b)}")
        for i, box in enumerate(boxes):
            if box.is_sleeping != was_sleeping[i]:
                was_sleeping[i] = box.is_sleeping
                state = "fell asleep" if box.is_sleeping else "woke up"
                print(f"t={t:5.2f}s  box{i} {state} at y={box.position.y:.3f}")

    print("final state:")
    for i, box in enumerate(boxes):
        p = box.position
        # The stable solver's soft contacts leave resting boxes well under a millimetre
        # into each other; the simple one lets them sink a few millimetres per contact.
        state = "asleep" if box.is_sleeping else "awake"
        print(f"  box{i}: position=({p.x:.3f}, {p.y:.3f}, {p.z:.3f}) {state}")


if __name__ == "__main__":
    main()
