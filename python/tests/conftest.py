"""Shared set-up of the pyzelk tests.

Tests marked `device` each run in an interpreter of their own, because a process boots its
simulated machine once, at its first open: the test process re-runs such a test in a child with
its own machine description (ZELK_MACHINE) and device state (ZELK_STATE_DIR) in a temporary
folder, and reports the child's result.
"""
import atexit
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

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


def machine_env(folder, devices=DEFAULT_MACHINE):
    """The environment of a child interpreter on a machine of its own, with the <device> lines
    `devices` and its device state, both in `folder`."""
    machine = os.path.join(folder, "machine.xml")
    with open(machine, "w") as file:
        file.write('<?xml version="1.0"?>\n<machine>\n  %s\n</machine>\n' % devices)
    env = dict(os.environ, ZELK_MACHINE=machine, ZELK_STATE_DIR=os.path.join(folder, "state"))
    env[CHILD] = "1"
    module_folder = os.path.dirname(os.path.abspath(pyzelk.__file__))
    env["PYTHONPATH"] = os.pathsep.join(filter(None, [module_folder, env.get("PYTHONPATH")]))
    return env


def pytest_pyfunc_call(pyfuncitem):
    if pyfuncitem.get_closest_marker("device") is None or os.environ.get(CHILD):
        return None
    marker = pyfuncitem.get_closest_marker("machine")
    with tempfile.TemporaryDirectory(prefix="pyzelk-") as folder:
        env = machine_env(folder, marker.args[0] if marker else DEFAULT_MACHINE)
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


class Script:
    """A script running in an interpreter of its own; its output is read as it comes."""

    def __init__(self, source, env):
        self.process = subprocess.Popen([sys.executable, "-c", source], env=env,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.output = ""

    def wait_for(self, line, deadline=120):
        """Reads the output until it holds `line`; fails when the script ends or the deadline
        passes first."""
        end = time.monotonic() + deadline
        while line not in self.output.splitlines():
            ready = select.select([self.process.stdout], [], [], max(end - time.monotonic(), 0))[0]
            chunk = os.read(self.process.stdout.fileno(), 4096) if ready else b""
            if not chunk:
                self.fail("no line %r within %d s" % (line, deadline))
            self.output += chunk.decode()

    def finish(self, deadline=120):
        """Waits for the script's end and gives its exit status; fails when the deadline passes."""
        try:
            out, err = self.process.communicate(timeout=deadline)
        except subprocess.TimeoutExpired:
            self.fail("still running after %d s" % deadline)
        self.output += out.decode()
        self.errors = err.decode()
        return self.process.returncode

    def fail(self, why):
        self.process.kill()
        out, err = self.process.communicate()
        pytest.fail("script %s:\n%s%s\n%s" % (why, self.output, out.decode(), err.decode()), pytrace=False)


@pytest.fixture
def script(tmp_path):
    """Starts a script on a machine of its own, with the given <device> lines (by default one
    BravaZelk-3); a script still running at the end of the test is killed."""
    started = []

    def start(source, devices=DEFAULT_MACHINE):
        started.append(Script(source, machine_env(str(tmp_path), devices)))
        return started[-1]

    yield start
    for running in started:
        if running.process.poll() is None:
            running.process.kill()
            running.process.communicate()
