// Debug access: device memory and registers read and written below the command interpreter.
// Older models hand the interface over for it (grab) until it is given back (free); the slot
// remembers whether it holds it, and nothing but grab is sent without it.
#include "library/include/zkapi.h"
#include "library/zk_internal.h"

#include <cstring>

namespace zk {
namespace {

// The slot of a hand that holds debug access, or the status that refuses the call.
Slot* GrabbedSlot(int16_t hand, ZkStatus& refusal) {
    Slot* slot = OpenSlotOf(hand);
    refusal = slot == nullptr ? ZK_ERR_BAD_HANDLE : ZK_ERR_AREA_NOT_SET;
    return slot != nullptr && slot->abGrabbed ? slot : nullptr;
}

template <class Record>
ZkStatus DebugRequest(int16_t hand, uint32_t code, const Record& record) {
    static_assert(sizeof(Record) == sizeof(ZkIoParams));
    ZkStatus refusal;
    const Slot* slot = GrabbedSlot(hand, refusal);
    if (slot == nullptr) return refusal;
    ZkIoReply reply;
    return Request(*slot, code, &record, sizeof record, reply);
}

}  // namespace
}  // namespace zk

using namespace zk;

extern "C" {

ZKAPI ZkStatus ZkGrabZelk(int16_t hand) {
    Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    if (slot->abGrabbed) return ZK_ERR_AREA_SET;
    const ZkStatus status = RequestPlain(*slot, CTL_DEBUG_ENTER);
    if (status == ZK_OK) slot->abGrabbed = true;
    return status;
}

ZKAPI ZkStatus ZkFreeZelk(int16_t hand) {
    ZkStatus refusal;
    Slot* slot = GrabbedSlot(hand, refusal);
    if (slot == nullptr) return refusal;
    const ZkStatus status = RequestPlain(*slot, CTL_DEBUG_LEAVE);
    if (status == ZK_OK) slot->abGrabbed = false;
    return status;
}

ZKAPI ZkStatus ZkPeekZelk(int16_t hand, int32_t address, int32_t size, int32_t repeats) {
    return DebugRequest(hand, CTL_DEBUG_PEEK, ZkDebugPeek{address, size, repeats, {}});
}

ZKAPI ZkStatus ZkPokeZelk(int16_t hand, int32_t address, int32_t value, int32_t size, int32_t repeats) {
    // The record holds the value last.
    return DebugRequest(hand, CTL_DEBUG_POKE, ZkDebugPoke{address, size, repeats, value, {}});
}

ZKAPI ZkStatus ZkRampZelk(int16_t hand, int32_t address, int32_t defaultValue, int32_t enableMask, int32_t size,
                          int32_t repeats) {
    return DebugRequest(hand, CTL_DEBUG_RAMP_DATA,
                        ZkDebugRampData{address, defaultValue, enableMask, size, repeats, {}});
}

ZKAPI ZkStatus ZkRampAddress(int16_t hand, int32_t defaultValue, int32_t enableMask, int32_t size, int32_t repeats) {
    return DebugRequest(hand, CTL_DEBUG_RAMP_ADDRESS, ZkDebugRampAddress{defaultValue, enableMask, size, repeats, {}});
}

ZKAPI ZkStatus ZkGetDebugData(int16_t hand, int32_t* value) {
    ZkStatus refusal;
    const Slot* slot = GrabbedSlot(hand, refusal);
    if (slot == nullptr) return refusal;
    if (value == nullptr) return ZK_ERR_BUFFER_SMALL;
    ZkIoReply reply;
    const ZkStatus status = Request(*slot, CTL_DEBUG_DATA, nullptr, 0, reply);
    if (status == ZK_OK) std::memcpy(value, reply.data, sizeof *value);
    return status;
}

ZKAPI ZkStatus ZkStopDebugLoop(int16_t hand) {
    ZkStatus refusal;
    const Slot* slot = GrabbedSlot(hand, refusal);
    return slot == nullptr ? refusal : RequestPlain(*slot, CTL_DEBUG_STOP_LOOP);
}

}  // extern "C"
