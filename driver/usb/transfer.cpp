// Block transfers: the data pipeline moves a block in pieces of at most 16 KB.
#include "driver/usb/usb.h"

namespace zusb {

namespace {

NTSTATUS DataCompletion(DEVICE_OBJECT*, IRP* irp, void* context);

void StartData(UsbExt* x) {
    ZkDeviceExt* ext = &x->common;
    KIRQL old;
    KeAcquireSpinLock(zdrv::DeviceLock(ext), &old);
    if (x->data.busy) {
        KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
        return;
    }
    if (ext->dwDMAFlag != zdrv::kModeBlock || !zdrv::IsUsable(ext)) {
        DropCount(x, x->data);
        KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
        return;
    }
    zdrv::ZkCurrentTransfer& t = ext->transfer;
    USBD_PIPE_HANDLE pipe = PipeHandle(x, DataPipe(x, t.toHost != 0));
    if (pipe == nullptr || !PrepareRequest(x, x->data)) {
        zdrv::EndBlockTransfer(ext, false);
        KeSetEvent(&x->data.cancelEvent, 0, false);
        DropCount(x, x->data);
        KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
        return;
    }
    uint32_t left = t.length - t.done;
    uint32_t n = left < kMaxTransfer ? left : kMaxTransfer;
    UsbBuildInterruptOrBulkTransferRequest(
        &x->data.urb, pipe, t.systemAddress + t.offset + t.done, n,
        t.toHost ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : USBD_TRANSFER_DIRECTION_OUT);
    x->data.cancelState.store(kIdle, std::memory_order_relaxed);  // read under the lock
    KeClearEvent(&x->data.cancelEvent);
    HoldCount(x, x->data);
    x->data.busy = 1;
    KeReleaseSpinLock(zdrv::DeviceLock(ext), old);
    if (NT_ERROR(Send(x, x->data, DataCompletion))) SetPipeError(x, DataPipe(x, t.toHost != 0));
}

NTSTATUS DataCompletion(DEVICE_OBJECT*, IRP* irp, void* context) {
    auto* x = static_cast<UsbExt*>(context);
    ZkDeviceExt* ext = &x->common;
    KeAcquireSpinLockAtDpcLevel(zdrv::DeviceLock(ext));
    if (!NT_SUCCESS(irp->IoStatus.Status) && irp->IoStatus.Status != STATUS_CANCELLED)
        SetPipeError(x, DataPipe(x, ext->transfer.toHost != 0));
    uint32_t before = MarkCompleted(x->data);
    if (before == kCancelStarting) {
        KeReleaseSpinLockFromDpcLevel(zdrv::DeviceLock(ext));
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    // A piece that ended well while its cancel waits ends the transfer as cancelled: going on
    // would leave the canceller waiting for the block's end, for ever if the device stalls.
    bool failed = !NT_SUCCESS(irp->IoStatus.Status) || before == kCancelIssued;
    uint32_t n = failed ? 0 : x->data.urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    x->data.busy = 0;
    zdrv::ZkCurrentTransfer& t = ext->transfer;
    t.done += n;
    bool more = !failed && t.done < t.length;
    if (!more) x->data.counted = 0;  // given back below
    bool restart = false;
    if (!more) {
        zdrv::RequestState state = zdrv::EndBlockTransfer(ext, !failed);
        KeSetEvent(&x->data.cancelEvent, 0, false);
        restart = !failed && state == zdrv::RequestState::Done && ext->dwDMAFlag == zdrv::kModeCharacter && !ext->held;
    }
    // Characters queued later start the output pipeline themselves.
    bool output = restart && !x->vendorOutput && ext->outputCount != 0;
    KeReleaseSpinLockFromDpcLevel(zdrv::DeviceLock(ext));
    if (more) {
        KeInsertQueueDpc(&x->data.dpc, nullptr, nullptr);  // the next piece takes the count on
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    if (restart) KeInsertQueueDpc(&x->input.dpc, nullptr, nullptr);
    if (output) KeInsertQueueDpc(&x->output.dpc, nullptr, nullptr);
    // Last: remove waits for the count, then flushes the DPCs, so they are queued by then.
    IoCountDown(x);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

}  // namespace

void DataDpc(KDPC*, void* context, void*, void*) { StartData(static_cast<UsbExt*>(context)); }

bool UsbTransport::StartTransfer() {
    KeInsertQueueDpc(&x->data.dpc, nullptr, nullptr);
    return false;
}

}  // namespace zusb
