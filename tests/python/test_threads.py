"""Many worlds at once: World.step without the GIL, step_worlds on native threads, and a
world used from a second thread while it is busy."""

import os
import signal
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import pytest

import rodoviz as r

BUSY = "World is busy in another thread; use each World from one thread at a time"


def saved(world):
    return world.__reduce__()[1][0]


def pile(seed, solver="simple", n=30):
    """A few dozen boxes and spheres dropped onto a ground, a joint between two of them."""
    w = r.World(solver=solver)
    w.add_body(r.RigidBody((0, -0.5, 0), (20, 0.5, 20)))
    bodies = []
    for i in range(n):
        x, z = (i * 7 + seed) % 5 - 2.0, (i * 3 + seed) % 4 - 1.5
        y = 1.0 + 0.6 * i
        make = r.RigidBody.sphere((x, y, z), 0.4, 1.0) if i % 3 == 0 else r.RigidBody((x, y, z), (0.3, 0.3, 0.3), 1.0)
        bodies.append(w.add_body(make))
    w.add_joint(bodies[0], bodies[1])
    return w


@pytest.mark.parametrize("threads", [1, 2, 5, None])
@pytest.mark.parametrize("solver", ["simple", "stable"])
def test_step_worlds_gives_each_world_what_stepping_it_alone_gives(solver, threads):
    alone = [pile(seed, solver) for seed in range(4)]
    batch = [pile(seed, solver) for seed in range(4)]
    for w in alone:
        for _ in range(40):
            w.step(1 / 60)
    assert r.step_worlds(batch, 1 / 60, 40, threads=threads) is None
    assert [saved(w) for w in batch] == [saved(w) for w in alone]
    r.step_worlds(tuple(batch), 1 / 60, steps=0)
    r.step_worlds([], 1 / 60)
    assert [saved(w) for w in batch] == [saved(w) for w in alone]


def test_python_threads_step_distinct_worlds_in_parallel_and_exactly():
    alone = [pile(seed, "stable") for seed in range(6)]
    shared = [pile(seed, "stable") for seed in range(6)]
    for w in alone:
        for _ in range(30):
            w.step(1 / 60)

    def run(w):
        for _ in range(30):
            w.step(1 / 60)
            w.query_aabb((-3, 0, -3), (3, 3, 3))

    with ThreadPoolExecutor(3) as pool:
        list(pool.map(run, shared))
    assert [saved(w) for w in shared] == [saved(w) for w in alone]


BAD_BATCHES = [
    ("same world twice", lambda w, v: r.step_worlds([w, v, w], 0.01), ValueError, "same World more than once"),
    ("not a world", lambda w, v: r.step_worlds([w, 3], 0.01), TypeError, "only World objects, not int"),
    ("not a sequence", lambda w, v: r.step_worlds(5, 0.01), TypeError, "sequence of World objects"),
    ("negative steps", lambda w, v: r.step_worlds([w], 0.01, -1), ValueError, "steps must be >= 0"),
    ("no threads", lambda w, v: r.step_worlds([w], 0.01, threads=0), ValueError, "threads must be >= 1"),
    ("bad dt", lambda w, v: r.step_worlds([w], "x"), TypeError, None),
]


@pytest.mark.parametrize("name, call, error, match", BAD_BATCHES, ids=[b[0] for b in BAD_BATCHES])
def test_a_bad_batch_steps_nothing(name, call, error, match):
    w, v = pile(1), pile(2)
    before = saved(w), saved(v)
    with pytest.raises(error, match=match):
        call(w, v)
    assert (saved(w), saved(v)) == before


def test_a_busy_world_refuses_every_other_thread_and_ctrl_c_stops_the_batch():
    """The main thread steps a world for a long time inside step_worlds; a second thread
    meanwhile tries everything on it, then sends Ctrl-C."""
    w = pile(3, "stable", n=60)
    body = w.get_body(1)
    joint = w.get_joint(0)
    other = pile(4)
    mover = r.CharacterMover((0, 5, 0), r.Sphere((0, 0, 0), 0.5))
    pokes = {
        "attribute": lambda: w.body_count,
        "setter": lambda: setattr(w, "gravity", (0, 0, 0)),
        "step": lambda: w.step(0.01),
        "query": lambda: w.query_aabb((-1, -1, -1), (1, 1, 1)),
        "rays": lambda: w.raycast_closest(memoryview(b"\0" * 24).cast("d", (1, 3)), memoryview(b"\0" * 24).cast("d", (1, 3))),
        "arrays": lambda: w.get_positions(),
        "add_body": lambda: w.add_body(r.RigidBody.sphere((0, 9, 0), 0.5, 1.0)),
        "body read": lambda: body.position,
        "body write": lambda: setattr(body, "position", (0, 50, 0)),
        "body method": lambda: body.apply_impulse((0, 1, 0)),
        "joint read": lambda: joint.rest_length,
        "repr": lambda: repr(body),
        "snapshot": lambda: w.snapshot(),
        "pickle": lambda: saved(w),
        "mover": lambda: mover.move(w, (0, -1, 0)),
        "adding it to another world": lambda: other.add_body(body),
        "a batch": lambda: r.step_worlds([other, w], 0.01),
    }
    results = {}

    def poke():
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:  # until the batch has the world
            try:
                w.joint_count
            except RuntimeError:
                break
            time.sleep(0.001)
        other_before = saved(other)
        for name, call in pokes.items():
            try:
                call()
                results[name] = "went through"
            except RuntimeError as e:
                results[name] = str(e)
        results["other world unchanged"] = saved(other) == other_before
        os.kill(os.getpid(), signal.SIGINT)

    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        poker = threading.Thread(target=poke)
        poker.start()
        with pytest.raises(KeyboardInterrupt):
            r.step_worlds([w], 1 / 240, steps=10**9)
        poker.join()
    finally:
        signal.signal(signal.SIGINT, previous)
    assert results.pop("other world unchanged")
    assert results == {name: BUSY for name in pokes}
    # Free again, and stopped after a whole number of steps: the state is a sound one.
    assert w.gravity == r.Vec3(0, -9.81, 0)
    assert w.body_count == 61 and body.position.y < 50
    w.step(1 / 60)


def test_same_thread_callbacks_still_reach_a_world_in_use():
    w = pile(5)

    class AddsABody:
        def __float__(self):
            w.add_body(r.RigidBody.sphere((0, 20, 0), 0.5, 1.0))
            return 1 / 60

    w.step(AddsABody())
    assert w.body_count == 32
