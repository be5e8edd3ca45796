"""Calls that wait for the device: Ctrl-C ends them, other Python threads go on meanwhile, and a
script that ends holding its device ends cleanly. Each case is a script in an interpreter of its
own on a machine of its own, so that a crash or a hang fails that case alone."""
import os
import signal

import pytest

OPEN = """
import os, signal, sys, threading
import numpy as np
import pyzelk
p = pyzelk.Create()
assert p.Open(1), p.GetError()
"""

TEN_MINUTES = "p.SetTimeout(600000)"
EVENT = ("a = np.zeros(256, np.uint8)\n"
         "assert p.SetTransferArea(0, a)\n"
         "assert p.SetTransferEvent(0, True, True, 0, 256) == 1")
ANSWERS = "assert p.Write('ERR;') and p.ReadLine() == '0 0'"
# The event still works after the interrupted wait: a transfer sets it, a wait without limit sees it.
EVENT_WORKS = ("assert p.Write('TOHOST,$1000,$100;ERR;') and p.ReadInts(2) == [0, 0]\n"
               "assert p.WaitTransferEvent(0, 0) == 0")

# A call that would wait ten minutes or without end, what it needs first, and the proof that the
# device works as before once Ctrl-C has ended the wait.
BLOCKING = [
    ("ReadLine", TEN_MINUTES, "p.ReadLine()", ANSWERS),
    ("ReadInts", TEN_MINUTES, "p.ReadInts(2)", ANSWERS),
    ("WaitTransferEvent-no-limit", EVENT, "p.WaitTransferEvent(0, 0)", EVENT_WORKS),
    ("WaitTransferEvent-long", EVENT, "p.WaitTransferEvent(0, 600000)", EVENT_WORKS),
]

# The second thread gets the interpreter lock, and says so, only once the call waits without it.
INTERRUPTED = OPEN + """
{setup}
waiting = threading.Event()

def tell():
    waiting.wait()
    print("blocking", flush=True)

threading.Thread(target=tell).start()
try:
    waiting.set()
    {call}
    print("returned")
except KeyboardInterrupt:
    print("interrupted")
assert p.GetError() == [0, "No Zelk error"]
{check}
print("sound")
"""


@pytest.mark.parametrize("setup,call,check", [case[1:] for case in BLOCKING], ids=[case[0] for case in BLOCKING])
def test_ctrl_c_ends_a_waiting_call_and_leaves_the_device_sound(script, setup, call, check):
    child = script(INTERRUPTED.format(setup=setup, call=call, check=check))
    child.wait_for("blocking")
    os.kill(child.process.pid, signal.SIGINT)
    assert child.finish(deadline=60) == 0, child.errors
    assert child.output.split() == ["blocking", "interrupted", "sound"]


# One thread waits on device 1 while another talks to device 2 and then ends the wait with SIGINT:
# the second thread can do that only while the first waits with the interpreter lock released.
OTHER_THREAD = OPEN + """
q = pyzelk.Create()
assert q.Open(2), q.GetError()
p.SetTimeout(600000)
waiting = threading.Event()
answers = []

def talk():
    waiting.wait()
    for _ in range(20):
        q.Write("ERR;")
        answers.append(q.ReadLine())
    os.kill(os.getpid(), signal.SIGINT)

other = threading.Thread(target=talk)
other.start()
try:
    waiting.set()
    p.ReadLine()
except KeyboardInterrupt:
    pass
other.join()
print(answers.count("0 0"))
"""


def test_other_threads_and_devices_go_on_while_a_call_waits(script):
    child = script(OTHER_THREAD, '<device number="1" connection="usb-high" model="BRAVA3"/>\n'
                                 '  <device number="2" connection="usb-full" model="LUMO3"/>')
    assert child.finish(deadline=120) == 0, child.errors
    assert child.output.split() == ["20"]


# Objects that still hold their devices, one with transfer areas, when the interpreter ends.
LEFT_OPEN = OPEN + """
ring = np.zeros(1024, np.uint8)
assert p.SetCircular(1, True, ring)
q = pyzelk.Create()
assert q.Open(1) is False
print("held")
"""


def test_a_script_that_ends_holding_its_device_ends_cleanly(script):
    child = script(LEFT_OPEN)
    assert child.finish() == 0, child.errors
    assert child.output.split() == ["held"]
    assert child.errors == ""
    again = script(OPEN + "print('opened')")
    assert again.finish() == 0, again.errors
    assert again.output.split() == ["opened"]


# A daemon thread inside a call when the script ends: in a wait of ten minutes for a line, or in
# one short block transfer after another.
DAEMON_CALLS = [
    ("ReadLine", "p.SetTimeout(600000)\ndef work():\n    p.ReadLine()"),
    ("ToHost", "a = np.zeros(65536, np.uint8)\ndef work():\n    while True:\n        p.ToHost(a, 0)"),
]

DAEMON_AT_EXIT = OPEN + """
{work}
started = threading.Event()

def run():
    started.set()
    work()

threading.Thread(target=run, daemon=True).start()
started.wait()
print("ending")
"""


@pytest.mark.parametrize("work", [case[1] for case in DAEMON_CALLS], ids=[case[0] for case in DAEMON_CALLS])
def test_a_script_that_ends_while_a_daemon_thread_is_in_a_call_exits_cleanly(script, work):
    child = script(DAEMON_AT_EXIT.format(work=work))
    assert child.finish(deadline=60) == 0, child.errors
    assert child.output.split() == ["ending"]
    assert child.errors == ""
    again = script(OPEN + "print('opened')")
    assert again.finish() == 0, again.errors
    assert again.output.split() == ["opened"], "the device was released"
