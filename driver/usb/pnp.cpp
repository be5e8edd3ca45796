// Add-device, the outstanding count, start (descriptors and configuration), Plug and Play and power.
#include "driver/usb/usb.h"

#include <cstring>

namespace zusb {

// ---- Outstanding count ----------------------------------------------------------------------

namespace {

// Close waits for its own count and the base one only, so more than two is not idle.
void SetIdleLocked(UsbExt* x, uint32_t state) {
    // Runs under countLock so that the event follows the count. Two is the close's own count plus
    // the base one: 3 clears the event, 2 sets it.
    if ((state & kCountMask) > 2)
        KeClearEvent(&x->idleEvent);
    else
        KeSetEvent(&x->idleEvent, 0, false);
}

// The idle event is kept only while a close waits for it (waiters are counted above the
// requests): without a waiter the count moves by one atomic operation, with one under the count
// lock. Either way the set of the removed event is the last touch of the record, as the removal,
// which frees it once woken, needs.
void CountBy(UsbExt* x, int32_t step) {
    // A failed exchange reloads state, so the loop tests the waiter bits again each round and
    // leaves for the locked path once a waiter has appeared. Adding -1 as an unsigned value wraps
    // as intended: 3 becomes 2.
    uint32_t state = x->outstanding.load(std::memory_order_relaxed);
    while ((state & ~kCountMask) == 0) {
        if (x->outstanding.compare_exchange_weak(state, state + static_cast<uint32_t>(step),
                                                 std::memory_order_acq_rel, std::memory_order_relaxed)) {
            if (state + static_cast<uint32_t>(step) == 0) KeSetEvent(&x->removedEvent, 0, false);
            return;
        }
    }
    KIRQL old;
    KeAcquireSpinLock(&x->countLock, &old);
    state = x->outstanding.fetch_add(static_cast<uint32_t>(step), std::memory_order_acq_rel) +
            static_cast<uint32_t>(step);
    SetIdleLocked(x, state);
    KeReleaseSpinLock(&x->countLock, old);
    // Outside the lock, because after this set the record, and the lock in it, may already be
    // gone.
    if ((state & kCountMask) == 0) KeSetEvent(&x->removedEvent, 0, false);
}

}  // namespace

void IoCountUp(UsbExt* x) { CountBy(x, 1); }

void IoCountDown(UsbExt* x) { CountBy(x, -1); }

// The caller must hold one count besides the base one. With one pipeline request outstanding the
// count is 3 and the event is cleared; the count-down to 2 takes the locked path and sets it.
void WaitIdle(UsbExt* x) {
    KIRQL old;
    KeAcquireSpinLock(&x->countLock, &old);
    SetIdleLocked(x, x->outstanding.fetch_add(kIdleWaiter, std::memory_order_acq_rel) + kIdleWaiter);
    KeReleaseSpinLock(&x->countLock, old);
    KeWaitForSingleObject(&x->idleEvent, Executive, KernelMode, false, nullptr);
    KeAcquireSpinLock(&x->countLock, &old);
    // With the last waiter gone the count moves without the lock again.
    x->outstanding.fetch_sub(kIdleWaiter, std::memory_order_acq_rel);
    KeReleaseSpinLock(&x->countLock, old);
}

// The flags IsUsable reads change under the device lock, so that a pipeline, which reads them
// under it, sees each change whole.
void SetFlag(UsbExt* x, std::atomic<uint8_t> ZkDeviceExt::*flag, uint8_t value) {
    KIRQL old;
    KeAcquireSpinLock(zdrv::DeviceLock(&x->common), &old);
    x->common.*flag = value;
    KeReleaseSpinLock(zdrv::DeviceLock(&x->common), old);
}

// ---- Start ----------------------------------------------------------------------------------

namespace {

void LogNoMemory(UsbExt* x, uint32_t size) { zdrv::WriteEventLog(x->common.deviceObject, kEventNoMemory, size, 0); }

// Reads the descriptor with a first guess at its size, and once more if it was longer. A 600-byte
// descriptor returns 521 bytes first, and the second try asks for 608. On success the buffer
// belongs to x->configuration until FreeStartState frees it.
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
        // The second answer is taken whatever its length, so the loop ends after two requests.
        if (got == 0 || got >= buffer->wTotalLength || attempt == 1) {
            x->configuration = buffer;
            *length = got;
            return STATUS_SUCCESS;
        }
        size = buffer->wTotalLength + 8u;
        ExFreePoolWithTag(buffer, tag);
    }
    return STATUS_UNSUCCESSFUL;
}

// Reads the configuration descriptor, picks interface 0 with alternate setting 0, sends the select
// request and keeps a copy of the interface data. A layout that is refused leaves x->interface
// set; FreeStartState releases it later.
NTSTATUS ConfigureDevice(UsbExt* x) {
    DEVICE_OBJECT* device = x->common.deviceObject;
    uint32_t length = 0;
    NTSTATUS status = ReadConfiguration(x, &length);
    if (!NT_SUCCESS(status)) return status;
    USB_CONFIGURATION_DESCRIPTOR* config = x->configuration;

    const uint32_t listTag = MakePoolTag("ifle");
    // One interface gives 40 bytes: the entry filled below, then zeroed room whose null descriptor
    // ends the list for USBD_CreateConfigurationRequestEx.
    uint32_t listSize = 16u * config->bNumInterfaces + 24u;
    auto* list = static_cast<USBD_INTERFACE_LIST_ENTRY*>(ExAllocatePoolWithTag(NonPagedPool, listSize, listTag));
    if (list == nullptr) {
        LogNoMemory(x, listSize);
        return STATUS_NO_MEMORY;
    }
    std::memset(list, 0, listSize);
    // The three -1 arguments accept any class, subclass and protocol.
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
    for (uint32_t p = 0; p < info->NumberOfPipes; ++p) info->Pipes[p].MaximumTransferSize = kMaxTransfer;
    status = SubmitUrbSync(x, urb);
    if (!NT_SUCCESS(status)) {
        // The second value 1 tells a failed select request from a failed descriptor read, which
        // logs 0.
        zdrv::WriteEventLog(device, kEventStartRequestFailed, static_cast<uint32_t>(status), 1);
    } else {
        x->configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
        x->interface = static_cast<USBD_INTERFACE_INFORMATION*>(
            ExAllocatePoolWithTag(NonPagedPool, info->Length, MakePoolTag("ifds")));
        if (x->interface == nullptr) {
            LogNoMemory(x, info->Length);
            status = STATUS_NO_MEMORY;
        } else {
            // The source lies inside the URB, which is freed below, so the pipe handles must be
            // kept in a copy. Length includes the pipe array behind the structure.
            std::memcpy(x->interface, info, info->Length);
            x->subclass = info->SubClass;
            x->pipeCount = info->NumberOfPipes;
            // Only the two layouts of the device family are served: other pipe counts would
            // put characters on the wrong pipes.
            if (x->subclass > 2) {
                zdrv::WriteEventLog(device, kEventBadInterfaceStyle, x->subclass, 0);
                status = STATUS_INSUFFICIENT_RESOURCES;
            } else if (x->pipeCount != (x->subclass == 0 ? 4u : 3u)) {
                zdrv::WriteEventLog(device, kEventBadEndpointCount, x->pipeCount, 0);
                status = STATUS_INSUFFICIENT_RESOURCES;
            } else {
                // The three-pipe layouts have no bulk pipe for character output, so it goes by
                // vendor request.
                x->vendorOutput = x->subclass != 0;
                // A full-speed bulk pipe carries packets of at most 64 bytes and a high-speed one
                // 512, so the last pipe's packet size shows the bus speed.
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

// Runs after the device below has started, as it sends USB requests at once. The started flag is
// set after the configuration has succeeded, so a failed start does not set it.
NTSTATUS StartDevice(UsbExt* x) {
    ZkDeviceExt* ext = &x->common;
    URB urb;
    UsbBuildGetDescriptorRequest(&urb, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &x->deviceDescriptor,
                                 sizeof x->deviceDescriptor);
    NTSTATUS status = SubmitUrbSync(x, &urb);
    ext->typeIndex = -1;
    ext->deviceState = zdrv::kStateNotWorking;
    if (!NT_SUCCESS(status)) {
        zdrv::WriteEventLog(ext->deviceObject, kEventStartRequestFailed, static_cast<uint32_t>(status), 0);
        return status;
    }
    // The high byte of bcdDevice picks the type: 0 gives 2, and 1 to 23 give 3 to 25, so 0x0300
    // gives type 5. Above 23 the type stays -1, but the start goes on.
    uint8_t b = static_cast<uint8_t>(x->deviceDescriptor.bcdDevice >> 8);
    if (b == 0) {
        ext->typeIndex = 2;  // LumoZelk
        ext->deviceState = 5;
    } else if (b <= 23) {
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

// Runs at a stop and again at the removal, so the pointers are nulled to keep the second call from
// freeing twice. The tags must match those of the allocations.
void FreeStartState(UsbExt* x) {
    if (x->configuration) ExFreePoolWithTag(x->configuration, MakePoolTag("cfds"));
    if (x->interface) ExFreePoolWithTag(x->interface, MakePoolTag("ifds"));
    x->configuration = nullptr;
    x->interface = nullptr;
}

// The pipelines are cancelled before the transfer areas are released, so no block is still running
// on an area when it goes.
void StopPipelines(UsbExt* x) {
    UsbTransport* t = TransportOf(x);
    t->CancelPipeline(Pipeline::Input);
    t->CancelPipeline(Pipeline::Output);
    t->CancelPipeline(Pipeline::Data);
    ReleaseAreas(x);
}

// Called at the removal after the last count and the queued DPCs are gone, when no pipeline IRP
// can be in flight.
void DeleteDeviceNames(UsbExt* x) {
    FreeStartState(x);
    for (PipelineRequest* p : {&x->input, &x->output, &x->data}) {
        if (p->irp) IoFreeIrp(p->irp);
        p->irp = nullptr;
    }
}

}  // namespace

// ---- Dispatch -------------------------------------------------------------------------------

NTSTATUS Complete(IRP* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    // The IRP may be freed by this call, so the status is returned from the argument and not read
    // back.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

namespace {

// Gives back the count its caller took. The IRP may not be touched after IoCallDriver, nor x after
// the count-down.
NTSTATUS PassDown(UsbExt* x, IRP* irp) {
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = IoCallDriver(x->lower, irp);
    IoCountDown(x);
    return status;
}

NTSTATUS WaitCompletion(DEVICE_OBJECT*, IRP* irp, void* context) {
    // Without a pending return the caller does not wait, so there is nobody to wake.
    if (irp->PendingReturned) KeSetEvent(static_cast<KEVENT*>(context), 0, false);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Passes the request down and waits for the device below to complete it.
NTSTATUS PassDownAndWait(UsbExt* x, IRP* irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, false);
    // Copied rather than skipped, since the completion routine is stored in the next stack
    // location.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, WaitCompletion, &done, true, true, true);
    NTSTATUS status = IoCallDriver(x->lower, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, false, nullptr);
        status = irp->IoStatus.Status;
    }
    return status;
}

}  // namespace

// Holds a count while a request is handled, so that a removal cannot free the record under it.
// Paths that end in PassDown give the count back there; the others do so themselves.
NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
    UsbExt* x = X(device);
    ZkDeviceExt* ext = &x->common;
    IoCountUp(x);
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    switch (location->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        NTSTATUS status = PassDownAndWait(x, irp);
        if (NT_SUCCESS(status)) status = StartDevice(x);
        Complete(irp, status);
        IoCountDown(x);
        return status;
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
        if (ext->started) {
            // An open device refuses the query and its flags stay unchanged, so its traffic goes
            // on.
            if (ext->open) {
                IoCountDown(x);
                return Complete(irp, STATUS_UNSUCCESSFUL);
            }
            SetFlag(x,
                    location->MinorFunction == IRP_MN_QUERY_REMOVE_DEVICE ? &ZkDeviceExt::removePending
                                                                          : &ZkDeviceExt::stopPending,
                    1);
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
        // A null configuration puts the device back into the unconfigured state. If that fails,
        // the start state is kept and started stays set.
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
        // Set before the pipelines are cancelled, so that a completion or another caller cannot
        // start a new request behind the cancel.
        SetFlag(x, &ZkDeviceExt::removed, 1);
        StopPipelines(x);
        irp->IoStatus.Status = STATUS_SUCCESS;
        return PassDown(x, irp);
    case IRP_MN_REMOVE_DEVICE: {
        // With no other user the count goes from 2 to 1 here and to 0 at the next count-down,
        // which sets removedEvent.
        IoCountDown(x);  // the base count
        SetFlag(x, &ZkDeviceExt::removed, 1);
        StopPipelines(x);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        NTSTATUS status = IoCallDriver(x->lower, irp);
        IoCountDown(x);
        KeWaitForSingleObject(&x->removedEvent, Executive, KernelMode, false, nullptr);
        // A pipeline DPC queued by a last completion must not run on a deleted record.
        KeFlushQueuedDpcs();
        DeleteDeviceNames(x);
        // The transport was built by placement new inside the extension, so it is destroyed by
        // hand before the device object goes.
        TransportOf(x)->~UsbTransport();
        IoDetachDevice(x->lower);
        zdrv::DeleteDeviceObject(device);
        return status;
    }
    case IRP_MN_QUERY_CAPABILITIES: {
        DEVICE_CAPABILITIES* caps = location->Parameters.DeviceCapabilities.Capabilities;
        if (caps == nullptr || caps->Version == 0) return PassDown(x, irp);
        NTSTATUS status = PassDownAndWait(x, irp);
        // Set after the device below has answered, because the drivers there fill in the same
        // structure.
        if (NT_SUCCESS(status)) caps->SurpriseRemovalOK = true;
        Complete(irp, status);
        IoCountDown(x);
        return status;
    }
    default: return PassDown(x, irp);
    }
}

namespace {

// Gives back the count that DispatchPower took for the power-up. STATUS_SUCCESS lets the IRP go on
// completing upwards, which is why the pending mark has to be passed on.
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

}  // namespace

NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp) {
    UsbExt* x = X(device);
    IoCountUp(x);
    IO_STACK_LOCATION* location = IoGetCurrentIrpStackLocation(irp);
    // Has to come while the current stack location is still this driver's, before the skip or the
    // copy.
    PoStartNextPowerIrp(irp);
    if (location->MinorFunction == IRP_MN_WAIT_WAKE) {
        IoCountDown(x);
        return Complete(irp, STATUS_INVALID_DEVICE_STATE);
    }
    if (location->MinorFunction == IRP_MN_SET_POWER && location->Parameters.Power.Type == DevicePowerState) {
        DEVICE_POWER_STATE wanted = location->Parameters.Power.State.DeviceState;
        if (wanted == PowerDeviceD0) {
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, PowerUpCompletion, x, true, true, true);
            // The count stays held on this path: PowerUpCompletion uses x and drops the count
            // itself.
            return PoCallDriver(x->lower, irp);
        }
        // On the way down the new state is recorded before the request reaches the device below;
        // on the way up, after that device has handled it.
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

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical) {
    // A bad number or a failed set-up is logged and fails the add-device.
    uint32_t number = zdrv::ReadDeviceNumber(physical);
    if (!zdrv::IsDeviceNumber(number)) {
        zdrv::WriteEventLog(driver, zdrv::kEventBadNumber, number, 0);
        return STATUS_ADAPTER_HARDWARE_ERROR;
    }
    // Names in non-paged pool, no-execute from Windows 8 on.
    POOL_TYPE pool = zdrv::SystemIsEightOrLater() ? NonPagedPoolNx : NonPagedPool;
    DEVICE_OBJECT* device = nullptr;
    zdrv::ZkCreateFailure failure{};
    NTSTATUS status =
        zdrv::CreateDeviceObject(driver, number, pool, kUsbCapabilities, sizeof(UsbExt), &device, &failure);
    if (!NT_SUCCESS(status)) {
        zdrv::WriteEventLog(driver, failure.messageId, failure.dump, 0);
        return status;
    }
    UsbExt* x = X(device);
    x->common.deviceState = zdrv::kStateNotWorking;
    x->common.typeIndex = -1;
    // Built in storage inside the extension, so it needs no allocation of its own; the remove
    // request destroys it.
    x->common.transport = new (x->transportBytes) UsbTransport(x);
    KeInitializeEvent(&x->removedEvent, NotificationEvent, false);
    KeInitializeEvent(&x->idleEvent, NotificationEvent, true);
    for (PipelineRequest* p : {&x->input, &x->output, &x->data})
        KeInitializeEvent(&p->cancelEvent, NotificationEvent, false);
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
    // The base count: it keeps the total above 0 until the remove request gives it back, so
    // removedEvent is not set early.
    IoCountUp(x);
    return STATUS_SUCCESS;
}

}  // namespace zusb
