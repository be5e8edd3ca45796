// The device table and the request procedure every library function sends through.
#include "library/include/zkapi.h"
#include "library/zk_internal.h"

#include <cstring>

namespace zk {

// Indexed by hand, which is the unit number less one: unit 1 lives in slot 0.
Slot g_slots[kSlots];
// Both hold what the latest open read from a driver, and closing the device leaves them as they
// are.
std::atomic<int16_t> g_lastDriverType{-1};
std::atomic<int32_t> g_lastDriverVersion{ZK_ERR_NO_DRIVER};

// A call that fails or returns fewer than minReply bytes gives ZK_ERR_DRIVER_IO; otherwise the
// result is the status at the start of the reply, so minReply must cover at least that.
ZkStatus Request(const Slot& slot, uint32_t code, const void* input, uint32_t inputLength, void* reply,
                 uint32_t replyLength, uint32_t minReply) {
    // A closed slot has no handle to send on: the request fails as it would on a dead handle.
    if (!slot.isOpen()) return ZK_ERR_DRIVER_IO;
    win32::DWORD returned = 0;
    const win32::BOOL ok = win32::DeviceIoControl(slot.aHandle, code, const_cast<void*>(input), inputLength, reply,
                                                  replyLength, &returned, nullptr);
    if (!ok || returned < minReply) return ZK_ERR_DRIVER_IO;
    ZkStatus status;
    std::memcpy(&status, reply, sizeof status);
    return status;
}

ZkStatus Request(const Slot& slot, uint32_t code, const void* input, uint32_t inputLength, ZkIoReply& reply) {
    // Reset first because CheckOpenedSlot copies the version out of the data before it looks at
    // the status.
    reply = ZkIoReply{};
    reply.status = ZK_ERR_DRIVER_IO;
    return Request(slot, code, input, inputLength, &reply, sizeof reply, sizeof reply);
}

// On failure value keeps what the caller put there.
ZkStatus RequestValue(const Slot& slot, uint32_t code, int16_t& value) {
    ZkIoReply reply;
    const ZkStatus status = Request(slot, code, nullptr, 0, reply);
    if (status == ZK_OK) std::memcpy(&value, reply.data, sizeof value);
    return status;
}

// Status and value share the return, so a negative value reads as an error.
ZkStatus RequestShort(const Slot& slot, uint32_t code) {
    int16_t value = 0;
    const ZkStatus status = RequestValue(slot, code, value);
    return status != ZK_OK ? status : value;
}

ZkStatus RequestPlain(const Slot& slot, uint32_t code) {
    ZkIoParams params{};
    ZkIoReply reply;
    return Request(slot, code, &params, sizeof params, reply);
}

}  // namespace zk
