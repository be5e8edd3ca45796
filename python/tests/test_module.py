"""The module and its class without a device: names, docstrings, argument rules and the
results every method gives for a hand that is not an open device."""
import numpy as np
import pytest

import pyzelk

BAD_HANDLE = [-510, "The application supplied an incorrect Zelk handle"]
NOT_POSSIBLE = -530

LOAD_DOC = (
    "Load Zelk command(s).\n"
    "cmds    A comma-separated list of command names to load. Placing KILL at the start of the list\n"
    "        will remove all previously loaded commands first. Example:\n"
    "        'KILL,ADCMEM,MEMDAC'\n"
    "path    If omitted or blank, search the standard places for commands, else the path to try first\n"
    "return  [err, index]; both are 0 for success, else the error code and 0-based index of the first\n"
    "        command in the list that failed to load. Use error() to get a text error message.")

# Every method in registration order: its signature and its docstring.
METHODS = [
    ("Open(self: pyzelk.Create, nUnit: int = 0) -> bool", "Open a Zelk device."),
    ("Close(self: pyzelk.Create) -> None", "Close the currntly open Zelk device."),
    ("Info(self: pyzelk.Create) -> list", "Get the Zelk type, name, memory size, driver, revisions and handle."),
    ("SetTimeout(self: pyzelk.Create, ms: int) -> None", "Set the read timout in milliseconds."),
    ("Load(self: pyzelk.Create, cmds: str, path: str = '') -> tuple", LOAD_DOC),
    ("CountLines(self: pyzelk.Create) -> int", "Get number of text lines available for reading."),
    ("ReadLine(self: pyzelk.Create) -> str", "Get line from Zelk input."),
    ("ReadInts(self: pyzelk.Create, nMax: int = 0) -> list", "Read back a line as integers."),
    ("Write(self: pyzelk.Create, text: str) -> bool", "Send text to the Zelk."),
    ("GetError(self: pyzelk.Create) -> list", "Get last error as text and clear it."),
    ("Reset(self: pyzelk.Create, bForce: bool = False) -> bool", "Reset the Zelk"),
    ("ToZelk(self: pyzelk.Create, a: numpy.ndarray, aZelk: int) -> bool", "Transfer numpy array to the Zelk."),
    ("ToHost(self: pyzelk.Create, a: numpy.ndarray, aZelk: int) -> bool", "Transfer Zelk memory to numpy array."),
    ("StartSelfTest(self: pyzelk.Create) -> bool", "Start self test running."),
    ("CheckSelfTest(self: pyzelk.Create) -> list", "Test the state of the self test."),
    ("DbgGrab(self: pyzelk.Create) -> bool", "Prepare for debug on old-style Zelks, a NOP for modern ones."),
    ("DbgFree(self: pyzelk.Create) -> bool", "End debug on old-style Zelks, a NOP for modern ones."),
    ("DbgPeek(self: pyzelk.Create, aZelk: int, nSize: int = 1, nRepeats: int = 1) -> bool",
     "Start a peek operation."),
    ("DbgPoke(self: pyzelk.Create, aZelk: int, uValue: int, nSize: int = 1, nRepeats: int = 1) -> bool",
     "Start a poke operation."),
    ("DbgResult(self: pyzelk.Create) -> list", "Get result of dbgPoke()."),
    ("DbgRampData(self: pyzelk.Create, aZelk: int, dwDef: int, dwEnable: int, nSize: int = 1, nRepeats: int = 1)"
     " -> bool", "Write data ramp to a Zelk address"),
    ("DbgRampAddr(self: pyzelk.Create, dwDef: int, dwEnable: int, nSize: int = 1, nRepeats: int = 1) -> bool",
     "ramp the Zelk address bus."),
    ("DbgStopLoop(self: pyzelk.Create) -> bool", "Stop a looping debug operation."),
    ("SetTransferArea(self: pyzelk.Create, nArea: int, a: numpy.ndarray) -> bool", "Set area for a linear transfer."),
    ("UnsetTransferArea(self: pyzelk.Create, nArea: int) -> bool", "Cancel the use of an area for transfers."),
    ("SetTransferEvent(self: pyzelk.Create, nArea: int, bEvent: bool, bToHost: bool, dwStart: int, dwLength: int)"
     " -> int", "Set event on transfer to/from an area."),
    ("TestTransferEvent(self: pyzelk.Create, nArea: int) -> int", "Test if a transfer event has occurred."),
    ("WaitTransferEvent(self: pyzelk.Create, nArea: int, msTimeout: int) -> int",
     "Wait with timeout for transfer event."),
    ("SetCircular(self: pyzelk.Create, nArea: int, bToHost: bool, a: numpy.ndarray) -> bool",
     "Set an area for circular transfers."),
    ("GetTransferState(self: pyzelk.Create) -> int", "Report on the transfer state."),
    ("GetCircle(self: pyzelk.Create, nArea: int) -> tuple", "Get next available circular block."),
    ("FreeCircle(self: pyzelk.Create, nArea: int, dwOffs: int, dwSize: int) -> tuple",
     "Free up last block and get the next."),
]


def test_module_holds_one_documented_class():
    assert pyzelk.__doc__ == "Interface to KivZelk devices (LumoZelk and BravaZelk families) 1.0.0"
    assert [name for name in dir(pyzelk) if not name.startswith("__")] == ["Create"]


def test_methods_are_registered_in_order_with_their_arguments_and_docstrings():
    registered = [name for name in vars(pyzelk.Create) if not name.startswith("__")]
    assert registered == [signature.split("(")[0] for signature, _ in METHODS]
    for signature, doc in METHODS:
        method = getattr(pyzelk.Create, signature.split("(")[0])
        assert method.__doc__ == "%s\n\n%s\n" % (signature, doc)


def test_new_object_has_no_device_and_no_error():
    p = pyzelk.Create()
    assert repr(p) == "Empty pyzelk object"
    assert p.GetError() == [0, "No Zelk error"]
    assert p.Write("ERR;") is False
    assert p.GetError() == BAD_HANDLE
    assert p.GetError() == [0, "No Zelk error"]


def test_open_of_a_bad_unit_keeps_no_hand():
    p = pyzelk.Create()
    assert p.Open(9) is False
    assert p.GetError() == [-511, "The application used an incorrect Zelk number"]
    assert p.Info()[8] == -511
    p.Close()
    assert p.GetError() == [-511, "The application used an incorrect Zelk number"]
    assert repr(p) == "Empty pyzelk object"


A = np.zeros(16, np.uint8)

# Each method on an object without a device: its result and the status it records.
CLOSED = [
    ("Info", (), [-510, "", 0, -1, "???", -510, -581, -510, -511], -510),
    ("SetTimeout", (100,), None, 0),
    ("Load", ("KILL,ADCMEM,MEMDAC",), (-510, 0), -510),
    ("CountLines", (), -510, -510),
    ("ReadLine", (), "", -510),
    ("ReadInts", (3,), [0, 0, 0], -510),
    ("Reset", (True,), False, -510),
    ("ToZelk", (A, 0), False, -510),
    ("ToHost", (A, 0), False, -510),
    ("ToHost", (np.zeros(0), 0), False, -510),
    ("StartSelfTest", (), False, -510),
    ("CheckSelfTest", (), [-510, 0, 0], -510),
    ("DbgGrab", (), False, -510),
    ("DbgFree", (), False, -510),
    ("DbgPeek", (0xE0000022,), False, -510),
    ("DbgPoke", (0xE0000022, 0xFFFFFFFF, 4), False, -510),
    ("DbgResult", (), [False, 0], -510),
    ("DbgRampData", (0x1000, 0, 0xFF), False, -510),
    ("DbgRampAddr", (0, 0xFF), False, -510),
    ("DbgStopLoop", (), False, -510),
    ("SetTransferArea", (0, A), False, -510),
    ("UnsetTransferArea", (0,), False, -510),
    ("SetTransferEvent", (0, True, True, 0, 16), -510, -510),
    ("TestTransferEvent", (0,), -510, -510),
    ("WaitTransferEvent", (0, 10), -510, -510),
    ("SetCircular", (0, True, A), False, -510),
    ("SetCircular", (0, False, A), False, -529),
    ("GetTransferState", (), -510, -510),
    ("GetCircle", (0,), (-510, 0), -510),
    ("FreeCircle", (0, 0, 16), (-510, 0), -510),
]


@pytest.mark.parametrize("name,args,result,status", CLOSED, ids=[c[0] for c in CLOSED])
def test_methods_without_a_device_report_the_library_status(name, args, result, status):
    p = pyzelk.Create()
    assert getattr(p, name)(*args) == result
    assert p.GetError()[0] == status


STRIDED = np.zeros(32, np.int16)[::2]
CROSSWISE = np.zeros((4, 6), np.float64)[:, 1:3]
READ_ONLY = np.frombuffer(b"0123456789abcdef", np.uint8)
# A contiguous view of 4 GiB and 16 bytes over 16 real ones: the module must refuse it unread.
HUGE = np.lib.stride_tricks.as_strided(np.zeros(16, np.uint8), shape=(2**32 + 16,), strides=(1,))
# References to Python objects are no data for the device.
OBJECTS = np.array([None, 1, "two"], dtype=object)

# Arrays the module refuses before it calls the library.
REFUSED = [
    ("ToZelk", lambda p, a: p.ToZelk(a, 0), [STRIDED, CROSSWISE, HUGE, OBJECTS]),
    ("ToHost", lambda p, a: p.ToHost(a, 0), [STRIDED, CROSSWISE, READ_ONLY, HUGE, OBJECTS]),
    ("SetTransferArea", lambda p, a: p.SetTransferArea(0, a), [STRIDED, CROSSWISE, READ_ONLY, HUGE, OBJECTS]),
    ("SetCircular", lambda p, a: p.SetCircular(0, True, a), [STRIDED, CROSSWISE, READ_ONLY, HUGE, OBJECTS]),
]


@pytest.mark.parametrize("name,call,arrays", REFUSED, ids=[r[0] for r in REFUSED])
def test_non_contiguous_read_only_oversized_and_object_arrays_are_refused(name, call, arrays):
    p = pyzelk.Create()
    for a in arrays:
        assert call(p, a) is False
        assert p.GetError() == [NOT_POSSIBLE, "The operation is not possible with these arguments or in this state"]


def test_contiguous_arrays_of_any_layout_reach_the_library():
    p = pyzelk.Create()
    for a in [np.asfortranarray(np.zeros((3, 5), np.int32)), np.zeros((2, 3, 4), np.complex64), READ_ONLY]:
        assert p.ToZelk(a, 0) is False
        assert p.GetError() == BAD_HANDLE


WRONG_TYPES = [
    lambda p: p.ToHost([1, 2, 3], 0),
    lambda p: p.ToZelk(b"bytes", 0),
    lambda p: p.SetTransferArea(0, memoryview(bytearray(8))),
    lambda p: p.ToHost(np.zeros(4), "0"),
    lambda p: p.DbgPeek(1.5),
    lambda p: p.DbgPoke(None, 1),
    lambda p: p.Open("1"),
    lambda p: p.Write(5),
    lambda p: p.Load(["KILL"]),
    lambda p: p.SetTransferEvent(0, True, True, 0),
    lambda p: p.ReadInts(nCount=2),
]


@pytest.mark.parametrize("call", WRONG_TYPES)
def test_wrong_argument_types_raise_type_error(call):
    p = pyzelk.Create()
    with pytest.raises(TypeError):
        call(p)
    assert p.GetError() == [0, "No Zelk error"]


# Texts the library takes as C strings, which a NUL would end: refused before anything is sent.
NUL_TEXTS = [
    (lambda p: p.Write("ERR;\0MEMTOP,?;"), "text holds a NUL character at index 4, where the text would end"),
    (lambda p: p.Load("ADCMEM,\0MEMDAC"), "cmds holds a NUL character at index 7, where the text would end"),
    (lambda p: p.Load("ADCMEM", "/tmp/\0commands"), "path holds a NUL character at index 5, where the text would end"),
]


@pytest.mark.parametrize("call,message", NUL_TEXTS, ids=["Write", "Load-cmds", "Load-path"])
def test_texts_holding_a_nul_raise_value_error(call, message):
    p = pyzelk.Create()
    with pytest.raises(ValueError) as raised:
        call(p)
    assert str(raised.value) == message
    assert p.GetError() == [0, "No Zelk error"]


def test_integers_from_minus_two_to_the_31_up_to_two_to_the_32_are_taken():
    p = pyzelk.Create()
    assert len(p.ReadInts(-1)) == 32
    assert len(p.ReadInts(np.int64(5))) == 5
    for address in [0xE0000022, 0xFFFFFFFF, -1, -2**31]:
        assert p.DbgPeek(address) is False
        assert p.GetError() == BAD_HANDLE


# Each would wrap onto a number that means something else (2**32 onto area 0, 2**32 + 8 onto
# address 8): refused before anything reaches the library, which would record its status.
OVERFLOWING = [
    lambda p, n: p.SetTransferArea(n, np.zeros(8, np.uint8)),
    lambda p, n: p.ToHost(np.zeros(8, np.uint8), n),
    lambda p, n: p.ReadInts(n),
    lambda p, n: p.DbgPoke(0, n),
    lambda p, n: p.WaitTransferEvent(0, n),
    lambda p, n: p.Open(n),
]


@pytest.mark.parametrize("number", [2**32, 2**32 + 8, -2**31 - 1, 2**100 + 7, -2**64])
@pytest.mark.parametrize("call", OVERFLOWING, ids=["SetTransferArea", "ToHost", "ReadInts", "DbgPoke",
                                                   "WaitTransferEvent", "Open"])
def test_integers_beyond_32_bits_raise_overflow_error(call, number):
    p = pyzelk.Create()
    with pytest.raises(OverflowError):
        call(p, number)
    assert p.GetError() == [0, "No Zelk error"], "the library was not called"


def test_units_beyond_16_bits_do_not_wrap_onto_valid_ones():
    p = pyzelk.Create()
    assert p.Open(2**16 + 1) is False
    assert p.GetError()[0] == -511
