"""Shared fixtures: a small world built in one line, and the check for tools a test needs."""

import atexit
import ctypes
import importlib
import os

import pytest

import rodoviz as r

# Under CI every tool the suite uses is installed by the test command, so a missing one is
# a broken setup, not a reason to skip.
_CI = os.environ.get("CI") == "true"
# The test command collects what was skipped locally and lists it in one line at the end.
_MISSING_LOG = os.environ.get("RODOVIZ_MISSING_TOOLS_LOG")


def _need(name, present=None):
    if present is None:
        try:
            return importlib.import_module(name)
        except ImportError:
            present = False
    if not present:
        if _CI:
            pytest.fail(f"missing tool: {name} (the test command installs it under CI)", pytrace=False)
        if _MISSING_LOG:
            with open(_MISSING_LOG, "a", encoding="utf-8") as log:
                log.write(f"{name}\n")
        pytest.skip(f"missing tool: {name}")
    return None


def _check_leaks_before_finalisation():
    """Under LeakSanitizer (the sanitized run of the test command), runs the process's one
    leak check when the interpreter starts to exit rather than after it has finalised.
    numpy, which the bulk state tests and the guide use, keeps objects that finalisation
    leaves referenced only from memory it has already freed; checked afterwards they read
    as leaks, with stacks that stop short of numpy's frames, so no suppression can name
    them. Checked here, every module is still reachable, while an object the extension
    leaks is unreachable all the same."""
    try:
        check = ctypes.CDLL(None).__lsan_do_leak_check
    except AttributeError:
        return
    atexit.register(check)


_check_leaks_before_finalisation()


@pytest.fixture(scope="session")
def need_tool():
    """need_tool(module) imports and returns a module the test needs; need_tool(name, present)
    checks any other prerequisite. A missing one fails the test when CI=true and skips it
    otherwise."""
    return _need


@pytest.fixture
def world():
    """A default world with a static ground (top face at y = 0) and two unit boxes above it."""
    w = r.World()
    w.add_body(r.RigidBody((0, -0.5, 0), (20, 0.5, 20)))
    w.add_body(r.RigidBody((0, 2, 0), (0.5, 0.5, 0.5), 1.0))
    w.add_body(r.RigidBody((3, 2, 0), (0.5, 0.5, 0.5), 1.0))
    return w
