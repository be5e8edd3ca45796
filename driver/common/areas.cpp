// Transfer areas: locking and registering the caller's buffers, their events, and the
// description of the last transfer.
#include "driver/common/service.h"

namespace zdrv {

using namespace nt;

namespace {

// Keeps a table of caller buffers that are locked in memory and mapped for the kernel, each with
// an optional event, and describes the last transfer in terms of such a buffer. ServeAreaCode
// decodes a request in the caller's address width and hands it to the functions that set, unset or
// describe. The area records and the transfer state are used under the device lock, while pages
// are locked and freed and event references taken and dropped outside it. Input and reply share
// one buffer, so the input is copied out before the reply begins.
void* UserPointer(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

// For descriptors whose pages are locked. One whose probe failed has nothing to unlock and must go
// to IoFreeMdl directly.
void FreeDescriptor(MDL* mdl) {
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
}

// Replaces the area's event; handle 0 removes it. The reference is taken before the spin lock,
// because handles cannot be resolved at the raised level, and a set area then owns it until the
// event is replaced or the area unset.
ZkStatus SetAreaEvent(ZkDeviceExt* ext, uint32_t area, uint64_t handle, bool toHost, uint32_t start, uint32_t length) {
    if (area >= ZK_MAX_AREAS) return ZK_ERR_BAD_AREA;
    void* object = nullptr;
    if (handle != 0 && !NT_SUCCESS(ObReferenceObjectByHandle(UserPointer(handle), EVENT_MODIFY_STATE, ExEventObjectType,
                                                             UserMode, &object, nullptr)))
        return ZK_ERR_LOCK;
    KEVENT* event = static_cast<KEVENT*>(object);
    // Exactly one reference is dropped at the end: the new event's if the area is not set,
    // otherwise that of the event it replaces.
    KEVENT* release = event;
    ZkStatus status = ZK_ERR_AREA_NOT_SET;
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    ZkAreaRecord& a = ext->areas[area];
    if (a.inUse) {
        release = a.event;
        a.event = event;
        if (event) {
            a.eventStart = start;
            a.eventLength = length;
            a.eventToHost = toHost ? 1 : 0;
        }
        status = ZK_OK;
    }
    KeReleaseSpinLock(DeviceLock(ext), old);
    if (release) ObDereferenceObject(release);
    return status;
}

// The caller holds the device lock and has checked the area number and the chunk count, as both
// are used as indexes here.
template <class Desc, class Entry>
void FillTransferDesc(const ZkDeviceExt* ext, Desc* d) {
    const ZkAreaRecord& a = ext->areas[ext->transfer.area];
    const ZkCurrentTransfer& t = ext->transfer;
    using Address = decltype(Entry::address);
    d->size = a.length;
    d->address = static_cast<Address>(a.userAddress);
    d->capacity = ZK_TRANSFER_ENTRIES;
    if (!ext->capabilities.recordsChunks) {
        d->entries = 1;
        d->entry[0] = {static_cast<Address>(a.userAddress + t.offset), a.length};
        return;
    }
    // The chunks of the last transfer, widened so that the entries tile the whole area.
    uint32_t n = t.chunkCount;
    d->entries = static_cast<uint16_t>(n);
    uint64_t at = a.userAddress + t.offset;
    for (uint32_t i = 0; i < n; ++i) {
        d->entry[i] = {static_cast<Address>(at), t.chunkSizes[i]};
        at += t.chunkSizes[i];
    }
    // Nothing to widen, and n - 1 would index outside the entries.
    if (n == 0) return;
    // Example: an area of 256 bytes at A, offset 20, chunks of 100 and 50. The first entry grows
    // from (A+20, 100) to (A, 120). The last starts at A+120 and gets 256 - 120 = 136 bytes, so
    // the two cover all 256.
    d->entry[0].address = static_cast<Address>(a.userAddress);
    d->entry[0].count += t.offset;
    // With a single chunk, that entry has just been moved to the start of the area, so its length
    // is counted from there.
    uint64_t lastStart = n == 1 ? a.userAddress : at - t.chunkSizes[n - 1];
    d->entry[n - 1].count = static_cast<uint32_t>(a.length - (lastStart - a.userAddress));
}

NTSTATUS GetTransfer(ZkDeviceExt* ext, Request& r, bool caller32) {
    uint32_t size = caller32 ? sizeof(ZkTransferDesc32) : sizeof(ZkTransferDesc64);
    if (r.out < size) return TooSmall(r);
    BeginReply(r, size);
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    // Checked under the same hold of the lock as the copy, so the transfer cannot change between
    // the two.
    bool valid = ext->transfer.area < ZK_MAX_AREAS && ext->transfer.chunkCount <= 256;
    if (valid) {
        if (caller32)
            FillTransferDesc<ZkTransferDesc32, ZkTransferEntry32>(ext, reinterpret_cast<ZkTransferDesc32*>(r.buffer));
        else
            FillTransferDesc<ZkTransferDesc64, ZkTransferEntry64>(ext, reinterpret_cast<ZkTransferDesc64*>(r.buffer));
    }
    KeReleaseSpinLock(DeviceLock(ext), old);
    if (!valid) return Fail(r, STATUS_INVALID_PARAMETER);
    r.irp->IoStatus.Information = size;
    return STATUS_SUCCESS;
}

}  // namespace

// Works in three steps: a quick check, locking and mapping the pages without the spin lock, then a
// second check and the entry into the table. The middle step may page memory in, which is not
// possible while a spin lock is held.
ZkStatus SetTransferArea(ZkDeviceExt* ext, uint32_t area, uint64_t userAddress, uint32_t length, bool circular,
                         bool toHost) {
    if (area >= ZK_MAX_AREAS || length > ZK_MAX_AREA_LENGTH) return ZK_ERR_BAD_AREA;
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    bool inUse = ext->areas[area].inUse;
    KeReleaseSpinLock(DeviceLock(ext), old);
    if (inUse) return ZK_ERR_IN_USE;

    MDL* mdl = IoAllocateMdl(UserPointer(userAddress), length, false, false, nullptr);
    if (!mdl) return ZK_ERR_LOCK;
    try {
        // A bad address or one without write access raises an exception. No pages are locked then,
        // so the descriptor alone is freed.
        MmProbeAndLockPages(mdl, UserMode, IoModifyAccess);
    } catch (const AccessFault&) {
        IoFreeMdl(mdl);
        return ZK_ERR_LOCK;
    }
    auto* system = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, ext->transport->MappingPriority()));
    if (!system) {
        FreeDescriptor(mdl);
        return ZK_ERR_LOCK;
    }

    KeAcquireSpinLock(DeviceLock(ext), &old);
    ZkAreaRecord& a = ext->areas[area];
    // Another request may have set the area meanwhile.
    if (a.inUse) {
        KeReleaseSpinLock(DeviceLock(ext), old);
        FreeDescriptor(mdl);
        return ZK_ERR_IN_USE;
    }
    // Starts from an empty record so that no event or range of an earlier use survives.
    a = ZkAreaRecord{};
    a.lockDescriptor = mdl;
    a.descriptorAddress = reinterpret_cast<uintptr_t>(MmGetMdlVirtualAddress(mdl));
    a.systemAddress = system;
    a.userAddress = userAddress;
    a.length = length;
    a.circular = circular ? 1 : 0;
    a.circularToHost = circular && toHost ? 1 : 0;
    a.inUse = 1;
    KeReleaseSpinLock(DeviceLock(ext), old);
    return ZK_OK;
}

// Clears the record under the lock before anything is freed, so no other path can find an area
// whose pages are already unlocked.
ZkStatus UnsetTransferArea(ZkDeviceExt* ext, uint32_t area) {
    if (area >= ZK_MAX_AREAS) return ZK_ERR_BAD_AREA;
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    ZkAreaRecord& a = ext->areas[area];
    if (!a.inUse) {
        KeReleaseSpinLock(DeviceLock(ext), old);
        return ZK_ERR_AREA_NOT_SET;
    }
    // A running block still uses these pages; the area stays set and the caller gets an error.
    if (ext->transfer.area == area && ext->dwDMAFlag == kModeBlock) {
        KeReleaseSpinLock(DeviceLock(ext), old);
        return ZK_ERR_UNLOCK;
    }
    // A held request for this area could no longer be served, so it is dropped with it. The
    // transport is told only after the lock is released.
    bool droppedHold = ext->held && static_cast<uint32_t>(ext->heldRequest.area) == area && DropHeldRequest(ext);
    MDL* mdl = a.lockDescriptor;
    KEVENT* event = a.event;
    a = ZkAreaRecord{};
    KeReleaseSpinLock(DeviceLock(ext), old);

    if (event) ObDereferenceObject(event);
    FreeDescriptor(mdl);
    if (droppedHold) ext->transport->ResumeAfterDroppedHold();
    return ZK_OK;
}

// The results are ignored: areas that are not set report an error, and one that a running block
// uses stays as it is. The held request goes first, whatever its area.
void ReleaseAllAreas(ZkDeviceExt* ext) {
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    DropHeldRequest(ext);
    KeReleaseSpinLock(DeviceLock(ext), old);
    for (uint32_t area = 0; area < ZK_MAX_AREAS; ++area) UnsetTransferArea(ext, area);
}

NTSTATUS ServeAreaCode(ZkDeviceExt* ext, Request& r) {
    // Only these codes carry addresses, whose width is the caller's.
    const bool caller32 = IoIs32bitProcess(r.irp);
    switch (r.code) {
    case CTL_SET_AREA:
    case CTL_SET_CIRCULAR: {
        if (r.out < ZK_IO_REPLY_SIZE || r.in < (caller32 ? sizeof(ZkAreaDesc32) : sizeof(ZkAreaDesc64)))
            return TooSmall(r);
        // A 32-bit caller's descriptor is widened first.
        ZkAreaDesc64 d;
        if (caller32) {
            ZkAreaDesc32 narrow;
            std::memcpy(&narrow, r.buffer, sizeof narrow);
            d = {narrow.area, narrow.address, narrow.length, narrow.circular};
        } else {
            std::memcpy(&d, r.buffer, sizeof d);
        }
        BeginReply(r, ZK_IO_REPLY_SIZE);
        // Setting an area that is already set replaces it. That it was not set is no error, but a
        // bad number or a running block is, and that status becomes the reply.
        ZkStatus status = UnsetTransferArea(ext, d.area);
        bool mayset = status == ZK_OK || status == ZK_ERR_AREA_NOT_SET;
        if (r.code == CTL_SET_AREA) {
            if (mayset) status = SetTransferArea(ext, d.area, d.address, d.length, false, false);
        } else if (d.circular == 0) {
            status = ZK_ERR_BAD_AREA;
        } else if (mayset) {
            status = SetTransferArea(ext, d.area, d.address, d.length, true, true);
        }
        return Reply(r, status);
    }
    case CTL_UNSET_AREA: {
        if (r.out < ZK_IO_REPLY_SIZE || r.in < ZK_IO_PARAMS_SIZE) return TooSmall(r);
        uint16_t area;
        std::memcpy(&area, r.buffer, 2);
        BeginReply(r, ZK_IO_REPLY_SIZE);
        return Reply(r, UnsetTransferArea(ext, area));
    }
    case CTL_SET_AREA_EVENT: {
        // Both sizes are checked before the event changes.
        if (r.in < ZK_IO_PARAMS_SIZE || r.out < ZK_IO_REPLY_SIZE) return TooSmall(r);
        uint32_t area;
        uint64_t handle;
        bool toHost;
        // The 32-bit descriptor has a field for the direction. The 64-bit one packs it as a bit
        // into the area word, so the area number is masked to its low 16 bits.
        if (caller32) {
            ZkEventDesc32 d;
            std::memcpy(&d, r.buffer, sizeof d);
            area = static_cast<uint32_t>(d.area);
            handle = d.event;
            toHost = d.toHost != 0;
        } else {
            ZkEventDesc64 d;
            std::memcpy(&d, r.buffer, sizeof d);
            area = d.area & 0xFFFF;
            handle = d.event;
            toHost = (d.area & ZK_EVENT_TO_HOST_BIT) != 0;
        }
        // These two lie at the same offsets in both layouts, and are read before the reply is
        // begun in the same buffer.
        uint32_t start = GetU32(r, 12), length = GetU32(r, 16);
        BeginReply(r, ZK_IO_REPLY_SIZE);
        return Reply(r, SetAreaEvent(ext, area, handle, toHost, start, length));
    }
    case CTL_GET_TRANSFER: return GetTransfer(ext, r, caller32);
    default: return Fail(r, STATUS_INVALID_PARAMETER);
    }
}

}  // namespace zdrv
