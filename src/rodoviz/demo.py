"""The rodoviz showcase: ``python -m rodoviz.demo``.

One scene that exercises the library's range: a pile of boxes, spheres, capsules and
hulls dropped onto a height-field terrain, a chain hanging from spherical joints, a wheel
driven by a revolute motor, a compound body, and a character mover walking across the
terrain. It steps a few simulated seconds with a progress bar on stderr, prints a
summary, and writes a PNG picture of the final state and a self-contained HTML replay.
"""

from __future__ import annotations

import argparse
import math
import random
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path

import rodoviz
from rodoviz import (
    Capsule,
    CharacterMover,
    Cubol,
    Quat,
    RigidBody,
    Sphere,
    World,
)

DT = 1.0 / 60.0


@dataclass
class Scene:
    world: World
    mover: CharacterMover
    wheel: RigidBody
    chain_end: RigidBody
    counts: dict[str, int] = field(default_factory=dict)


def terrain_heights(rows: int, cols: int, rng: random.Random) -> list[list[float]]:
    """Gentle rolling hills with a little noise, highest at the edges."""
    heights = []
    for r in range(rows):
        row = []
        for c in range(cols):
            x, z = (c - (cols - 1) / 2) / cols, (r - (rows - 1) / 2) / rows
            bowl = 2.0 * (x * x + z * z)
            waves = 0.25 * math.sin(3 * x * math.pi) * math.cos(2 * z * math.pi)
            row.append(bowl + waves + rng.uniform(-0.05, 0.05))
        heights.append(row)
    return heights


# Every body standing on the terrain has its centre above this height (m).
TERRAIN_BOTTOM = -1.0


def build_scene(seed: int) -> Scene:
    rng = random.Random(seed)
    world = World(gravity=(0, -9.81, 0), solver="stable")
    counts = {"boxes": 0, "spheres": 0, "capsules": 0, "hulls": 0, "compounds": 0}

    # Terrain: a 16 x 16 height field, 2 m cells (30 m across), plus a floor slab beneath it
    # as a net, and a low wall round the terrain's edge so nothing rolls off it.
    world.add_body(RigidBody.heightfield((0, 0, 0), terrain_heights(16, 16, rng), cell_size=2.0))
    world.add_body(RigidBody((0, -2.5, 0), (20, 0.5, 20)))
    for x, z, hx, hz in ((15.25, 0, 0.25, 15.5), (-15.25, 0, 0.25, 15.5), (0, 15.25, 15.5, 0.25), (0, -15.25, 15.5, 0.25)):
        world.add_body(RigidBody((x, 0.5, z), (hx, 2.0, hz)))

    # The pile: a loose column of mixed bodies above the valley.
    tetra = [(0.5, 0.0, 0.0), (-0.3, 0.0, 0.45), (-0.3, 0.0, -0.45), (0.0, 0.7, 0.0)]
    for i in range(24):
        x, z = rng.uniform(-3, 3), rng.uniform(-3, 3)
        y = 3.0 + 0.9 * i
        kind = i % 4
        if kind == 0:
            body = RigidBody((x, y, z), (0.4, 0.3, 0.5), mass=1.0)
            counts["boxes"] += 1
        elif kind == 1:
            body = RigidBody.sphere((x, y, z), 0.4, mass=1.0)
            body.restitution = 0.4
            counts["spheres"] += 1
        elif kind == 2:
            body = RigidBody.capsule((x, y, z), 0.25, 0.4, mass=1.0)
            counts["capsules"] += 1
        else:
            body = RigidBody.hull((x, y, z), tetra, mass=1.0)
            counts["hulls"] += 1
        body.orientation = Quat.from_axis_angle((rng.random(), rng.random(), rng.random()), rng.uniform(0, 3))
        world.add_body(body)

    # A compound dumbbell.
    dumbbell = RigidBody.compound(
        (-6, 6, -6),
        [((-0.7, 0, 0), Sphere((0, 0, 0), 0.45)), ((0.7, 0, 0), Sphere((0, 0, 0), 0.45)),
         ((0, 0, 0), Capsule((0, 0, 0), 0.15, 0.6), )],
        mass=2.0,
    )
    counts["compounds"] += 1
    world.add_body(dumbbell)

    # A chain of five links hanging from a static post, joined by spherical joints.
    post = world.add_body(RigidBody((8, 9, 8), (0.2, 0.2, 0.2)))
    previous = post
    for i in range(5):
        link = world.add_body(RigidBody.capsule((8 + 0.9 * (i + 1), 9, 8), 0.12, 0.3, mass=0.5))
        link.orientation = Quat.from_axis_angle((0, 0, 1), math.pi / 2)
        # Anchors are body-local: a link's segment runs along its own y axis, turned onto
        # world x, so its near end (towards the post) is local (0, 0.45, 0).
        world.add_spherical_joint(previous, link, anchor_a=(0, -0.45, 0) if i else (0, 0, 0), anchor_b=(0, 0.45, 0))
        previous = link
    chain_end = previous

    # A wheel on a revolute motor, held above the ground by a static axle block.
    axle = world.add_body(RigidBody((-8, 5, 8), (0.2, 0.2, 0.2)))
    wheel = world.add_body(RigidBody.compound(
        (-8, 5, 8.8),
        [((0, 0, 0), Cubol((0, 0, 0), (1.0, 0.15, 0.15))), ((0, 0, 0), Cubol((0, 0, 0), (0.15, 1.0, 0.15)))],
        mass=1.0,
    ))
    counts["compounds"] += 1
    world.add_revolute_joint(axle, wheel, (0, 0, 1), anchor_a=(0, 0, 0.8),
                             enable_motor=True, motor_speed=3.0, max_motor_effort=50.0)
    world.add_filter_joint(axle, wheel)

    mover = CharacterMover((-10, 8, -2), Capsule((0, 0, 0), 0.35, 0.5))
    return Scene(world, mover, wheel, chain_end, counts)


def walk(scene: Scene, t: float) -> None:
    """The character: walks a slow circle, falling under its own gravity between moves."""
    mover = scene.mover
    heading = 0.3 * t
    vx, vz = 2.0 * math.cos(heading), 2.0 * math.sin(heading)
    if mover.is_grounded:
        # Standing: press into the ground by a little more than the skin, so the next move
        # touches it again instead of hovering on the skin for a few frames.
        vy, dy = 0.0, -2.0 * mover.skin_width
    else:
        vy = mover.velocity.y - 9.81 * DT
        dy = vy * DT
    mover.velocity = (vx, vy, vz)
    mover.move(scene.world, (vx * DT, dy, vz * DT))


def progress(iterable, total: int):
    """A progress bar on stderr when tqdm is installed, the bare iterable otherwise."""
    try:
        from tqdm import tqdm
    except ImportError:
        return iterable
    return tqdm(iterable, total=total, desc="simulating", unit="step", file=sys.stderr, leave=False)


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python -m rodoviz.demo", description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=6.0, help="simulated time (default 6)")
    parser.add_argument("--out", type=Path, default=Path("rodoviz-demo"), help="output folder (default ./rodoviz-demo)")
    parser.add_argument("--no-html", action="store_true", help="skip the HTML replay")
    parser.add_argument("--no-png", action="store_true", help="skip the picture (needs no matplotlib)")
    parser.add_argument("--seed", type=int, default=7, help="random seed of the scene (default 7)")
    args = parser.parse_args(argv)

    from rodoviz import viz

    # Checked before simulating, so a missing extra costs no wait.
    if not args.no_png:
        try:
            viz._require_matplotlib()
        except ImportError:
            print('error: the picture needs matplotlib: pip install "rodoviz[viz]", or run with --no-png',
                  file=sys.stderr)
            return 2

    scene = build_scene(args.seed)
    world = scene.world
    steps = max(1, int(round(args.seconds / DT)))
    recorder = None if args.no_html else viz.Recorder(world, stride=3, dt=DT, max_frames=400, digits=3)

    began = ended = 0
    grounded_steps = 0
    was_grounded = None
    events: list[str] = []
    started = time.perf_counter()
    for i in progress(range(steps), steps):
        world.step(DT)
        walk(scene, (i + 1) * DT)
        began += len(world.contacts_began)
        ended += len(world.contacts_ended)
        grounded = scene.mover.is_grounded
        grounded_steps += grounded
        if grounded != was_grounded:
            events.append(f"t={(i + 1) * DT:5.2f}s  character {'grounded' if grounded else 'airborne'}")
            was_grounded = grounded
        if recorder is not None:
            recorder.capture()
    elapsed = time.perf_counter() - started

    asleep = sum(world.get_body(i).is_sleeping for i in range(world.body_count))
    # Below the terrain's lowest point: off the terrain, onto the net or past it.
    left = sum(not b.is_static and b.position.y < TERRAIN_BOTTOM
               for b in (world.get_body(i) for i in range(world.body_count)))
    dynamic = sum(not world.get_body(i).is_static for i in range(world.body_count))
    print(f"rodoviz {rodoviz.__version__} demo: {args.seconds:g} s simulated in {steps} steps (seed {args.seed})")
    kinds = ", ".join(f"{n} {k}" for k, n in scene.counts.items())
    print(f"bodies: {world.body_count} ({dynamic} dynamic: {kinds}); joints: {world.joint_count}")
    print(f"contacts: {began} began, {ended} ended; asleep at the end: {asleep} of {dynamic} dynamic bodies; "
          f"{left} left the terrain")
    w = scene.wheel.angular_velocity.z
    print(f"wheel spin: {w:.2f} rad/s (motor target 3.00); chain end at y = {scene.chain_end.position.y:.2f} m")
    for line in events[:6]:
        print("  " + line)
    print(f"character: grounded for {grounded_steps} of {steps} steps, now at "
          f"({scene.mover.position.x:.2f}, {scene.mover.position.y:.2f}, {scene.mover.position.z:.2f})")
    print(f"wall time: {elapsed / steps * 1e3:.2f} ms per step ({elapsed:.2f} s in all)")

    args.out.mkdir(parents=True, exist_ok=True)
    if not args.no_png:
        png = viz.save_png(world, args.out / "demo.png", title=f"rodoviz demo, t = {args.seconds:g} s")
        print(f"picture: {png}")
    if recorder is not None:
        html = recorder.save_html(args.out / "demo.html", title="rodoviz demo replay")
        print(f"replay:  {html}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
