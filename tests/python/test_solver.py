"""The solver setting, and the stable solver measured against closed-form physics.

Every scene runs at dt 1/60 with the world's defaults (4 solver iterations) unless it says
otherwise; the bounds are the stable solver's targets with the figures measured today in
the comments.
"""

import math

import pytest

import rodoviz as r

DT = 1 / 60
G = 9.81


# ---- the setting ------------------------------------------------------------------------


def test_solver_defaults_to_simple_and_is_keyword_only():
    assert r.World().solver == "simple"
    assert r.World(solver="stable").solver == "stable"
    assert r.World((0, -9.81, 0), 8, 4, solver="simple").solver == "simple"
    with pytest.raises(TypeError):
        r.World((0, -9.81, 0), 8, 4, "stable")


@pytest.mark.parametrize(
    "value, error, message",
    [
        ("fast", ValueError, "solver must be 'simple' or 'stable'"),
        ("Stable", ValueError, "solver must be 'simple' or 'stable'"),
        ("", ValueError, "solver must be 'simple' or 'stable'"),
        (1, TypeError, "solver must be a str, not int"),
        (None, TypeError, "solver must be a str, not NoneType"),
        (b"stable", TypeError, "solver must be a str, not bytes"),
    ],
)
def test_a_bad_solver_is_refused_and_changes_nothing(value, error, message):
    with pytest.raises(error, match=f"^{message}$"):
        r.World(solver=value)
    w = r.World(solver="stable")
    with pytest.raises(error, match=f"^{message}$"):
        w.solver = value
    assert w.solver == "stable"


def test_solver_can_be_switched_but_not_deleted():
    w = r.World()
    w.solver = "stable"
    assert w.solver == "stable" and repr(w) == "World(body_count=0, solver='stable')"
    w.solver = "simple"
    assert w.solver == "simple" and repr(w) == "World(body_count=0)"
    with pytest.raises(AttributeError, match="^cannot delete solver$"):
        del w.solver
    assert w.solver == "simple"


# ---- closed-form scenes -----------------------------------------------------------------


def ground(w, friction=0.5, restitution=0.0, size=50.0):
    g = r.RigidBody((0, -0.5, 0), (size, 0.5, size))
    g.friction, g.restitution = friction, restitution
    return w.add_body(g)


def unit_box(position, friction=0.5, restitution=0.0, mass=1.0):
    b = r.RigidBody(position, (0.5, 0.5, 0.5), mass)
    b.friction, b.restitution = friction, restitution
    return b


def run(w, seconds):
    for _ in range(round(seconds / DT)):
        w.step(DT)


@pytest.mark.parametrize("height", [5, 10])
def test_a_column_of_boxes_stands_and_sleeps(height):
    w = r.World(solver="stable")
    ground(w)
    boxes = [w.add_body(unit_box((0, 0.5 + k, 0))) for k in range(height)]
    run(w, 10)
    top = boxes[-1].position
    assert top.y == pytest.approx(height - 0.5, abs=0.05)
    assert math.hypot(top.x, top.z) < 0.05
    assert all(b.is_sleeping for b in boxes)


def test_a_pyramid_holds_its_shape():
    w = r.World(solver="stable")
    ground(w)
    start = []
    for row in range(6):
        for k in range(6 - row):
            p = (1.05 * k - 0.525 * (5 - row), 0.5 + row, 0)
            start.append((w.add_body(unit_box(p)), p))
    run(w, 6)
    worst = max(math.dist(b.position.to_tuple(), p) for b, p in start)
    assert worst < 0.1
    assert all(b.is_sleeping for b, _ in start)


def slope(w, degrees, friction):
    """A static slab tilted about z by `degrees` (rising towards -x), its top through the origin."""
    q = r.Quat.from_axis_angle((0, 0, 1), math.radians(degrees))
    s = r.RigidBody(q.rotate_vec3((0, -0.5, 0)), (20, 0.5, 5))
    s.orientation = q
    s.friction = friction
    w.add_body(s)
    return q


def box_on_slope(w, q, friction):
    b = unit_box(q.rotate_vec3((0, 0.5, 0)), friction=friction)
    b.orientation = q
    return w.add_body(b)


def test_a_box_holds_on_a_gentle_slope():
    w = r.World(solver="stable")
    q = slope(w, 20, 0.5)
    b = box_on_slope(w, q, 0.5)
    start = b.position
    run(w, 3)
    assert (b.position - start).length() < 0.05


def test_a_box_slides_down_a_steep_slope_at_the_closed_form_rate():
    theta, mu = math.radians(35), 0.5
    w = r.World(solver="stable")
    q = slope(w, 35, mu)
    b = box_on_slope(w, q, mu)
    run(w, 0.5)
    along = q.rotate_vec3((-1, 0, 0))
    x0, v0, t = (b.position - q.rotate_vec3((0, 0.5, 0))).dot(along), b.linear_velocity.dot(along), 1.0
    run(w, t)
    x1 = (b.position - q.rotate_vec3((0, 0.5, 0))).dot(along)
    a = 2 * (x1 - x0 - v0 * t) / t**2
    assert a == pytest.approx(G * (math.sin(theta) - mu * math.cos(theta)), rel=0.1)
    assert abs((q.conjugate() * b.orientation).w) > 0.999  # slides flat, never tips


def test_a_sliding_box_stops_where_friction_says():
    v, mu = 5.0, 0.5
    w = r.World(solver="stable")
    ground(w, friction=mu)
    b = w.add_body(unit_box((0, 0.5, 0), friction=mu))
    b.linear_velocity = (v, 0, 0)
    run(w, 3)
    assert b.position.x == pytest.approx(v * v / (2 * mu * G), rel=0.05)
    assert b.linear_velocity.length() < 0.01
    assert abs(b.orientation.w) > 0.999


def test_a_bounce_reaches_restitution_squared_times_the_drop():
    e, h = 0.5, 1.0
    w = r.World(solver="stable")
    ground(w, restitution=e)
    ball = r.RigidBody.sphere((0, 0.5 + h, 0), 0.5, 1.0)
    ball.restitution = e
    ball = w.add_body(ball)
    apex, falling = 0.0, True
    for _ in range(180):
        w.step(DT)
        vy = ball.linear_velocity.y
        if falling and vy > 0:
            falling = False
        elif not falling:
            apex = max(apex, ball.position.y - 0.5)
            if vy < 0:
                break
    assert apex == pytest.approx(e * e * h, rel=0.1)


def test_a_rigid_pendulum_keeps_its_energy_and_length():
    w = r.World(solver="stable")
    pivot = w.add_body(r.RigidBody((0, 5, 0), (0.05, 0.05, 0.05)))
    angle = math.radians(60)
    bob = w.add_body(r.RigidBody.sphere((math.sin(angle), 5 - math.cos(angle), 0), 0.1, 1.0))
    w.add_joint(pivot, bob)

    def energy():
        return 0.5 * bob.linear_velocity.length() ** 2 + G * bob.position.y

    e0 = energy()
    lengths = []
    for _ in range(600):
        w.step(DT)
        lengths.append((bob.position - pivot.position).length())
    drop = G * (1 - math.cos(angle))  # the energy the swing trades back and forth
    assert abs(energy() - e0) < 0.02 * drop
    assert max(abs(x - 1) for x in lengths) < 0.01


def test_head_on_elastic_spheres_exchange_velocities():
    w = r.World((0, 0, 0), solver="stable")
    a = r.RigidBody.sphere((0, 0, 0), 0.5, 1.0)
    b = r.RigidBody.sphere((1.5, 0, 0), 0.5, 1.0)
    for s in (a, b):
        s.restitution, s.friction = 1.0, 0.0
    a, b = w.add_body(a), w.add_body(b)
    a.linear_velocity = (2, 0, 0)
    run(w, 1)
    assert a.linear_velocity.x == pytest.approx(0, abs=0.02)
    assert b.linear_velocity.x == pytest.approx(2, abs=0.02)


# ---- state: snapshots, switching, hostile values ----------------------------------------


def lively_scene():
    w = r.World(solver="stable")
    w.sleeping_enabled = False
    ground(w)
    for k in range(4):
        w.add_body(unit_box((0.1 * k, 0.5 + 1.01 * k, 0)))
    post = w.add_body(r.RigidBody((3, 4, 0), (0.1, 0.1, 0.1)))
    bob = w.add_body(r.RigidBody.sphere((4, 4, 0), 0.2, 1.0))
    w.add_revolute_joint(post, bob, (0, 0, 1), anchor_a=(0, 0, 0), anchor_b=(-1, 0, 0))
    return w


def state(w):
    out = []
    for i in range(w.body_count):
        b = w.get_body(i)
        q = b.orientation
        out.append((*b.position.to_tuple(), q.x, q.y, q.z, q.w, *b.linear_velocity.to_tuple(),
                    *b.angular_velocity.to_tuple()))
    return out


def test_restoring_a_snapshot_retraces_the_steps_bit_for_bit():
    w = lively_scene()
    run(w, 0.5)
    snap = w.snapshot()
    run(w, 1)
    first = state(w)
    w.restore(snap)
    run(w, 1)
    assert state(w) == first


def test_switching_solvers_starts_each_from_its_own_state():
    # A world switched to simple and back keeps no warm start: it matches a fresh copy of
    # the same poses stepped from a cold start, not the world that kept its cache.
    w = lively_scene()
    run(w, 0.5)
    snap = w.snapshot()
    w.solver = "simple"
    w.solver = "stable"
    run(w, 0.5)
    switched = state(w)
    cold = lively_scene()
    cold.solver = "simple"
    cold.restore(snap)  # the simple solver takes no warm-start state from the snapshot
    cold.solver = "stable"
    run(cold, 0.5)
    assert switched == state(cold)
    w.restore(snap)  # restoring under the stable solver brings the warm start back
    run(w, 0.5)
    assert state(w) != switched


@pytest.mark.parametrize("bad", [math.nan, math.inf, -math.inf, 1e38])
def test_hostile_values_stay_with_the_bodies_that_carry_them(bad):
    w = lively_scene()
    w.get_body(2).position = (bad, 1, 0)
    w.get_body(3).linear_velocity = (0, bad, 0)
    w.get_body(5).angular_velocity = (bad, 0, bad)
    run(w, 0.25)
    # The bottom box touches only the ground (its neighbour was moved away): finite, at rest.
    bottom = state(w)[1]
    assert all(math.isfinite(v) for v in bottom) and bottom[1] == pytest.approx(0.5, abs=0.01)


@pytest.mark.parametrize("dt", [math.nan, math.inf, -math.inf, 0.0, -DT])
def test_a_step_that_is_not_forward_moves_nothing(dt):
    # Soft constraints are defined for a positive finite step only; any other dt leaves
    # the bodies as they are (forces are still cleared).
    w = lively_scene()
    run(w, 0.25)
    before = state(w)
    w.step(dt)
    assert state(w) == before


# ---- joints under the stable solver -------------------------------------------------------


def hanging(kind, **kwargs):
    """A static base at the origin and a 1 kg box hanging 1 m to its side on a joint of
    `kind`, anchored at the base; stepped for 2 s."""
    w = r.World(solver="stable")
    w.sleeping_enabled = False
    base = w.add_body(r.RigidBody((0, 0, 0), (0.1, 0.1, 0.1)))
    box = w.add_body(r.RigidBody((1, 0, 0), (0.2, 0.2, 0.2), 1.0))
    joint = getattr(w, f"add_{kind}_joint" if kind else "add_joint")(base, box, **kwargs)
    run(w, 2)
    return base, box, joint


def test_a_spherical_joint_holds_its_anchor():
    _, box, _ = hanging("spherical", anchor_b=(-1, 0, 0))
    anchor = box.position + box.orientation.rotate_vec3((-1, 0, 0))
    assert anchor.length() < 0.01 and box.position.y < -0.5  # swung down, still attached


def test_a_revolute_joint_turns_only_about_its_axis():
    _, box, _ = hanging("revolute", axis=(0, 0, 1), anchor_b=(-1, 0, 0))
    anchor = box.position + box.orientation.rotate_vec3((-1, 0, 0))
    assert anchor.length() < 0.01 and abs(box.position.z) < 1e-3
    w = box.angular_velocity
    assert abs(w.x) < 1e-3 and abs(w.y) < 1e-3


@pytest.mark.parametrize("kind, kwargs", [("weld", {"anchor_b": (-1, 0, 0)}), ("parallel", {})])
def test_welded_and_parallel_bodies_keep_their_orientation(kind, kwargs):
    _, box, _ = hanging(kind, **kwargs)
    assert abs(box.orientation.w) > 0.999
    if kind == "weld":
        assert box.position.to_tuple() == pytest.approx((1, 0, 0), abs=0.02)  # the soft weld sags a little


def test_a_prismatic_joint_slides_along_its_axis_within_its_limits():
    # Axis y: the box falls along it until the lower limit holds it.
    _, box, _ = hanging("prismatic", axis=(0, 1, 0), anchor_b=(-1, 0, 0), min_translation=-0.5, max_translation=0.5)
    assert box.position.x == pytest.approx(1, abs=1e-3) and abs(box.position.z) < 1e-3
    assert box.position.y == pytest.approx(-0.5, abs=0.01)
    assert abs(box.orientation.w) > 0.9999


def test_a_wheel_joint_sags_on_its_spring():
    # The wheel's centre on the joint (it spins freely about its axle), the base's anchor
    # 1 m to the side.
    k = 200.0
    _, box, _ = hanging("wheel", suspension_axis=(0, 1, 0), axle_axis=(0, 0, 1), anchor_a=(1, 0, 0),
                        suspension_stiffness=k, suspension_damping=20.0)
    assert box.position.y == pytest.approx(-9.81 / k, abs=0.005)  # m g / k, settled
    assert box.position.x == pytest.approx(1, abs=1e-3) and abs(box.position.z) < 1e-3


def test_a_motor_joint_pulls_towards_its_offset():
    _, box, _ = hanging("motor", linear_offset=(1, 0, 0), linear_stiffness=400.0, linear_damping=40.0)
    assert box.position.y == pytest.approx(-9.81 / 400, abs=0.005)
    assert box.position.x == pytest.approx(1, abs=0.005)


def test_a_distance_joint_with_limits_acts_as_a_rope():
    base, box, _ = hanging("", rest_length=1.0, min_length=0.5, max_length=1.2)
    assert (box.position - base.position).length() == pytest.approx(1.2, abs=0.01)
