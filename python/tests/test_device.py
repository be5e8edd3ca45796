"""A script's whole road on the simulated machine. Each test runs in an interpreter of its own,
with its own machine description and device state (see conftest.py); `zelk` holds device 1."""
import gc
import subprocess
import sys
import threading
import time
import weakref

import numpy as np
import pytest

import pyzelk

pytestmark = pytest.mark.device

OK = [0, "No Zelk error"]
ADDRESS = 0x1000
PATTERN = np.arange(256, dtype=np.uint8)
LUMO3_AS_UNIT_2 = '<device number="2" connection="usb-full" model="LUMO3"/>'


def put_pattern(p, address=ADDRESS):
    assert p.ToZelk(PATTERN, address), p.GetError()


def command_ok(p, text):
    """Sends a command followed by ERR and checks that the device took it."""
    assert p.Write(text + ";ERR;"), p.GetError()
    assert p.ReadInts(2) == [0, 0]


def test_open_info_and_repr_of_the_default_device(zelk):
    assert repr(zelk) == "pyzelk object corresponding to a BravaZelk-3 device with unit number 0"
    info = zelk.Info()
    assert info[:5] == [7, "BravaZelk-3", 32 * 1024 * 1024, 2, "USB"]
    assert info[5] == 70031
    assert info[6] > 0 and info[7] > 0
    assert info[8] == 0
    assert zelk.GetError() == OK

    other = pyzelk.Create()
    assert other.Open(1) is False
    assert other.GetError() == [-508, "The Zelk is already in use by another program"]
    assert repr(other) == "Empty pyzelk object"

    zelk.Close()
    assert zelk.GetError() == OK
    assert repr(zelk) == "Empty pyzelk object"
    assert other.Open(0) is True
    assert repr(other) == "pyzelk object corresponding to a BravaZelk-3 device with unit number 0"
    other.Close()


@pytest.mark.machine(LUMO3_AS_UNIT_2)
def test_the_first_device_that_opens_gives_its_hand():
    p = pyzelk.Create()
    assert p.Open() is True
    assert repr(p) == "pyzelk object corresponding to a LumoZelk-3 device with unit number 1"
    assert p.Info()[0:2] == [6, "LumoZelk-3"]
    assert p.Info()[8] == 1
    p.Close()
    assert p.Open(1) is False
    assert p.GetError()[0] < 0
    assert p.Info()[8] < 0


def test_send_and_read_lines_and_numbers(zelk):
    assert zelk.Write("ERR;") is True
    assert zelk.ReadLine() == "0 0"
    assert zelk.Write("MEMTOP,?;") is True
    assert zelk.ReadInts(1) == [32 * 1024 * 1024]
    assert zelk.Write("ERR;") is True
    assert zelk.ReadInts() == [0] * 32
    assert zelk.Write("NOSUCH;ERR;") is True
    assert zelk.ReadInts(3) == [255, 0, 0]
    assert zelk.Write("CLIST;") is True
    lines = [zelk.ReadLine() for _ in range(2)]
    assert lines[0].startswith("RESET 7.31")
    assert zelk.GetError() == OK

    # Nothing more to read: the short time-out ends the wait with an error.
    assert zelk.CountLines() == 0
    zelk.SetTimeout(50)
    assert zelk.ReadLine() == ""
    assert zelk.GetError()[0] == -590
    assert zelk.ReadInts(2) == [0, 0]
    assert zelk.GetError()[0] == -590
    # A time-out of 0 gives up at once, after the library's last polls.
    zelk.SetTimeout(0)
    assert zelk.ReadLine() == ""
    assert zelk.GetError() == [-590, "Character transmissions to the Zelk timed-out"]
    assert zelk.Write("ERR;") is True
    assert zelk.ReadLine() == "0 0"

    # A NUL would end the text where it stands: refused before anything is sent.
    with pytest.raises(ValueError):
        zelk.Write("ERR;\0MEMTOP,?;")
    assert zelk.CountLines() == 0

    assert zelk.Write("X" * 256) is False
    assert zelk.GetError() == [-524, "A string sent to or read from the Zelk was too long"]
    assert zelk.Reset() is True
    assert zelk.Reset(True) is True
    assert zelk.Write("MEMTOP,?;") is True  # the device answers again after the resets
    assert zelk.ReadInts(1) == [32 * 1024 * 1024]


def test_load_commands(zelk, commands):
    assert zelk.Load("KILL,ADCMEM,MEMDAC", commands) == (0, 0)
    assert zelk.GetError() == OK
    assert zelk.Write("CLIST;") is True
    listed = []
    while not listed or listed[-1] != "":
        listed.append(zelk.ReadLine().strip())
    assert [line.split()[0] for line in listed if line.startswith(("ADCMEM", "MEMDAC"))] == ["ADCMEM", "MEMDAC"]
    # Present commands are not loaded again; the failing name's index counts from 0.
    assert zelk.Load("ADCMEM,MEMDAC", commands) == (0, 0)
    assert zelk.Load("ADCMEM,NOSUCH,MEMDAC", commands) == (-540, 1)
    code, text = zelk.GetError()
    assert code == -540 and text.startswith("NOSUCH") and text.endswith(" could not be opened or is missing")


ARRAYS = [
    np.arange(256, dtype=np.uint8),
    np.arange(-60, 60, dtype=np.int16).reshape(8, 15),
    np.asfortranarray(np.linspace(-1.0, 1.0, 24).reshape(4, 6)),
    np.arange(2 * 3 * 4, dtype=np.uint32).reshape(2, 3, 4) * 0x01010101,
    (np.arange(10) + 1j * np.arange(10)).astype(np.complex64),
]


@pytest.mark.parametrize("a", ARRAYS, ids=[str(a.dtype) + ("F" if not a.flags.c_contiguous else "") for a in ARRAYS])
def test_block_transfers_round_trip_in_memory_order(zelk, a):
    assert zelk.ToZelk(a, ADDRESS) is True
    back = np.zeros_like(a)
    assert zelk.ToHost(back, ADDRESS) is True
    assert back.flags.f_contiguous == a.flags.f_contiguous
    np.testing.assert_array_equal(back, a)
    raw = np.zeros(a.nbytes, np.uint8)
    assert zelk.ToHost(raw, ADDRESS) is True
    assert raw.tobytes() == a.tobytes(order="A")
    assert zelk.GetError() == OK


def test_read_only_arrays_go_to_the_device_but_never_receive(zelk):
    source = np.frombuffer(bytes(range(64)), np.uint8)
    assert zelk.ToZelk(source, ADDRESS) is True
    assert zelk.ToHost(source, ADDRESS) is False
    assert zelk.GetError()[0] == -530
    back = np.zeros(64, np.uint8)
    assert zelk.ToHost(back, ADDRESS) is True
    assert back.tobytes() == bytes(range(64))


def test_empty_and_refused_transfers_send_nothing(zelk):
    assert zelk.ToHost(np.zeros(0, np.float32), ADDRESS) is True
    assert zelk.ToZelk(np.zeros((3, 0)), ADDRESS) is True
    assert zelk.ToZelk(PATTERN[::2], ADDRESS) is False
    assert zelk.GetError()[0] == -530
    # The device saw no command: the next ERR reply is the first line waiting.
    assert zelk.CountLines() == 0
    assert zelk.Write("ERR;") is True
    assert zelk.ReadLine() == "0 0"


def test_transfer_area_errors(zelk):
    a = np.zeros(256, np.uint8)
    b = np.zeros(256, np.uint8)
    assert zelk.SetTransferArea(8, a) is False
    assert zelk.GetError() == [-529, "The transfer area number is incorrect"]
    assert zelk.SetTransferArea(2**16, a) is False
    assert zelk.GetError()[0] == -529
    assert zelk.UnsetTransferArea(3) is False
    assert zelk.GetError() == [-528, "The transfer area used has not been set up"]
    assert zelk.SetTransferArea(0, a) is True
    assert zelk.SetTransferArea(0, b) is False
    assert zelk.GetError() == [-527, "The transfer area used is already set up"]
    # The library's own block transfer needs area 0.
    assert zelk.ToHost(b, ADDRESS) is False
    assert zelk.GetError()[0] == -527
    assert zelk.UnsetTransferArea(0) is True
    assert zelk.ToHost(b, ADDRESS) is True


def test_linear_area_with_transfer_event(zelk):
    put_pattern(zelk)
    a = np.zeros(256, np.uint8)
    assert zelk.SetTransferArea(0, a) is True
    assert zelk.WaitTransferEvent(0, 10) == 1  # no event yet
    assert zelk.WaitTransferEvent(0, 0) == 1  # at once, also without limit
    assert zelk.SetTransferEvent(0, True, True, 0, 256) == 1
    assert zelk.TestTransferEvent(0) == 0
    command_ok(zelk, "TOHOST,$%X,$100" % ADDRESS)
    assert zelk.WaitTransferEvent(0, 1000) == 0
    assert zelk.TestTransferEvent(0) == 0  # the wait reset it
    assert zelk.GetTransferState() == 0
    np.testing.assert_array_equal(a, PATTERN)
    command_ok(zelk, "TOHOST,$%X,$100" % ADDRESS)
    assert zelk.WaitTransferEvent(0, 0) == 0  # without limit: ends as the event is set
    assert zelk.WaitTransferEvent(0, 50) == 1
    assert zelk.SetTransferEvent(0, False, True, 0, 0) == 0
    assert zelk.UnsetTransferArea(0) is True
    assert zelk.GetError() == OK


def test_circular_stream_into_a_numpy_area(zelk):
    put_pattern(zelk)
    ring = np.zeros(1024, np.uint8)
    assert zelk.SetCircular(0, False, ring) is False
    assert zelk.GetError()[0] == -529
    assert zelk.SetCircular(0, True, ring) is True
    assert zelk.GetCircle(0)[0] == 0  # nothing filled yet
    assert zelk.SetTransferEvent(0, True, True, 0, 256) == 1
    command_ok(zelk, "TOHOST,$%X,$100" % ADDRESS)
    assert zelk.WaitTransferEvent(0, 1000) == 0
    assert zelk.GetCircle(0) == (256, 0)
    np.testing.assert_array_equal(ring[:256], PATTERN)
    command_ok(zelk, "TOHOST,$%X,$80" % ADDRESS)
    # A release that is not the oldest block changes nothing.
    assert zelk.FreeCircle(0, 128, 16) == (-603, 0)
    assert zelk.GetError() == [-603, "The circular block freed is not the first block, or is longer than it"]
    # The second block follows the first in the ring: one filled block of both.
    assert zelk.GetCircle(0) == (384, 0)
    np.testing.assert_array_equal(ring[256:384], PATTERN[:128])
    assert zelk.FreeCircle(0, 0, 100) == (284, 100)
    assert zelk.FreeCircle(0, 100, 284)[0] == 0
    assert zelk.UnsetTransferArea(0) is True
    linear = np.zeros(64, np.uint8)
    assert zelk.SetTransferArea(1, linear) is True
    assert zelk.GetCircle(1) == (-528, 0)


def run_self_test(p):
    assert p.StartSelfTest() is True
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        state = p.CheckSelfTest()
        if state[0] != 0:
            return state
    pytest.fail("the self test never ended")


def test_self_test_passes(zelk):
    assert run_self_test(zelk) == [-1, 0, 0]
    assert zelk.GetError() == OK


@pytest.mark.machine('<device number="1" connection="usb-high" model="BRAVA3">'
                     '<fault name="selftest-fault" code="7" p1="3" p2="0xBEEF"/></device>')
def test_self_test_reports_a_fault(zelk):
    assert run_self_test(zelk) == [7, 3, 0xBEEF]


def test_debug_peek_poke_and_ramps(zelk):
    register = 0xF0001000  # above 0x7FFFFFFF: a plain register, not user memory
    assert zelk.DbgPeek(register, 4) is False
    assert zelk.GetError()[0] == -528
    assert zelk.DbgGrab() is True
    assert zelk.DbgGrab() is False
    assert zelk.GetError() == [-527, "The transfer area used is already set up"]

    assert zelk.DbgPoke(register, 0xDEADBEEF, 4) is True
    assert zelk.DbgPeek(register, 4) is True
    assert zelk.DbgResult() == [True, 0xDEADBEEF]
    assert zelk.DbgPoke(register, -2, 2) is True  # the low 16 bits of 0xFFFFFFFE
    assert zelk.DbgPeek(register, 4) is True
    assert zelk.DbgResult() == [True, 0xDEADFFFE]
    assert zelk.DbgPeek(register) is True  # one byte by default
    assert zelk.DbgResult() == [True, 0xFE]

    # Pokes into user memory show in a block transfer.
    assert zelk.DbgPoke(ADDRESS, 0x11223344, 4) is True
    assert zelk.DbgRampData(ADDRESS + 4, 0x00, 0xFF, 1, 4) is True
    assert zelk.DbgRampAddr(0, 0xF, 1, 1) is True
    assert zelk.DbgPeek(register, 1, 0) is True  # a loop, until stopped
    assert zelk.DbgStopLoop() is True
    assert zelk.GetError() == OK
    assert zelk.DbgFree() is True
    assert zelk.DbgFree() is False
    assert zelk.GetError()[0] == -528
    assert zelk.DbgResult() == [False, 0]
    back = np.zeros(4, np.uint32)
    assert zelk.ToHost(back, ADDRESS) is True
    assert back[0] == 0x11223344


def test_dropped_arrays_stay_alive_while_their_area_is_set(zelk):
    put_pattern(zelk)
    a = np.zeros(256, np.uint8)
    kept = weakref.ref(a)
    assert zelk.SetTransferArea(0, a) is True
    assert zelk.SetTransferArea(0, np.zeros(16, np.uint8)) is False  # refused: not kept
    del a
    gc.collect()
    assert kept() is not None
    command_ok(zelk, "TOHOST,$%X,$100" % ADDRESS)  # the device writes into the dropped array
    np.testing.assert_array_equal(kept(), PATTERN)
    assert zelk.UnsetTransferArea(0) is True
    gc.collect()
    assert kept() is None

    ring = np.zeros(512, np.uint8)
    kept = weakref.ref(ring)
    assert zelk.SetCircular(0, True, ring) is True
    del ring
    command_ok(zelk, "TOHOST,$%X,$100" % ADDRESS)
    # The object goes, the device stays open and keeps the area: so does the array.
    hand = zelk.Info()[8]
    gc.collect()
    assert kept() is not None
    zelk.Close()
    gc.collect()
    assert kept() is None
    assert hand == 0


def test_dropping_the_object_closes_its_device_and_lets_its_arrays_go():
    p = pyzelk.Create()
    assert p.Open(1)
    a = np.zeros(256, np.uint8)
    kept = weakref.ref(a)
    assert p.SetTransferArea(0, a) is True
    del a, p
    gc.collect()
    assert kept() is None
    # Free for another process, then for this one again.
    other = subprocess.run([sys.executable, "-c", "import pyzelk, sys; sys.exit(0 if pyzelk.Create().Open(1) else 1)"],
                           capture_output=True, text=True, timeout=120)
    assert other.returncode == 0, other.stderr
    again = pyzelk.Create()
    assert again.Open(1) is True
    again.Close()


OBJECT_ARRAYS = [
    np.array([None, 7, "text"], dtype=object),
    np.zeros(4, dtype=[("count", np.int32), ("note", object)]),
]


@pytest.mark.parametrize("a", OBJECT_ARRAYS, ids=["object", "record-with-object"])
def test_arrays_of_python_objects_are_refused(zelk, a):
    put_pattern(zelk)
    before = a.copy()
    for call in (lambda: zelk.ToHost(a, ADDRESS), lambda: zelk.ToZelk(a, ADDRESS),
                 lambda: zelk.SetTransferArea(0, a), lambda: zelk.SetCircular(0, True, a)):
        assert call() is False
        assert zelk.GetError()[0] == -530
    assert [repr(x) for x in a] == [repr(x) for x in before]
    # The device saw no command and area 0 stays free.
    assert zelk.CountLines() == 0
    assert zelk.SetTransferArea(0, np.zeros(16, np.uint8)) is True


def test_threads_sharing_one_object_take_turns(zelk):
    """Each call on the object is whole: two threads' block transfers never meet in area 0."""
    failures = []

    def round_trips(address, value):
        data = np.full(4096, value, np.uint8)
        back = np.zeros_like(data)
        for _ in range(50):
            if not (zelk.ToZelk(data, address) and zelk.ToHost(back, address)) or not (back == data).all():
                failures.append((address, zelk.GetError()))

    threads = [threading.Thread(target=round_trips, args=(ADDRESS * (n + 1), n + 1)) for n in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
