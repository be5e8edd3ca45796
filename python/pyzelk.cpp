// pyzelk: the Zk API for Python scripts. One class, Create, whose objects each hold one device
// hand; every method is a thin wrapper that keeps the library's status for GetError.
#include "library/include/zkapi.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

namespace py = pybind11;

namespace {

// A 32-bit argument: any Python int (or object with __index__), reduced modulo 2^32, so that
// device addresses above 0x7FFFFFFF and negative counts both fit.
struct Word32 {
    uint32_t value = 0;
    int32_t asSigned() const { return static_cast<int32_t>(value); }
};

}  // namespace

namespace pybind11::detail {

template <>
struct type_caster<Word32> {
    PYBIND11_TYPE_CASTER(Word32, const_name("int"));

    bool load(handle source, bool) {
        // Floats, strings and None are not numbers here: TypeError, as for any wrong type.
        if (!source || PyFloat_Check(source.ptr()) || !PyIndex_Check(source.ptr())) return false;
        object number = reinterpret_steal<object>(PyNumber_Index(source.ptr()));
        if (!number) {
            PyErr_Clear();
            return false;
        }
        const unsigned long long bits = PyLong_AsUnsignedLongLongMask(number.ptr());
        if (bits == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
            PyErr_Clear();
            return false;
        }
        value.value = static_cast<uint32_t>(bits);
        return true;
    }

    static handle cast(Word32 source, return_value_policy, handle) { return PyLong_FromUnsignedLong(source.value); }
};

}  // namespace pybind11::detail

namespace {

constexpr int kHands = 8;
constexpr int kAreas = 8;
constexpr uint16_t kTextSize = 100;

// The library takes units and areas as 16-bit numbers; a 32-bit value beyond that range must
// not wrap onto a valid unit or area, so it is pinned to the range's end, which the library refuses.
int16_t Unit(Word32 unit) {
    return static_cast<int16_t>(std::clamp<int32_t>(unit.asSigned(), std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}
uint16_t Area(Word32 area) { return static_cast<uint16_t>(std::min<uint32_t>(area.value, 0xFFFF)); }

ZkStatus Recorded(int32_t status) { return status < 0 ? static_cast<ZkStatus>(status) : ZK_OK; }

std::wstring ErrorText(ZkStatus code) {
    std::array<wchar_t, kTextSize> text{};
    ZkGetErrorString(code, text.data(), kTextSize);
    return text.data();
}

// The model name, or empty when the hand is not an open device (status through `status`).
std::wstring ModelName(int16_t hand, ZkStatus& status) {
    std::array<wchar_t, kTextSize> name{};
    status = ZkNameOfZelk(hand, name.data(), kTextSize);
    return status == ZK_OK ? std::wstring(name.data()) : std::wstring();
}

// Only a name query answers whether a slot is open for every model; with no room for the name
// it sends nothing to the device.
bool HandOpen(int16_t hand) {
    wchar_t none[1] = {};
    return ZkNameOfZelk(hand, none, 0) == ZK_OK;
}

// The arrays registered as transfer areas, kept alive while the library may still move data into
// them. Module-wide, because an object may be dropped while its device stays open; never
// destroyed, so interpreter shutdown never meets it.
class KeptArrays {
public:
    void keep(int16_t hand, uint16_t area, py::array array) {
        if (valid(hand, area)) arrays_[hand][area] = std::move(array);
    }
    void release(int16_t hand, uint16_t area) {
        if (valid(hand, area)) arrays_[hand][area] = py::object();
    }
    void releaseAll(int16_t hand) {
        for (uint16_t area = 0; area < kAreas; ++area) release(hand, area);
    }

private:
    static bool valid(int16_t hand, uint16_t area) { return hand >= 0 && hand < kHands && area < kAreas; }
    std::array<std::array<py::object, kAreas>, kHands> arrays_;
};

KeptArrays& Kept() {
    static auto* kept = new KeptArrays;
    return *kept;
}

enum class Access { DeviceReads, DeviceWrites };

// Any dtype and shape, moved as the bytes lie in memory; only one contiguous block will do,
// and the device may write only into a writeable array. A byte count beyond 32 bits would be
// cut to a part of the array, and the rest silently left out.
bool UsableArray(const py::array& array, Access access) {
    if ((array.flags() & (py::array::c_style | py::array::f_style)) == 0) return false;
    if (static_cast<uint64_t>(array.nbytes()) > std::numeric_limits<uint32_t>::max()) return false;
    return access == Access::DeviceReads || array.writeable();
}

uint32_t ByteCount(const py::array& array) { return static_cast<uint32_t>(array.nbytes()); }

// A read-only array may be read from: its buffer is only ever read through the pointer.
void* DataOf(const py::array& array) { return const_cast<void*>(array.data()); }

struct pyzelk {
    int16_t m_hand = ZK_ERR_BAD_NUMBER;
    int16_t m_err = 0;
    std::string m_line;
    std::array<char, 256> m_buf{};

    bool Record(int32_t status) {
        m_err = Recorded(status);
        return status == ZK_OK;
    }

    bool Open(Word32 unit) {
        m_hand = ZkOpenZelk(Unit(unit));
        m_err = Recorded(m_hand);
        return m_hand >= 0;
    }

    void Close() {
        if (m_hand < 0) {
            m_err = ZK_ERR_BAD_NUMBER;
            return;
        }
        m_err = ZkCloseZelk(m_hand);
        // A closed slot holds no areas any more; a failed close leaves them as they were.
        if (m_err == ZK_OK) Kept().releaseAll(m_hand);
        m_hand = ZK_ERR_BAD_NUMBER;
    }

    py::list Info() {
        ZkStatus status = ZK_OK;
        const std::wstring name = ModelName(m_hand, status);
        m_err = Recorded(status);
        uint32_t size = 0;
        if (ZkGetUserMemorySize(m_hand, &size) != ZK_OK) size = 0;
        const ZkStatus driver = ZkDriverType(m_hand);
        static const char* const kDrivers[] = {"ISA", "PCI", "USB", "HSS"};
        const char* driverText = driver >= 0 && driver <= ZK_DRIVER_HSS ? kDrivers[driver] : "???";

        py::list info;
        info.append(ZkTypeOfZelk(m_hand));
        info.append(name);
        info.append(size);
        info.append(driver);
        info.append(driverText);
        info.append(ZkMonitorRev(m_hand));
        info.append(ZkDriverVersion(m_hand));
        info.append(ZkTransferFlags(m_hand));
        info.append(m_hand);
        return info;
    }

    void SetTimeout(Word32 ms) {
        if (m_hand >= 0 && m_hand < kHands) ZkSetTimeout(m_hand, ms.asSigned());
    }

    py::tuple Load(const std::string& cmds, const std::wstring& path) {
        const int32_t result = ZkLd(m_hand, path.c_str(), cmds.c_str());
        m_err = static_cast<int16_t>(result & 0xFFFF);
        // The library gives the failing name's 1-based position; a bad hand's status fills the
        // high half with ones, which is no position.
        const int16_t position = static_cast<int16_t>(static_cast<uint32_t>(result) >> 16);
        return py::make_tuple(m_err, position >= 1 ? position - 1 : 0);
    }

    ZkStatus CountLines() {
        const ZkStatus count = ZkLineCount(m_hand);
        m_err = Recorded(count);
        return count;
    }

    py::str ReadLine() {
        if (!Record(ZkGetString(m_hand, m_buf.data(), static_cast<uint16_t>(m_buf.size())))) return py::str("");
        m_line = m_buf.data();
        // The devices send ASCII; a stray byte must not turn a read into an exception.
        return py::reinterpret_steal<py::str>(
            PyUnicode_DecodeUTF8(m_line.data(), static_cast<Py_ssize_t>(m_line.size()), "replace"));
    }

    py::list ReadInts(Word32 nMax) {
        constexpr int16_t kMost = 32;
        const int32_t wanted = nMax.asSigned();
        const int16_t n = wanted >= 1 && wanted <= kMost ? static_cast<int16_t>(wanted) : kMost;
        std::array<int32_t, kMost> values{};
        m_err = Recorded(ZkLongsFromZelk(m_hand, values.data(), n));
        py::list result;
        for (int16_t i = 0; i < n; ++i) result.append(values[i]);
        return result;
    }

    bool Write(const std::string& text) { return Record(ZkSendString(m_hand, text.c_str())); }

    py::list GetError() {
        py::list result;
        result.append(m_err);
        result.append(ErrorText(m_err));
        m_err = 0;
        return result;
    }

    bool Reset(bool force) {
        if (force) ZkForceReset(m_hand);
        return Record(ZkResetZelk(m_hand));
    }

    bool Transfer(const py::array& a, Word32 address, Access access) {
        if (!UsableArray(a, access)) return Record(ZK_ERR_NOT_POSSIBLE);
        if (!HandOpen(m_hand)) return Record(ZK_ERR_BAD_HANDLE);
        const uint32_t bytes = ByteCount(a);
        if (bytes == 0) return Record(ZK_OK);
        if (access == Access::DeviceReads) return Record(ZkToZelk(m_hand, DataOf(a), bytes, address.value, 0));
        return Record(ZkToHost(m_hand, DataOf(a), bytes, address.value, 0));
    }

    bool ToZelk(const py::array& a, Word32 address) { return Transfer(a, address, Access::DeviceReads); }
    bool ToHost(const py::array& a, Word32 address) { return Transfer(a, address, Access::DeviceWrites); }

    bool StartSelfTest() { return Record(ZkStartSelfTest(m_hand)); }

    py::list CheckSelfTest() {
        std::array<int32_t, 3> words{};
        const ZkStatus status = ZkCheckSelfTest(m_hand, words.data());
        m_err = Recorded(status);
        // A failed check must not read as "still running" (state 0), or a polling script never ends.
        if (status != ZK_OK) words = {status, 0, 0};
        py::list result;
        for (int32_t word : words) result.append(word);
        return result;
    }

    bool DbgGrab() { return Record(ZkGrabZelk(m_hand)); }
    bool DbgFree() { return Record(ZkFreeZelk(m_hand)); }

    bool DbgPeek(Word32 address, Word32 size, Word32 repeats) {
        return Record(ZkPeekZelk(m_hand, address.asSigned(), size.asSigned(), repeats.asSigned()));
    }

    bool DbgPoke(Word32 address, Word32 value, Word32 size, Word32 repeats) {
        return Record(ZkPokeZelk(m_hand, address.asSigned(), value.asSigned(), size.asSigned(), repeats.asSigned()));
    }

    py::list DbgResult() {
        int32_t value = 0;
        const bool ok = Record(ZkGetDebugData(m_hand, &value));
        py::list result;
        result.append(ok);
        result.append(ok ? static_cast<uint32_t>(value) : 0u);
        return result;
    }

    bool DbgRampData(Word32 address, Word32 def, Word32 enable, Word32 size, Word32 repeats) {
        return Record(ZkRampZelk(m_hand, address.asSigned(), def.asSigned(), enable.asSigned(), size.asSigned(),
                                 repeats.asSigned()));
    }

    bool DbgRampAddr(Word32 def, Word32 enable, Word32 size, Word32 repeats) {
        return Record(ZkRampAddress(m_hand, def.asSigned(), enable.asSigned(), size.asSigned(), repeats.asSigned()));
    }

    bool DbgStopLoop() { return Record(ZkStopDebugLoop(m_hand)); }

    bool SetTransferArea(Word32 nArea, const py::array& a) {
        if (!UsableArray(a, Access::DeviceWrites)) return Record(ZK_ERR_NOT_POSSIBLE);
        const uint16_t area = Area(nArea);
        if (!Record(ZkSetTransArea(m_hand, area, DataOf(a), ByteCount(a), 0))) return false;
        Kept().keep(m_hand, area, a);
        return true;
    }

    bool UnsetTransferArea(Word32 nArea) {
        const uint16_t area = Area(nArea);
        const ZkStatus status = ZkUnSetTransfer(m_hand, area);
        // While a block transfer runs the library keeps the area, and the array with it.
        if (status != ZK_ERR_UNLOCK) Kept().release(m_hand, area);
        return Record(status);
    }

    ZkStatus SetTransferEvent(Word32 nArea, bool event, bool toHost, Word32 start, Word32 length) {
        const ZkStatus result = ZkSetTransferEvent(m_hand, Area(nArea), event, toHost, start.value, length.value);
        m_err = Recorded(result);
        return result;
    }

    ZkStatus TestTransferEvent(Word32 nArea) {
        const ZkStatus result = ZkTestTransferEvent(m_hand, Area(nArea));
        m_err = Recorded(result);
        return result;
    }

    ZkStatus WaitTransferEvent(Word32 nArea, Word32 msTimeout) {
        const ZkStatus result = ZkWaitTransferEvent(m_hand, Area(nArea), msTimeout.asSigned());
        m_err = Recorded(result);
        return result;
    }

    bool SetCircular(Word32 nArea, bool toHost, const py::array& a) {
        if (!UsableArray(a, Access::DeviceWrites)) return Record(ZK_ERR_NOT_POSSIBLE);
        const uint16_t area = Area(nArea);
        if (!Record(ZkSetCircular(m_hand, area, toHost, DataOf(a), ByteCount(a)))) return false;
        Kept().keep(m_hand, area, a);
        return true;
    }

    ZkStatus GetTransferState() {
        const ZkStatus result = ZkGetTransferState(m_hand);
        m_err = Recorded(result);
        return result;
    }

    py::tuple CircularBlock(int32_t size, uint32_t offset) {
        m_err = Recorded(size);
        if (size < 0) return py::make_tuple(size, 0u);
        return py::make_tuple(size, offset);
    }

    py::tuple GetCircle(Word32 nArea) {
        uint32_t offset = 0;
        const int32_t size = ZkGetCircBlk(m_hand, Area(nArea), &offset);
        return CircularBlock(size, offset);
    }

    py::tuple FreeCircle(Word32 nArea, Word32 offset, Word32 size) {
        uint32_t next = 0;
        const int32_t result = ZkFreeCircBlk(m_hand, Area(nArea), offset.value, size.value, &next);
        return CircularBlock(result, next);
    }

    std::wstring Repr() const {
        ZkStatus status = ZK_OK;
        const std::wstring name = ModelName(m_hand, status);
        if (status != ZK_OK) return L"Empty pyzelk object";
        return L"pyzelk object corresponding to a " + name + L" device with unit number " + std::to_wstring(m_hand);
    }
};

constexpr const char* kLoadDoc =
    "Load Zelk command(s).\n"
    "cmds    A comma-separated list of command names to load. Placing KILL at the start of the list\n"
    "        will remove all previously loaded commands first. Example:\n"
    "        'KILL,ADCMEM,MEMDAC'\n"
    "path    If omitted or blank, search the standard places for commands, else the path to try first\n"
    "return  [err, index]; both are 0 for success, else the error code and 0-based index of the first\n"
    "        command in the list that failed to load. Use error() to get a text error message.";

}  // namespace

PYBIND11_MODULE(pyzelk, m) {
    m.doc() = "Interface to KivZelk devices (LumoZelk and BravaZelk families) 1.0.0";
    using py::arg;
    const Word32 one{1};

    py::class_<pyzelk>(m, "Create")
        .def(py::init<>())
        .def("Open", &pyzelk::Open, "Open a Zelk device.", arg("nUnit") = Word32{0})
        .def("Close", &pyzelk::Close, "Close the currntly open Zelk device.")
        .def("Info", &pyzelk::Info, "Get the Zelk type, name, memory size, driver, revisions and handle.")
        .def("SetTimeout", &pyzelk::SetTimeout, "Set the read timout in milliseconds.", arg("ms"))
        .def("Load", &pyzelk::Load, kLoadDoc, arg("cmds"), arg("path") = std::wstring())
        .def("CountLines", &pyzelk::CountLines, "Get number of text lines available for reading.")
        .def("ReadLine", &pyzelk::ReadLine, "Get line from Zelk input.")
        .def("ReadInts", &pyzelk::ReadInts, "Read back a line as integers.", arg("nMax") = Word32{0})
        .def("Write", &pyzelk::Write, "Send text to the Zelk.", arg("text"))
        .def("GetError", &pyzelk::GetError, "Get last error as text and clear it.")
        .def("Reset", &pyzelk::Reset, "Reset the Zelk", arg("bForce") = false)
        .def("ToZelk", &pyzelk::ToZelk, "Transfer numpy array to the Zelk.", arg("a").noconvert(), arg("aZelk"))
        .def("ToHost", &pyzelk::ToHost, "Transfer Zelk memory to numpy array.", arg("a").noconvert(), arg("aZelk"))
        .def("StartSelfTest", &pyzelk::StartSelfTest, "Start self test running.")
        .def("CheckSelfTest", &pyzelk::CheckSelfTest, "Test the state of the self test.")
        .def("DbgGrab", &pyzelk::DbgGrab, "Prepare for debug on old-style Zelks, a NOP for modern ones.")
        .def("DbgFree", &pyzelk::DbgFree, "End debug on old-style Zelks, a NOP for modern ones.")
        .def("DbgPeek", &pyzelk::DbgPeek, "Start a peek operation.", arg("aZelk"), arg("nSize") = one,
             arg("nRepeats") = one)
        .def("DbgPoke", &pyzelk::DbgPoke, "Start a poke operation.", arg("aZelk"), arg("uValue"), arg("nSize") = one,
             arg("nRepeats") = one)
        .def("DbgResult", &pyzelk::DbgResult, "Get result of dbgPoke().")
        .def("DbgRampData", &pyzelk::DbgRampData, "Write data ramp to a Zelk address", arg("aZelk"), arg("dwDef"),
             arg("dwEnable"), arg("nSize") = one, arg("nRepeats") = one)
        .def("DbgRampAddr", &pyzelk::DbgRampAddr, "ramp the Zelk address bus.", arg("dwDef"), arg("dwEnable"),
             arg("nSize") = one, arg("nRepeats") = one)
        .def("DbgStopLoop", &pyzelk::DbgStopLoop, "Stop a looping debug operation.")
        .def("SetTransferArea", &pyzelk::SetTransferArea, "Set area for a linear transfer.", arg("nArea"),
             arg("a").noconvert())
        .def("UnsetTransferArea", &pyzelk::UnsetTransferArea, "Cancel the use of an area for transfers.",
             arg("nArea"))
        .def("SetTransferEvent", &pyzelk::SetTransferEvent, "Set event on transfer to/from an area.", arg("nArea"),
             arg("bEvent"), arg("bToHost"), arg("dwStart"), arg("dwLength"))
        .def("TestTransferEvent", &pyzelk::TestTransferEvent, "Test if a transfer event has occurred.",
             arg("nArea"))
        .def("WaitTransferEvent", &pyzelk::WaitTransferEvent, "Wait with timeout for transfer event.", arg("nArea"),
             arg("msTimeout"))
        .def("SetCircular", &pyzelk::SetCircular, "Set an area for circular transfers.", arg("nArea"),
             arg("bToHost"), arg("a").noconvert())
        .def("GetTransferState", &pyzelk::GetTransferState, "Report on the transfer state.")
        .def("GetCircle", &pyzelk::GetCircle, "Get next available circular block.", arg("nArea"))
        .def("FreeCircle", &pyzelk::FreeCircle, "Free up last block and get the next.", arg("nArea"), arg("dwOffs"),
             arg("dwSize"))
        .def("__repr__", &pyzelk::Repr);
}
