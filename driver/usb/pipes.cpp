// Pipe roles, synchronous requests to the device below, device status and the resets.
#include "driver/usb/usb.h"

#include <cstring>

namespace zusb {

// The value -1 stands for no pipe: PipeHandle turns it into null and SetPipeError ignores it.
int CharOutPipe(UsbExt* x) { return x->vendorOutput ? -1 : 0; }
int CharInPipe(UsbExt* x) { return x->pipeCount == 4 ? 1 : 0; }
// With four pipes the order is character out, character in, data out, data in; with three it is
// character in, data out, data in.
int DataPipe(UsbExt* x, bool toHost) {
    if (x->pipeCount == 3) return toHost ? 2 : 1;
    return toHost ? 3 : 2;
}
// Null before the device is configured and for a pipe number outside its layout.
USBD_PIPE_HANDLE PipeHandle(UsbExt* x, int pipe) {
    if (x->interface == nullptr || pipe < 0 || static_cast<uint32_t>(pipe) >= x->pipeCount) return nullptr;
    return x->interface->Pipes[pipe].PipeHandle;
}

// ---- Synchronous requests -------------------------------------------------------------------

namespace {

// Stops further completion of the IRP, so SubmitSync can still read its status and free it.
NTSTATUS SyncCompletion(DEVICE_OBJECT*, IRP*, void* context) {
    KeSetEvent(static_cast<KEVENT*>(context), 0, false);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

// One internal request to the device below, waited for up to 2 s. The request is our own, so
// cancelling it after the wait is safe whether or not it completed meanwhile. A request that
// did not complete in time fails (STATUS_IO_TIMEOUT): a time-out is never a success.
NTSTATUS SubmitSync(UsbExt* x, uint32_t code, void* argument) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) return STATUS_UNSUCCESSFUL;
    IRP* irp = IoAllocateIrp(x->lower->StackSize, false);
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    // The event lives on this stack, so the function may not return while the IRP can still signal
    // it.
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, false);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = code;
    next->Parameters.Others.Argument1 = argument;
    IoSetCompletionRoutine(irp, SyncCompletion, &done, true, true, true);
    NTSTATUS status = IoCallDriver(x->lower, irp);
    bool timedOut = false;
    // With another status the IRP has already completed, and its result is read below without
    // waiting.
    if (status == STATUS_PENDING) {
        int64_t timeout = kSyncTimeout;
        if (KeWaitForSingleObject(&done, Executive, KernelMode, false, &timeout) == STATUS_TIMEOUT) {
            timedOut = true;
            IoCancelIrp(irp);
            // A cancelled IRP still completes in its own time. This wait has no limit, because
            // freeing the IRP or leaving the stack frame earlier would corrupt memory.
            KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);
        }
    }
    status = timedOut ? STATUS_IO_TIMEOUT : irp->IoStatus.Status;
    IoFreeIrp(irp);
    return status;
}

NTSTATUS SubmitUrbSync(UsbExt* x, URB* urb) { return SubmitSync(x, IOCTL_INTERNAL_USB_SUBMIT_URB, urb); }

// The 32-bit argument travels in two 16-bit fields of the request, low half first: 0x12345678 goes
// as 0x5678 and 0x1234. No data buffer is sent.
NTSTATUS VendorCommand(UsbExt* x, uint8_t request, uint32_t argument) {
    URB urb;
    UsbBuildVendorRequest(&urb, USBD_TRANSFER_DIRECTION_OUT, request, static_cast<uint16_t>(argument),
                          static_cast<uint16_t>(argument >> 16), nullptr, 0);
    return SubmitUrbSync(x, &urb);
}

namespace {

// Uses the high byte of bcdDevice: 0 gives state 5, 1 to 23 give 7 to 29, and anything above is
// not working. A bcdDevice of 0x0300 gives 9.
int16_t StateFromDescriptor(UsbExt* x) {
    uint8_t b = static_cast<uint8_t>(x->deviceDescriptor.bcdDevice >> 8);
    if (b == 0) return 5;
    if (b <= 23) return static_cast<int16_t>(b + 6);
    return zdrv::kStateNotWorking;
}

}  // namespace

// Refreshes the status words and deviceState. Both failure exits leave the words 0 and the state
// not ready, so callers must look at the returned status before they use the words.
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
    // A short reply still returns success, but its words become kNoStatus, which StatusBusy counts
    // as busy.
    if (urb.UrbControlVendorClassRequest.TransferBufferLength == sizeof reply)
        std::memcpy(x->statusWords, reply, sizeof reply);
    else
        x->statusWords[0] = x->statusWords[1] = vendor::kNoStatus;
    ext->deviceState = StateFromDescriptor(x);
    return STATUS_SUCCESS;
}

uint8_t StatusState(const UsbExt* x) { return static_cast<uint8_t>(x->statusWords[0] & vendor::kStateMask); }

namespace {

bool StatusBusy(UsbExt* x) { return x->statusWords[0] == vendor::kNoStatus || StatusState(x) == vendor::kStateBusy; }

// The port status is asked first, so that an unplugged device fails here instead of being reset.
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

}  // namespace

// Atomic, so completion routines and starters can mark pipes at any IRQL. Pipe 2 sets the bit with
// value 4; ClearPipeErrors takes the bits later.
void SetPipeError(UsbExt* x, int pipe) {
    if (pipe >= 0 && static_cast<uint32_t>(pipe) < kMaxPipes) x->pipeErrors.fetch_or(1u << pipe);
}

// Ends the device's block and empties both rings, then resets its port and waits until the
// status says idle.
NTSTATUS ResetUsbDevice(UsbExt* x) {
    ZkDeviceExt* ext = &x->common;
    int64_t now;
    KeQuerySystemTime(&now);
    // Taken before the port reset, so the time that reset needs counts against the budget.
    int64_t deadline = now + kResetBudget;
    TransportOf(x)->CancelPipeline(Pipeline::Data);
    zdrv::ClearInputRing(ext);
    zdrv::ClearOutputRing(ext);
    NTSTATUS status = ResetPort(x);
    KIRQL old;
    KeAcquireSpinLock(zdrv::DeviceLock(ext), &old);
    ext->dwDMAFlag = zdrv::kModeCharacter;
    // The device forgot the held request with its block: keeping it would pause the input.
    zdrv::DropHeldRequest(ext);
    KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
    if (NT_SUCCESS(status)) status = ReadDeviceStatus(x);
    while (NT_SUCCESS(status) && StatusBusy(x)) {
        KeQuerySystemTime(&now);
        if (now >= deadline) return STATUS_IO_TIMEOUT;  // the force-reset flag stays
        // A negative interval is relative and in units of 100 ns: 10,000 of them make 1 ms between
        // polls.
        KeDelayExecutionThread(KernelMode, false, -10'000);
        status = ReadDeviceStatus(x);
    }
    x->forceReset.store(0);
    if (!NT_SUCCESS(status)) {
        ext->deviceState = zdrv::kStateNotReady;
        return status;
    }
    TransportOf(x)->StartInputRead();
    return STATUS_SUCCESS;
}

void UsbTransport::ResetInterface() { ResetUsbDevice(x); }

// Spares the device a full reset when it is in character mode, no reset is forced and it answers
// idle; then the input read is just restarted. With ringCondition set, both rings must be empty
// too.
void UsbTransport::ResetIfNeeded(bool ringCondition) {
    ZkDeviceExt* ext = &x->common;
    bool ringsEmpty = ext->inputCount == 0 && ext->outputCount == 0;
    if ((!ringCondition || ringsEmpty) && ext->dwDMAFlag == zdrv::kModeCharacter && !x->forceReset.load() &&
        ext->deviceState >= 4) {
        if (NT_SUCCESS(ReadDeviceStatus(x)) && StatusState(x) == vendor::kStateIdle) {
            StartInput(x);
            return;
        }
    }
    ResetUsbDevice(x);
}

void UsbTransport::CheckState() { ReadDeviceStatus(x); }

bool UsbTransport::CharacterPathIdle() { return x->common.deviceState == zdrv::kStateNotReady; }
bool UsbTransport::Usable() { return zdrv::IsUsable(&x->common); }

void UsbTransport::ForceReset() { x->forceReset.store(1); }

NTSTATUS UsbTransport::ClearPipeErrors() {
    // Looked at first, all pipes at once: taking a flag is a locked write, and errors are rare.
    if (x->pipeErrors.load(std::memory_order_relaxed) == 0) return STATUS_SUCCESS;
    for (uint32_t pipe = 0; pipe < kMaxPipes; ++pipe) {
        const uint32_t bit = 1u << pipe;
        // Taking the bit leaves each error to a single caller; on an unusable device it is dropped
        // without a request.
        if ((x->pipeErrors.fetch_and(~bit) & bit) == 0 || !zdrv::IsUsable(&x->common)) continue;
        // The milder pipe reset comes first. When it fails the port is reset, and if that fails
        // too the bits of the later pipes wait for the next call.
        if (NT_SUCCESS(ResetPipe(x, static_cast<int>(pipe)))) continue;
        NTSTATUS status = ResetPort(x);
        if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_SUCCESS;
}

}  // namespace zusb
