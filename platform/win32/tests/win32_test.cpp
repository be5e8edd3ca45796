// The user-side services over the kernel stand-in: device open, control and close with their
// Win32 errors, events by handle shared with a driver, waits and ticks on the platform clock,
// page locking and the executable's path.
#include "platform/win32/win32.h"

#include "platform/clock/clock.h"
#include "platform/nt/tests/test_driver.h"
#include "platform/win32/textconv.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace win32;

namespace {

class Win32 : public zktest::KernelTest {
protected:
    // Puts back the width that ProcessWidthReachesTheDriver changes. Doing it here covers a test
    // that a fatal assertion ends early, so the setting cannot leak into the next one.
    void TearDown() override {
        SetProcess32Bit(false);
        KernelTest::TearDown();
    }
    // Share mode 0 asks for the device exclusively; OpenFailuresGiveTheirErrors relies on it when
    // a second open is denied.
    static HANDLE Open(const wchar_t* name = L"\\\\.\\Kiv1") {
        return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    }
};

TEST_F(Win32, OpenFailuresGiveTheirErrors) {
    struct Case {
        const wchar_t* name;
        DWORD error;
    };
    // An unknown device, the device prefix with no name after it, and a name without the prefix
    // all have to look like a missing file.
    for (Case c : {Case{L"\\\\.\\Kiv2", ERROR_FILE_NOT_FOUND}, Case{L"\\\\.\\", ERROR_FILE_NOT_FOUND},
                   Case{L"Kiv1", ERROR_FILE_NOT_FOUND}}) {
        EXPECT_EQ(Open(c.name), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    HANDLE first = Open();
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Still one: neither the bad names nor the denied second open may add to the driver's count.
    EXPECT_EQ(zktest::DriverCounters().creates, 1);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_EQ(zktest::DriverCounters().cleanups, 1);
    EXPECT_EQ(zktest::DriverCounters().closes, 1);
    // The variable still holds the old value, which must no longer name anything after the first
    // close.
    EXPECT_FALSE(CloseHandle(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Win32, FirstOpenBootsTheProcesssMachine) {
    // The kernel has to be down first, so that the open below is what boots it.
    nt::ShutdownKernel();
    unsetenv("ZELK_MACHINE");  // the default machine: device 1 on USB
    EXPECT_FALSE(nt::KernelBooted());
    HANDLE device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(nt::KernelBooted());
    CloseHandle(device);
}

// A machine description the kernel refuses: the open fails as for a device that is not there,
// and the reason the boot gave is there for the programs to show. A running kernel has none.
// A process reads its machine description once, so the refused one is read by a process of
// its own (the tests before may have read the default one).
TEST_F(Win32, ARefusedMachineGivesItsReason) {
    EXPECT_EQ(MachineRefusal(), L"");
    // The block runs in a child process, so its shutdown and environment change do not touch the
    // later tests. Failed expectations in the child would not reach this process, so it prints its
    // findings to stderr, where the pattern checks them.
    EXPECT_EXIT(
        {
            nt::ShutdownKernel();
            const std::filesystem::path machine = m_stateDir / "refused.xml";
            std::ofstream(machine)
                << "<machine>\n  <device number=\"1\" connection=\"usb-high\" model=\"Brava9\"/>\n</machine>\n";
            setenv("ZELK_MACHINE", machine.c_str(), 1);
            const bool refused = Open() == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND;
            const std::string why = WideToUtf8(MachineRefusal());
            const bool fromTheFile = why.rfind(machine.string() + ": ", 0) == 0;
            std::fprintf(stderr, "open %s, reason %s: %s\n", refused ? "refused" : "made",
                         fromTheFile ? "from the file" : "elsewhere", why.c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "open refused, reason from the file: [^ ]*: line 2: <device>: unknown model");
}

TEST_F(Win32, DeviceControlReturnsTheBytesOrTheMappedError) {
    HANDLE device = Open();
    char out[8] = {};
    DWORD returned = 0;
    // Three bytes come back into a zeroed buffer of eight, so the fourth is still zero and ends
    // the string for the comparison below.
    EXPECT_TRUE(
        DeviceIoControl(device, zktest::TEST_ECHO, const_cast<char*>("xyz"), 3, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(returned, 3u);
    EXPECT_STREQ(out, "xyz");
    EXPECT_FALSE(DeviceIoControl(device, zktest::TEST_FAIL, nullptr, 0, out, sizeof out, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The echo left 3 here, so zero shows that a failed call resets the count.
    EXPECT_EQ(returned, 0u);
    // Eight bytes to echo with room for two.
    EXPECT_FALSE(DeviceIoControl(device, zktest::TEST_ECHO, out, 8, out, 2, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    CloseHandle(device);
    EXPECT_FALSE(DeviceIoControl(device, zktest::TEST_ECHO, out, 1, out, 1, &returned, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Win32, ProcessWidthReachesTheDriver) {
    SetProcess32Bit(true);
    HANDLE device = Open();
    // Starts at 0, so a 1 can only have come from the driver.
    uint8_t is32 = 0;
    DWORD returned;
    ASSERT_TRUE(DeviceIoControl(device, zktest::TEST_IS32, nullptr, 0, &is32, 1, &returned, nullptr));
    EXPECT_EQ(is32, 1);
    CloseHandle(device);
}

TEST_F(Win32, StatusesMapToWin32Errors) {
    struct Case {
        nt::NTSTATUS status;
        DWORD error;
    };
    // Two statuses may share one error, as access denied and delete pending do. The last row is a
    // status with no Win32 counterpart, which must give the catch-all error and not pass through
    // unchanged.
    for (Case c :
         {Case{nt::STATUS_SUCCESS, ERROR_SUCCESS}, Case{nt::STATUS_OBJECT_NAME_NOT_FOUND, ERROR_FILE_NOT_FOUND},
          Case{nt::STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED}, Case{nt::STATUS_DELETE_PENDING, ERROR_ACCESS_DENIED},
          Case{nt::STATUS_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
          Case{nt::STATUS_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
          Case{nt::STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
          Case{nt::STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
          Case{nt::STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
          Case{nt::STATUS_CANCELLED, ERROR_OPERATION_ABORTED}, Case{nt::STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
          Case{nt::Status(0xC0DE0001), ERROR_MR_MID_NOT_FOUND}})
        EXPECT_EQ(RtlNtStatusToDosError(c.status), c.error) << std::hex << c.status;
}

// ---- Events ---------------------------------------------------------------------------------

TEST_F(Win32, EventHandleClosedWhileTheDriverHoldsItStaysSettable) {
    HANDLE device = Open();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    // The driver control takes the handle as an 8-byte value, so it is widened first.
    uint64_t handleValue = reinterpret_cast<uintptr_t>(event);
    // Starts at -1 because success is 0: an answer the driver never wrote cannot pass for one.
    int32_t status = -1;
    DWORD returned;
    ASSERT_TRUE(DeviceIoControl(device, zktest::TEST_HOLD_EVENT, &handleValue, 8, &status, 4, &returned, nullptr));
    EXPECT_EQ(status, nt::STATUS_SUCCESS);
    // Counted after the driver took its reference, so closing the handle must not change it and
    // dropping the reference must lower it by exactly one.
    size_t live = nt::ObLiveObjectCount();
    EXPECT_TRUE(CloseHandle(event));
    EXPECT_EQ(nt::ObLiveObjectCount(), live);  // the driver's reference keeps it
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // The handle is already gone, so this signal can work only through the driver's own reference.
    EXPECT_TRUE(DeviceIoControl(device, zktest::TEST_SIGNAL, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_TRUE(DeviceIoControl(device, zktest::TEST_DROP_EVENT, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(nt::ObLiveObjectCount(), live - 1);
    CloseHandle(device);
}

// The event calls refuse a handle that is no event, and one that is closed, as invalid.
TEST_F(Win32, EventCallsRefuseHandlesOfNoEvent) {
    HANDLE device = Open();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    // Created signalled on purpose: a wait that still reached the event would return WAIT_OBJECT_0
    // and fail the test.
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    // One handle is open but belongs to a device, the other belonged to an event but is closed;
    // both must give the same error.
    for (HANDLE handle : {device, closed}) {
        // Cleared before each call, so the same error left by the previous one cannot satisfy the
        // check.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(SetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(ResetEvent(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    CloseHandle(device);
}

TEST_F(Win32, DriverSetsTheUsersEventThroughItsHandle) {
    HANDLE device = Open();
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    uint64_t handleValue = reinterpret_cast<uintptr_t>(event);
    int32_t status = -1;
    DWORD returned;
    DeviceIoControl(device, zktest::TEST_HOLD_EVENT, &handleValue, 8, &status, 4, &returned, nullptr);
    DeviceIoControl(device, zktest::TEST_SIGNAL, nullptr, 0, nullptr, 0, &returned, nullptr);
    // A zero timeout only polls, so the event must already be set when the driver's call returns.
    // This wait also uses the signal up, which is why the next one times out.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);  // auto-reset
    DeviceIoControl(device, zktest::TEST_DROP_EVENT, nullptr, 0, nullptr, 0, &returned, nullptr);
    // A handle that is not an event is refused by reference.
    handleValue = 0x7FFFFFF0;
    // The refusal arrives in the output status, not as a failed call. The status still holds
    // success from the first hold, so the value checked below must be new.
    DeviceIoControl(device, zktest::TEST_HOLD_EVENT, &handleValue, 8, &status, 4, &returned, nullptr);
    EXPECT_EQ(status, nt::STATUS_INVALID_HANDLE);
    CloseHandle(event);
    CloseHandle(device);
}

TEST_F(Win32, ManualAndAutoResetEvents) {
    // The second argument selects manual reset and the third the initial state: this event starts
    // set, the next one starts clear and resets itself.
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    // A wait does not clear a manual-reset event, so the second one succeeds too; only ResetEvent
    // ends that.
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(automatic));
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    CloseHandle(manual);
    CloseHandle(automatic);
}

TEST_F(Win32, WaitTimesOutInPlatformTimeAndWakesWhenSet) {
    // Platform time runs a thousand times faster, so the 3000 ms wait takes about 3 ms of real
    // time.
    zclock::Clock::instance().setScale(1000);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD before = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(event, 3000), WAIT_TIMEOUT);
    // Unsigned subtraction gives the right distance even if the tick count wraps between the two
    // readings.
    EXPECT_GE(GetTickCount() - before, 3000u);

    // Either order works: if the event is set before the main thread waits, it stays set until
    // that wait takes it.
    std::thread setter([event] {
        Sleep(500);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    // Joined before the close, so SetEvent has returned while the handle is still open.
    setter.join();
    CloseHandle(event);
}

TEST_F(Win32, TickCountWrapsAndSleepRunsOnThePlatformClock) {
    zclock::Clock& clock = zclock::Clock::instance();
    // Five real seconds before the wrap, so a stalled test thread cannot wrap it early.
    clock.setTickCount(0xFFFFFFFFu - 4999);
    DWORD before = GetTickCount();
    // Confirms that the count has not wrapped yet; otherwise the comparison after the sleep would
    // mean nothing.
    ASSERT_GE(before, 0xFFFFFFFFu - 4999);
    // Sped up only after the first reading: at this scale the 5000 ticks left before the wrap pass
    // in about 5 ms.
    clock.setScale(1000);
    Sleep(10000);
    DWORD after = GetTickCount();
    EXPECT_LT(after, before);  // wrapped
    // The difference is taken modulo 2^32: from 4294962296 to 5000 is 10000 ticks, although the
    // second number is smaller.
    EXPECT_GE(static_cast<int32_t>(after - before), 10000);
}

// ---- Memory and modules ---------------------------------------------------------------------

TEST_F(Win32, PageLockFailureIsReported) {
    std::vector<char> buffer(4096);
    EXPECT_TRUE(VirtualLock(buffer.data(), buffer.size())) << GetLastError();
    EXPECT_TRUE(VirtualUnlock(buffer.data(), buffer.size()));

    long page = sysconf(_SC_PAGESIZE);
    void* neverMapped = reinterpret_cast<void*>(uintptr_t(page));  // below the lowest mappable address
    EXPECT_FALSE(VirtualLock(neverMapped, page));
    EXPECT_EQ(GetLastError(), ERROR_NOACCESS);
    // Null is refused as a bad argument, unlike the unmapped but non-null address above, which
    // gives ERROR_NOACCESS.
    EXPECT_FALSE(VirtualLock(nullptr, 16));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Win32, ModulePathIsTheRunningExecutable) {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::wstring full(path, length);
    // Ties the test to the build: the program must be called win32_test and lie in a folder named
    // tests, so renaming either means changing these lines.
    EXPECT_EQ(full.substr(full.rfind(L'/') + 1), L"win32_test");
    EXPECT_EQ(ExecutableFolder().filename(), "tests");

    wchar_t small[4];
    // A path that does not fit returns the buffer size, not the path's length. Of the four places
    // three hold the start of the path and the last holds the terminator.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[3], L'\0');
    EXPECT_EQ(std::wstring(small), full.substr(0, 3));
}

TEST_F(Win32, LoaderTakesAbsolutePathsOnly) {
    struct Case {
        std::wstring path;
        DWORD error;
    };
    // The last two rows need absolute paths. CMakeFiles is the folder CMake makes beside the
    // program, so it exists but is no library, which separates a bad format from a missing file.
    const std::wstring folder = ExecutableFolder().wstring();
    const Case cases[] = {
        {L"win32_test", ERROR_INVALID_PARAMETER},
        {L"./win32_test", ERROR_INVALID_PARAMETER},
        {L"", ERROR_INVALID_PARAMETER},
        {folder + L"/no-such-library.zkt", ERROR_MOD_NOT_FOUND},
        {folder + L"/CMakeFiles", ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadLibraryW(c.path.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
        // Each failure must also leave a readable reason, including paths refused for their form
        // alone.
        EXPECT_FALSE(LoaderErrorText().empty());
    }
    EXPECT_EQ(GetProcAddress(nullptr, "FTDoTest"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

// Uses no fixture, since the search needs only a folder on disk.
TEST(Files, SearchMatchesPatternsInAnyCaseAndSortsByName) {
    // mkdtemp writes the final name over the X characters, so this must be a writable array.
    char made[] = "/tmp/zelk-win32-files-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::filesystem::path folder = made;
    // The near misses matter: d.zkt.bak goes on after the extension, ezkt has no dot and x.pxcf
    // has another extension.
    for (const char* name : {"b.zkt", "C.Zkt", "a.ZKT", "d.zkt.bak", "ezkt", "x.pxcf", "long name.zkt"})
        std::ofstream(folder / name) << name;
    // A folder whose name fits the pattern, which the results must leave out.
    std::filesystem::create_directory(folder / "f.zkt");
    // The order ignores case as well: by character code C.Zkt would come before a.ZKT.
    EXPECT_EQ(FindFiles(folder, L"*.ZKT"), (std::vector<std::wstring>{L"a.ZKT", L"b.zkt", L"C.Zkt", L"long name.zkt"}));
    EXPECT_EQ(FindFiles(folder, L"?.PXCF"), std::vector<std::wstring>{L"x.pxcf"});
    // A star may match nothing: in a.ZKT the first takes "a.", the second takes K. d.zkt.bak drops
    // out because it does not end in t.
    EXPECT_EQ(FindFiles(folder, L"*z*t"),
              (std::vector<std::wstring>{L"a.ZKT", L"b.zkt", L"C.Zkt", L"ezkt", L"long name.zkt"}));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(FindFiles(folder / "missing", L"*").empty());
    std::filesystem::remove_all(folder);
}

}  // namespace
