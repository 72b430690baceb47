"""A lidar on a body driving over a height-field terrain: every frame it casts a fan of
rays around itself in one call (World.raycast_closest), and the hits are drawn from
above as a point cloud coloured by height, with the body's path.

    python examples/lidar_sweep.py                  # writes lidar_sweep.png
    python examples/lidar_sweep.py --frames 40 --out scan.png
    python examples/lidar_sweep.py --no-png         # the figures only, no matplotlib

The rays meet the terrain's real surface (its triangles), so a ray straight down reads
the ground's height under the body; raycast_all would report the top of the terrain's
bounding box instead.
"""

from __future__ import annotations

import argparse
import math
import random
from array import array

import rodoviz as r

CELLS = 16  # height samples per side
CELL = 2.5  # metres between samples


def rows(values: list[float]) -> "memoryview[float]":
    """An n x 3 float64 buffer (no numpy needed)."""
    return memoryview(array("d", values)).cast("B").cast("d", (len(values) // 3, 3))


def terrain_heights() -> list[list[float]]:
    return [[1.5 * math.sin(0.45 * i) * math.cos(0.35 * j) + 0.08 * i for j in range(CELLS)] for i in range(CELLS)]


def build_world() -> tuple[r.World, r.RigidBody]:
    world = r.World()
    world.add_body(r.RigidBody.heightfield((0, 0, 0), terrain_heights(), CELL))
    rng = random.Random(4)
    for _ in range(12):  # rocks and crates to see
        x, z = rng.uniform(-15, 15), rng.uniform(-15, 15)
        if rng.random() < 0.5:
            world.add_body(r.RigidBody((x, 4.0, z), (0.6, 0.6, 0.6), 0.0))
        else:
            world.add_body(r.RigidBody.sphere((x, 4.0, z), 0.8, 0.0))
    rover = world.add_body(r.RigidBody((-14, 6, -10), (0.8, 0.4, 0.5), 0.0))
    return world, rover


def fan(center: r.Vec3, azimuths: int, elevations: tuple[float, ...]) -> tuple[list[float], list[float]]:
    """Rays around `center`: `azimuths` directions on each downward-tilted ring."""
    origins: list[float] = []
    directions: list[float] = []
    for tilt in elevations:
        for k in range(azimuths):
            a = 2 * math.pi * k / azimuths
            origins += [center.x, center.y + 1.0, center.z]
            directions += [math.cos(a) * math.cos(tilt), -math.sin(tilt), math.sin(a) * math.cos(tilt)]
    return origins, directions


def ground_height(world: r.World, x: float, z: float) -> float:
    """The terrain's height at (x, z), from a ray straight down onto its surface (past
    anything standing on it, the rover included)."""
    top = 50.0
    while True:
        bodies, _, points, _ = world.raycast_closest(rows([x, top, z]), rows([0.0, -1.0, 0.0]))
        if bodies[0] == 0:  # the terrain was added first
            return float(points[0, 1])
        if bodies[0] < 0:
            return 0.0
        top = world.get_body(bodies[0]).shape.aabb()[0].y - 1e-3  # below what was in the way


def main(argv: list[str] | None = None) -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--frames", type=int, default=24)
    parser.add_argument("--azimuths", type=int, default=180)
    parser.add_argument("--out", default="lidar_sweep.png")
    parser.add_argument("--no-png", action="store_true", help="skip the picture")
    args = parser.parse_args(argv)

    world, rover = build_world()
    cloud: list[tuple[float, float, float]] = []
    path: list[tuple[float, float]] = []
    rays = 0
    for frame in range(args.frames):
        s = frame / max(1, args.frames - 1)
        x, z = -14 + 28 * s, -10 + 20 * s * s
        ground = ground_height(world, x, z)
        rover.position = (x, ground + 0.4, z)
        path.append((x, z))
        origins, directions = fan(rover.position, args.azimuths, (0.12, 0.3, 0.6))
        bodies, ts, points, _ = world.raycast_closest(rows(origins), rows(directions), 30.0)
        rays += len(bodies)
        rover_index = world.body_count - 1
        for k in range(len(bodies)):
            if bodies[k] >= 0 and bodies[k] != rover_index:
                cloud.append((points[k, 0], points[k, 1], points[k, 2]))
        if frame in (0, args.frames - 1):
            print(f"frame {frame}: rover at ({x:.1f}, {ground + 0.4:.2f}, {z:.1f}), ground height {ground:.3f}")
    print(f"{rays} rays in {args.frames} sweeps, {len(cloud)} hits")
    if not args.no_png:
        draw(cloud, path, args.out)
        print(f"picture: {args.out}")


def draw(cloud: list[tuple[float, float, float]], path: list[tuple[float, float]], out: str) -> None:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(8, 7))
    xs, ys, zs = zip(*cloud)
    dots = ax.scatter(xs, zs, c=ys, s=2, cmap="terrain")
    ax.plot([p[0] for p in path], [p[1] for p in path], color="crimson", lw=2, label="rover path")
    ax.set_xlabel("x (m)")
    ax.set_ylabel("z (m)")
    ax.set_aspect("equal")
    ax.set_title("lidar hits from above, coloured by height")
    fig.colorbar(dots, ax=ax, label="height y (m)")
    ax.legend(loc="upper left")
    fig.savefig(out, dpi=110)
    plt.close(fig)


if __name__ == "__main__":
    main()
