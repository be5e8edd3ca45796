// pyzelk: the Zk API for Python scripts. One class, Create, whose objects each hold one device
// hand; every method is a thin wrapper that keeps the library's status for GetError.
#include "library/include/zkapi.h"
#include "platform/win32/win32.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace py = pybind11;

namespace {

// A 32-bit argument: any Python int (or object with __index__) from -2^31 to 2^32 - 1, so that
// device addresses above 0x7FFFFFFF and negative counts both fit. A number beyond that would
// wrap onto another one (2^32 onto area 0): OverflowError, before anything reaches the library.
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
        int overflow = 0;
        const long long bits = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
        if (bits == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0 || bits < std::numeric_limits<int32_t>::min() ||
            bits > std::numeric_limits<uint32_t>::max()) {
            PyErr_Format(PyExc_OverflowError, "%S does not fit in 32 bits", number.ptr());
            throw py::error_already_set();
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
// How long a waiting call keeps the object's lock before signals are looked at again.
constexpr win32::DWORD kSlice = 50;

// The library takes units and areas as 16-bit numbers; a 32-bit value beyond that range must
// not wrap onto a valid unit or area, so it is pinned to the range's end, which the library refuses.
int16_t Unit(Word32 unit) {
    return static_cast<int16_t>(
        std::clamp<int32_t>(unit.asSigned(), std::numeric_limits<int16_t>::min(), std::numeric_limits<int16_t>::max()));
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

// Compared as the signed difference, so the tick counter's wrap does not matter.
bool Passed(win32::DWORD tick) { return static_cast<int32_t>(win32::GetTickCount() - tick) > 0; }

// The library takes texts as C strings: a NUL would silently end the text where it stands.
template <class Text>
void RefuseNul(const Text& text, const char* argument) {
    const size_t at = text.find(typename Text::value_type{});
    if (at != Text::npos)
        throw py::value_error(std::string(argument) + " holds a NUL character at index " + std::to_string(at) +
                              ", where the text would end");
}

// The arrays registered as transfer areas, kept alive while the library may still move data into
// them. Module-wide, because an object can give up a hand whose areas stay set: a second Open
// replaces the stored hand, and a failed close keeps them. Never destroyed, so interpreter
// shutdown never meets it. Used only with the interpreter lock held.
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

// The interpreter's exit while daemon threads are inside calls. Once finalisation has begun,
// a thread that takes the interpreter lock back is ended by the interpreter with a forced
// unwind, which cannot pass the binding's frames and aborts the process. So at exit (the
// interpreter's atexit, run before finalisation and after the non-daemon threads have ended),
// every call that is out without the lock is waited for, and parked where it would take the
// lock back; no call starts any more; then the devices still held are closed. The waits of the
// calls are sliced, so each one comes to such a point soon.
class ExitGate {
public:
    // With the interpreter lock held, before it is given up for a call; at exit, the thread
    // gives it up and parks.
    void enter() {
        std::unique_lock lock(m_mutex);
        if (m_exiting) {
            lock.unlock();
            PyEval_SaveThread();
            lock.lock();
            park(lock);
        }
        ++m_calls;
    }
    // Without the interpreter lock, before it is taken back: at exit the call ends here.
    void beforeReturn() {
        std::unique_lock lock(m_mutex);
        if (!m_exiting) return;
        leave(lock);
        park(lock);
    }
    // With the interpreter lock back, once the call is done with it.
    void left() {
        std::unique_lock lock(m_mutex);
        leave(lock);
    }
    // The interpreter's atexit, with the lock held: waits for every call that is out.
    void exit() {
        {
            std::lock_guard lock(m_mutex);
            m_exiting = true;
        }
        py::gil_scoped_release released;
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_calls == 0; });
    }

private:
    void leave(std::unique_lock<std::mutex>&) {
        if (--m_calls == 0) m_done.notify_all();
    }
    [[noreturn]] void park(std::unique_lock<std::mutex>& lock) {
        for (;;) m_parked.wait(lock);
    }

    std::mutex m_mutex;
    std::condition_variable m_done, m_parked;
    int m_calls = 0;
    bool m_exiting = false;
};

ExitGate& Gate() {
    static auto* gate = new ExitGate;
    return *gate;
}

// The interpreter lock given up for a call into the library, through the gate.
class Released {
public:
    Released() {
        Gate().enter();
        m_released.emplace();
    }
    ~Released() {
        Gate().beforeReturn();
        m_released.reset();
        Gate().left();
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;

private:
    std::optional<py::gil_scoped_release> m_released;
};

// The interpreter lock taken back for a moment inside such a call, through the gate.
class Held {
public:
    Held() {
        Gate().beforeReturn();
        m_held.emplace();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    std::optional<py::gil_scoped_acquire> m_held;
};

enum class Access { DeviceReads, DeviceWrites };

// Any dtype and shape, moved as the bytes lie in memory; only one contiguous block will do,
// and the device may write only into a writeable array. Elements that are references to Python
// objects are not data: bytes from the device written over them would be taken for objects. A
// byte count beyond 32 bits would be cut to a part of the array, and the rest silently left out.
bool UsableArray(const py::array& array, Access access) {
    if ((array.flags() & (py::array::c_style | py::array::f_style)) == 0) return false;
    if (array.dtype().attr("hasobject").cast<bool>()) return false;
    if (static_cast<uint64_t>(array.nbytes()) > std::numeric_limits<uint32_t>::max()) return false;
    return access == Access::DeviceReads || array.writeable();
}

uint32_t ByteCount(const py::array& array) { return static_cast<uint32_t>(array.nbytes()); }

// A read-only array may be read from: its buffer is only ever read through the pointer.
void* DataOf(const py::array& array) { return const_cast<void*>(array.data()); }

struct InfoValues {
    ZkStatus type = 0;
    std::wstring name;
    uint32_t size = 0;
    ZkStatus driver = 0;
    int32_t monitor = 0;
    int32_t driverVersion = 0;
    int32_t flags = 0;
    int16_t hand = 0;
};

struct pyzelk;
// The objects that exist, to close their devices at exit. Used with the interpreter lock held.
std::set<pyzelk*>& Live() {
    static auto* live = new std::set<pyzelk*>;
    return *live;
}

// Every library call on the object's hand is made with the interpreter lock released, so other
// Python threads run while the device answers, and with the object's own lock held, so two
// threads never use one hand at once (the library allows one thread per hand). The object's lock
// is only ever taken with the interpreter lock released, never the other way round. Calls that
// wait for the device do so in slices, handing the object's lock back between them while pending
// signals are handled: Ctrl-C ends them with KeyboardInterrupt, between two library calls.
struct pyzelk {
    int16_t m_hand = ZK_ERR_BAD_NUMBER;
    int16_t m_err = 0;
    std::string m_line;
    std::array<char, 256> m_buf{};
    int32_t m_timeout = ZK_DEFAULT_TIMEOUT;
    std::mutex m_lock;

    pyzelk() { Live().insert(this); }
    pyzelk(const pyzelk&) = delete;
    pyzelk& operator=(const pyzelk&) = delete;

    // A dropped object gives its device back, as Close does: the device is free for the next
    // open, in this process or another. Run by the collector, with the interpreter lock held.
    ~pyzelk() {
        Live().erase(this);
        CloseHeld();
    }

    // With the interpreter lock held, and no call of this object's in the library (the
    // collector's, or the exit's once every call is parked).
    void CloseHeld() {
        if (m_hand >= 0 && ZkCloseZelk(m_hand) == ZK_OK) Kept().releaseAll(m_hand);
        m_hand = ZK_ERR_BAD_NUMBER;
    }

    template <class Call>
    auto Locked(Call call) {
        Released released;
        std::lock_guard lock(m_lock);
        return call();
    }

    // Runs `step` under the object's lock until it returns true; between two runs pending
    // signals are handled, and a handler's exception (KeyboardInterrupt) ends the call.
    template <class Step>
    void Sliced(Step step) {
        Released released;
        for (;;) {
            {
                std::lock_guard lock(m_lock);
                if (step()) return;
            }
            Held held;
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        }
    }

    // The library's text calls wait inside for `ready` until the hand's time-out. This waits for
    // it in slices instead, then makes `call`, which finds `ready` true and does not wait again.
    // Past the deadline `call` is made with a time-out of 0, so that it fails as the library does
    // at its own time-out (a few last polls, a forced reset, ZK_ERR_TIMEOUT).
    template <class Ready, class Call>
    void AfterTextWait(Ready ready, Call call) {
        std::optional<win32::DWORD> deadline;
        Sliced([&] {
            if (!deadline) deadline = win32::GetTickCount() + static_cast<win32::DWORD>(m_timeout);
            const win32::DWORD sliceEnd = win32::GetTickCount() + kSlice;
            while (!ready()) {
                if (Passed(*deadline)) {
                    ZkSetTimeout(m_hand, 0);
                    call();
                    ZkSetTimeout(m_hand, m_timeout);
                    return true;
                }
                if (Passed(sliceEnd)) return false;
            }
            call();
            return true;
        });
    }

    // A negative count (a failed request, a hand that is not open) also ends the library's wait.
    bool LineWaiting() const { return ZkLineCount(m_hand) != 0; }

    bool Record(int32_t status) {
        m_err = Recorded(status);
        return status == ZK_OK;
    }

    // The calls that take the hand alone and give a status.
    template <class Call>
    bool RecordLocked(Call call) {
        return Locked([&] { return Record(call(m_hand)); });
    }

    bool Open(Word32 unit) {
        return Locked([&] {
            m_hand = ZkOpenZelk(Unit(unit));
            m_err = Recorded(m_hand);
            if (m_hand >= 0) m_timeout = ZK_DEFAULT_TIMEOUT;
            return m_hand >= 0;
        });
    }

    void Close() {
        Locked([&] {
            if (m_hand < 0) {
                m_err = ZK_ERR_BAD_NUMBER;
                return;
            }
            m_err = ZkCloseZelk(m_hand);
            // A closed slot holds no areas any more; a failed close leaves them as they were.
            if (m_err == ZK_OK) {
                Held held;
                Kept().releaseAll(m_hand);
            }
            m_hand = ZK_ERR_BAD_NUMBER;
        });
    }

    py::list Info() {
        const InfoValues values = Locked([&] {
            InfoValues v;
            ZkStatus status = ZK_OK;
            v.name = ModelName(m_hand, status);
            m_err = Recorded(status);
            if (ZkGetUserMemorySize(m_hand, &v.size) != ZK_OK) v.size = 0;
            v.type = ZkTypeOfZelk(m_hand);
            v.driver = ZkDriverType(m_hand);
            v.monitor = ZkMonitorRev(m_hand);
            v.driverVersion = ZkDriverVersion(m_hand);
            v.flags = ZkTransferFlags(m_hand);
            v.hand = m_hand;
            return v;
        });
        static const char* const kDrivers[] = {"ISA", "PCI", "USB", "HSS"};
        const bool known = values.driver >= 0 && values.driver <= ZK_DRIVER_HSS;

        py::list info;
        info.append(values.type);
        info.append(values.name);
        info.append(values.size);
        info.append(values.driver);
        info.append(known ? kDrivers[values.driver] : "???");
        info.append(values.monitor);
        info.append(values.driverVersion);
        info.append(values.flags);
        info.append(values.hand);
        return info;
    }

    void SetTimeout(Word32 ms) {
        Locked([&] {
            if (m_hand < 0 || m_hand >= kHands) return;
            m_timeout = ms.asSigned();
            ZkSetTimeout(m_hand, m_timeout);
        });
    }

    py::tuple Load(const std::string& cmds, const std::wstring& path) {
        RefuseNul(cmds, "cmds");
        RefuseNul(path, "path");
        const auto [status, position] = Locked([&] {
            const int32_t result = ZkLd(m_hand, path.c_str(), cmds.c_str());
            m_err = static_cast<int16_t>(result & 0xFFFF);
            // The library gives the failing name's 1-based position; a bad hand's status fills the
            // high half with ones, which is no position.
            const int16_t failed = static_cast<int16_t>(static_cast<uint32_t>(result) >> 16);
            return std::pair<int16_t, int>(m_err, failed >= 1 ? failed - 1 : 0);
        });
        return py::make_tuple(status, position);
    }

    ZkStatus CountLines() {
        return Locked([&] {
            const ZkStatus count = ZkLineCount(m_hand);
            m_err = Recorded(count);
            return count;
        });
    }

    py::str ReadLine() {
        std::string line;
        AfterTextWait([&] { return LineWaiting(); },
                      [&] {
                          if (!Record(ZkGetString(m_hand, m_buf.data(), static_cast<uint16_t>(m_buf.size())))) return;
                          m_line = m_buf.data();
                          line = m_line;
                      });
        // The devices send ASCII; a stray byte must not turn a read into an exception.
        return py::reinterpret_steal<py::str>(
            PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), "replace"));
    }

    py::list ReadInts(Word32 nMax) {
        constexpr int16_t kMost = 32;
        const int32_t wanted = nMax.asSigned();
        const int16_t n = wanted >= 1 && wanted <= kMost ? static_cast<int16_t>(wanted) : kMost;
        std::array<int32_t, kMost> values{};
        AfterTextWait([&] { return LineWaiting(); },
                      [&] { m_err = Recorded(ZkLongsFromZelk(m_hand, values.data(), n)); });
        py::list result;
        for (int16_t i = 0; i < n; ++i) result.append(values[i]);
        return result;
    }

    bool Write(const std::string& text) {
        RefuseNul(text, "text");
        bool sent = false;
        AfterTextWait(
            [&] {
                // The library refuses these before it waits.
                if (text.size() > ZK_MAX_TEXT || !HandOpen(m_hand)) return true;
                const ZkStatus space = ZkOutBufSpace(m_hand);
                return space >= 0 && static_cast<size_t>(space) >= text.size();
            },
            [&] { sent = Record(ZkSendString(m_hand, text.c_str())); });
        return sent;
    }

    py::list GetError() {
        const int16_t code = Locked([&] { return std::exchange(m_err, int16_t{0}); });
        py::list result;
        result.append(code);
        result.append(ErrorText(code));
        return result;
    }

    bool Reset(bool force) {
        return Locked([&] {
            if (force) ZkForceReset(m_hand);
            return Record(ZkResetZelk(m_hand));
        });
    }

    bool Transfer(const py::array& a, Word32 address, Access access) {
        const bool usable = UsableArray(a, access);
        void* data = DataOf(a);
        const uint32_t bytes = ByteCount(a);
        return Locked([&] {
            if (!usable) return Record(ZK_ERR_NOT_POSSIBLE);
            if (!HandOpen(m_hand)) return Record(ZK_ERR_BAD_HANDLE);
            if (bytes == 0) return Record(ZK_OK);
            if (access == Access::DeviceReads) return Record(ZkToZelk(m_hand, data, bytes, address.value, 0));
            return Record(ZkToHost(m_hand, data, bytes, address.value, 0));
        });
    }

    bool ToZelk(const py::array& a, Word32 address) { return Transfer(a, address, Access::DeviceReads); }
    bool ToHost(const py::array& a, Word32 address) { return Transfer(a, address, Access::DeviceWrites); }

    bool StartSelfTest() { return RecordLocked(ZkStartSelfTest); }

    py::list CheckSelfTest() {
        const std::array<int32_t, 3> words = Locked([&] {
            std::array<int32_t, 3> w{};
            const ZkStatus status = ZkCheckSelfTest(m_hand, w.data());
            m_err = Recorded(status);
            // A failed check must not read as "still running" (state 0), or a polling script never ends.
            if (status != ZK_OK) w = {status, 0, 0};
            return w;
        });
        py::list result;
        for (int32_t word : words) result.append(word);
        return result;
    }

    bool DbgGrab() { return RecordLocked(ZkGrabZelk); }
    bool DbgFree() { return RecordLocked(ZkFreeZelk); }

    bool DbgPeek(Word32 address, Word32 size, Word32 repeats) {
        return Locked(
            [&] { return Record(ZkPeekZelk(m_hand, address.asSigned(), size.asSigned(), repeats.asSigned())); });
    }

    bool DbgPoke(Word32 address, Word32 value, Word32 size, Word32 repeats) {
        return Locked([&] {
            return Record(
                ZkPokeZelk(m_hand, address.asSigned(), value.asSigned(), size.asSigned(), repeats.asSigned()));
        });
    }

    py::list DbgResult() {
        const auto [ok, value] = Locked([&] {
            int32_t read = 0;
            const bool done = Record(ZkGetDebugData(m_hand, &read));
            return std::pair<bool, uint32_t>(done, done ? static_cast<uint32_t>(read) : 0u);
        });
        py::list result;
        result.append(ok);
        result.append(value);
        return result;
    }

    bool DbgRampData(Word32 address, Word32 def, Word32 enable, Word32 size, Word32 repeats) {
        return Locked([&] {
            return Record(ZkRampZelk(m_hand, address.asSigned(), def.asSigned(), enable.asSigned(), size.asSigned(),
                                     repeats.asSigned()));
        });
    }

    bool DbgRampAddr(Word32 def, Word32 enable, Word32 size, Word32 repeats) {
        return Locked([&] {
            return Record(
                ZkRampAddress(m_hand, def.asSigned(), enable.asSigned(), size.asSigned(), repeats.asSigned()));
        });
    }

    bool DbgStopLoop() { return RecordLocked(ZkStopDebugLoop); }

    // SetTransferArea and SetCircular: the array is kept while its area is set.
    template <class SetArea>
    bool KeepArea(Word32 nArea, const py::array& a, SetArea set) {
        const bool usable = UsableArray(a, Access::DeviceWrites);
        void* data = DataOf(a);
        const uint32_t bytes = ByteCount(a);
        const uint16_t area = Area(nArea);
        return Locked([&] {
            if (!usable) return Record(ZK_ERR_NOT_POSSIBLE);
            if (!Record(set(area, data, bytes))) return false;
            Held held;
            Kept().keep(m_hand, area, a);
            return true;
        });
    }

    bool SetTransferArea(Word32 nArea, const py::array& a) {
        return KeepArea(nArea, a, [&](uint16_t area, void* data, uint32_t bytes) {
            return ZkSetTransArea(m_hand, area, data, bytes, 0);
        });
    }

    bool SetCircular(Word32 nArea, bool toHost, const py::array& a) {
        return KeepArea(nArea, a, [&](uint16_t area, void* data, uint32_t bytes) {
            return ZkSetCircular(m_hand, area, toHost, data, bytes);
        });
    }

    bool UnsetTransferArea(Word32 nArea) {
        const uint16_t area = Area(nArea);
        return Locked([&] {
            const ZkStatus status = ZkUnSetTransfer(m_hand, area);
            // While a block transfer runs the library keeps the area, and the array with it.
            if (status != ZK_ERR_UNLOCK) {
                Held held;
                Kept().release(m_hand, area);
            }
            return Record(status);
        });
    }

    ZkStatus SetTransferEvent(Word32 nArea, bool event, bool toHost, Word32 start, Word32 length) {
        return Locked([&] {
            const ZkStatus result = ZkSetTransferEvent(m_hand, Area(nArea), event, toHost, start.value, length.value);
            m_err = Recorded(result);
            return result;
        });
    }

    ZkStatus TestTransferEvent(Word32 nArea) {
        return Locked([&] {
            const ZkStatus result = ZkTestTransferEvent(m_hand, Area(nArea));
            m_err = Recorded(result);
            return result;
        });
    }

    // Waits for the time-out as one 32-bit count of milliseconds, 0 without limit, as the
    // library does, in slices of the library's own wait.
    ZkStatus WaitTransferEvent(Word32 nArea, Word32 msTimeout) {
        const uint32_t limit = msTimeout.value;
        const win32::DWORD start = win32::GetTickCount();
        ZkStatus result = 1;
        Sliced([&] {
            win32::DWORD slice = kSlice;
            if (limit != 0) {
                const uint32_t elapsed = win32::GetTickCount() - start;
                if (elapsed >= limit) return true;
                slice = std::min(slice, limit - elapsed);
            }
            const win32::DWORD before = win32::GetTickCount();
            result = ZkWaitTransferEvent(m_hand, Area(nArea), static_cast<int32_t>(slice));
            m_err = Recorded(result);
            // A wait on the slot's event ends before its time only when the event is set. A 1
            // that comes sooner means the slot has no event, which the library answers at once.
            return result != 1 || win32::GetTickCount() - before < slice;
        });
        return result;
    }

    ZkStatus GetTransferState() {
        return Locked([&] {
            const ZkStatus result = ZkGetTransferState(m_hand);
            m_err = Recorded(result);
            return result;
        });
    }

    // GetCircle and FreeCircle: (size, offset), (status, 0) on failure.
    template <class Block>
    py::tuple CircularBlock(Block block) {
        const auto [size, offset] = Locked([&] {
            uint32_t next = 0;
            const int32_t result = block(&next);
            m_err = Recorded(result);
            return std::pair<int32_t, uint32_t>(result, result < 0 ? 0u : next);
        });
        return py::make_tuple(size, offset);
    }

    py::tuple GetCircle(Word32 nArea) {
        return CircularBlock([&](uint32_t* offset) { return ZkGetCircBlk(m_hand, Area(nArea), offset); });
    }

    py::tuple FreeCircle(Word32 nArea, Word32 offset, Word32 size) {
        return CircularBlock(
            [&](uint32_t* next) { return ZkFreeCircBlk(m_hand, Area(nArea), offset.value, size.value, next); });
    }

    std::wstring Repr() {
        return Locked([&] {
            ZkStatus status = ZK_OK;
            const std::wstring name = ModelName(m_hand, status);
            if (status != ZK_OK) return std::wstring(L"Empty pyzelk object");
            return L"pyzelk object corresponding to a " + name + L" device with unit number " + std::to_wstring(m_hand);
        });
    }
};

// Devices still held when the interpreter ends are closed once no call is out any more, as
// dropping their objects would: objects a parked daemon thread refers to are never dropped.
void AtExit() {
    Gate().exit();
    for (pyzelk* object : Live()) object->CloseHeld();
}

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
    py::module_::import("atexit").attr("register")(py::cpp_function(AtExit));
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
        .def("UnsetTransferArea", &pyzelk::UnsetTransferArea, "Cancel the use of an area for transfers.", arg("nArea"))
        .def("SetTransferEvent", &pyzelk::SetTransferEvent, "Set event on transfer to/from an area.", arg("nArea"),
             arg("bEvent"), arg("bToHost"), arg("dwStart"), arg("dwLength"))
        .def("TestTransferEvent", &pyzelk::TestTransferEvent, "Test if a transfer event has occurred.", arg("nArea"))
        .def("WaitTransferEvent", &pyzelk::WaitTransferEvent, "Wait with timeout for transfer event.", arg("nArea"),
             arg("msTimeout"))
        .def("SetCircular", &pyzelk::SetCircular, "Set an area for circular transfers.", arg("nArea"), arg("bToHost"),
             arg("a").noconvert())
        .def("GetTransferState", &pyzelk::GetTransferState, "Report on the transfer state.")
        .def("GetCircle", &pyzelk::GetCircle, "Get next available circular block.", arg("nArea"))
        .def("FreeCircle", &pyzelk::FreeCircle, "Free up last block and get the next.", arg("nArea"), arg("dwOffs"),
             arg("dwSize"))
        .def("__repr__", &pyzelk::Repr);
}
