// The control-code dispatcher.
#include "driver/common/service.h"

namespace zdrv {

using namespace nt;

namespace {

// Takes each device-control request, passes it to the code that serves it and completes it with
// the resulting status. DispatchControl packs the request's parameters, Serve checks the device
// and picks the handler by code, and what depends on the interface goes to the transport. The
// capabilities decide whether optional codes are served or refused. Type indexes are translated
// for the caller, not in plain order: 0, 1 and 2 become 4, 6 and 5, and from 3 to 25 four is
// added, so 7 becomes 11.
int16_t WireType(const ZkDeviceExt* ext) {
    int16_t index = ext->typeIndex;
    if (index == 0) return 4;
    if (index == 1) return 6;
    if (index == 2) return 5;
    if (index >= 3 && index <= 25) return static_cast<int16_t>(index + 4);
    return ext->transport->UnknownWireType();
}

NTSTATUS Reset(ZkDeviceExt* ext, Request& r) {
    // With the character path idle, the request succeeds without a reset and without reply bytes,
    // so even a caller with no output buffer gets success.
    if (ext->transport->CharacterPathIdle()) {
        r.irp->IoStatus.Information = 0;
        return STATUS_SUCCESS;
    }
    if (r.out < ZK_IO_REPLY_SIZE) return TooSmall(r);
    // A request held over the reset would never be served.
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    DropHeldRequest(ext);
    KeReleaseSpinLock(DeviceLock(ext), old);
    ext->transport->ResetOnRequest();
    BeginReply(r, ZK_IO_REPLY_SIZE);
    return Reply(r, ZK_OK);
}

// Codes answered here with a plain 24-byte reply.
NTSTATUS ServeInformationCode(ZkDeviceExt* ext, Request& r) {
    if (r.out < ZK_IO_REPLY_SIZE) return TooSmall(r);
    // Done before the reply is begun; the device state sent below is the one this check leaves
    // behind.
    if (r.code == CTL_CHECK_STATE) ext->transport->CheckState();
    BeginReply(r, ZK_IO_REPLY_SIZE);
    KIRQL old;
    switch (r.code) {
    case CTL_DRIVER_VERSION: PutU32(r, 2, ext->transport->DriverVersion()); break;
    case CTL_GET_TYPE: PutI16(r, 2, WireType(ext)); break;
    case CTL_TRANSFER_FLAGS: PutU32(r, 2, ext->transport->TransferFlags()); break;
    case CTL_TRANSFER_ACTIVE:
        KeAcquireSpinLock(DeviceLock(ext), &old);
        // Anything but character mode counts as active. The mode is read under the lock because
        // transfers change it from other paths.
        PutI16(r, 2, ext->dwDMAFlag != kModeCharacter ? 1 : 0);
        KeReleaseSpinLock(DeviceLock(ext), old);
        break;
    case CTL_GET_ADDRESSES: {
        // Addresses that a transport does not fill in go out as 0. They follow the status word at
        // offsets 2, 6 and 10.
        int32_t addresses[3] = {0, 0, 0};
        ext->transport->Addresses(addresses);
        for (int i = 0; i < 3; ++i) PutU32(r, 2 + 4 * i, static_cast<uint32_t>(addresses[i]));
        break;
    }
    case CTL_CHECK_STATE: PutI16(r, 2, ext->deviceState); break;
    case CTL_READ_ERROR_COUNT:
        // Read and cleared in one hold of the lock, so an error counted in between is not lost.
        KeAcquireSpinLock(DeviceLock(ext), &old);
        PutU32(r, 2, ext->errorCount);
        ext->errorCount = 0;
        KeReleaseSpinLock(DeviceLock(ext), old);
        break;
    default:  // debug enter and leave of an interface without debug access of its own
        break;
    }
    return Reply(r, ZK_OK);
}

// Every code passes the two checks first, even those that only ask for information: the device
// must be usable, and earlier pipe errors must clear. A status of STATUS_PENDING from a handler
// travels up unchanged.
NTSTATUS Serve(ZkDeviceExt* ext, Request& r) {
    if (!ext->transport->Usable()) return Fail(r, STATUS_DELETE_PENDING);
    NTSTATUS cleared = ext->transport->ClearPipeErrors();
    if (!NT_SUCCESS(cleared)) {
        // The failing status goes into the event's first value, so the log shows the cause as well
        // as the caller's error.
        WriteEventLog(ext->deviceObject, kEventClearPipeErrors, static_cast<uint32_t>(cleared), 0);
        return Fail(r, cleared);
    }
    const ZkCapabilities& can = ext->capabilities;
    switch (r.code) {
    case CTL_SEND_STRING:
    case CTL_SEND_CHAR: return SendText(ext, r);
    case CTL_GET_CHAR: return GetChar(ext, r);
    case CTL_INPUT_COUNT:
    case CTL_LINE_COUNT: return CountInput(ext, r);
    case CTL_GET_LINE: return GetLine(ext, r);
    case CTL_OUTPUT_SPACE: return OutputSpace(ext, r);
    case CTL_KILL_IO: return KillIo(ext, r);
    case CTL_SET_AREA:
    case CTL_SET_CIRCULAR:
    case CTL_UNSET_AREA:
    case CTL_SET_AREA_EVENT:
    case CTL_GET_TRANSFER: return ServeAreaCode(ext, r);
    case CTL_GET_CIRCULAR_BLOCK:
    case CTL_FREE_CIRCULAR_BLOCK: return ServeCircularCode(ext, r);
    case CTL_DRIVER_VERSION:
    case CTL_GET_TYPE:
    case CTL_TRANSFER_FLAGS:
    case CTL_TRANSFER_ACTIVE:
    case CTL_GET_ADDRESSES:
    case CTL_CHECK_STATE: return ServeInformationCode(ext, r);
    case CTL_RESET: return Reset(ext, r);
    // Unlike CTL_RESET, this neither checks the output size nor writes a reply, and it reports
    // zero bytes.
    case CTL_FORCE_RESET:
        ext->transport->ForceReset();
        r.irp->IoStatus.Information = 0;
        return STATUS_SUCCESS;
    case CTL_DEBUG_ENTER:
    case CTL_DEBUG_LEAVE:
        // An interface without debug access of its own still answers both codes, with a plain
        // success reply.
        if (!can.ownDebugAccess) return ServeInformationCode(ext, r);
        return ext->transport->ServeOwnCode(r.irp, r.code, r.buffer, r.in, r.out);
    // Refused where errors are not counted; a reply of 0 would look like a count.
    case CTL_READ_ERROR_COUNT:
        if (!can.countsErrors) return Fail(r, STATUS_INVALID_PARAMETER);
        return ServeInformationCode(ext, r);
    case CTL_LOAD_CONFIGURATION:
        if (!can.loadsConfiguration) return Fail(r, STATUS_INVALID_PARAMETER);
        return ext->transport->ServeOwnCode(r.irp, r.code, r.buffer, r.in, r.out);
    case CTL_SELFTEST_START:
    case CTL_SELFTEST_RESULT:
    case CTL_DEBUG_PEEK:
    case CTL_DEBUG_POKE:
    case CTL_DEBUG_RAMP_DATA:
    case CTL_DEBUG_RAMP_ADDRESS:
    case CTL_DEBUG_DATA:
    // No capability is checked for these; the transport decides itself which of them it serves.
    case CTL_DEBUG_STOP_LOOP: return ext->transport->ServeOwnCode(r.irp, r.code, r.buffer, r.in, r.out);
    default: return Fail(r, STATUS_INVALID_PARAMETER);
    }
}

}  // namespace

NTSTATUS DispatchControl(DEVICE_OBJECT* device, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // The one system buffer carries the input and receives the reply, so handlers must read their
    // parameters before they write.
    Request r{
        irp, stack->Parameters.DeviceIoControl.IoControlCode, static_cast<uint8_t*>(irp->AssociatedIrp.SystemBuffer),
        stack->Parameters.DeviceIoControl.InputBufferLength, stack->Parameters.DeviceIoControl.OutputBufferLength};
    NTSTATUS status = Serve(Ext(device), r);
    // Once pending, the request may already have been completed and freed on another path, so it
    // must not be touched here.
    if (status == STATUS_PENDING) return status;  // the transport completes it
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

}  // namespace zdrv
