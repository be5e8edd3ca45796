// Transfer areas of a slot: buffers the library has locked and registered with the driver, and
// the slot's one transfer event.
#include "library/include/zkapi.h"
#include "library/zk_internal.h"

#include <cstring>
#include <utility>

namespace zk {
namespace {

// The area record of the caller's width; false when a 32-bit record cannot hold the address.
bool FillAreaDesc(ZkIoParams& params, uint32_t& size, uint16_t area, void* buffer, uint32_t length, uint16_t flag) {
    const auto address = reinterpret_cast<uintptr_t>(buffer);
    if (win32::IsProcess32Bit()) {
        if (address > UINT32_MAX) return false;
        const ZkAreaDesc32 desc{area, static_cast<uint32_t>(address), length, flag};
        std::memcpy(params.data, &desc, sizeof desc);
        size = sizeof desc;
    } else {
        const ZkAreaDesc64 desc{area, address, length, flag};
        std::memcpy(params.data, &desc, sizeof desc);
        size = sizeof desc;
    }
    return true;
}

ZkIoParams EventDesc(uint16_t area, bool toHost, win32::HANDLE event, uint32_t start, uint32_t length) {
    ZkIoParams params{};
    const auto handle = reinterpret_cast<uintptr_t>(event);
    if (win32::IsProcess32Bit()) {
        ZkEventDesc32 desc{};
        desc.area = area;
        desc.event = static_cast<uint32_t>(handle);  // handle values are small
        desc.toHost = toHost ? 1 : 0;
        desc.start = start;
        desc.length = length;
        std::memcpy(params.data, &desc, sizeof desc);
    } else {
        ZkEventDesc64 desc{};
        desc.area = area | (toHost ? ZK_EVENT_TO_HOST_BIT : 0u);
        desc.event = handle;
        desc.start = start;
        desc.length = length;
        std::memcpy(params.data, &desc, sizeof desc);
    }
    return params;
}

}  // namespace

ZkStatus SetArea(int16_t hand, uint16_t area, void* buffer, uint32_t length, uint32_t code, uint16_t flag) {
    Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    if (area >= ZK_MAX_AREAS) return ZK_ERR_BAD_AREA;
    Locked table(slot->tableLock);
    if (slot->apAreas[area] != nullptr) return ZK_ERR_AREA_SET;

    ZkIoParams params{};
    uint32_t size = 0;
    // A buffer the driver could not be told about is refused like one that cannot be locked.
    if (!FillAreaDesc(params, size, area, buffer, length, flag) || !win32::VirtualLock(buffer, length))
        return ZK_ERR_CMD_LOCK;
    slot->apAreas[area] = buffer;
    slot->auAreas[area] = length;

    ZkIoReply reply;
    const ZkStatus status = Request(*slot, code, &params, size, reply);
    if (status != ZK_OK) ForgetArea(*slot, area);
    return status;
}

void ForgetArea(Slot& slot, uint16_t area) {
    if (slot.apAreas[area] != nullptr) win32::VirtualUnlock(slot.apAreas[area], slot.auAreas[area]);
    slot.apAreas[area] = nullptr;
    slot.auAreas[area] = 0;
}

ZkStatus UnsetArea(Slot& slot, uint16_t area) {
    ZkIoParams params{};
    params.data[0] = static_cast<uint8_t>(area);
    ZkIoReply reply;
    const ZkStatus status = Request(slot, CTL_UNSET_AREA, &params, sizeof params, reply);
    // While a block transfer runs the driver keeps the area and goes on writing into it, so the
    // pages stay locked and the entry stays until a later release or the close.
    if (status != ZK_ERR_UNLOCK) ForgetArea(slot, area);
    return status;
}

ZkStatus ReleaseTransferArea(int16_t hand, uint16_t area) {
    ZkStatus status = ZkUnSetTransfer(hand, area);
    if (status == ZK_ERR_UNLOCK) {
        ZkResetZelk(hand);
        status = ZkUnSetTransfer(hand, area);
    }
    return status;
}

ZkStatus AttachEvent(Slot& slot, uint16_t area, bool attach, bool toHost, uint32_t start, uint32_t length,
                     uint32_t flags, bool* own) {
    const bool wanted = attach && (flags & ZK_TF_EVENTS) != 0;
    // The event is the slot's, shared by its areas: dropping it for one drops it for all. The
    // driver holds its own reference, so closing the handle first is safe.
    Locked table(slot.tableLock);
    if (own != nullptr) *own = wanted && slot.ahEvent == nullptr;
    if (wanted && slot.ahEvent == nullptr) {
        slot.ahEvent = own != nullptr && slot.ahSpareEvent != nullptr
                           ? std::exchange(slot.ahSpareEvent, nullptr)
                           : win32::CreateEventW(nullptr, false, false, nullptr);
    } else if (!wanted && slot.ahEvent != nullptr) {
        win32::CloseHandle(slot.ahEvent);
        slot.ahEvent = nullptr;
    }

    const ZkIoParams params = EventDesc(area, toHost, slot.ahEvent, start, length);
    ZkIoReply reply;
    const ZkStatus status = Request(slot, CTL_SET_AREA_EVENT, &params, sizeof params, reply);
    if (status != ZK_OK) return status;
    return slot.ahEvent != nullptr ? 1 : 0;
}

void DropEvent(Slot& slot, bool spare) {
    Locked table(slot.tableLock);
    if (slot.ahEvent == nullptr) return;
    if (spare && slot.ahSpareEvent == nullptr)
        slot.ahSpareEvent = slot.ahEvent;
    else
        win32::CloseHandle(slot.ahEvent);
    slot.ahEvent = nullptr;
}

}  // namespace zk

using namespace zk;

extern "C" {

ZKAPI ZkStatus ZkSetTransArea(int16_t hand, uint16_t area, void* buffer, uint32_t length, int32_t) {
    return SetArea(hand, area, buffer, length, CTL_SET_AREA, 0);
}

ZKAPI ZkStatus ZkUnSetTransfer(int16_t hand, uint16_t area) {
    Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    if (area >= ZK_MAX_AREAS) return ZK_ERR_BAD_AREA;

    Locked table(slot->tableLock);
    return UnsetArea(*slot, area);
}

ZKAPI ZkStatus ZkSetTransferEvent(int16_t hand, uint16_t area, int32_t attach, int32_t toHost, uint32_t start,
                                  uint32_t length) {
    const int32_t flags = ZkTransferFlags(hand);
    if (flags < 0) return static_cast<ZkStatus>(flags);
    if (area >= ZK_MAX_AREAS) return ZK_ERR_BAD_AREA;
    return AttachEvent(*SlotOf(hand), area, attach != 0, toHost != 0, start, length, static_cast<uint32_t>(flags));
}

ZKAPI ZkStatus ZkTestTransferEvent(int16_t hand, uint16_t) {
    Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    Locked table(slot->tableLock);
    return slot->ahEvent != nullptr && win32::WaitForSingleObject(slot->ahEvent, 0) == win32::WAIT_OBJECT_0 ? 1 : 0;
}

ZKAPI ZkStatus ZkWaitTransferEvent(int16_t hand, uint16_t, int32_t milliseconds) {
    Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    win32::HANDLE event;
    {
        Locked table(slot->tableLock);
        event = slot->ahEvent;
    }
    if (event == nullptr) return 1;
    // The wait runs without the lock; the caller does not remove the event while it runs.
    const win32::DWORD wait = milliseconds == 0 ? win32::INFINITE : static_cast<win32::DWORD>(milliseconds);
    return win32::WaitForSingleObject(event, wait) == win32::WAIT_OBJECT_0 ? 0 : 1;
}

ZKAPI ZkStatus ZkGetTransfer(int16_t hand, void* transfer) {
    const Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    if (transfer == nullptr) return ZK_ERR_BUFFER_SMALL;
    const uint32_t size = win32::IsProcess32Bit() ? sizeof(ZkTransferDesc32) : sizeof(ZkTransferDesc64);
    // The record has no status word of its own: a whole record is the success.
    win32::DWORD returned = 0;
    if (!win32::DeviceIoControl(slot->aHandle, CTL_GET_TRANSFER, nullptr, 0, transfer, size, &returned, nullptr) ||
        returned < size)
        return ZK_ERR_DRIVER_IO;
    return ZK_OK;
}

ZKAPI ZkStatus ZkGetTransferState(int16_t hand) {
    const Slot* slot = SlotOf(hand);
    return slot == nullptr ? ZK_ERR_BAD_HANDLE : RequestShort(*slot, CTL_TRANSFER_ACTIVE);
}

}  // extern "C"
