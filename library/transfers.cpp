// The library's own block transfer: a whole buffer moved by one TOZELK or TOHOST command
// through area 0.
#include "library/include/zkapi.h"
#include "library/zk_internal.h"

#include <algorithm>
#include <charconv>

namespace zk {
namespace {

constexpr win32::DWORD kEventWait = 1000;

// `value` in upper-case hexadecimal digits at `at`; the end of the digits.
char* UpperHex(char* at, uint32_t value) {
    char* end = std::to_chars(at, at + 8, value, 16).ptr;
    for (char* c = at; c < end; ++c)
        if (*c >= 'a') *c = static_cast<char>(*c - 'a' + 'A');
    return end;
}

// The driver's transfer flags, asked once an open.
int32_t BlockFlags(int16_t hand, Slot& slot) {
    int32_t flags = slot.alBlockFlags.load(std::memory_order_relaxed);
    if (flags < 0) {
        flags = ZkTransferFlags(hand);
        if (flags >= 0) slot.alBlockFlags.store(flags, std::memory_order_relaxed);
    }
    return flags;
}

ZkStatus BlockTransfer(int16_t hand, void* buffer, uint32_t length, uint32_t deviceAddress, bool toHost) {
    ZkStatus result = ZkSetTransArea(hand, 0, buffer, length, 0);
    if (result != ZK_OK) return result;

    // "TO%s,$%lX,$%lX,0;" put together by hand: formatting costs a small transfer more than
    // anything else the library does for it.
    char command[40];
    char* at = std::copy_n(toHost ? "TOHOST,$" : "TOZELK,$", 8, command);
    at = UpperHex(at, deviceAddress);
    at = std::copy_n(",$", 2, at);
    at = UpperHex(at, length);
    *std::copy_n(",0;", 3, at) = '\0';
    Slot& slot = *SlotOf(hand);  // open: the area was set
    bool own = false;
    const int32_t flags = BlockFlags(hand, slot);
    const ZkStatus event =
        flags < 0 ? flags : AttachEvent(slot, 0, true, toHost, 0, length, static_cast<uint32_t>(flags), &own);
    ZkSendString(hand, command);

    if (event == 1 && ZkWaitTransferEvent(hand, 0, kEventWait) == 0) {
        // The release detaches the event in the driver, and the wait took its signal: unless
        // it was there before the call, the next call can use it.
        const bool released = ReleaseTransferArea(hand, 0) == ZK_OK;
        DropEvent(slot, own && released);
        return ZK_OK;
    }
    if (event == 1) {
        result = ZK_ERR_TRANSFER;
        AttachEvent(slot, 0, false, toHost, 0, 0, 0);
        // The device may still be moving data into the buffer, which the caller takes back as
        // soon as this returns: end the block mode before the area is released.
        ZkResetZelk(hand);
    } else {
        result = ErrReply(hand, ZK_ERR_TRANSFER);
    }
    ReleaseTransferArea(hand, 0);
    return result;
}

}  // namespace

ZkStatus ErrReply(int16_t hand, ZkStatus failure) {
    const ZkStatus sent = ZkSendString(hand, ";ERR;");
    if (sent != ZK_OK) return sent;
    int32_t numbers[3] = {};
    const ZkStatus count = ZkLongsFromZelk(hand, numbers, 3);
    if (count < 0) return count;
    if (count == 0) return ZK_ERR_TIMEOUT;
    const auto first = static_cast<int16_t>(numbers[0] & 0xFFFF);
    return first > 0 ? failure : first;
}

}  // namespace zk

using namespace zk;

extern "C" {

ZKAPI ZkStatus ZkToZelk(int16_t hand, void* buffer, uint32_t length, uint32_t deviceAddress, int32_t) {
    return BlockTransfer(hand, buffer, length, deviceAddress, false);
}

ZKAPI ZkStatus ZkToHost(int16_t hand, void* buffer, uint32_t length, uint32_t deviceAddress, int32_t) {
    return BlockTransfer(hand, buffer, length, deviceAddress, true);
}

}  // extern "C"
