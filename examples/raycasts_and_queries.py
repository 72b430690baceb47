"""World queries: every body along a ray, and every body inside a box.

A small scene of a ground, a row of three boxes, a ball and a capsule is queried with
``World.raycast_all`` (every body a ray hits, with the hit) and ``World.query_aabb``
(every body whose bounding box overlaps a box). Both return bodies in storage order, not
sorted, and both include static and sleeping bodies. The scene is queried once before and
once after letting it settle for ``--steps`` steps.

Run it with ``python examples/raycasts_and_queries.py [--steps N]``.
"""

from __future__ import annotations

import argparse

from rodoviz import RigidBody, Vec3, World


def fmt(v: Vec3) -> str:
    return f"({v.x:6.2f}, {v.y:6.2f}, {v.z:6.2f})"


def build_world() -> tuple[World, dict[str, RigidBody]]:
    world = World()
    bodies = {
        "ground": world.add_body(RigidBody((0, -0.5, 0), (10, 0.5, 10))),
        "box A": world.add_body(RigidBody((-3, 0.5, 0), (0.5, 0.5, 0.5), mass=1.0)),
        "box B": world.add_body(RigidBody((0, 0.5, 0), (0.5, 0.5, 0.5), mass=1.0)),
        "box C": world.add_body(RigidBody((3, 0.5, 0), (0.5, 0.5, 0.5), mass=1.0)),
        "ball": world.add_body(RigidBody.sphere((0, 0.4, 3), 0.4, mass=1.0)),
        "capsule": world.add_body(RigidBody.capsule((3, 0.9, 3), 0.3, 0.6, mass=1.0)),
    }
    # Handles returned by queries are fresh objects, but they compare (and hash) equal to
    # the ones above when they name the same body, so a dict names them (see name_of).
    return world, bodies


def run_queries(world: World, bodies: dict[str, RigidBody]) -> None:
    names = {body: name for name, body in bodies.items()}

    def name_of(handle: RigidBody) -> str:
        return names.get(handle, "?")

    # A horizontal ray along +X, 0.5 m above the ground, through the three boxes. The
    # results come in storage order, so sort them by t to get them front to back.
    origin, direction = (-10, 0.5, 0), (1, 0, 0)
    hits = world.raycast_all(origin, direction)
    print(f"raycast_all from {origin} along {direction}: {len(hits)} hits")
    for body, hit in sorted(hits, key=lambda pair: pair[1].t):
        print(f"  {name_of(body):8s} t={hit.t:6.3f} point={fmt(hit.point)} normal={fmt(hit.normal)}")

    # max_distance is in multiples of the direction's length: with a direction of length
    # 2 and max_distance 4, the ray reaches 8 m: past box A (6.5 m away) but short of box B
    # (9.5 m away). The t of each hit is in the same units: box A is hit at t = 3.25.
    short = world.raycast_all(origin, (2, 0, 0), max_distance=4)
    print("same ray, direction (2, 0, 0), max_distance=4:", [name_of(b) for b, _ in short])

    # Straight down through the ball: it hits the ball and the ground beneath it.
    down = world.raycast_all((0, 10, 3), (0, -1, 0))
    print("straight down at (0, *, 3):", [f"{name_of(b)} t={h.t:.2f}" for b, h in down])

    # query_aabb: which bodies have a bounding box touching the region? The ground is
    # included whenever the region reaches down to y = 0 (touching counts).
    regions = [
        ("around box B", (-1, 0.1, -1), (1, 2, 1)),
        ("right half, above ground", (0.6, 0.01, -5), (10, 5, 5)),
        ("everything", (-20, -20, -20), (20, 20, 20)),
        ("empty sky", (-5, 10, -5), (5, 20, 5)),
    ]
    for label, lo, hi in regions:
        found = world.query_aabb(lo, hi)
        print(f"query_aabb {label:25s} -> {[name_of(b) for b in found]}")


def main() -> None:
    parser = argparse.ArgumentParser(description="raycast_all and query_aabb over a small scene.")
    parser.add_argument("--steps", type=int, default=60, help="steps of 1/60 s to settle the scene (default 60)")
    args = parser.parse_args()

    world, bodies = build_world()
    print("== before stepping")
    run_queries(world, bodies)
    for _ in range(args.steps):
        world.step(1.0 / 60.0)
    # Bodies settle a few millimetres into the ground; queries see them where they are now.
    print(f"== after {args.steps} steps")
    run_queries(world, bodies)


if __name__ == "__main__":
    main()
