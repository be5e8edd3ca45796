// The I/O manager with the scripted test driver: names, exclusive open, the buffered system
// buffer, pending and cancel, completion routines and the 32-bit caller flag.
#include "test_driver.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <thread>

using namespace nt;
using namespace zktest;

namespace {

// Fixture for tests that drive the scripted driver through a file object. The device admits one
// open at a time, so a test must close what Open returned before it can open again.
class Io : public KernelTest {
protected:
    // A failed open is recorded but does not end the test, and the caller then gets whatever was
    // left in the pointer, which starts as null.
    FILE_OBJECT* Open(const std::wstring& name = L"\\DosDevices\\Kiv1", bool caller32 = false) {
        FILE_OBJECT* file = nullptr;
        EXPECT_EQ(IoOpenDevice(name, GENERIC_READ | GENERIC_WRITE, caller32, &file), STATUS_SUCCESS);
        return file;
    }
};

TEST_F(Io, NamesResolveThroughLinksAndUnknownNamesAreNotFound) {
    // The three spellings cover a link, the other link prefix with different letter case, and the
    // device's own name. Each pass closes its file, or the next open would be refused as a second
    // one.
    for (const wchar_t* name : {L"\\DosDevices\\Kiv1", L"\\??\\KIV1", L"\\Device\\KivTest1"}) {
        FILE_OBJECT* file = Open(name);
        ASSERT_NE(file, nullptr);
        IoCloseFile(file);
    }
    FILE_OBJECT* file = nullptr;
    EXPECT_EQ(IoOpenDevice(L"\\DosDevices\\Kiv2", GENERIC_READ, false, &file), STATUS_OBJECT_NAME_NOT_FOUND);
    EXPECT_EQ(file, nullptr);
}

TEST_F(Io, SecondOpenIsRefusedBeforeTheDriverSeesIt) {
    FILE_OBJECT* first = Open();
    FILE_OBJECT* second = nullptr;
    EXPECT_EQ(IoOpenDevice(L"\\DosDevices\\Kiv1", GENERIC_READ, false, &second), STATUS_ACCESS_DENIED);
    // Still 1 after two attempts: the refusal came from the I/O manager, without a create request.
    // The single cleanup and close below likewise belong to the first file alone.
    EXPECT_EQ(DriverCounters().creates, 1);
    IoCloseFile(first);
    EXPECT_EQ(DriverCounters().cleanups, 1);
    EXPECT_EQ(DriverCounters().closes, 1);
    FILE_OBJECT* again = Open();  // free again once closed
    IoCloseFile(again);
}

// A child process tries to open the device while the parent holds it, and after it let go.
TEST_F(Io, SecondOpenFromAnotherProcessIsRefused) {
    // Two pipes keep the processes in step: the child blocks on toChild until the parent has
    // opened or closed the device, and answers on toParent. The fork comes before the parent's
    // open, so the child starts without a file object of its own.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit code: 10 to 12 mean a pipe call failed, 13 means the
        // device was still refused after the parent's close, 0 is success. _exit ends it without
        // running the fixture's teardown or the remaining tests.
        char go;
        FILE_OBJECT* file = nullptr;
        if (read(toChild[0], &go, 1) != 1) _exit(10);
        char whileHeld =
            IoOpenDevice(L"\\DosDevices\\Kiv1", GENERIC_READ, false, &file) == STATUS_ACCESS_DENIED ? 'y' : 'n';
        if (write(toParent[1], &whileHeld, 1) != 1) _exit(11);
        if (read(toChild[0], &go, 1) != 1) _exit(12);
        _exit(IoOpenDevice(L"\\DosDevices\\Kiv1", GENERIC_READ, false, &file) == STATUS_SUCCESS ? 0 : 13);
    }
    // The open must precede the "1" byte, and the close the "2" byte; otherwise the child's
    // attempts would race with the parent's hold on the device.
    FILE_OBJECT* file = Open();
    char reply = 0;
    ASSERT_EQ(write(toChild[1], "1", 1), 1);
    ASSERT_EQ(read(toParent[0], &reply, 1), 1);
    EXPECT_EQ(reply, 'y');
    IoCloseFile(file);
    ASSERT_EQ(write(toChild[1], "2", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST_F(Io, ReplyBytesTheDriverDidNotWriteShowThePoison) {
    FILE_OBJECT* file = Open();
    std::array<uint8_t, 4> out{};
    uint32_t returned = 0;
    EXPECT_EQ(IoDeviceControl(file, TEST_PARTIAL, nullptr, 0, out.data(), 4, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 4u);
    // The driver reports 4 bytes but sets only the first. The other three arrive as poison, not as
    // the zeros out began with, which shows that the whole reported length is copied from the
    // system buffer.
    EXPECT_EQ(out, (std::array<uint8_t, 4>{0x5A, kSystemBufferPoison, kSystemBufferPoison, kSystemBufferPoison}));
    IoCloseFile(file);
}

TEST_F(Io, InputAndReplyShareOneSystemBuffer) {
    FILE_OBJECT* file = Open();
    const char in[] = "abcdef";
    char out[16];
    // Only six characters are sent, without the terminator, so the zero fill is what ends the
    // string for EXPECT_STREQ.
    std::memset(out, 0, sizeof out);
    uint32_t returned = 0;
    EXPECT_EQ(IoDeviceControl(file, TEST_ECHO, in, 6, out, sizeof out, &returned), STATUS_SUCCESS);
    EXPECT_EQ(returned, 6u);
    EXPECT_STREQ(out, "abcdef");
    // Five bytes of room for a six-byte echo is the nearest size that must be refused.
    EXPECT_EQ(IoDeviceControl(file, TEST_ECHO, in, 6, out, 5, &returned), STATUS_BUFFER_TOO_SMALL);
    IoCloseFile(file);
}

TEST_F(Io, ErrorStatusCopiesNothingBack) {
    FILE_OBJECT* file = Open();
    std::array<uint8_t, 8> out;
    out.fill(0x11);
    // Starting at 99 proves that the failed call sets the count to 0 and does not merely leave it
    // alone.
    uint32_t returned = 99;
    EXPECT_EQ(IoDeviceControl(file, TEST_FAIL, nullptr, 0, out.data(), 8, &returned), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(returned, 0u);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[7], 0x11);
    IoCloseFile(file);
}

TEST_F(Io, ReplyLongerThanTheOutputBufferFailsTheRun) {
    FILE_OBJECT* file = Open();
    uint8_t out[24];
    uint32_t returned;
    // The death check runs the call in a child process, so the parent's file is still open
    // afterwards and needs its close.
    EXPECT_DEATH(IoDeviceControl(file, TEST_OVERRUN, nullptr, 0, out, sizeof out, &returned),
                 "returned 25 bytes for an output buffer of 24");
    IoCloseFile(file);
}

TEST_F(Io, CancelledPendingRequestCompletesWithStatusCancelled) {
    FILE_OBJECT* file = Open();
    NTSTATUS result = STATUS_SUCCESS;
    // The control call blocks until its request completes, so it needs its own thread while this
    // one cancels.
    std::thread caller([&] {
        uint8_t out[4];
        uint32_t returned;
        result = IoDeviceControl(file, TEST_PEND, nullptr, 0, out, sizeof out, &returned);
    });
    IRP* pending = WaitForPendingRequest();
    ASSERT_NE(pending, nullptr);
    EXPECT_TRUE(IoCancelIrp(pending));
    // result is a plain variable written by the other thread; it may be read only after the join.
    caller.join();
    EXPECT_EQ(result, STATUS_CANCELLED);
    IoCloseFile(file);
    EXPECT_EQ(IrpsOutstanding(), 0u);
}

TEST_F(Io, FileObjectCarriesTheCallersWidth) {
    for (bool caller32 : {false, true}) {
        FILE_OBJECT* file = Open(L"\\DosDevices\\Kiv1", caller32);
        // 0xFF is neither expected answer, so a reply that was never written fails for both
        // widths.
        uint8_t out = 0xFF;
        uint32_t returned;
        ASSERT_EQ(IoDeviceControl(file, TEST_IS32, nullptr, 0, &out, 1, &returned), STATUS_SUCCESS);
        EXPECT_EQ(out, caller32 ? 1 : 0);
        IoCloseFile(file);
    }
}

// ---- Completion routines on a two-device stack ---------------------------------------------

std::atomic<bool> g_stopCompletion{false};
std::atomic<int> g_upperRoutineRuns{0};

// Completes the request at once. The status block is filled first, because the request may be gone
// once IoCompleteRequest returns; 7 is a marker the tests look for in the requester's status
// block.
NTSTATUS LowerDispatch(DEVICE_OBJECT*, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 7;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Passes the pending mark up to this driver's own stack location, as a routine that lets
// completion continue must. With g_stopCompletion set, the request stays allocated and someone has
// to complete it again.
NTSTATUS UpperDone(DEVICE_OBJECT*, IRP* irp, void*) {
    ++g_upperRoutineRuns;
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    return g_stopCompletion ? STATUS_MORE_PROCESSING_REQUIRED : STATUS_SUCCESS;
}

// The copy must come before the routine is set, since copying clears the next location's control
// flags. The three true values ask for the routine on success, error and cancel. The request is
// not touched after the call down, as it may already be freed.
NTSTATUS UpperDispatch(DEVICE_OBJECT* device, IRP* irp) {
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, UpperDone, nullptr, true, true, true);
    return IoCallDriver(IoGetLowerDevice(device), irp);
}

// Fixture with an upper device attached over a lower one, each with its own driver object and a
// single dispatch entry. Requests enter at the upper device.
class Stack : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        m_lowerDriver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = LowerDispatch;
        m_upperDriver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = UpperDispatch;
        ASSERT_EQ(IoCreateDevice(&m_lowerDriver, 0, L"", FILE_DEVICE_UNKNOWN, 0, false, &m_lower), STATUS_SUCCESS);
        ASSERT_EQ(IoCreateDevice(&m_upperDriver, 0, L"", FILE_DEVICE_UNKNOWN, 0, false, &m_upper), STATUS_SUCCESS);
        // Attaching raises the upper device's stack size to one more than the lower's, here 2,
        // which gives requests a location for each driver.
        IoAttachDeviceToDeviceStack(m_upper, m_lower);
        g_upperRoutineRuns = 0;
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the devices are detached before either is deleted, and the base
        // teardown runs last.
        IoDetachDevice(m_lower);
        IoDeleteDevice(m_upper);
        IoDeleteDevice(m_lower);
        KernelTest::TearDown();
    }
    // The true argument makes this an internal device control, the only major function both
    // drivers handle. done and iosb are written at completion, so they must outlive the request.
    // The I/O manager frees the request then, so callers must not.
    IRP* Build(KEVENT* done, IO_STATUS_BLOCK* iosb) {
        KeInitializeEvent(done, NotificationEvent, false);
        return IoBuildDeviceIoControlRequest(CTL_CODE(0x22, 1, METHOD_NEITHER, 0), m_upper, nullptr, 0, nullptr, 0,
                                             true, done, iosb);
    }
    DRIVER_OBJECT m_lowerDriver{}, m_upperDriver{};
    DEVICE_OBJECT* m_lower = nullptr;
    DEVICE_OBJECT* m_upper = nullptr;
};

TEST_F(Stack, CompletionRunsTheRoutinesUpwardsToTheRequester) {
    g_stopCompletion = false;
    KEVENT done;
    IO_STATUS_BLOCK iosb{};
    EXPECT_EQ(m_upper->StackSize, 2);
    // Nothing pends, so the lower driver's status comes straight back and the event is already set
    // when the call returns.
    EXPECT_EQ(IoCallDriver(m_upper, Build(&done, &iosb)), STATUS_SUCCESS);
    EXPECT_EQ(g_upperRoutineRuns, 1);
    EXPECT_EQ(KeReadStateEvent(&done), 1);
    EXPECT_EQ(iosb.Information, 7u);
    EXPECT_EQ(IrpsOutstanding(), 0u);
}

TEST_F(Stack, MoreProcessingRequiredStopsCompletionUntilCompletedAgain) {
    g_stopCompletion = true;
    KEVENT done;
    IO_STATUS_BLOCK iosb{};
    // The pointer is kept because this test completes the request a second time; that is valid
    // only while the upper routine holds it back.
    IRP* irp = Build(&done, &iosb);
    IoCallDriver(m_upper, irp);
    EXPECT_EQ(g_upperRoutineRuns, 1);
    EXPECT_EQ(KeReadStateEvent(&done), 0);  // the requester has not seen it
    EXPECT_EQ(IrpsOutstanding(), 1u);
    IoCompleteRequest(irp, IO_NO_INCREMENT);  // the routine's owner finishes it
    EXPECT_EQ(KeReadStateEvent(&done), 1);
    EXPECT_EQ(iosb.Information, 7u);
    // The second completion resumes above the upper driver, so its routine does not run again.
    EXPECT_EQ(g_upperRoutineRuns, 1);
    EXPECT_EQ(IrpsOutstanding(), 0u);
}

// A freed request is kept for the next of its size: it must come back as if new, whatever the
// driver left in it, and freeing it again still fails the run.
TEST(IrpReuse, AFreedRequestComesBackCleanAndASecondFreeFailsTheRun) {
    // Several sizes are tried because freed requests are reused by stack size.
    for (int8_t stackSize : {int8_t{1}, int8_t{3}, int8_t{9}}) {
        SCOPED_TRACE(stackSize);
        IRP* irp = IoAllocateIrp(stackSize, false);
        // From here to the free, the request is filled with leftovers a driver could leave: a
        // routine, a major function, a status, pointers and the cancel flag.
        IoSetCompletionRoutine(irp, UpperDone, irp, true, true, true);
        IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_DEVICE_CONTROL;
        irp->IoStatus = IO_STATUS_BLOCK{STATUS_CANCELLED, 9};
        irp->AssociatedIrp.SystemBuffer = irp;
        irp->DriverContext[0] = irp;
        irp->Cancel = true;
        IoFreeIrp(irp);
        IRP* again = IoAllocateIrp(stackSize, false);
        EXPECT_EQ(again->StackCount, stackSize);
        // A new request points one past its last location, for example 4 for a stack of 3, because
        // no driver owns it yet.
        EXPECT_EQ(again->CurrentLocation, stackSize + 1);
        EXPECT_EQ(again->IoStatus.Status, STATUS_SUCCESS);
        EXPECT_EQ(again->IoStatus.Information, 0u);
        EXPECT_EQ(again->AssociatedIrp.SystemBuffer, nullptr);
        EXPECT_EQ(again->DriverContext[0], nullptr);
        EXPECT_FALSE(again->Cancel.load());
        EXPECT_EQ(again->Owner, nullptr);
        for (int i = 0; i < stackSize; ++i) {
            EXPECT_EQ(again->Stack[i].MajorFunction, 0);
            EXPECT_EQ(again->Stack[i].CompletionRoutine, nullptr);
            EXPECT_EQ(again->Stack[i].Control, 0);
        }
        IoFreeIrp(again);
        // The second free happens in the death check's child process, so here the request stays
        // freed just once and the loop can go on.
        EXPECT_DEATH(IoFreeIrp(again), "freed twice");
#if defined(__SANITIZE_ADDRESS__)
        // A kept request is unaddressable: a use after the free is reported as before.
        EXPECT_DEATH(IoCompleteRequest(again, IO_NO_INCREMENT), "use-after-poison");
#endif
    }
}

}  // namespace
