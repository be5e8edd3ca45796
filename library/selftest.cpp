// The device's self test: started by the driver, its progress read back as three raw words.
#include "library/include/zkapi.h"
#include "library/zk_internal.h"

#include <cstring>

using namespace zk;

extern "C" {

ZKAPI ZkStatus ZkStartSelfTest(int16_t hand) {
    const Slot* slot = SlotOf(hand);
    return slot == nullptr ? ZK_ERR_BAD_HANDLE : RequestPlain(*slot, CTL_SELFTEST_START);
}

ZKAPI ZkStatus ZkCheckSelfTest(int16_t hand, int32_t result[3]) {
    const Slot* slot = SlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    if (result == nullptr) return ZK_ERR_BUFFER_SMALL;
    ZkSelfTestReply reply{};
    const ZkStatus status = Request(*slot, CTL_SELFTEST_RESULT, nullptr, 0, &reply, sizeof reply, sizeof reply);
    if (status != ZK_OK) return status;
    result[0] = reply.result;
    result[1] = reply.param1;
    result[2] = reply.param2;
    return ZK_OK;
}

}  // extern "C"
