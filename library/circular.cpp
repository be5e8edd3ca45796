// Circular areas: the device fills them continuously towards the host; the host takes the
// oldest filled block and hands it back once consumed.
#include "library/include/zkapi.h"
#include "library/zk_internal.h"

#include <cstring>

namespace zk {
namespace {

// Serves both the get and the free call, which differ only in the control code and in the block
// they name. One result carries two meanings: a negative status, or the byte count from the reply.
// The pointer is tested before the request goes out, so a free with a null pointer releases
// nothing.
int32_t CircularBlock(int16_t hand, uint16_t area, uint32_t code, uint32_t offset, uint32_t size,
                      uint32_t* firstOffset) {
    const Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    if (area >= ZK_MAX_AREAS) return ZK_ERR_BAD_AREA;
    if (firstOffset == nullptr) return ZK_ERR_BUFFER_SMALL;

    ZkCircBlockRequest request{};
    request.area = area;
    request.offset = offset;
    request.size = size;
    ZkCircBlockReply reply{};
    const ZkStatus status = Request(*slot, code, &request, sizeof request, &reply, sizeof reply, sizeof reply);
    // Leaving here on failure keeps the caller's offset as it was.
    if (status != ZK_OK) return status;
    *firstOffset = reply.offset;
    return static_cast<int32_t>(reply.size);
}

}  // namespace
}  // namespace zk

using namespace zk;

extern "C" {

ZKAPI ZkStatus ZkSetCircular(int16_t hand, uint16_t area, int32_t toHost, void* buffer, uint32_t length) {
    // Tested before the hand, so toHost 0 gives ZK_ERR_BAD_AREA even with a bad hand.
    if (toHost == 0) return ZK_ERR_BAD_AREA;
    return SetArea(hand, area, buffer, length, CTL_SET_CIRCULAR, 1);
}

ZKAPI int32_t ZkGetCircBlk(int16_t hand, uint16_t area, uint32_t* offset) {
    // A query names no block, hence offset and size 0.
    return CircularBlock(hand, area, CTL_GET_CIRCULAR_BLOCK, 0, 0, offset);
}

ZKAPI int32_t ZkFreeCircBlk(int16_t hand, uint16_t area, uint32_t offset, uint32_t size, uint32_t* nextOffset) {
    return CircularBlock(hand, area, CTL_FREE_CIRCULAR_BLOCK, offset, size, nextOffset);
}

}  // extern "C"
