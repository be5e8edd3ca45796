// Text I/O: command text to the device, reply lines and numbers back, ring counts and resets.
#include "library/include/zkapi.h"
#include "library/zk_internal.h"

#include <cstring>
#include <memory>
#include <new>

namespace zk {
namespace {

constexpr int kGracePolls = 4;
constexpr win32::DWORD kGraceSleep = 25;

// Asks until `ready()` holds: without sleeping up to the slot's time-out, so that a reply is
// taken as soon as it is complete, then a few more times with short sleeps. On time-out the
// interface is force-reset.
template <class Ready>
ZkStatus WaitFor(int16_t hand, const Slot& slot, Ready ready) {
    // Most waits are over at the first ask, which needs no clock; the deadline counts from it.
    if (ready()) return ZK_OK;
    const win32::DWORD deadline = win32::GetTickCount() + static_cast<win32::DWORD>(slot.alTimeOut);
    // The signed difference keeps the comparison right across the tick counter's wrap.
    while (!ready()) {
        if (static_cast<int32_t>(win32::GetTickCount() - deadline) > 0) {
            for (int poll = 0; poll < kGracePolls; ++poll) {
                win32::Sleep(kGraceSleep);
                if (ready()) return ZK_OK;
            }
            ZkForceReset(hand);
            return ZK_ERR_TIMEOUT;
        }
    }
    return ZK_OK;
}

// The short queries check only the hand; on a closed slot their request fails.
ZkStatus ShortQuery(int16_t hand, uint32_t code) {
    const Slot* slot = SlotOf(hand);
    return slot == nullptr ? ZK_ERR_BAD_HANDLE : RequestShort(*slot, code);
}

ZkStatus PlainRequest(int16_t hand, uint32_t code) {
    const Slot* slot = SlotOf(hand);
    return slot == nullptr ? ZK_ERR_BAD_HANDLE : RequestPlain(*slot, code);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace
}  // namespace zk

using namespace zk;

extern "C" {

ZKAPI ZkStatus ZkSendString(int16_t hand, const char* text) {
    Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    if (text == nullptr) return ZK_ERR_BUFFER_SMALL;
    const size_t length = std::strlen(text);
    if (length > ZK_MAX_TEXT) return ZK_ERR_TOO_LONG;

    std::lock_guard sending(slot->sendLock);
    ZkStatus status = WaitFor(hand, *slot, [&] {
        const ZkStatus space = ZkOutBufSpace(hand);
        return space >= 0 && static_cast<size_t>(space) >= length;
    });
    if (status != ZK_OK) return status;

    ZkIoReply reply;
    status = Request(*slot, CTL_SEND_STRING, text, static_cast<uint32_t>(length), reply);
    if (status != ZK_OK) ZkForceReset(hand);
    return status;
}

ZKAPI ZkStatus ZkSendChar(int16_t hand, int32_t ch) {
    Slot* slot = SlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    ZkIoReply input{};
    input.data[0] = static_cast<uint8_t>(ch);  // byte 2 of the block
    ZkIoReply reply;
    return Request(*slot, CTL_SEND_CHAR, &input, sizeof input, reply);
}

ZKAPI ZkStatus ZkGetString(int16_t hand, char* buffer, uint16_t size) {
    Slot* slot = OpenSlotOf(hand);
    if (slot == nullptr) return ZK_ERR_BAD_HANDLE;
    if (size < 2 || buffer == nullptr) return ZK_ERR_BUFFER_SMALL;

    ZkStatus status = WaitFor(hand, *slot, [&] { return ZkLineCount(hand) != 0; });
    if (status != ZK_OK) return status;

    const uint32_t replyLength = uint32_t{size} + 2;
    std::unique_ptr<uint8_t[]> reply(new (std::nothrow) uint8_t[replyLength]());
    if (!reply) {
        ZkForceReset(hand);
        return ZK_ERR_TEXT_MEMORY;
    }
    status = Request(*slot, CTL_GET_LINE, nullptr, 0, reply.get(), replyLength, size);
    // The driver ends the text with a zero; the copy stays within the caller's buffer anyway.
    const char* line = reinterpret_cast<const char*>(reply.get() + 2);
    size_t length = 0;
    while (length < size_t{size} - 1 && line[length] != '\0') ++length;
    std::memcpy(buffer, line, length);
    buffer[length] = '\0';
    if (status != ZK_OK) {
        ZkForceReset(hand);
        return status;
    }

    for (size_t i = 0; i < length; ++i)
        if (buffer[i] == ',') buffer[i] = ' ';
    if (length > 0 && buffer[length - 1] == '\n') buffer[--length] = '\0';
    return ZK_OK;
}

ZKAPI ZkStatus ZkLongsFromZelk(int16_t hand, int32_t* values, int16_t n) {
    if (values == nullptr && n > 0) return ZK_ERR_BUFFER_SMALL;
    char line[256];
    const ZkStatus status = ZkGetString(hand, line, sizeof line);
    if (status != ZK_OK) return status;

    int16_t count = 0;
    const char* p = line;
    while (*p != '\0' && count < n) {
        if (!IsDigit(*p) && *p != '-') {
            ++p;
            continue;
        }
        // 32-bit arithmetic that wraps, as the device's numbers are i32.
        uint32_t value = 0;
        bool negative = false;
        for (; *p != '\0'; ++p) {
            if (IsDigit(*p)) {
                value = value * 10u + static_cast<uint32_t>(*p - '0');
            } else if (*p == '-') {
                negative = true;
            } else {
                ++p;  // the character that ends a number is consumed
                break;
            }
        }
        values[count++] = static_cast<int32_t>(negative ? 0u - value : value);
    }
    return count;
}

ZKAPI ZkStatus ZkLineCount(int16_t hand) { return ShortQuery(hand, CTL_LINE_COUNT); }
ZKAPI ZkStatus ZkStatZelk(int16_t hand) { return ZkLineCount(hand); }
ZKAPI ZkStatus ZkCharCount(int16_t hand) { return ShortQuery(hand, CTL_INPUT_COUNT); }
ZKAPI ZkStatus ZkOutBufSpace(int16_t hand) { return ShortQuery(hand, CTL_OUTPUT_SPACE); }
ZKAPI ZkStatus ZkKillIOZelk(int16_t hand) { return PlainRequest(hand, CTL_KILL_IO); }
ZKAPI ZkStatus ZkResetZelk(int16_t hand) { return PlainRequest(hand, CTL_RESET); }
ZKAPI ZkStatus ZkForceReset(int16_t hand) { return PlainRequest(hand, CTL_FORCE_RESET); }

ZKAPI void ZkSetTimeout(int16_t hand, int32_t milliseconds) {
    if (Slot* slot = SlotOf(hand)) slot->alTimeOut = milliseconds;
}

}  // extern "C"
