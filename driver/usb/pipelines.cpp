// The character pipelines: input by bulk read, output by bulk write or by vendor request, and
// the cancel protocol shared with the data pipeline.
#include "driver/usb/usb.h"

#include <cstring>

namespace zusb {

namespace {

NTSTATUS InputCompletion(DEVICE_OBJECT*, IRP* irp, void* context);
NTSTATUS OutputCompletion(DEVICE_OBJECT*, IRP* irp, void* context);

}  // namespace

// The IRP is allocated on first use and then kept for the pipeline, and IoReuseIrp resets it for
// each new request. It must not be in flight, which StartInput and StartOutput ensure by testing
// busy under the device lock first.
bool PrepareRequest(UsbExt* x, PipelineRequest& p) {
    if (p.irp == nullptr) p.irp = IoAllocateIrp(x->lower->StackSize, false);
    if (p.irp == nullptr) return false;
    IoReuseIrp(p.irp, STATUS_SUCCESS);
    return true;
}

// A pipeline holds at most one outstanding count however many requests follow each other; the
// counted flag carries it from a completion to the next start.
void HoldCount(UsbExt* x, PipelineRequest& p) {
    if (p.counted) return;
    IoCountUp(x);
    p.counted = 1;
}

// The flag is cleared before the count goes down, and a second call does nothing.
void DropCount(UsbExt* x, PipelineRequest& p) {
    if (!p.counted) return;
    p.counted = 0;
    IoCountDown(x);
}

// Called without the device lock, because the completion routine may run inside IoCallDriver and
// takes that lock itself. The three true arguments make the routine run after success, error and
// cancel alike. The routines here keep the IRP for reuse by returning
// STATUS_MORE_PROCESSING_REQUIRED.
NTSTATUS Send(UsbExt* x, PipelineRequest& p, PIO_COMPLETION_ROUTINE routine) {
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(p.irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &p.urb;
    IoSetCompletionRoutine(p.irp, routine, x, true, true, true);
    return IoCallDriver(x->lower, p.irp);
}

// Starts one bulk read if none is running. Coming from InputDpc it inherits the count of the
// finished read, so a start that sends nothing has to give that count back.
NTSTATUS StartInput(UsbExt* x) {
    ZkDeviceExt* ext = &x->common;
    KIRQL old;
    KeAcquireSpinLock(zdrv::DeviceLock(ext), &old);
    bool blocked = ext->dwDMAFlag != zdrv::kModeCharacter || ext->held;
    // The running read owns the count, so this exit leaves it alone.
    if (x->input.busy) {
        KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
        return STATUS_SUCCESS;
    }
    if (!ext->open || ext->inputCount >= kPauseInput || blocked || !zdrv::IsUsable(ext)) {
        DropCount(x, x->input);
        KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
        return STATUS_SUCCESS;
    }
    if (!PrepareRequest(x, x->input)) {
        DropCount(x, x->input);
        KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Never more than the ring has room for, so no waiting character is overwritten.
    uint32_t length = zdrv::kRingSize - ext->inputCount;
    std::memset(x->readBuffer, 0, sizeof x->readBuffer);
    UsbBuildInterruptOrBulkTransferRequest(&x->input.urb, PipeHandle(x, CharInPipe(x)), x->readBuffer, length,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK);
    HoldCount(x, x->input);
    x->input.cancelState.store(kIdle, std::memory_order_relaxed);  // read under the lock
    // Set before the lock is released: a second starter then backs off, and a canceller sees the
    // request.
    x->input.busy = 1;
    KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
    NTSTATUS status = Send(x, x->input, InputCompletion);
    // The error is just noted here; resetting a pipe needs a request that waits, which
    // ClearPipeErrors sends later. STATUS_PENDING is not an error and is returned as success.
    if (NT_ERROR(status)) SetPipeError(x, CharInPipe(x));
    return NT_ERROR(status) ? status : STATUS_SUCCESS;
}

namespace {

// Finishes a read, unless a canceller is between its two state changes; then CancelPipeline does
// the bookkeeping. After a success the count stays held for the read that InputDpc starts, after a
// failure it is given back.
NTSTATUS InputCompletion(DEVICE_OBJECT*, IRP* irp, void* context) {
    auto* x = static_cast<UsbExt*>(context);
    ZkDeviceExt* ext = &x->common;
    KeAcquireSpinLockAtDpcLevel(zdrv::DeviceLock(ext));
    bool ok = NT_SUCCESS(irp->IoStatus.Status);
    if (!NT_SUCCESS(irp->IoStatus.Status) && irp->IoStatus.Status != STATUS_CANCELLED) SetPipeError(x, CharInPipe(x));
    uint32_t n = ok ? x->input.urb.UrbBulkOrInterruptTransfer.TransferBufferLength : 0;
    KeSetEvent(&x->input.cancelEvent, 0, false);
    if (MarkCompleted(x->input) == kCancelStarting) {
        KeReleaseSpinLockFromDpcLevel(zdrv::DeviceLock(ext));
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    x->input.busy = 0;
    if (!ok) x->input.counted = 0;  // given back below
    // An empty read stores nothing, yet the next read is still started.
    if (n >= 1 && n <= kReadSize) {
        // A block request packet is the common service's; any other read is characters. The
        // data pipeline wants no channel.
        zdrv::RequestState state;
        bool request = zdrv::HandleUsbPacket(ext, x->readBuffer, n, &state);
        if (!request) zdrv::StoreInput(ext, x->readBuffer, n);
    }
    KeReleaseSpinLockFromDpcLevel(zdrv::DeviceLock(ext));
    if (ok) {
        // Going through a DPC keeps a quickly completed read from nesting the next Send inside its
        // own completion.
        KeInsertQueueDpc(&x->input.dpc, nullptr, nullptr);  // the next read takes the count on
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    IoCountDown(x);  // last, as in the data completion
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

namespace {

// Output by vendor request: the waiting characters go in pieces of at most 64 bytes.
NTSTATUS VendorOutput(UsbExt* x) {
    ZkDeviceExt* ext = &x->common;
    // The characters are copied out under the lock because the requests below wait, which is not
    // allowed while a spin lock is held.
    uint8_t copy[zdrv::kRingSize];
    KIRQL old;
    KeAcquireSpinLock(zdrv::DeviceLock(ext), &old);
    if (x->output.busy || ext->outputCount == 0 || !zdrv::IsUsable(ext)) {
        KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
        return STATUS_SUCCESS;
    }
    uint32_t count = 0;
    while (uint32_t n = zdrv::TakeOutput(ext, copy + count, zdrv::kRingSize - count)) count += n;
    ext->outputRead = ext->outputWrite = 0;
    // This path does not use the pipeline's IRP; busy alone keeps a second caller out and is what
    // WriteBusy reports.
    x->output.busy = 1;
    KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
    NTSTATUS status = STATUS_SUCCESS;
    for (uint32_t sent = 0; sent < count && NT_SUCCESS(status);) {
        // With 150 characters waiting the pieces are 64, 64 and 22 bytes.
        uint32_t n = count - sent < kPieceSize ? count - sent : kPieceSize;
        URB urb;
        UsbBuildVendorRequest(&urb, USBD_TRANSFER_DIRECTION_OUT, vendor::kCharacters, 0, 0, copy + sent, n);
        status = SubmitUrbSync(x, &urb);
        sent += n;
    }
    KeAcquireSpinLock(zdrv::DeviceLock(ext), &old);
    x->output.busy = 0;
    KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
    return status;
}

}  // namespace

NTSTATUS StartOutput(UsbExt* x) {
    // Vendor requests wait, so above PASSIVE_LEVEL the characters stay in the ring for a later
    // call.
    if (x->vendorOutput) return KeGetCurrentIrql() == PASSIVE_LEVEL ? VendorOutput(x) : STATUS_SUCCESS;
    ZkDeviceExt* ext = &x->common;
    KIRQL old;
    KeAcquireSpinLock(zdrv::DeviceLock(ext), &old);
    if (x->output.busy) {
        KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
        return STATUS_SUCCESS;
    }
    if (ext->outputCount == 0 || !zdrv::IsUsable(ext)) {
        DropCount(x, x->output);
        KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
        return STATUS_SUCCESS;
    }
    if (!PrepareRequest(x, x->output)) {
        DropCount(x, x->output);
        KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    uint32_t n = zdrv::TakeOutput(ext, x->writeBuffer, kPieceSize);
    UsbBuildInterruptOrBulkTransferRequest(&x->output.urb, PipeHandle(x, CharOutPipe(x)), x->writeBuffer, n,
                                           USBD_TRANSFER_DIRECTION_OUT);
    HoldCount(x, x->output);
    x->output.busy = 1;
    x->output.cancelState.store(kIdle, std::memory_order_relaxed);  // read under the lock
    KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
    NTSTATUS status = Send(x, x->output, OutputCompletion);
    if (NT_ERROR(status)) SetPipeError(x, CharOutPipe(x));
    return NT_ERROR(status) ? status : STATUS_SUCCESS;
}

namespace {

// The count and both positions change together, so the caller must hold the device lock.
void DropOutput(ZkDeviceExt* ext) { ext->outputCount = ext->outputRead = ext->outputWrite = 0; }

NTSTATUS OutputCompletion(DEVICE_OBJECT*, IRP* irp, void* context) {
    auto* x = static_cast<UsbExt*>(context);
    ZkDeviceExt* ext = &x->common;
    KeAcquireSpinLockAtDpcLevel(zdrv::DeviceLock(ext));
    bool ok = NT_SUCCESS(irp->IoStatus.Status);
    if (!ok) {
        // The characters taken for this piece are gone; the rest go with them.
        DropOutput(ext);
        // A cancelled write is no pipe fault and needs no pipe reset.
        if (irp->IoStatus.Status != STATUS_CANCELLED) SetPipeError(x, CharOutPipe(x));
    }
    KeSetEvent(&x->output.cancelEvent, 0, false);
    if (MarkCompleted(x->output) == kCancelStarting) {
        KeReleaseSpinLockFromDpcLevel(zdrv::DeviceLock(ext));
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    x->output.busy = 0;
    // Characters queued later start the pipeline themselves.
    bool more = ok && ext->outputCount != 0;
    if (!more) x->output.counted = 0;  // given back below
    KeReleaseSpinLockFromDpcLevel(zdrv::DeviceLock(ext));
    if (more) {
        KeInsertQueueDpc(&x->output.dpc, nullptr, nullptr);  // the next write takes the count on
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    IoCountDown(x);  // last, as in the data completion
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

void InputDpc(KDPC*, void* context, void*, void*) { StartInput(static_cast<UsbExt*>(context)); }
void OutputDpc(KDPC*, void* context, void*, void*) { StartOutput(static_cast<UsbExt*>(context)); }

namespace {

PipelineRequest& RequestOf(UsbExt* x, Pipeline which) {
    switch (which) {
    case Pipeline::Input: return x->input;
    case Pipeline::Output: return x->output;
    default: return x->data;
    }
}

}  // namespace

NTSTATUS UsbTransport::StartInputRead() { return StartInput(x); }
NTSTATUS UsbTransport::StartOutputWrite() { return StartOutput(x); }

// Exactly one of the canceller and the completion routine finishes the request's bookkeeping.
void UsbTransport::CancelPipeline(Pipeline which) {
    PipelineRequest& p = RequestOf(x, which);
    KSPIN_LOCK* lock = zdrv::DeviceLock(&x->common);
    KIRQL old;
    KeAcquireSpinLock(lock, &old);
    // A state other than kIdle means that another canceller is at work or the request has
    // completed. Vendor output has no pipeline IRP in flight to cancel.
    bool pending =
        p.busy && p.irp != nullptr && p.cancelState.load() == kIdle && (which != Pipeline::Output || !x->vendorOutput);
    if (!pending) {
        KeReleaseSpinLock(lock, old);
        return;
    }
    // Cleared under the lock that the completion routine also takes, so a completion cannot set
    // the event first and have it wiped.
    KeClearEvent(&p.cancelEvent);
    p.cancelState.exchange(kCancelStarting);
    KeReleaseSpinLock(lock, old);
    // Outside the lock, since cancelling can run the completion routine on this very thread.
    IoCancelIrp(p.irp);
    // If the completion ran after kCancelStarting was stored, it left kCompleted behind and the
    // bookkeeping to the code below. Otherwise kCancelIssued is now in place, the completion does
    // its own bookkeeping, and this call waits for its event, which requires an IRQL below
    // DISPATCH_LEVEL.
    if (p.cancelState.exchange(kCancelIssued) != kCompleted) {
        KeWaitForSingleObject(&p.cancelEvent, Executive, KernelMode, false, nullptr);
        return;
    }
    KeAcquireSpinLock(lock, &old);
    ZkDeviceExt* ext = &x->common;
    switch (which) {
    case Pipeline::Input: break;
    case Pipeline::Output: DropOutput(ext); break;
    case Pipeline::Data:
        zdrv::EndBlockTransfer(ext, false);
        KeSetEvent(&p.cancelEvent, 0, false);
        break;
    }
    // Makes up for what the completion skipped: without it busy would stay 1 and the pipeline
    // could not start again.
    p.busy = 0;
    DropCount(x, p);
    KeReleaseSpinLock(lock, old);
}

bool UsbTransport::WriteBusy() {
    KIRQL old;
    KeAcquireSpinLock(zdrv::DeviceLock(&x->common), &old);
    bool busy = x->output.busy != 0;
    KeReleaseSpinLock(zdrv::DeviceLock(&x->common), old);
    return busy;
}

}  // namespace zusb
