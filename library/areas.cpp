// Transfer areas of a slot: buffers the library has locked and registered with the driver.
#include "library/include/zkapi.h"
#include "library/zk_internal.h"

using namespace zk;

extern "C" ZKAPI ZkStatus ZkUnSetTransfer(int16_t hand, uint16_t area) {
    Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    if (area >= ZK_MAX_AREAS) return ZK_ERR_BAD_AREA;

    ZkIoParams params{};
    params.data[0] = static_cast<uint8_t>(area);
    ZkIoReply reply;
    const ZkStatus status = Request(*slot, CTL_UNSET_AREA, &params, sizeof params, reply);
    // While a block transfer runs the driver keeps the area and goes on writing into it, so the
    // pages stay locked and the entry stays until a later release or the close.
    if (status == ZK_ERR_UNLOCK) return status;
    if (slot->apAreas[area] != nullptr) win32::VirtualUnlock(slot->apAreas[area], slot->auAreas[area]);
    slot->apAreas[area] = nullptr;
    slot->auAreas[area] = 0;
    return status;
}
