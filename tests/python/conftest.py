"""Shared fixtures: a small world built in one line."""

import pytest

import rodoviz as r


@pytest.fixture
def world():
    """A default world with a static ground (top face at y = 0) and two unit boxes above it."""
    w = r.World()
    w.add_body(r.RigidBody((0, -0.5, 0), (20, 0.5, 20)))
    w.add_body(r.RigidBody((0, 2, 0), (0.5, 0.5, 0.5), 1.0))
    w.add_body(r.RigidBody((3, 2, 0), (0.5, 0.5, 0.5), 1.0))
    return w
