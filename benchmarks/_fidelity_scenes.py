"""One fidelity scene in one engine, run in a fresh process by fidelity.py.

Usage: python _fidelity_scenes.py '{"engine": "pybullet", "scene": "slope-20"}'

Prints one JSON object on its last line: {"measures": {...}, "na": {...}, "trace": [...]},
{"missing": reason} when the engine (or the rodoviz solver mode) is not available, or
{"na": reason} when the engine has no model for the scene. Each scene is written once
against a small adapter per engine. Scene coordinates are y-up, as in rodoviz; the
z-up engines get every vector and orientation turned by +90 degrees about x (a proper
rotation, so orientations and handedness carry over).

Every engine gets the same *effective* friction and restitution coefficient for each
pair of touching bodies; `Sim.material` turns the coefficient wanted into the value to
give each body under that engine's mixing rule.
"""

from __future__ import annotations

import json
import math
import sys
from typing import Any

DT = 1.0 / 60.0
G = 9.81
MU = 0.5  # friction wherever a scene does not set its own
TRACE_EVERY = 15  # steps between the samples of a scene's trajectory (0.25 s)

Vec = tuple[float, float, float]
Quat = tuple[float, float, float, float]  # x, y, z, w
IDENTITY: Quat = (0.0, 0.0, 0.0, 1.0)


class NotApplicable(Exception):
    """The engine has no model for what the scene needs (its reason is printed)."""


class Missing(Exception):
    """The engine or solver mode cannot be used at all."""


# --------------------------------------------------------------------------- small maths


def add(a: Vec, b: Vec) -> Vec:
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def sub(a: Vec, b: Vec) -> Vec:
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def scale(a: Vec, s: float) -> Vec:
    return (a[0] * s, a[1] * s, a[2] * s)


def dot(a: Vec, b: Vec) -> float:
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def norm(a: Vec) -> float:
    return math.sqrt(dot(a, a))


def axis_angle(axis: Vec, angle: float) -> Quat:
    s = math.sin(angle / 2) / norm(axis)
    return (axis[0] * s, axis[1] * s, axis[2] * s, math.cos(angle / 2))


def rotate(q: Quat, v: Vec) -> Vec:
    x, y, z, w = q
    # v + 2 w (u x v) + 2 u x (u x v), u the vector part
    cx, cy, cz = y * v[2] - z * v[1], z * v[0] - x * v[2], x * v[1] - y * v[0]
    return (
        v[0] + 2 * (w * cx + y * cz - z * cy),
        v[1] + 2 * (w * cy + z * cx - x * cz),
        v[2] + 2 * (w * cz + x * cy - y * cx),
    )


def angle_between(a: Vec, b: Vec) -> float:
    c = dot(a, b) / (norm(a) * norm(b))
    return math.degrees(math.acos(max(-1.0, min(1.0, c))))


def tilt_deg(q: Quat, q0: Quat) -> float:
    """How far the body's own up axis has turned from where it pointed at the start
    (a spin about that axis is not a tilt)."""
    return angle_between(rotate(q, (0, 1, 0)), rotate(q0, (0, 1, 0)))


# y-up (scene) <-> z-up (pybullet, MuJoCo): +90 degrees about x.
def to_zup(v: Vec) -> Vec:
    return (v[0], -v[2], v[1])


def from_zup(v) -> Vec:
    return (float(v[0]), float(v[2]), -float(v[1]))


def quat_to_zup(q: Quat) -> Quat:
    return (q[0], -q[2], q[1], q[3])


def quat_from_zup(q) -> Quat:
    return (float(q[0]), float(q[2]), -float(q[1]), float(q[3]))


# --------------------------------------------------------------------------- engines
#
# Shapes are given in the body's own y-up frame: a box by its half extents, a capsule
# along its local y axis. The z-up engines see the same local frame turned with the
# world, so a box's half extents become (hx, hz, hy) and the capsule's axis their local z,
# which is the axis both of them build capsules along.


class Sim:
    """The adapter every scene is written against. Handles are opaque."""

    # Why `asleep` returns None, for the table.
    sleep_na = ""

    def material(self, mu: float, e: float) -> tuple[float, float]:
        """The per-body friction and restitution that give every pair (mu, e)."""
        raise NotImplementedError

    def ground(self, mat, slope_deg: float = 0.0, half: Vec = (50.0, 0.5, 50.0)) -> None:
        """A static floor whose top face is y = 0, or a slope turned about z through the
        origin (its top face passes through (0, 0.5, 0) turned with it)."""
        raise NotImplementedError

    def box(self, pos: Vec, half: Vec, mass: float, mat, rot: Quat = IDENTITY) -> Any:
        raise NotImplementedError

    def sphere(self, pos: Vec, radius: float, mass: float, mat) -> Any:
        raise NotImplementedError

    def capsule(self, pos: Vec, radius: float, half_height: float, mass: float, mat, rot: Quat = IDENTITY) -> Any:
        raise NotImplementedError

    def pendulum(self, pivot: Vec, bob: Vec, radius: float, mass: float) -> Any:
        """A sphere on a rigid massless rod from a fixed pivot to the sphere's centre."""
        raise NotImplementedError

    def start(self) -> None:
        """Called once every body exists, before the first step."""

    def step(self) -> None:
        raise NotImplementedError

    def pose(self, h) -> tuple[Vec, Quat]:
        raise NotImplementedError

    def velocity(self, h) -> tuple[Vec, Vec]:
        """Linear and angular velocity, in the world frame."""
        raise NotImplementedError

    def set_velocity(self, h, lin: Vec) -> None:
        raise NotImplementedError

    def asleep(self, h) -> bool | None:
        return None


class RodovizSim(Sim):
    # rodoviz mixes a pair's friction as sqrt(mu_a * mu_b) and its restitution as
    # max(e_a, e_b): both bodies get the coefficient itself.
    def __init__(self, solver: str, gravity: bool):
        import rodoviz

        self.r = rodoviz
        kw: dict[str, Any] = {} if solver == "simple" else {"solver": solver}
        try:
            self.w = rodoviz.World(gravity=(0.0, -G if gravity else 0.0, 0.0), **kw)
        except TypeError as exc:
            raise Missing(f"not available ({exc})") from exc

    def material(self, mu, e):
        return (mu, e)

    def _add(self, body, mat, rot=IDENTITY):
        body.orientation = self.r.Quat(*rot)
        body.friction, body.restitution = mat
        return self.w.add_body(body)

    def ground(self, mat, slope_deg=0.0, half=(50.0, 0.5, 50.0)):
        if slope_deg:
            rot = axis_angle((0, 0, 1), math.radians(slope_deg))
            self._add(self.r.RigidBody((0, 0, 0), half), mat, rot)
        else:
            self._add(self.r.RigidBody((0, -half[1], 0), half), mat)

    def box(self, pos, half, mass, mat, rot=IDENTITY):
        return self._add(self.r.RigidBody(pos, half, mass), mat, rot)

    def sphere(self, pos, radius, mass, mat):
        return self._add(self.r.RigidBody.sphere(pos, radius, mass), mat)

    def capsule(self, pos, radius, half_height, mass, mat, rot=IDENTITY):
        return self._add(self.r.RigidBody.capsule(pos, radius, half_height, mass), mat, rot)

    def pendulum(self, pivot, bob, radius, mass):
        anchor = self.w.add_body(self.r.RigidBody(pivot, (0.05, 0.05, 0.05)))
        ball = self.w.add_body(self.r.RigidBody.sphere(bob, radius, mass))
        self.w.add_joint(anchor, ball)  # rest length: the current distance
        return ball

    def step(self):
        self.w.step(DT)

    def pose(self, h):
        q = h.orientation
        return h.position.to_tuple(), (q.x, q.y, q.z, q.w)

    def velocity(self, h):
        return h.linear_velocity.to_tuple(), h.angular_velocity.to_tuple()

    def set_velocity(self, h, lin):
        h.linear_velocity = lin

    def asleep(self, h):
        return h.is_sleeping


class BulletSim(Sim):
    # pybullet multiplies the two bodies' friction and their restitution (checked by
    # behaviour: see fidelity.py --mixing): each body gets the square root.
    sleep_na = "unreadable"

    def __init__(self, gravity: bool):
        import pybullet as p

        self.p = p
        self.cid = p.connect(p.DIRECT)
        p.setGravity(0, 0, -G if gravity else 0.0, physicsClientId=self.cid)
        p.setTimeStep(DT, physicsClientId=self.cid)

    def material(self, mu, e):
        return (math.sqrt(mu), math.sqrt(e))

    def _body(self, mass, shape, pos, rot, mat):
        p = self.p
        # Plain rigid bodies (maximal coordinates), as in compare.py. A body made without
        # this flag is a one-link multibody, which pybullet gives linear and angular
        # damping of 0.04 by default (a free fall of 2 s then drops 20% short).
        b = p.createMultiBody(mass, shape, basePosition=to_zup(pos), baseOrientation=quat_to_zup(rot),
                              useMaximalCoordinates=True, physicsClientId=self.cid)
        p.changeDynamics(b, -1, lateralFriction=mat[0], restitution=mat[1], physicsClientId=self.cid)
        return b

    def _box_shape(self, half):
        hz = to_zup(half)
        return self.p.createCollisionShape(self.p.GEOM_BOX, halfExtents=[abs(c) for c in hz], physicsClientId=self.cid)

    def ground(self, mat, slope_deg=0.0, half=(50.0, 0.5, 50.0)):
        rot = axis_angle((0, 0, 1), math.radians(slope_deg)) if slope_deg else IDENTITY
        pos = (0.0, 0.0, 0.0) if slope_deg else (0.0, -half[1], 0.0)
        self._body(0.0, self._box_shape(half), pos, rot, mat)

    def box(self, pos, half, mass, mat, rot=IDENTITY):
        return self._body(mass, self._box_shape(half), pos, rot, mat)

    def sphere(self, pos, radius, mass, mat):
        shape = self.p.createCollisionShape(self.p.GEOM_SPHERE, radius=radius, physicsClientId=self.cid)
        return self._body(mass, shape, pos, IDENTITY, mat)

    def capsule(self, pos, radius, half_height, mass, mat, rot=IDENTITY):
        # pybullet's capsule lies along its local z; `height` is the length of the segment.
        shape = self.p.createCollisionShape(self.p.GEOM_CAPSULE, radius=radius, height=2 * half_height,
                                            physicsClientId=self.cid)
        return self._body(mass, shape, pos, rot, mat)

    def pendulum(self, pivot, bob, radius, mass):
        p = self.p
        # pybullet refuses a point-to-point constraint between a plain rigid body and the
        # world, so the rod hangs from a small static body at the pivot. The constraint
        # joins the pivot to the point of the sphere that starts there, 1 m from its centre:
        # the sphere swings as a rigid body, turning with the rod.
        anchor = self._body(0.0, self._box_shape((0.05, 0.05, 0.05)), pivot, IDENTITY, (0.0, 0.0))
        b = self.sphere(bob, radius, mass, (0.0, 0.0))
        p.createConstraint(b, -1, anchor, -1, p.JOINT_POINT2POINT, [0, 0, 0], to_zup(sub(pivot, bob)), [0, 0, 0],
                           physicsClientId=self.cid)
        return b

    def step(self):
        self.p.stepSimulation(physicsClientId=self.cid)

    def pose(self, h):
        pos, q = self.p.getBasePositionAndOrientation(h, physicsClientId=self.cid)
        return from_zup(pos), quat_from_zup(q)

    def velocity(self, h):
        lin, ang = self.p.getBaseVelocity(h, physicsClientId=self.cid)
        return from_zup(lin), from_zup(ang)

    def set_velocity(self, h, lin):
        self.p.resetBaseVelocity(h, linearVelocity=to_zup(lin), physicsClientId=self.cid)


class MujocoSim(Sim):
    # MuJoCo takes the larger of the two geoms' friction (element-wise, at equal priority):
    # each geom gets the coefficient itself. It has no restitution coefficient; its
    # documentation makes a contact elastic with a direct-form solref of zero damping
    # ("-1000 0", used here for e = 1), and any other restitution has no standard setting.
    sleep_na = "off by default"

    def __init__(self, gravity: bool):
        import mujoco

        self.mj = mujoco
        self.gravity = gravity
        self.static: list[str] = []
        self.bodies: list[str] = []
        self.handles: list[dict] = []

    def material(self, mu, e):
        return (mu, e)

    @staticmethod
    def _attrs(mat) -> str:
        mu, e = mat
        if e == 0.0:
            restitution = ""  # the default contact is critically damped: it does not bounce
        elif e == 1.0:
            restitution = ' solref="-1000 0"'
        else:
            raise NotApplicable("no restitution")
        return f' friction="{mu!r} 0.005 0.0001"{restitution}'

    @staticmethod
    def _pose(pos, rot) -> str:
        x, y, z, w = quat_to_zup(rot)
        return 'pos="{} {} {}" quat="{} {} {} {}"'.format(*to_zup(pos), w, x, y, z)

    def ground(self, mat, slope_deg=0.0, half=(50.0, 0.5, 50.0)):
        if slope_deg:
            rot = axis_angle((0, 0, 1), math.radians(slope_deg))
            size = " ".join(str(abs(c)) for c in to_zup(half))
            self.static.append(f'<geom type="box" size="{size}" {self._pose((0, 0, 0), rot)}{self._attrs(mat)}/>')
        else:
            self.static.append(f'<geom type="plane" size="{half[0]} {half[2]} 0.1"{self._attrs(mat)}/>')

    def _free(self, geom: str, pos, rot):
        name = f"b{len(self.bodies)}"
        self.bodies.append(f'<body name="{name}" {self._pose(pos, rot)}><freejoint/>{geom}</body>')
        self.handles.append({"name": name})
        return len(self.handles) - 1

    def box(self, pos, half, mass, mat, rot=IDENTITY):
        size = " ".join(str(abs(c)) for c in to_zup(half))
        return self._free(f'<geom type="box" size="{size}" mass="{mass}"{self._attrs(mat)}/>', pos, rot)

    def sphere(self, pos, radius, mass, mat):
        return self._free(f'<geom type="sphere" size="{radius}" mass="{mass}"{self._attrs(mat)}/>', pos, IDENTITY)

    def capsule(self, pos, radius, half_height, mass, mat, rot=IDENTITY):
        # MuJoCo's capsule lies along its local z; size is the radius and half the segment.
        geom = f'<geom type="capsule" size="{radius} {half_height}" mass="{mass}"{self._attrs(mat)}/>'
        return self._free(geom, pos, rot)

    def pendulum(self, pivot, bob, radius, mass):
        # A ball joint at the pivot: the rod is exact (generalised coordinates) and the
        # sphere swings as a rigid body, turning with the rod.
        name = f"b{len(self.bodies)}"
        joint = "{} {} {}".format(*to_zup(sub(pivot, bob)))
        self.bodies.append(
            f'<body name="{name}" {self._pose(bob, IDENTITY)}><joint type="ball" pos="{joint}"/>'
            f'<geom type="sphere" size="{radius}" mass="{mass}" contype="0" conaffinity="0"/></body>'
        )
        self.handles.append({"name": name})
        return len(self.handles) - 1

    def start(self):
        mj = self.mj
        g = -G if self.gravity else 0.0
        xml = (
            f'<mujoco><option timestep="{DT!r}" gravity="0 0 {g}"/>'
            f'<worldbody>{"".join(self.static)}{"".join(self.bodies)}</worldbody></mujoco>'
        )
        self.m = mj.MjModel.from_xml_string(xml)
        self.d = mj.MjData(self.m)
        for h in self.handles:
            bid = mj.mj_name2id(self.m, mj.mjtObj.mjOBJ_BODY, h["name"])
            h["id"] = bid
            h["dof"] = int(self.m.jnt_dofadr[self.m.body_jntadr[bid]])
        mj.mj_forward(self.m, self.d)

    def step(self):
        self.mj.mj_step(self.m, self.d)

    def pose(self, h):
        bid = self.handles[h]["id"]
        w, x, y, z = self.d.xquat[bid]
        return from_zup(self.d.xpos[bid]), quat_from_zup((x, y, z, w))

    def velocity(self, h):
        import numpy as np

        res = np.zeros(6)
        self.mj.mj_objectVelocity(self.m, self.d, self.mj.mjtObj.mjOBJ_BODY, self.handles[h]["id"], res, 0)
        return from_zup(res[3:]), from_zup(res[:3])

    def set_velocity(self, h, lin):
        dof = self.handles[h]["dof"]
        self.d.qvel[dof : dof + 3] = to_zup(lin)  # a free joint's linear velocity, world frame
        self.mj.mj_forward(self.m, self.d)


def make_sim(engine: str, gravity: bool = True) -> Sim:
    if engine.startswith("rodoviz-"):
        return RodovizSim(engine.split("-", 1)[1], gravity)
    if engine == "pybullet":
        return BulletSim(gravity)
    if engine == "mujoco":
        return MujocoSim(gravity)
    raise ValueError(engine)


# --------------------------------------------------------------------------- scenes
#
# Each scene builds its world, runs it and returns the raw measures (floats, bools, or
# None with a reason in `na`); fidelity.py holds the closed forms and the targets.


class Run:
    """Steps a sim and records the trajectory of one body for --trace."""

    def __init__(self, sim: Sim, watch):
        self.sim, self.watch, self.steps = sim, watch, 0
        self.trace: list[list[float]] = []
        sim.start()
        self.q0 = sim.pose(watch)[1]
        self.sample()

    def sample(self):
        pos, q = self.sim.pose(self.watch)
        lin, _ = self.sim.velocity(self.watch)
        self.trace.append([round(self.steps * DT, 3), *(round(c, 4) for c in pos), round(tilt_deg(q, self.q0), 2),
                           round(norm(lin), 4)])

    def step(self, n: int = 1):
        for _ in range(n):
            self.sim.step()
            self.steps += 1
            if self.steps % TRACE_EVERY == 0:
                self.sample()


def slope_frame(deg: float) -> tuple[Quat, Vec, Vec]:
    """The slope's orientation, its outward normal and its downhill direction."""
    rot = axis_angle((0, 0, 1), math.radians(deg))
    return rot, rotate(rot, (0, 1, 0)), rotate(rot, (-1, 0, 0))


def on_slope(deg: float, along: float, height: float) -> Vec:
    """A point `along` metres uphill from the slope's middle, `height` above its face."""
    _, n, down = slope_frame(deg)
    return add(scale(down, -along), scale(n, 0.5 + height))


def fit_acceleration(ts: list[float], ss: list[float]) -> float:
    """Least-squares s(t) = s0 + v0 t + a t^2 / 2; returns a."""
    import numpy as np

    return float(2.0 * np.polyfit(ts, ss, 2)[0])


def scene_free_fall(engine):
    sim = make_sim(engine)
    ball = sim.sphere((0.0, 100.0, 0.0), 0.5, 1.0, sim.material(MU, 0.0))
    run = Run(sim, ball)
    run.step(120)
    return {"y": sim.pose(ball)[0][1]}, run.trace


def scene_resting_box(engine):
    sim = make_sim(engine)
    mat = sim.material(MU, 0.0)
    sim.ground(mat)
    box = sim.box((0.0, 0.5, 0.0), (0.5, 0.5, 0.5), 1.0, mat)
    run = Run(sim, box)
    run.step(120)
    depth = 0.0
    for _ in range(60):
        run.step()
        depth = max(depth, 0.5 - sim.pose(box)[0][1])
    (x, _, z), _ = sim.pose(box)
    # The deepest the box sits in the floor over the last second, and how far it moved
    # sideways by the end.
    return {"penetration": depth, "drift": math.hypot(x, z)}, run.trace


def scene_column(engine, n):
    sim = make_sim(engine)
    mat = sim.material(MU, 0.0)
    sim.ground(mat)
    boxes = [sim.box((0.0, 0.5 + i, 0.0), (0.5, 0.5, 0.5), 1.0, mat) for i in range(n)]
    run = Run(sim, boxes[-1])
    run.step(600)
    poses = [sim.pose(b)[0] for b in boxes]
    sleep = [sim.asleep(b) for b in boxes]
    measures = {
        "top": poses[-1][1],
        "drift": max(math.hypot(x, z) for x, _, z in poses),
        "asleep": None if sleep[0] is None else all(sleep),
    }
    return measures, run.trace, ({"asleep": sim.sleep_na} if sleep[0] is None else {})


def pyramid_positions(base: int = 10, spacing: float = 1.05) -> list[Vec]:
    out = []
    for row in range(base):
        count = base - row
        for j in range(count):
            out.append(((j - (count - 1) / 2.0) * spacing, 0.5 + row, 0.0))
    return out


def scene_pyramid(engine):
    sim = make_sim(engine)
    mat = sim.material(MU, 0.0)
    sim.ground(mat)
    start = pyramid_positions()
    boxes = [sim.box(p, (0.5, 0.5, 0.5), 1.0, mat) for p in start]
    run = Run(sim, boxes[-1])
    run.step(600)
    moved = max(norm(sub(sim.pose(b)[0], p)) for b, p in zip(boxes, start))
    sleep = [sim.asleep(b) for b in boxes]
    measures = {"moved": moved, "asleep": None if sleep[0] is None else all(sleep)}
    return measures, run.trace, ({"asleep": sim.sleep_na} if sleep[0] is None else {})


def scene_slope_box(engine, deg, mu, steps):
    sim = make_sim(engine)
    mat = sim.material(mu, 0.0)
    sim.ground(mat, slope_deg=deg, half=(15.0, 0.5, 5.0))
    rot, _, down = slope_frame(deg)
    start = on_slope(deg, 12.0, 0.5)
    box = sim.box(start, (0.5, 0.5, 0.5), 1.0, mat, rot)
    run = Run(sim, box)
    ts, ss, tilt = [0.0], [0.0], 0.0
    for i in range(steps):
        run.step()
        pos, q = sim.pose(box)
        ts.append((i + 1) * DT)
        ss.append(dot(sub(pos, start), down))
        tilt = max(tilt, tilt_deg(q, rot))
    moved = norm(sub(sim.pose(box)[0], start))
    return {"moved": moved, "accel": fit_acceleration(ts, ss), "tilt": tilt}, run.trace


def scene_rolling_sphere(engine, deg=30.0):
    sim = make_sim(engine)
    mat = sim.material(MU, 0.0)
    sim.ground(mat, slope_deg=deg, half=(15.0, 0.5, 5.0))
    _, _, down = slope_frame(deg)
    r = 0.5
    start = on_slope(deg, 12.0, r)
    ball = sim.sphere(start, r, 1.0, mat)
    run = Run(sim, ball)
    ts, ss = [0.0], [0.0]
    for i in range(150):
        run.step()
        ts.append((i + 1) * DT)
        ss.append(dot(sub(sim.pose(ball)[0], start), down))
    return {"accel": fit_acceleration(ts, ss)}, run.trace


def scene_bounce(engine):
    sim = make_sim(engine)
    mat = sim.material(MU, 0.5)
    sim.ground(mat)
    r = 0.5
    ball = sim.sphere((0.0, r + 1.0, 0.0), r, 1.0, mat)
    run = Run(sim, ball)
    phase, apex = "falling", -math.inf
    for _ in range(300):
        run.step()
        y = sim.pose(ball)[0][1]
        vy = sim.velocity(ball)[0][1]
        if phase == "falling" and vy > 0.0:
            phase = "rising"
        if phase == "rising":
            apex = max(apex, y)
            if vy < 0.0:
                phase = "done"
    rest = sim.pose(ball)[0][1]  # after 5 s the ball lies still
    # The centre's first rebound apex, above the centre's own resting height.
    return {"apex": apex - rest if phase != "falling" else 0.0, "rest": rest}, run.trace


def scene_pendulum(engine, length=1.0, start_deg=60.0):
    sim = make_sim(engine)
    pivot: Vec = (0.0, 3.0, 0.0)
    a = math.radians(start_deg)
    r, m = 0.1, 1.0
    bob = sim.pendulum(pivot, (length * math.sin(a), pivot[1] - length * math.cos(a), 0.0), r, m)
    run = Run(sim, bob)
    bottom = pivot[1] - length
    inertia = 0.4 * m * r * r

    def energy():
        (_, y, _), _ = sim.pose(bob)
        lin, ang = sim.velocity(bob)
        return 0.5 * m * dot(lin, lin) + 0.5 * inertia * dot(ang, ang) + m * G * (y - bottom)

    e0 = energy()
    xs, ys, es, rod = [], [], [], 0.0
    for _ in range(600):
        run.step()
        pos, _ = sim.pose(bob)
        xs.append(pos[0])
        ys.append(pos[1])
        es.append(energy())
        rod = max(rod, abs(norm(sub(pos, pivot)) - length))
    # Period: mean time between the bob's crossings of the vertical, moving in +x.
    ups = [(i + 1 + xs[i] / (xs[i] - xs[i + 1])) * DT for i in range(len(xs) - 1) if xs[i] < 0.0 <= xs[i + 1]]
    period = (ups[-1] - ups[0]) / (len(ups) - 1) if len(ups) >= 2 else None
    # Energy at the last turning point (the highest sample of the last swing): all of it
    # potential there, so the discrete velocity barely enters.
    turns = [i for i in range(1, len(ys) - 1) if ys[i - 1] <= ys[i] >= ys[i + 1]]
    kept = es[turns[-1]] / e0 if turns else es[-1] / e0
    return {"period": period, "energy": kept, "energy_end": es[-1] / e0, "rod": rod}, run.trace


def scene_capsule(engine):
    sim = make_sim(engine)
    mat = sim.material(MU, 0.0)
    sim.ground(mat)
    r, hh = 0.25, 0.5
    rot = axis_angle((0, 0, 1), -math.pi / 2)  # its axis along x: lying on its side
    start: Vec = (0.0, r, 0.0)
    cap = sim.capsule(start, r, hh, 1.0, mat, rot)
    run = Run(sim, cap)
    run.step(120)
    depth = 0.0
    for _ in range(60):  # the last second
        run.step()
        depth = max(depth, r - sim.pose(cap)[0][1])
    return {"penetration": depth, "moved": norm(sub(sim.pose(cap)[0], start))}, run.trace


def scene_sliding_box(engine, speed=5.0):
    sim = make_sim(engine)
    mat = sim.material(MU, 0.0)
    sim.ground(mat)
    box = sim.box((0.0, 0.5, 0.0), (0.5, 0.5, 0.5), 1.0, mat)
    run = Run(sim, box)
    sim.set_velocity(box, (speed, 0.0, 0.0))
    tilt = 0.0
    for _ in range(180):  # it should stop after speed / (mu g) = 1.02 s
        run.step()
        tilt = max(tilt, tilt_deg(sim.pose(box)[1], IDENTITY))
    (x, _, _), _ = sim.pose(box)
    return {"distance": x, "tilt": tilt}, run.trace


def scene_elastic(engine):
    sim = make_sim(engine, gravity=False)
    mat = sim.material(MU, 1.0)
    a = sim.sphere((0.0, 1.0, 0.0), 0.5, 1.0, mat)
    b = sim.sphere((2.0, 1.0, 0.0), 0.5, 1.0, mat)
    run = Run(sim, a)
    sim.set_velocity(a, (1.0, 0.0, 0.0))
    run.step(180)  # they meet after 1 s
    return {"velocities": [sim.velocity(a)[0][0], sim.velocity(b)[0][0]]}, run.trace


# Coefficient mixing, measured: per-body values that tell the rules apart (friction 0.8
# on the body and 0.2 on the floor: product 0.16, geometric mean 0.4, mean 0.5, max 0.8;
# restitution 0.5 and 0.8: product 0.4, geometric mean 0.63, max 0.8).
def scene_mix_friction(engine, body=0.8, floor=0.2):
    """A sphere launched without spin slips, and slows at mu g, until it rolls."""
    if engine == "mujoco":
        return scene_mix_friction_slope(engine, body, floor)
    sim = make_sim(engine)
    sim.ground((floor, 0.0))
    ball = sim.sphere((0.0, 0.5, 0.0), 0.5, 1.0, (body, 0.0))
    run = Run(sim, ball)
    run.step(30)
    sim.set_velocity(ball, (5.0, 0.0, 0.0))
    vs = []
    for _ in range(9):
        run.step()
        vs.append(sim.velocity(ball)[0][0])
    return {"mu": (vs[1] - vs[8]) / (7 * DT) / G}, run.trace


def scene_mix_friction_slope(engine, body, floor, deg=45.0):
    """A box sliding down a 45 degree slope: a = g (sin - mu cos). Used for MuJoCo, whose
    sphere launched sliding at dt 1/60 hops off the floor within two steps."""
    sim = make_sim(engine)
    sim.ground((floor, 0.0), slope_deg=deg, half=(15.0, 0.5, 5.0))
    rot, _, down = slope_frame(deg)
    # A flat box: sliding with friction 0.8, a cube would sit close to tipping over.
    start = on_slope(deg, 12.0, 0.25)
    box = sim.box(start, (0.5, 0.25, 0.5), 1.0, (body, 0.0), rot)
    run = Run(sim, box)
    ts, ss, measures = [0.0], [0.0], {}
    for i in range(60):
        run.step()
        ts.append((i + 1) * DT)
        ss.append(dot(sub(sim.pose(box)[0], start), down))
        if isinstance(sim, MujocoSim) and sim.d.ncon:
            measures["reported"] = float(sim.d.contact.friction[0][0])  # the coefficient its solver uses
    a = fit_acceleration(ts, ss)
    th = math.radians(deg)
    measures["mu"] = (math.sin(th) - a / G) / math.cos(th)
    return measures, run.trace


def scene_mix_restitution(engine, body=0.5, floor=0.8):
    """A sphere dropped 1 m: speed just after the first bounce over speed just before."""
    sim = make_sim(engine)
    sim.ground((MU, floor))
    ball = sim.sphere((0.0, 1.5, 0.0), 0.5, 1.0, (MU, body))
    run = Run(sim, ball)
    down = up = 0.0
    for _ in range(60):
        run.step()
        vy = sim.velocity(ball)[0][1]
        if vy > 0.0:
            up = max(up, vy)
        elif up == 0.0:
            down = max(down, -vy)
    return {"e": up / down}, run.trace


SCENES = {
    "free-fall": scene_free_fall,
    "resting-box": scene_resting_box,
    "column-5": lambda e: scene_column(e, 5),
    "column-10": lambda e: scene_column(e, 10),
    "column-20": lambda e: scene_column(e, 20),
    "pyramid": scene_pyramid,
    "slope-20": lambda e: scene_slope_box(e, 20.0, MU, 180),
    "slope-35": lambda e: scene_slope_box(e, 35.0, MU, 180),
    "rolling-sphere": scene_rolling_sphere,
    "bounce": scene_bounce,
    "pendulum": scene_pendulum,
    "capsule": scene_capsule,
    "sliding-box": scene_sliding_box,
    "elastic": scene_elastic,
    "mix-friction": scene_mix_friction,
    "mix-restitution": scene_mix_restitution,
}


def main() -> None:
    job = json.loads(sys.argv[1])
    try:
        out = SCENES[job["scene"]](job["engine"])
    except Missing as exc:
        print(json.dumps({"missing": str(exc)}))
        return
    except NotApplicable as exc:
        print(json.dumps({"na": str(exc)}))
        return
    except ImportError as exc:
        print(json.dumps({"missing": f"{type(exc).__name__}: {exc}"}))
        return
    measures, trace, na = out if len(out) == 3 else (*out, {})
    print(json.dumps({"measures": measures, "na": na, "trace": trace}))


if __name__ == "__main__":
    main()
