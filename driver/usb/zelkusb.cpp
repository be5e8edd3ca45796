/*
 * Connects a USB device to the common ioctl service, moving characters over two pipelines and
 * blocks over a third. AddDevice builds the record, and the start request reads the descriptors,
 * selects the configuration and fixes the pipe layout. From then on each pipeline follows one
 * loop: a start routine claims the request under the pipeline's lock and sends it, the completion
 * routine does the bookkeeping, and a DPC starts the next one. Vendor commands, status reads and
 * resets go synchronously and need PASSIVE_LEVEL. The outstanding count ties it together: close
 * waits for it to fall to idle, and remove waits for zero before it frees the record.
 */
#include "driver/usb/zelkusb.h"

#include "driver/usb/vendor_requests.h"

#include "driver/common/service.h"
#include "driver/common/zkdevice.h"
#include "platform/nt/usb.h"

#include <atomic>
#include <cstring>
#include <new>
#include <thread>

namespace zusb {

using namespace nt;
using zdrv::Ext;
using zdrv::Pipeline;
using zdrv::ZkDeviceExt;

namespace {

constexpr uint32_t kMaxPipes = 4;
constexpr uint32_t kReadSize = 256;
constexpr uint32_t kPieceSize = 64;
// Serves both as the largest piece StartData sends and as the MaximumTransferSize given to each
// pipe in ConfigureDevice, so the two must stay equal or the piece the smaller.
constexpr uint32_t kMaxTransfer = 0x4000;
constexpr uint32_t kPauseInput = 128;  // characters waiting that pause the input read
// Times are in units of 100 ns. A negative value is relative to now, so this one can go straight
// to a wait; the two positive budgets below are added to the system time to make a deadline.
constexpr int64_t kSyncTimeout = -20'000'000;  // 2 s
constexpr int64_t kResetBudget = 300'000'000;  // 30 s
constexpr int64_t kSelfTestBudget = 300'000'000;

// Cancel states of a pipeline request (exchanged atomically).
constexpr uint32_t kIdle = 0, kCancelStarting = 1, kCancelIssued = 2, kCompleted = 3;

struct UsbExt;

// One of these serves a pipeline for the life of the record, so a pipeline has at most one request
// at the device. The pipeline's own lock guards it: input, output or area lock, as LockOf picks.
struct PipelineRequest {
    // Allocated by the first PrepareRequest and reused for each later send. The completion
    // routines keep it from the I/O manager, and DeleteDeviceNames frees it.
    IRP* irp;
    // Lives in the record because the device below still reads and writes it after Send has
    // returned.
    URB urb;
    // Set under the lock before the request is sent and cleared by whoever finishes its
    // bookkeeping, the completion routine or CancelPipeline. While it is set no start routine
    // touches the IRP, the URB or the buffer.
    uint8_t busy;
    // Decides who finishes a cancelled request. It goes from kIdle to kCancelStarting to
    // kCancelIssued on the canceller's side, and to kCompleted on the completion's side; each side
    // looks at the value it replaced.
    std::atomic<uint32_t> cancelState;
    // What a canceller waits on. Input and output set it at each completion; data sets it when the
    // whole block ends, not at each piece.
    KEVENT cancelEvent;
    // Runs the pipeline's start routine again after a completion, outside the completion routine
    // and its lock.
    KDPC dpc;
};

class UsbTransport final : public zdrv::ZkTransport {
public:
    explicit UsbTransport(UsbExt* x) : x(x) {}
    NTSTATUS StartInputRead() override;
    NTSTATUS StartOutputWrite() override;
    void CancelPipeline(Pipeline which) override;
    bool StartTransfer() override;
    void ResetInterface() override;
    // With ringCondition true, characters waiting in either ring are reason enough to reset; with
    // false the rings are not considered.
    void ResetIfNeeded(bool ringCondition) override;
    void CheckState() override;
    void ForceReset() override;
    NTSTATUS ClearPipeErrors() override;
    bool WriteBusy() override;
    uint32_t DriverVersion() override { return kDriverVersion; }
    uint32_t TransferFlags() override;
    void Addresses(int32_t addresses[3]) override {
        addresses[0] = -1;
        addresses[1] = addresses[2] = 0;
    }
    NTSTATUS ServeOwnCode(IRP* irp, uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) override;

private:
    UsbExt* x;
};

// The record: the common head, then what this driver keeps.
struct UsbExt {
    // Holds the flags, rings, locks and block transfer that the pipelines here share with the
    // common service.
    ZkDeviceExt common;
    // Raw storage for the transport, built in place by AddDevice and destroyed by hand on remove,
    // so it needs no allocation of its own.
    alignas(UsbTransport) uint8_t transportBytes[sizeof(UsbTransport)];
    DEVICE_OBJECT* lower;
    DEVICE_OBJECT* physical;
    DEVICE_POWER_STATE powerState;
    USB_DEVICE_DESCRIPTOR deviceDescriptor;
    USB_CONFIGURATION_DESCRIPTOR* configuration;  // pool "cfds"
    // Pointer ownership in this group: the configuration and interface copies belong to the
    // record, are made at start and are released by FreeStartState on stop or remove.
    USBD_CONFIGURATION_HANDLE configurationHandle;
    USBD_INTERFACE_INFORMATION* interface;  // pool "ifds"
    uint8_t subclass;
    // Either 4 or 3 once ConfigureDevice has succeeded; the pipe functions work out their indexes
    // from it.
    uint32_t pipeCount;
    // Set for the three-pipe layout, which has no pipe for outgoing characters: they go by vendor
    // request on the default pipe instead.
    uint8_t vendorOutput;
    uint8_t highSpeed;

    KSPIN_LOCK countLock;
    // One base count from AddDevice to remove, one for each dispatch in progress and one for each
    // pipeline request sent. Changed under countLock, so that the events below always agree with
    // it.
    uint32_t outstanding;
    // Completion routines still running: one may have given up its count and not yet queued
    // its DPC, so remove waits for none before it flushes the DPCs and frees the record.
    std::atomic<uint32_t> completing;
    // idleEvent is set while the count is 2 or less, removedEvent once it has reached 0. Both are
    // notification events and stay set until cleared.
    KEVENT idleEvent, removedEvent;

    // The last status reply. Both words are 0 after a failed read, which looks the same as an idle
    // device, so callers check the returned status of ReadDeviceStatus before they look here.
    uint32_t statusWords[2];
    // System time after which a self test that still reports busy and no fault counts as timed
    // out.
    int64_t selfTestDeadline;
    // Makes the next ResetIfNeeded do a full reset whatever the device reports. ResetUsbDevice
    // clears it, except when it runs out of time.
    std::atomic<uint8_t> forceReset;
    // Set by failing sends and completions, which may not be able to wait, and worked off later by
    // ClearPipeErrors, which can.
    std::atomic<uint32_t> pipeErrors[kMaxPipes];

    PipelineRequest input, output, data;
    // Both buffers are part of the record so that they stay in place while a request is in flight;
    // busy says whether the device below may be using them.
    uint8_t readBuffer[kReadSize];
    uint8_t writeBuffer[kPieceSize];
};

UsbExt* X(DEVICE_OBJECT* device) { return static_cast<UsbExt*>(device->DeviceExtension); }
// The launder is needed because the object was made by placement new in a byte array. Valid from
// AddDevice until remove calls the destructor.
UsbTransport* TransportOf(UsbExt* x) { return std::launder(reinterpret_cast<UsbTransport*>(x->transportBytes)); }

// ---- Outstanding count ----------------------------------------------------------------------

void IoCountUp(UsbExt* x) {
    // A lock rather than an atomic add, because the count and its events must change together:
    // otherwise a late clear could undo the set of a count that has already come down.
    KIRQL old;
    KeAcquireSpinLock(&x->countLock, &old);
    // Close waits for its own count and the base one only, so more than two is not idle.
    if (++x->outstanding > 2) KeClearEvent(&x->idleEvent);
    KeReleaseSpinLock(&x->countLock, old);
}

void IoCountDown(UsbExt* x) {
    KIRQL old;
    KeAcquireSpinLock(&x->countLock, &old);
    uint32_t count = --x->outstanding;
    // With one read pending and a close running the count is 3: base, read and close. The read's
    // completion brings it to 2, which wakes the close. Counts of 3 and more leave the event as it
    // is.
    if (count == 2 || count == 1) KeSetEvent(&x->idleEvent, 0, false);
    if (count == 0) KeSetEvent(&x->removedEvent, 0, false);
    KeReleaseSpinLock(&x->countLock, old);
}

// ---- Pipes ----------------------------------------------------------------------------------

int CharOutPipe(UsbExt* x) { return x->vendorOutput ? -1 : 0; }
int CharInPipe(UsbExt* x) { return x->pipeCount == 4 ? 1 : 0; }
int DataPipe(UsbExt* x, bool toHost) {
    // Example: a block to the host uses pipe 2 of three or pipe 3 of four, the last one in both
    // layouts.
    if (x->pipeCount == 3) return toHost ? 2 : 1;
    return toHost ? 3 : 2;
}
USBD_PIPE_HANDLE PipeHandle(UsbExt* x, int pipe) {
    // Null before the configuration is read, after a stop, and for the -1 of CharOutPipe.
    // StartData relies on this to end a block that has no pipe.
    if (x->interface == nullptr || pipe < 0 || static_cast<uint32_t>(pipe) >= x->pipeCount) return nullptr;
    return x->interface->Pipes[pipe].PipeHandle;
}

// The flags IsUsable reads change with every pipeline lock held, so that a pipeline, which
// reads them under its own lock, sees each change whole.
void SetFlag(UsbExt* x, std::atomic<uint8_t> ZkDeviceExt::*flag, uint8_t value) {
    ZkDeviceExt* ext = &x->common;
    KIRQL old;
    // The order is input, area, output, and the release runs backwards. StartInput takes the area
    // lock inside the input lock in the same order; code that nested them the other way round
    // could deadlock with this.
    KeAcquireSpinLock(zdrv::InputLock(ext), &old);
    KeAcquireSpinLockAtDpcLevel(zdrv::AreaLock(ext));
    KeAcquireSpinLockAtDpcLevel(zdrv::OutputLock(ext));
    ext->*flag = value;
    KeReleaseSpinLockFromDpcLevel(zdrv::OutputLock(ext));
    KeReleaseSpinLockFromDpcLevel(zdrv::AreaLock(ext));
    KeReleaseSpinLock(zdrv::InputLock(ext), old);
}

// ---- Synchronous requests -------------------------------------------------------------------

NTSTATUS SyncCompletion(DEVICE_OBJECT*, IRP*, void* context) {
    KeSetEvent(static_cast<KEVENT*>(context), 0, false);
    // Keeps the IRP from the I/O manager, because SubmitSync still reads its status and frees it.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// One internal request to the device below, waited for up to 2 s. The request is our own, so
// cancelling it after the wait is safe whether or not it completed meanwhile. A request that
// did not complete in time fails (STATUS_IO_TIMEOUT): a time-out is never a success.
NTSTATUS SubmitSync(UsbExt* x, uint32_t code, void* argument) {
    // The wait below may block, which is not allowed at a raised IRQL. Everything built on this,
    // such as vendor commands, status reads and resets, inherits the rule.
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return STATUS_UNSUCCESSFUL;
    IRP* irp = IoAllocateIrp(x->lower->StackSize, false);
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, false);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.Others.Argument1 = argument;
    IoSetCompletionRoutine(irp, SyncCompletion, &done, true, true, true);
    NTSTATUS status = IoCallDriver(x->lower, irp);
    bool timedOut = false;
    // Any other return value means the request has completed already, so its IoStatus is filled in
    // and there is nothing to wait for.
    if (status == STATUS_PENDING) {
        int64_t timeout = kSyncTimeout;
        if (KeWaitForSingleObject(&done, Executive, KernelMode, false, &timeout) == STATUS_TIMEOUT) {
            timedOut = true;
            IoCancelIrp(irp);
            // This second wait has no limit, and it must stay: the event is on this stack and so
            // usually is the URB, and the device below may use both until the cancelled request
            // has come back.
            KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);
        }
    }
    status = timedOut ? STATUS_IO_TIMEOUT : irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

NTSTATUS SubmitUrbSync(UsbExt* x, URB* urb) { return SubmitSync(x, IOCTL_INTERNAL_USB_SUBMIT_URB, urb); }

NTSTATUS VendorCommand(UsbExt* x, uint8_t request, uint32_t argument) {
    URB urb;
    // The low half goes to wValue and the high half to wIndex: 0x12345678 is sent as wValue 0x5678
    // and wIndex 0x1234.
    UsbBuildVendorRequest(&urb, USBD_TRANSFER_DIRECTION_OUT, request, static_cast<uint16_t>(argument),
                          static_cast<uint16_t>(argument >> 16), nullptr, 0);
    return SubmitUrbSync(x, &urb);
}

// Maps the high byte of bcdDevice to a device state: 0 gives 5, 1 to 23 give 7 to 29, and anything
// above is not working. A bcdDevice of 0x0300 has high byte 3 and gives state 9.
int16_t StateFromDescriptor(UsbExt* x) {
    uint8_t b = static_cast<uint8_t>(x->deviceDescriptor.bcdDevice >> 8);
    if (b == 0) return 5;
    if (b <= 23) return static_cast<int16_t>(b + 6);
    return zdrv::kStateNotWorking;
}

// Asks the device for its status words and sets deviceState to match. Success means that the
// device answered, not that it is idle: callers look at the words for that.
NTSTATUS ReadDeviceStatus(UsbExt* x) {
    ZkDeviceExt* ext = &x->common;
    x->statusWords[0] = vendor::kNoStatus;
    if (!zdrv::IsUsable(ext)) {
        ext->deviceState = zdrv::kStateNotReady;
        x->statusWords[0] = x->statusWords[1] = 0;
        return STATUS_UNSUCCESSFUL;
    }
    uint8_t reply[vendor::kStatusLength] = {};
    URB urb;
    UsbBuildVendorRequest(&urb, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, vendor::kStatus, 0, 0, reply,
                          sizeof reply);
    NTSTATUS status = SubmitUrbSync(x, &urb);
    if (!NT_SUCCESS(status)) {
        ext->deviceState = zdrv::kStateNotReady;
        x->statusWords[0] = x->statusWords[1] = 0;
        return status;
    }
    // A short reply still counts as success but leaves both words at kNoStatus, so that half a
    // reply is not taken for a state. StatusBusy treats that value as busy and the reset loop asks
    // again.
    if (urb.UrbControlVendorClassRequest.TransferBufferLength == sizeof reply)
        std::memcpy(x->statusWords, reply, sizeof reply);
    else
        x->statusWords[0] = x->statusWords[1] = vendor::kNoStatus;
    ext->deviceState = StateFromDescriptor(x);
    return STATUS_SUCCESS;
}

// For kNoStatus this gives 0xFF, which is neither the idle nor the busy state, so callers that
// care about a short reply must test the whole word.
uint8_t StatusState(const UsbExt* x) { return static_cast<uint8_t>(x->statusWords[0] & vendor::kStateMask); }

bool StatusBusy(UsbExt* x) { return x->statusWords[0] == vendor::kNoStatus || StatusState(x) == vendor::kStateBusy; }

// Asks for the port status first, so that a device that has been unplugged gives
// STATUS_DEVICE_NOT_CONNECTED and no reset is sent.
NTSTATUS ResetPort(UsbExt* x) {
    if (!zdrv::IsUsable(&x->common)) return STATUS_DELETE_PENDING;
    uint32_t port = 0;
    NTSTATUS status = SubmitSync(x, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port);
    if (!NT_SUCCESS(status)) return status;
    if ((port & USBD_PORT_CONNECTED) == 0) return STATUS_DEVICE_NOT_CONNECTED;
    return SubmitSync(x, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
}

NTSTATUS ResetPipe(UsbExt* x, int pipe) {
    if (!zdrv::IsUsable(&x->common)) return STATUS_DELETE_PENDING;
    URB urb;
    UsbBuildResetPipeRequest(&urb, PipeHandle(x, pipe));
    return SubmitUrbSync(x, &urb);
}

void SetPipeError(UsbExt* x, int pipe) {
    // The lower bound matters: with vendor output CharOutPipe gives -1, which is ignored here.
    if (pipe >= 0 && static_cast<uint32_t>(pipe) < kMaxPipes) x->pipeErrors[pipe].store(1);
}

// Ends the device's block and empties both rings, then resets its port and waits until the
// status says idle.
NTSTATUS ResetUsbDevice(UsbExt* x) {
    ZkDeviceExt* ext = &x->common;
    int64_t now;
    KeQuerySystemTime(&now);
    int64_t deadline = now + kResetBudget;
    // The block must be ended before the port reset and before the mode changes, since the data
    // completion works on the same transfer under the area lock.
    TransportOf(x)->CancelPipeline(Pipeline::Data);
    zdrv::ClearInputRing(ext);
    zdrv::ClearOutputRing(ext);
    NTSTATUS status = ResetPort(x);
    KIRQL old;
    KeAcquireSpinLock(zdrv::AreaLock(ext), &old);
    // Done even when the port reset failed, so that the driver does not stay in block mode with no
    // block running.
    ext->dwDMAFlag = zdrv::kModeCharacter;
    // The device forgot the held request with its block: keeping it would pause the input.
    zdrv::DropHeldRequest(ext);
    KeReleaseSpinLock(zdrv::AreaLock(ext), old);
    if (NT_SUCCESS(status)) status = ReadDeviceStatus(x);
    while (NT_SUCCESS(status) && StatusBusy(x)) {
        KeQuerySystemTime(&now);
        if (now >= deadline) return STATUS_IO_TIMEOUT;  // the force-reset flag stays
        // Waits 1 ms between status reads (10,000 units of 100 ns). The 30 s budget started before
        // the cancel and the port reset, so their time counts against it.
        KeDelayExecutionThread(KernelMode, false, -10'000);
        status = ReadDeviceStatus(x);
    }
    x->forceReset.store(0);
    if (!NT_SUCCESS(status)) {
        ext->deviceState = zdrv::kStateNotReady;
        return status;
    }
    // The input read was refused while block mode or a held request blocked it, and nothing else
    // in this function would start it again.
    TransportOf(x)->StartInputRead();
    return STATUS_SUCCESS;
}

// ---- Pipelines ------------------------------------------------------------------------------

NTSTATUS InputCompletion(DEVICE_OBJECT*, IRP* irp, void* context);
NTSTATUS OutputCompletion(DEVICE_OBJECT*, IRP* irp, void* context);
NTSTATUS DataCompletion(DEVICE_OBJECT*, IRP* irp, void* context);

bool PrepareRequest(UsbExt* x, PipelineRequest& p) {
    if (p.irp == nullptr) p.irp = IoAllocateIrp(x->lower->StackSize, false);
    if (p.irp == nullptr) return false;
    // Clears the status and the cancel flag left by the last use; without it a request cancelled
    // once would start its next trip as cancelled.
    IoReuseIrp(p.irp, STATUS_SUCCESS);
    return true;
}

// Called with no pipeline lock held, because the device below may complete the request inside this
// call and the completion routine takes that lock. For the same reason an error returned here
// needs no undoing by the caller: the completion routine has run and has done the bookkeeping.
NTSTATUS Send(UsbExt* x, PipelineRequest& p, PIO_COMPLETION_ROUTINE routine) {
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(p.irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &p.urb;
    IoSetCompletionRoutine(p.irp, routine, x, true, true, true);
    return IoCallDriver(x->lower, p.irp);
}

// Sends the next input read if one is wanted. Finding nothing to do is a success, so resets, DPCs
// and the service can call it freely; the busy test keeps them from sending twice.
NTSTATUS StartInput(UsbExt* x) {
    ZkDeviceExt* ext = &x->common;
    KIRQL old;
    KeAcquireSpinLock(zdrv::InputLock(ext), &old);
    KeAcquireSpinLockAtDpcLevel(zdrv::AreaLock(ext));
    // During a block or while a block request is held, no character read may be started. When the
    // block ends well, DataCompletion queues the input DPC to make up for it.
    bool blocked = ext->dwDMAFlag != zdrv::kModeCharacter || ext->held;
    KeReleaseSpinLockFromDpcLevel(zdrv::AreaLock(ext));
    // The test for 128 waiting characters holds the device back while the reader is slow; at 127 a
    // read is still started.
    if (x->input.busy || !ext->open || ext->inputCount >= kPauseInput || blocked || !zdrv::IsUsable(ext)) {
        KeReleaseSpinLock(zdrv::InputLock(ext), old);
        return STATUS_SUCCESS;
    }
    if (!PrepareRequest(x, x->input)) {
        KeReleaseSpinLock(zdrv::InputLock(ext), old);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Never more than the ring has room for, so no waiting character is overwritten.
    uint32_t length = zdrv::kRingSize - ext->inputCount;
    std::memset(x->readBuffer, 0, sizeof x->readBuffer);
    UsbBuildInterruptOrBulkTransferRequest(&x->input.urb, PipeHandle(x, CharInPipe(x)), x->readBuffer, length,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    // Count, cancel state and busy are all set before the lock is let go: once it is, the
    // completion or a canceller may look at them.
    IoCountUp(x);
    x->input.cancelState.store(kIdle);
    x->input.busy = 1;
    KeReleaseSpinLock(zdrv::InputLock(ext), old);
    NTSTATUS status = Send(x, x->input, InputCompletion);
    if (NT_ERROR(status)) SetPipeError(x, CharInPipe(x));
    return NT_ERROR(status) ? status : STATUS_SUCCESS;
}

// Counts a completion routine in `completing` from its start to its very end.
class CompletionScope {
public:
    explicit CompletionScope(UsbExt* x) : m_x(x) { m_x->completing.fetch_add(1); }
    ~CompletionScope() { m_x->completing.fetch_sub(1); }
    CompletionScope(const CompletionScope&) = delete;
    CompletionScope& operator=(const CompletionScope&) = delete;

private:
    UsbExt* m_x;
};

NTSTATUS InputCompletion(DEVICE_OBJECT*, IRP* irp, void* context) {
    auto* x = static_cast<UsbExt*>(context);
    CompletionScope scope(x);
    ZkDeviceExt* ext = &x->common;
    KeAcquireSpinLockAtDpcLevel(zdrv::InputLock(ext));
    bool ok = NT_SUCCESS(irp->IoStatus.Status);
    if (!NT_SUCCESS(irp->IoStatus.Status) && irp->IoStatus.Status != STATUS_CANCELLED) SetPipeError(x, CharInPipe(x));
    uint32_t n = ok ? x->input.urb.UrbBulkOrInterruptTransfer.TransferBufferLength : 0;
    // Wakes a canceller that has already reached its wait. One that has not will find kCompleted
    // in the exchange and does not wait.
    KeSetEvent(&x->input.cancelEvent, 0, false);
    // The canceller is still between its two exchanges and may be about to call IoCancelIrp on
    // this IRP. Busy stays set, so that the IRP is not reused under its hands, and the canceller
    // clears it and gives back the count. What was read is dropped.
    if (x->input.cancelState.exchange(kCompleted) == kCancelStarting) {
        KeReleaseSpinLockFromDpcLevel(zdrv::InputLock(ext));
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    x->input.busy = 0;
    IoCountDown(x);
    // A read of no bytes stores nothing but still queues the DPC below, so the pipeline keeps
    // reading.
    if (n >= 1 && n <= kReadSize) {
        // A block request packet is the common service's; any other read is characters.
        bool request = zdrv::HandleUsbPacket(ext, x->readBuffer, n);
        if (!request) zdrv::StoreInput(ext, x->readBuffer, n);
    }
    KeReleaseSpinLockFromDpcLevel(zdrv::InputLock(ext));
    // After a failure the pipeline stops here. It runs again when something calls StartInput, for
    // example a reset.
    if (ok) KeInsertQueueDpc(&x->input.dpc, nullptr, nullptr);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Output by vendor request: the waiting characters go in pieces of at most 64 bytes.
NTSTATUS VendorOutput(UsbExt* x) {
    ZkDeviceExt* ext = &x->common;
    uint8_t copy[zdrv::kRingSize];
    KIRQL old;
    KeAcquireSpinLock(zdrv::OutputLock(ext), &old);
    // Busy keeps a second caller out while the pieces go, so two callers cannot mix their
    // characters. This path uses no pipeline IRP.
    if (x->output.busy || ext->outputCount == 0 || !zdrv::IsUsable(ext)) {
        KeReleaseSpinLock(zdrv::OutputLock(ext), old);
        return STATUS_SUCCESS;
    }
    uint32_t count = 0;
    while (uint32_t n = zdrv::TakeOutput(ext, copy + count, zdrv::kRingSize - count)) count += n;
    // The loop has emptied the ring, so both positions can go back to its start.
    ext->outputRead = ext->outputWrite = 0;
    x->output.busy = 1;
    KeReleaseSpinLock(zdrv::OutputLock(ext), old);
    NTSTATUS status = STATUS_SUCCESS;
    for (uint32_t sent = 0; sent < count && NT_SUCCESS(status);) {
        // For 130 characters the pieces are 64, 64 and 2. If one fails the loop ends, and the
        // characters not yet sent are gone, since they have already left the ring.
        uint32_t n = count - sent < kPieceSize ? count - sent : kPieceSize;
        URB urb;
        UsbBuildVendorRequest(&urb, USBD_TRANSFER_DIRECTION_OUT, vendor::kCharacters, 0, 0, copy + sent, n);
        status = SubmitUrbSync(x, &urb);
        sent += n;
    }
    KeAcquireSpinLock(zdrv::OutputLock(ext), &old);
    x->output.busy = 0;
    KeReleaseSpinLock(zdrv::OutputLock(ext), old);
    return status;
}

// Sends one piece of at most 64 characters; OutputCompletion queues the DPC that comes back here
// for the next, until the ring is empty.
NTSTATUS StartOutput(UsbExt* x) {
    // Vendor requests are synchronous, so at a raised IRQL nothing is sent and the characters stay
    // in the ring for a later call at PASSIVE_LEVEL.
    if (x->vendorOutput) return KeGetCurrentIrql() == PASSIVE_LEVEL ? VendorOutput(x) : STATUS_SUCCESS;
    ZkDeviceExt* ext = &x->common;
    KIRQL old;
    KeAcquireSpinLock(zdrv::OutputLock(ext), &old);
    if (x->output.busy || ext->outputCount == 0 || !zdrv::IsUsable(ext)) {
        KeReleaseSpinLock(zdrv::OutputLock(ext), old);
        return STATUS_SUCCESS;
    }
    if (!PrepareRequest(x, x->output)) {
        KeReleaseSpinLock(zdrv::OutputLock(ext), old);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // The characters leave the ring here, before they are sent, and live in writeBuffer until the
    // completion. A failed piece cannot be put back.
    uint32_t n = zdrv::TakeOutput(ext, x->writeBuffer, kPieceSize);
    UsbBuildInterruptOrBulkTransferRequest(&x->output.urb, PipeHandle(x, CharOutPipe(x)), x->writeBuffer, n,
                                           USBD_TRANSFER_DIRECTION_OUT);
    IoCountUp(x);
    x->output.busy = 1;
    x->output.cancelState.store(kIdle);
    KeReleaseSpinLock(zdrv::OutputLock(ext), old);
    NTSTATUS status = Send(x, x->output, OutputCompletion);
    if (NT_ERROR(status)) SetPipeError(x, CharOutPipe(x));
    return NT_ERROR(status) ? status : STATUS_SUCCESS;
}

// The caller holds the output lock, since the count and both positions must change together.
void DropOutput(ZkDeviceExt* ext) { ext->outputCount = ext->outputRead = ext->outputWrite = 0; }

NTSTATUS OutputCompletion(DEVICE_OBJECT*, IRP* irp, void* context) {
    auto* x = static_cast<UsbExt*>(context);
    CompletionScope scope(x);
    ZkDeviceExt* ext = &x->common;
    KeAcquireSpinLockAtDpcLevel(zdrv::OutputLock(ext));
    bool ok = NT_SUCCESS(irp->IoStatus.Status);
    if (!ok) {
        // The characters taken for this piece are gone; the rest go with them.
        DropOutput(ext);
        if (irp->IoStatus.Status != STATUS_CANCELLED) SetPipeError(x, CharOutPipe(x));
    }
    KeSetEvent(&x->output.cancelEvent, 0, false);
    // As for input, the canceller that is still at work clears busy and gives back the count. It
    // also drops the output, even if this piece went out well.
    if (x->output.cancelState.exchange(kCompleted) == kCancelStarting) {
        KeReleaseSpinLockFromDpcLevel(zdrv::OutputLock(ext));
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    IoCountDown(x);
    x->output.busy = 0;
    KeReleaseSpinLockFromDpcLevel(zdrv::OutputLock(ext));
    if (ok) KeInsertQueueDpc(&x->output.dpc, nullptr, nullptr);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void StartData(UsbExt* x) {
    ZkDeviceExt* ext = &x->common;
    KIRQL old;
    KeAcquireSpinLock(zdrv::AreaLock(ext), &old);
    // The mode is checked under the lock because the block may have been ended between the
    // queueing of the DPC and its run.
    if (x->data.busy || ext->dwDMAFlag != zdrv::kModeBlock || !zdrv::IsUsable(ext)) {
        KeReleaseSpinLock(zdrv::AreaLock(ext), old);
        return;
    }
    zdrv::ZkCurrentTransfer& t = ext->transfer;
    USBD_PIPE_HANDLE pipe = PipeHandle(x, DataPipe(x, t.toHost != 0));
    if (pipe == nullptr || !PrepareRequest(x, x->data)) {
        // A block that cannot be sent is ended as failed at once, and the event is set, so that no
        // one is left waiting for a completion that will not come.
        zdrv::EndBlockTransfer(ext, false);
        KeSetEvent(&x->data.cancelEvent, 0, false);
        KeReleaseSpinLock(zdrv::AreaLock(ext), old);
        return;
    }
    uint32_t left = t.length - t.done;
    // A block of 0x9000 bytes goes as 0x4000, 0x4000 and 0x1000. The start of each piece follows
    // from t.done, so after a short read the next one continues where the data stopped.
    uint32_t n = left < kMaxTransfer ? left : kMaxTransfer;
    UsbBuildInterruptOrBulkTransferRequest(
        &x->data.urb, pipe, t.systemAddress + t.offset + t.done, n,
        t.toHost ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : USBD_TRANSFER_DIRECTION_OUT);
    x->data.cancelState.store(kIdle);
    KeClearEvent(&x->data.cancelEvent);
    IoCountUp(x);
    x->data.busy = 1;
    KeReleaseSpinLock(zdrv::AreaLock(ext), old);
    if (NT_ERROR(Send(x, x->data, DataCompletion))) SetPipeError(x, DataPipe(x, t.toHost != 0));
}

NTSTATUS DataCompletion(DEVICE_OBJECT*, IRP* irp, void* context) {
    auto* x = static_cast<UsbExt*>(context);
    CompletionScope scope(x);
    ZkDeviceExt* ext = &x->common;
    KeAcquireSpinLockAtDpcLevel(zdrv::AreaLock(ext));
    if (!NT_SUCCESS(irp->IoStatus.Status) && irp->IoStatus.Status != STATUS_CANCELLED)
        SetPipeError(x, DataPipe(x, ext->transfer.toHost != 0));
    // The earlier state is kept because both cancel states matter here: kCancelStarting hands the
    // rest to the canceller, kCancelIssued ends the block as failed further down.
    uint32_t before = x->data.cancelState.exchange(kCompleted);
    if (before == kCancelStarting) {
        KeReleaseSpinLockFromDpcLevel(zdrv::AreaLock(ext));
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // A piece that ended well while its cancel waits ends the transfer as cancelled: going on
    // would leave the canceller waiting for the block's end, for ever if the device stalls.
    bool failed = !NT_SUCCESS(irp->IoStatus.Status) || before == kCancelIssued;
    uint32_t n = failed ? 0 : x->data.urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    IoCountDown(x);
    x->data.busy = 0;
    zdrv::ZkCurrentTransfer& t = ext->transfer;
    // Counts the bytes the device really moved, not those asked for. A failed piece adds nothing,
    // so t.done covers the pieces that ended well.
    t.done += n;
    bool more = !failed && t.done < t.length;
    bool restart = false;
    if (!more) {
        zdrv::RequestState state = zdrv::EndBlockTransfer(ext, !failed);
        KeSetEvent(&x->data.cancelEvent, 0, false);
        // Character traffic was held off during the block and must be started again by hand. That
        // is left out when the block failed, when EndBlockTransfer gives a state other than Done,
        // or when another request is held.
        restart = !failed && state == zdrv::RequestState::Done && ext->dwDMAFlag == zdrv::kModeCharacter && !ext->held;
    }
    KeReleaseSpinLockFromDpcLevel(zdrv::AreaLock(ext));
    if (more) KeInsertQueueDpc(&x->data.dpc, nullptr, nullptr);
    if (restart) {
        KeInsertQueueDpc(&x->input.dpc, nullptr, nullptr);
        // Left out for vendor output, because StartOutput does nothing for it at the DPC's IRQL.
        if (!x->vendorOutput) KeInsertQueueDpc(&x->output.dpc, nullptr, nullptr);
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void InputDpc(KDPC*, void* context, void*, void*) { StartInput(static_cast<UsbExt*>(context)); }
void OutputDpc(KDPC*, void* context, void*, void*) { StartOutput(static_cast<UsbExt*>(context)); }
void DataDpc(KDPC*, void* context, void*, void*) { StartData(static_cast<UsbExt*>(context)); }

KSPIN_LOCK* LockOf(UsbExt* x, Pipeline which) {
    switch (which) {
    case Pipeline::Input: return zdrv::InputLock(&x->common);
    case Pipeline::Output: return zdrv::OutputLock(&x->common);
    default: return zdrv::AreaLock(&x->common);
    }
}
PipelineRequest& RequestOf(UsbExt* x, Pipeline which) {
    switch (which) {
    case Pipeline::Input: return x->input;
    case Pipeline::Output: return x->output;
    default: return x->data;
    }
}

// ---- Start ----------------------------------------------------------------------------------

void LogNoMemory(UsbExt* x, uint32_t size) { zdrv::WriteEventLog(x->common.deviceObject, kEventNoMemory, size, 0); }

// Reads the whole configuration descriptor in at most two tries. On success the buffer belongs to
// x->configuration, and length is the number of bytes received, which later bounds the parsing.
NTSTATUS ReadConfiguration(UsbExt* x, uint32_t* length) {
    const uint32_t tag = MakePoolTag("cfds");
    uint32_t size = 521;
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto* buffer = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(ExAllocatePoolWithTag(NonPagedPool, size, tag));
        if (buffer == nullptr) {
            LogNoMemory(x, size);
            return STATUS_NO_MEMORY;
        }
        std::memset(buffer, 0, size);
        URB urb;
        UsbBuildGetDescriptorRequest(&urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, buffer, size);
        NTSTATUS status = SubmitUrbSync(x, &urb);
        if (!NT_SUCCESS(status)) {
            ExFreePoolWithTag(buffer, tag);
            zdrv::WriteEventLog(x->common.deviceObject, kEventStartRequestFailed, static_cast<uint32_t>(status), 0);
            return status;
        }
        uint32_t got = urb.UrbControlDescriptorRequest.TransferBufferLength;
        if (got == 0 || got >= buffer->wTotalLength || attempt == 1) {
            x->configuration = buffer;
            *length = got;
            return STATUS_SUCCESS;
        }
        // The first reply was cut short but holds the true length. With a wTotalLength of 600 the
        // first try gets 521 bytes and the second allocates 608.
        size = buffer->wTotalLength + 8u;
        ExFreePoolWithTag(buffer, tag);
    }
    return STATUS_UNSUCCESSFUL;
}

// Selects the first interface and its alternate setting 0, then keeps a copy of what the USB stack
// returned. What is allocated into the record before a failure stays there for FreeStartState.
NTSTATUS ConfigureDevice(UsbExt* x) {
    DEVICE_OBJECT* device = x->common.deviceObject;
    uint32_t length = 0;
    NTSTATUS status = ReadConfiguration(x, &length);
    if (!NT_SUCCESS(status)) return status;
    USB_CONFIGURATION_DESCRIPTOR* config = x->configuration;

    const uint32_t listTag = MakePoolTag("ifle");
    uint32_t listSize = 16u * config->bNumInterfaces + 24u;
    auto* list = static_cast<USBD_INTERFACE_LIST_ENTRY*>(ExAllocatePoolWithTag(NonPagedPool, listSize, listTag));
    if (list == nullptr) {
        LogNoMemory(x, listSize);
        return STATUS_NO_MEMORY;
    }
    // The zeroes also end the list: the stack reads entries until it finds a null
    // InterfaceDescriptor. With 8-byte pointers an entry takes 16 bytes, so the size leaves room
    // for one entry an interface and the end mark.
    std::memset(list, 0, listSize);
    list[0].InterfaceDescriptor = USBD_ParseConfigurationDescriptorEx(config, length, config, 0, 0, -1, -1, -1);
    if (list[0].InterfaceDescriptor == nullptr) {
        ExFreePoolWithTag(list, listTag);
        zdrv::WriteEventLog(device, kEventParseFailed, 0, 0);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    URB* urb = USBD_CreateConfigurationRequestEx(config, length, list);
    if (urb == nullptr) {
        ExFreePoolWithTag(list, listTag);
        LogNoMemory(x, 152);
        return STATUS_NO_MEMORY;
    }
    USBD_INTERFACE_INFORMATION* info = list[0].Interface;
    // Must come before the request is sent, as the stack reads the limit when it opens the pipes.
    // Info points into the URB, which the create call has laid out.
    for (uint32_t p = 0; p < info->NumberOfPipes; ++p) info->Pipes[p].MaximumTransferSize = kMaxTransfer;
    status = SubmitUrbSync(x, urb);
    if (!NT_SUCCESS(status)) {
        zdrv::WriteEventLog(device, kEventStartRequestFailed, static_cast<uint32_t>(status), 1);
    } else {
        x->configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        x->interface = static_cast<USBD_INTERFACE_INFORMATION*>(
            ExAllocatePoolWithTag(NonPagedPool, info->Length, MakePoolTag("ifds")));
        if (x->interface == nullptr) {
            LogNoMemory(x, info->Length);
            status = STATUS_NO_MEMORY;
        } else {
            // The pipe handles are needed for as long as the device is started, while info goes
            // away with the URB below.
            std::memcpy(x->interface, info, info->Length);
            x->subclass = info->SubClass;
            x->pipeCount = info->NumberOfPipes;
            // Only the two layouts of the device family are served: other pipe counts would
            // put characters on the wrong pipes.
            if (x->subclass > 2) {
                zdrv::WriteEventLog(device, kEventBadInterfaceStyle, x->subclass, 0);
                status = STATUS_INSUFFICIENT_RESOURCES;
            } else if (x->pipeCount != (x->subclass == 0 ? 4u : 3u)) {
                // Subclass 0 must have four pipes, subclasses 1 and 2 three. Another count would
                // break the fixed indexes of CharInPipe and DataPipe.
                zdrv::WriteEventLog(device, kEventBadEndpointCount, x->pipeCount, 0);
                status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                x->vendorOutput = x->subclass != 0;
                // Looks at the last pipe, which carries data to the host in both layouts. Bulk
                // packets are at most 64 bytes at full speed and larger at high speed, so the size
                // tells the two apart.
                x->highSpeed = x->interface->Pipes[x->pipeCount - 1].MaximumPacketSize > 64;
            }
        }
    }
    ExFreePool(urb);
    ExFreePoolWithTag(list, listTag);
    return status;
}

void ReleaseAreas(UsbExt* x) {
    for (uint32_t a = 0; a < ZK_MAX_AREAS; ++a) zdrv::UnsetTransferArea(&x->common, a);
}

// Runs after the device below has started, since it sends requests to it. The started flag is set
// after the configuration has been selected, so a failed start leaves it as it was.
NTSTATUS StartDevice(UsbExt* x) {
    ZkDeviceExt* ext = &x->common;
    URB urb;
    UsbBuildGetDescriptorRequest(&urb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &x->deviceDescriptor, sizeof x->deviceDescriptor);
    NTSTATUS status = SubmitUrbSync(x, &urb);
    ext->typeIndex = -1;
    ext->deviceState = zdrv::kStateNotWorking;
    if (!NT_SUCCESS(status)) {
        zdrv::WriteEventLog(ext->deviceObject, kEventStartRequestFailed, static_cast<uint32_t>(status), 0);
        return status;
    }
    uint8_t b = static_cast<uint8_t>(x->deviceDescriptor.bcdDevice >> 8);
    if (b == 0) {
        ext->typeIndex = 2;  // LumoZelk
        ext->deviceState = 5;
    } else if (b <= 23) {
        // High byte 3 gives type index 5. Values above 23 keep the -1 set above, and the state
        // stays not working until a status read sets it.
        ext->typeIndex = static_cast<int16_t>(b + 2);
    }
    status = ConfigureDevice(x);
    if (!NT_SUCCESS(status)) return status;
    ReleaseAreas(x);
    SetFlag(x, &ZkDeviceExt::started, 1);
    ext->dwDMAFlag = zdrv::kModeCharacter;
    ext->held = 0;
    x->input.busy = x->output.busy = x->data.busy = 0;
    return STATUS_SUCCESS;
}

void FreeStartState(UsbExt* x) {
    // The pointers are set to null afterwards, so that a stop followed by a remove frees nothing
    // twice and PipeHandle gives null in between.
    if (x->configuration) ExFreePoolWithTag(x->configuration, MakePoolTag("cfds"));
    if (x->interface) ExFreePoolWithTag(x->interface, MakePoolTag("ifds"));
    x->configuration = nullptr;
    x->interface = nullptr;
}

// Cancels before it releases the areas, so that a data request in flight has ended by then. Must
// run at PASSIVE_LEVEL, because a cancel may wait.
void StopPipelines(UsbExt* x) {
    UsbTransport* t = TransportOf(x);
    t->CancelPipeline(Pipeline::Input);
    t->CancelPipeline(Pipeline::Output);
    t->CancelPipeline(Pipeline::Data);
    ReleaseAreas(x);
}

// Frees the start state and the three pipeline IRPs. Remove calls it after the counts, completions
// and DPCs have drained, when nothing can still use them.
void DeleteDeviceNames(UsbExt* x) {
    FreeStartState(x);
    for (PipelineRequest* p : {&x->input, &x->output, &x->data}) {
        if (p->irp) IoFreeIrp(p->irp);
        p->irp = nullptr;
    }
}

// ---- Dispatch -------------------------------------------------------------------------------

NTSTATUS Complete(IRP* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Hands the request down without a completion routine, so the caller must not touch it afterwards.
// It also gives back the count its caller took, and the record must not be used after that.
NTSTATUS PassDown(UsbExt* x, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = IoCallDriver(x->lower, irp);
    IoCountDown(x);
    return status;
}

NTSTATUS WaitCompletion(DEVICE_OBJECT*, IRP* irp, void* context) {
    // The event is wanted just when PassDownAndWait got STATUS_PENDING and waits.
    // STATUS_MORE_PROCESSING_REQUIRED leaves the request with this driver, so each caller has to
    // complete it.
    if (irp->PendingReturned) KeSetEvent(static_cast<KEVENT*>(context), 0, false);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the request down and waits for the device below to complete it.
NTSTATUS PassDownAndWait(UsbExt* x, IRP* irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, false);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, WaitCompletion, &done, true, true, true);
    NTSTATUS status = IoCallDriver(x->lower, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);
        status = irp->IoStatus.Status;
    }
    return status;
}

// Takes a count on entry, and each branch gives it back once: through PassDown or by its own
// IoCountDown.
NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
    UsbExt* x = X(device);
    ZkDeviceExt* ext = &x->common;
    IoCountUp(x);
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    switch (location->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        // The bus must start the device before StartDevice can send it requests, so this one is
        // handled on the way back up.
        NTSTATUS status = PassDownAndWait(x, irp);
        if (NT_SUCCESS(status)) status = StartDevice(x);
        Complete(irp, status);
        IoCountDown(x);
        return status;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
        if (ext->started) {
            // An open handle refuses both a stop and a removal. Otherwise the pending flag keeps
            // new work out until the cancel or the final request arrives.
            if (ext->open) {
                IoCountDown(x);
                return Complete(irp, STATUS_UNSUCCESSFUL);
            }
            SetFlag(x, location->MinorFunction == IRP_MN_QUERY_REMOVE_DEVICE ? &ZkDeviceExt::removePending : &ZkDeviceExt::stopPending, 1);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(x, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        if (ext->started) SetFlag(x, &ZkDeviceExt::removePending, 0);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(x, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (ext->started) SetFlag(x, &ZkDeviceExt::stopPending, 0);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(x, irp);
    case IRP_MN_STOP_DEVICE: {
        StopPipelines(x);
        URB urb;
        UsbBuildSelectConfigurationRequest(&urb, nullptr);
        // The stop is final: the deconfigure needs the device usable for one more request.
        SetFlag(x, &ZkDeviceExt::stopPending, 0);
        NTSTATUS status = SubmitUrbSync(x, &urb);
        if (!NT_SUCCESS(status)) {
            IoCountDown(x);
            return Complete(irp, status);
        }
        SetFlag(x, &ZkDeviceExt::started, 0);
        FreeStartState(x);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(x, irp);
    }
    case IRP_MN_SURPRISE_REMOVAL:
        // The flag goes first: the start routines check IsUsable under their locks, so a DPC that
        // runs after the cancel finds the device gone and sends nothing.
        SetFlag(x, &ZkDeviceExt::removed, 1);
        StopPipelines(x);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(x, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // With nothing else running the count is 2 here, base and this request. It goes to 1 now
        // and to 0 after the request has gone down, which sets removedEvent; each pipeline request
        // still out delays that.
        IoCountDown(x);  // the base count
        SetFlag(x, &ZkDeviceExt::removed, 1);
        StopPipelines(x);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        NTSTATUS status = IoCallDriver(x->lower, irp);
        IoCountDown(x);
        KeWaitForSingleObject(&x->removedEvent, Executive, KernelMode, false, nullptr);
        while (x->completing.load() != 0) std::this_thread::yield();
        // A pipeline DPC queued by a last completion must not run on a deleted record.
        KeFlushQueuedDpcs();
        // From here to the end the order matters: the IRPs and the transport live in the record,
        // which goes with the device object, and detaching still needs x->lower.
        DeleteDeviceNames(x);
        TransportOf(x)->~UsbTransport();
        IoDetachDevice(x->lower);
        zdrv::DeleteDeviceObject(device);
        return status;
    }
    case IRP_MN_QUERY_CAPABILITIES: {
        DEVICE_CAPABILITIES* caps = location->Parameters.DeviceCapabilities.Capabilities;
        if (caps == nullptr || caps->Version == 0) return PassDown(x, irp);
        NTSTATUS status = PassDownAndWait(x, irp);
        // Set after the device below has filled in the structure, so that its answer does not
        // overwrite this one.
        if (NT_SUCCESS(status)) caps->SurpriseRemovalOK = true;
        Complete(irp, status);
        IoCountDown(x);
        return status;
    }
    default: return PassDown(x, irp);
    }
}

// Records full power once the device below has it. Returning success lets the completion go on,
// which is why the pending mark has to be passed up by hand. The count taken in DispatchPower is
// given back here.
NTSTATUS PowerUpCompletion(DEVICE_OBJECT* device, IRP* irp, void* context) {
    auto* x = static_cast<UsbExt*>(context);
    if (irp->PendingReturned) IoMarkIrpPending(irp);
    x->powerState = PowerDeviceD0;
    POWER_STATE state{};
    state.DeviceState = PowerDeviceD0;
    PoSetPowerState(device, DevicePowerState, state);
    IoCountDown(x);
    return STATUS_SUCCESS;
}

NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp) {
    UsbExt* x = X(device);
    IoCountUp(x);
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    // Has to be called while the request still has this driver's stack location, so before it is
    // completed or skipped down.
    PoStartNextPowerIrp(irp);
    if (location->MinorFunction == IRP_MN_WAIT_WAKE) {
        IoCountDown(x);
        return Complete(irp, STATUS_INVALID_DEVICE_STATE);
    }
    if (location->MinorFunction == IRP_MN_SET_POWER && location->Parameters.Power.Type == DevicePowerState) {
        DEVICE_POWER_STATE wanted = location->Parameters.Power.State.DeviceState;
        // Powering up is noted after the device below has done it, powering down before the
        // request goes on, so the recorded state never claims more power than the device has.
        if (wanted == PowerDeviceD0) {
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, PowerUpCompletion, x, true, true, true);
            // No count is given back on this path: PowerUpCompletion does it, which may be after
            // this function has returned.
            return PoCallDriver(x->lower, irp);
        }
        x->powerState = wanted;
        PoSetPowerState(device, DevicePowerState, location->Parameters.Power.State);
    }
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = PoCallDriver(x->lower, irp);
    IoCountDown(x);
    return status;
}

NTSTATUS DispatchSystemControl(DEVICE_OBJECT* device, IRP* irp) {
    UsbExt* x = X(device);
    IoCountUp(x);
    return PassDown(x, irp);
}

// Every dispatch counts itself as outstanding while it runs.
template <PDRIVER_DISPATCH Serve>
NTSTATUS Counted(DEVICE_OBJECT* device, IRP* irp) {
    UsbExt* x = X(device);
    IoCountUp(x);
    NTSTATUS status = Serve(device, irp);
    IoCountDown(x);
    return status;
}

// Has its own wrapper because it waits for all other work: the request is completed after the last
// pipeline request is back, while its own count is still held.
NTSTATUS CountedClose(DEVICE_OBJECT* device, IRP* irp) {
    UsbExt* x = X(device);
    IoCountUp(x);
    zdrv::CloseDevice(&x->common);
    // Every other request of the device (pipelines included) is back: only the base count and
    // this close remain.
    KeWaitForSingleObject(&x->idleEvent, Executive, KernelMode, false, nullptr);
    Complete(irp, STATUS_SUCCESS);
    IoCountDown(x);
    return STATUS_SUCCESS;
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical) {
    DEVICE_OBJECT* device = nullptr;
    NTSTATUS status = zdrv::CreateDeviceObject(driver, physical, kUsbTraits, sizeof(UsbExt), &device);
    if (!NT_SUCCESS(status)) return status;
    UsbExt* x = X(device);
    // Built before the device is attached, since the common service reaches this driver through
    // the pointer.
    x->common.transport = new (x->transportBytes) UsbTransport(x);
    KeInitializeEvent(&x->removedEvent, NotificationEvent, false);
    // Starts set, because a count of 2 or less is idle and IoCountUp clears it at 3.
    KeInitializeEvent(&x->idleEvent, NotificationEvent, true);
    for (PipelineRequest* p : {&x->input, &x->output, &x->data}) KeInitializeEvent(&p->cancelEvent, NotificationEvent, false);
    KeInitializeSpinLock(&x->countLock);
    KeInitializeDpc(&x->data.dpc, DataDpc, x);
    KeInitializeDpc(&x->input.dpc, InputDpc, x);
    KeInitializeDpc(&x->output.dpc, OutputDpc, x);
    device->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    x->physical = physical;
    x->powerState = PowerDeviceD0;
    POWER_STATE state{};
    state.DeviceState = PowerDeviceD0;
    PoSetPowerState(device, DevicePowerState, state);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    x->lower = IoAttachDeviceToDeviceStack(device, physical);
    // The base count. It keeps removedEvent from being set whenever the driver falls quiet, and
    // the remove request gives it back.
    IoCountUp(x);
    return STATUS_SUCCESS;
}

void Unload(DRIVER_OBJECT*) {}

}  // namespace

// ---- Transport ------------------------------------------------------------------------------

NTSTATUS UsbTransport::StartInputRead() { return StartInput(x); }
NTSTATUS UsbTransport::StartOutputWrite() { return StartOutput(x); }

bool UsbTransport::StartTransfer() {
    // StartData takes the area lock itself, so running it from a DPC works whether or not the
    // caller holds that lock. Queueing a DPC that is already queued changes nothing.
    KeInsertQueueDpc(&x->data.dpc, nullptr, nullptr);
    return false;
}

// Exactly one of the canceller and the completion routine finishes the request's bookkeeping.
void UsbTransport::CancelPipeline(Pipeline which) {
    PipelineRequest& p = RequestOf(x, which);
    KSPIN_LOCK* lock = LockOf(x, which);
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    // Vendor output sets busy but has no IRP in flight to cancel. A cancel state other than kIdle
    // means that another canceller or the completion is already dealing with the request.
    bool pending = p.busy && p.irp != nullptr && p.cancelState.load() == kIdle &&
                   (which != Pipeline::Output || !x->vendorOutput);
    if (!pending) {
        KeReleaseSpinLock(lock, old);
        return;
    }
    KeClearEvent(&p.cancelEvent);
    // Set under the lock, so the completion sees it. Until the exchange below, a completion that
    // finds it leaves busy set, which keeps this IRP from being reused while IoCancelIrp works on
    // it.
    p.cancelState.exchange(kCancelStarting);
    KeReleaseSpinLock(lock, old);
    IoCancelIrp(p.irp);
    // If the completion has not come yet, it will find kCancelIssued and do all the bookkeeping,
    // and this thread just waits. If kCompleted comes back, the completion has left early and the
    // steps below are this thread's to do.
    if (p.cancelState.exchange(kCancelIssued) != kCompleted) {
        KeWaitForSingleObject(&p.cancelEvent, Executive, KernelMode, false, nullptr);
        return;
    }
    KeAcquireSpinLock(lock, &old);
    ZkDeviceExt* ext = &x->common;
    // The same steps the completion would have taken: output loses its characters, data ends its
    // block and wakes other waiters, and input has nothing of its own.
    switch (which) {
    case Pipeline::Input: break;
    case Pipeline::Output: DropOutput(ext); break;
    case Pipeline::Data:
        zdrv::EndBlockTransfer(ext, false);
        KeSetEvent(&p.cancelEvent, 0, false);
        break;
    }
    p.busy = 0;
    IoCountDown(x);
    KeReleaseSpinLock(lock, old);
}

void UsbTransport::ResetInterface() { ResetUsbDevice(x); }

void UsbTransport::ResetIfNeeded(bool ringCondition) {
    ZkDeviceExt* ext = &x->common;
    bool ringsEmpty = ext->inputCount == 0 && ext->outputCount == 0;
    // The cheap checks on the driver's own state come first; the device is asked only if they all
    // hold. With ringCondition true and five characters in the output ring, the full reset follows
    // without asking.
    if ((!ringCondition || ringsEmpty) && ext->dwDMAFlag == zdrv::kModeCharacter && !x->forceReset.load() &&
        ext->deviceState >= 4) {
        if (NT_SUCCESS(ReadDeviceStatus(x)) && StatusState(x) == vendor::kStateIdle) {
            // A healthy device is left alone, but its input read may have stopped after an error
            // or a pause, so it is started again.
            StartInput(x);
            return;
        }
    }
    ResetUsbDevice(x);
}

void UsbTransport::CheckState() { ReadDeviceStatus(x); }

void UsbTransport::ForceReset() { x->forceReset.store(1); }

// Works off the recorded errors with the mildest cure first: the pipe is reset, and the whole port
// only if that fails. Needs PASSIVE_LEVEL. The exchange takes each error once, even with two
// callers.
NTSTATUS UsbTransport::ClearPipeErrors() {
    for (uint32_t pipe = 0; pipe < kMaxPipes; ++pipe) {
        // Looked at first: the exchange is a locked write, and errors are rare.
        if (x->pipeErrors[pipe].load(std::memory_order_relaxed) == 0 || x->pipeErrors[pipe].exchange(0) == 0 ||
            !zdrv::IsUsable(&x->common))
            continue;
        if (NT_SUCCESS(ResetPipe(x, static_cast<int>(pipe)))) continue;
        NTSTATUS status = ResetPort(x);
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}

bool UsbTransport::WriteBusy() {
    KIRQL old;
    KeAcquireSpinLock(zdrv::OutputLock(&x->common), &old);
    bool busy = x->output.busy != 0;
    KeReleaseSpinLock(zdrv::OutputLock(&x->common), old);
    return busy;
}

// Adds the USB 2 flag when ConfigureDevice found a data pipe with packets above 64 bytes.
uint32_t UsbTransport::TransferFlags() { return kTransferFlags | (x->highSpeed ? ZK_TF_USB2 : 0u); }

NTSTATUS UsbTransport::ServeOwnCode(IRP* irp, uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) {
    zdrv::Request r{irp, code, buffer, in, out, false};
    ZkDeviceExt* ext = &x->common;
    if (out < ZK_IO_REPLY_SIZE) return zdrv::TooSmall(r);
    if (code == CTL_SELFTEST_START) {
        zdrv::ClearInputRing(ext);
        zdrv::ClearOutputRing(ext);
        // The block is ended before the mode is set to character, so that its completion does not
        // meet a changed mode with a transfer still running.
        CancelPipeline(Pipeline::Data);
        KIRQL old;
        KeAcquireSpinLock(zdrv::AreaLock(ext), &old);
        ext->dwDMAFlag = zdrv::kModeCharacter;
        KeReleaseSpinLock(zdrv::AreaLock(ext), old);
        NTSTATUS status = VendorCommand(x, vendor::kSelfTest, 0);
        int64_t now;
        KeQuerySystemTime(&now);
        // The deadline is stored for CTL_SELFTEST_RESULT, which callers poll; this call does not
        // wait for the test.
        x->selfTestDeadline = now + kSelfTestBudget;
        zdrv::BeginReply(r, ZK_IO_REPLY_SIZE);
        zdrv::Reply(r, ZK_OK);
        return status;
    }
    if (code == CTL_SELFTEST_RESULT) {
        // A result of 0 means still running. A fault gives its code, 1 to 255, with the two
        // parameters.
        int32_t result = 0, p1 = 0, p2 = 0;
        NTSTATUS status = ReadDeviceStatus(x);
        // A first word of 0 would mean passed, so it is read a second time before it is believed.
        if (NT_SUCCESS(status) && x->statusWords[0] == 0) status = ReadDeviceStatus(x);
        if (!NT_SUCCESS(status) || x->statusWords[0] == vendor::kNoStatus) {
            // A failed or short read is treated as busy without a fault, so the caller polls on
            // and the deadline decides.
            x->statusWords[0] = vendor::kStateBusy;
            x->statusWords[1] = 0;
        }
        if (StatusState(x) == vendor::kStateBusy) {
            // Words 0x00030080 and 0x00070002 give state 0x80, fault 3, first parameter 2 and
            // second parameter 7.
            uint8_t fault = static_cast<uint8_t>(x->statusWords[0] >> vendor::kFaultShift);
            int64_t now;
            KeQuerySystemTime(&now);
            if (fault != 0) {
                result = fault;
                p1 = static_cast<int32_t>(x->statusWords[1] & vendor::kParameterMask);
                p2 = static_cast<int32_t>(x->statusWords[1] >> vendor::kSecondParameterShift);
            } else if (now > x->selfTestDeadline) {
                result = ZK_SELFTEST_TIMED_OUT;
            }
        } else {
            result = ZK_SELFTEST_PASSED;
        }
        // Faults are positive and cause no reset. The reset runs before the reply is built, so the
        // caller may wait up to its budget.
        if (result < 0) {
            if (x->pipeCount != 4 || ext->typeIndex > 3)
                ResetIfNeeded(true);
            else
                ResetUsbDevice(x);
        }
        zdrv::BeginReply(r, ZK_IO_REPLY_SIZE);
        zdrv::PutU32(r, 2, static_cast<uint32_t>(result));
        zdrv::PutU32(r, 6, static_cast<uint32_t>(p1));
        zdrv::PutU32(r, 10, static_cast<uint32_t>(p2));
        return zdrv::Reply(r, ZK_OK);
    }
    if (code == CTL_DEBUG_DATA || code == CTL_DEBUG_STOP_LOOP) {
        NTSTATUS status;
        int32_t value = 0;
        if (code == CTL_DEBUG_DATA) {
            uint8_t bytes[vendor::kDebugValueLength] = {};
            URB urb;
            UsbBuildVendorRequest(&urb, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, vendor::kDebugValue, 0, 0,
                                  bytes, sizeof bytes);
            status = SubmitUrbSync(x, &urb);
            // A reply shorter than four bytes fails the request; the bytes that did not arrive
            // read as 0 because the array was cleared.
            if (NT_SUCCESS(status) && urb.UrbControlVendorClassRequest.TransferBufferLength < sizeof bytes)
                status = STATUS_DATA_ERROR;
            std::memcpy(&value, bytes, sizeof bytes);
        } else {
            status = ReadDeviceStatus(x);
        }
        zdrv::BeginReply(r, ZK_IO_REPLY_SIZE);
        zdrv::PutU32(r, 2, static_cast<uint32_t>(value));
        zdrv::Reply(r, ZK_OK);
        return status;
    }
    bool debug = code == CTL_DEBUG_PEEK || code == CTL_DEBUG_POKE || code == CTL_DEBUG_RAMP_DATA ||
                 code == CTL_DEBUG_RAMP_ADDRESS;
    if (!debug) return zdrv::Fail(r, STATUS_INVALID_DEVICE_REQUEST);
    // The longest form reads five 32-bit fields, which end at byte 20, so this one check covers
    // field(0) to field(4) for all four codes.
    if (in < 22) return zdrv::TooSmall(r);
    struct Step {
        uint8_t request;
        uint32_t argument;
    };
    // Sized for the longest sequence, the six steps of CTL_DEBUG_RAMP_DATA. A code with more steps
    // needs a larger array.
    Step steps[6];
    int count = 0;
    auto field = [&](int i) { return zdrv::GetU32(r, static_cast<uint32_t>(4 * i)); };
    if (code == CTL_DEBUG_PEEK || code == CTL_DEBUG_POKE) {
        // In each sequence the settings go first and the request that starts the access last,
        // since the firmware gets one 32-bit argument a request.
        steps[count++] = {vendor::kSetAddress, field(0)};
        steps[count++] = {vendor::kSetSize, field(1)};
        steps[count++] = {vendor::kSetRepeat, field(2)};
        steps[count++] = code == CTL_DEBUG_PEEK ? Step{vendor::kPeek, 0} : Step{vendor::kPoke, field(3)};
    } else if (code == CTL_DEBUG_RAMP_DATA) {
        steps[count++] = {vendor::kSetAddress, field(0)};
        steps[count++] = {vendor::kSetDefault, field(1)};
        steps[count++] = {vendor::kSetMask, field(2)};
        steps[count++] = {vendor::kSetSize, field(3)};
        steps[count++] = {vendor::kSetRepeat, field(4)};
        steps[count++] = {vendor::kRampData, 0};
    } else {
        steps[count++] = {vendor::kSetDefault, field(0)};
        steps[count++] = {vendor::kSetMask, field(1)};
        steps[count++] = {vendor::kSetSize, field(2)};
        steps[count++] = {vendor::kSetRepeat, field(3)};
        steps[count++] = {vendor::kRampAddress, 0};
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Stops at the first failure, so the access is not started with settings half made. The
    // failure reaches the caller as the returned status.
    for (int i = 0; i < count && NT_SUCCESS(status); ++i) status = VendorCommand(x, steps[i].request, steps[i].argument);
    zdrv::BeginReply(r, ZK_IO_REPLY_SIZE);
    zdrv::Reply(r, ZK_OK);
    return status;
}

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, const std::wstring&) {
    // Create and control take their count in the wrapper. Plug and Play, power and system control
    // count for themselves, because they give the count back at different points, some of them in
    // a completion routine.
    driver->MajorFunction[IRP_MJ_CREATE] = Counted<zdrv::DispatchCreate>;
    driver->MajorFunction[IRP_MJ_CLOSE] = CountedClose;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Counted<zdrv::DispatchControl>;
    driver->MajorFunction[IRP_MJ_READ] = zdrv::DispatchNotSupported;
    driver->MajorFunction[IRP_MJ_WRITE] = zdrv::DispatchNotSupported;
    driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = Unload;
    return STATUS_SUCCESS;
}

}  // namespace zusb
