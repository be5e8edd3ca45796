// Opening and closing devices: the slot open by name, the driver's version and state checks.
#include "library/include/zkapi.h"
#include "library/zk_internal.h"

#include <cstring>
#include <string>

namespace zk {
namespace {

constexpr int kUnits = 8;
constexpr int16_t kLastKnownWireType = 26;

int16_t ModelOfWireType(int16_t wire) {
    switch (wire) {
    case 4: return ZK_TYPE_STD;
    case 6: return ZK_TYPE_PLUS;
    case 5: return ZK_TYPE_LUMO1;
    default: break;
    }
    // From 7 on the models follow in wire-type order, later models included.
    if (wire >= 7 && wire <= kLastKnownWireType) return static_cast<int16_t>(wire - 4);
    return ZK_TYPE_NONE;
}

ZkStatus OpenFailure(win32::DWORD error) {
    switch (error) {
    case win32::ERROR_FILE_NOT_FOUND: return ZK_ERR_NO_DRIVER;
    case win32::ERROR_NOT_SUPPORTED: return ZK_ERR_DRIVER_OLD;
    case win32::ERROR_ACCESS_DENIED: return ZK_ERR_IN_USE;
    default: return ZK_ERR_DRIVER_IO;
    }
}

// Opens device `unit` into its slot and learns its model. A slot that is open already is left
// alone: its device object is exclusive and held by this process.
ZkStatus OpenSlot(int unit) {
    Slot& slot = g_slots[unit - 1];
    if (slot.isOpen()) return ZK_ERR_IN_USE;

    const std::wstring name = L"\\\\.\\Kiv" + std::to_wstring(unit);
    const win32::HANDLE handle =
        win32::CreateFileW(name.c_str(), win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr, win32::OPEN_EXISTING,
                           win32::FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == win32::INVALID_HANDLE_VALUE) return OpenFailure(win32::GetLastError());
    slot.alBlockFlags = -1;
    slot.aHandle = handle;

    int16_t wire = 0;
    const ZkStatus status = RequestValue(slot, CTL_GET_TYPE, wire);
    if (status != ZK_OK) {
        win32::CloseHandle(handle);
        slot.aHandle = nullptr;
        slot.asType = ZK_TYPE_NONE;
        return status;
    }
    slot.asType = ModelOfWireType(wire);
    return ZK_OK;
}

// The checks after a successful slot open; a failure closes the hand.
ZkStatus CheckOpenedSlot(int16_t hand) {
    Slot& slot = g_slots[hand];

    ZkIoReply reply;
    ZkStatus status = Request(slot, CTL_DRIVER_VERSION, nullptr, 0, reply);
    int32_t version = 0;
    std::memcpy(&version, reply.data, sizeof version);
    if (status == ZK_OK && version < 0) status = static_cast<ZkStatus>(version & 0xFFFF);
    if (status != ZK_OK) {
        ZkCloseZelk(hand);
        return status;
    }
    slot.asDriverType = static_cast<int16_t>(version >> 24);
    slot.alDriverVersion = version & 0xFFFFFF;
    g_lastDriverType = slot.asDriverType.load();
    g_lastDriverVersion = slot.alDriverVersion.load();
    if (((version >> 16) & 0xFF) == 0) {
        ZkCloseZelk(hand);
        return ZK_ERR_DRIVER_OLD;
    }

    slot.abGrabbed = false;
    slot.alTimeOut = ZK_DEFAULT_TIMEOUT;
    RequestPlain(slot, CTL_KILL_IO);

    // The command interpreter must answer ";ERR;" with a first number of 0; else the device
    // is reset. This never fails the open.
    if (slot.asType != ZK_TYPE_NONE) {
        int32_t numbers[3] = {};
        const bool answered = ZkSendString(hand, ";ERR;") == ZK_OK && ZkLongsFromZelk(hand, numbers, 3) > 0 &&
                              static_cast<int16_t>(numbers[0] & 0xFFFF) == 0;
        if (!answered) ZkResetZelk(hand);
    }

    int16_t state = 0;
    status = RequestValue(slot, CTL_CHECK_STATE, state);
    if (status == ZK_OK && (state == 0 || (state >= 4 && state <= kLastKnownWireType))) return hand;
    ZkCloseZelk(hand);
    if (status != ZK_OK) return status;
    // States 1 to 3 and above 26 are device type bytes the drivers do not support.
    return state < 0 ? state : ZK_ERR_NOT_WORKING;
}

}  // namespace
}  // namespace zk

using namespace zk;

extern "C" {

ZKAPI ZkStatus ZkOpenZelk(int16_t unit) {
    if (static_cast<uint16_t>(unit) > kUnits) return ZK_ERR_BAD_NUMBER;
    ClearLastName();

    const int first = unit == 0 ? 1 : unit;
    const int last = unit == 0 ? kUnits : unit;
    ZkStatus status = ZK_ERR_NO_DRIVER;
    for (int n = first; n <= last; ++n) {
        status = OpenSlot(n);
        if (status == ZK_OK) return CheckOpenedSlot(static_cast<int16_t>(n - 1));
    }
    return status;
}

ZKAPI ZkStatus ZkCloseZelk(int16_t hand) {
    Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;

    Locked table(slot->tableLock);
    bool anyArea = false;
    for (void* area : slot->apAreas) anyArea = anyArea || area != nullptr;
    if (anyArea) {
        ZkResetZelk(hand);
        for (uint16_t area = 0; area < ZK_MAX_AREAS; ++area)
            if (slot->apAreas[area] != nullptr) UnsetArea(*slot, area);
    }
    for (win32::HANDLE* event : {&slot->ahEvent, &slot->ahSpareEvent}) {
        if (*event != nullptr) win32::CloseHandle(*event);
        *event = nullptr;
    }
    if (!win32::CloseHandle(slot->aHandle)) return ZK_ERR_BAD_HANDLE;
    slot->aHandle = nullptr;
    slot->asType = ZK_TYPE_NONE;
    // The driver drops every area with the handle; an area whose release it refused (a block
    // transfer still ran) is free only now, so its pages are unlocked now.
    for (uint16_t area = 0; area < ZK_MAX_AREAS; ++area) ForgetArea(*slot, area);
    return ZK_OK;
}

}  // extern "C"
