"""Shared set-up of the pyzelk tests.

Tests marked `device` each run in an interpreter of their own, because a process boots its
simulated machine once, at its first open: the test process re-runs such a test in a child with
its own machine description (ZELK_MACHINE) and device state (ZELK_STATE_DIR) in a temporary
folder, and reports the child's result.
"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

import pyzelk

CHILD = "PYZELK_TEST_CHILD"

# The default machine of a device test: one BravaZelk-3 on USB high speed as device 1.
DEFAULT_MACHINE = '<device number="1" connection="usb-high" model="BRAVA3"/>'

# The test process itself never boots a machine, but keeps any state away from the user's.
if not os.environ.get(CHILD):
    os.environ["ZELK_STATE_DIR"] = tempfile.mkdtemp(prefix="pyzelk-state-")
    atexit.register(shutil.rmtree, os.environ["ZELK_STATE_DIR"], ignore_errors=True)


def pytest_configure(config):
    config.addinivalue_line("markers", "device: runs on a simulated machine of its own, in a child interpreter")
    config.addinivalue_line("markers", "machine(xml): the <device> lines of that machine")


def pytest_pyfunc_call(pyfuncitem):
    if pyfuncitem.get_closest_marker("device") is None or os.environ.get(CHILD):
        return None
    marker = pyfuncitem.get_closest_marker("machine")
    devices = marker.args[0] if marker else DEFAULT_MACHINE
    with tempfile.TemporaryDirectory(prefix="pyzelk-") as folder:
        machine = os.path.join(folder, "machine.xml")
        with open(machine, "w") as file:
            file.write('<?xml version="1.0"?>\n<machine>\n  %s\n</machine>\n' % devices)
        env = dict(os.environ, ZELK_MACHINE=machine, ZELK_STATE_DIR=os.path.join(folder, "state"))
        env[CHILD] = "1"
        module_folder = os.path.dirname(os.path.abspath(pyzelk.__file__))
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_folder, env.get("PYTHONPATH")]))
        run = subprocess.run(
            [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", pyfuncitem.nodeid],
            cwd=str(pyfuncitem.config.rootpath), env=env, capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        pytest.fail("child run failed (%d):\n%s%s" % (run.returncode, run.stdout, run.stderr), pytrace=False)
    return True


@pytest.fixture
def zelk():
    """An object holding device 1 of the test's machine; None in the parent process."""
    if not os.environ.get(CHILD):
        yield None
        return
    p = pyzelk.Create()
    assert p.Open(1), p.GetError()
    yield p
    p.Close()


@pytest.fixture
def commands():
    """The folder of the command files the build generates."""
    return os.environ["ZELK_COMMANDS_DIR"]
