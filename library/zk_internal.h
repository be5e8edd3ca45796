// Shared inside the library: the device table and the request procedure.
#pragma once

#include "driver/zkioctl.h"
#include "library/include/zkapi.h"
#include "platform/win32/win32.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace zk {

constexpr int kSlots = 8;

struct Slot {
    std::atomic<win32::HANDLE> aHandle{nullptr};  // null while the slot is closed; read by calls beside a close
    int16_t asType = -1;
    int32_t alTimeOut = ZK_DEFAULT_TIMEOUT;
    int16_t asDriverType = -1;
    int32_t alDriverVersion = -581;
    bool abGrabbed = false;
    win32::HANDLE ahEvent = nullptr;
    void* apAreas[ZK_MAX_AREAS] = {};
    uint32_t auAreas[ZK_MAX_AREAS] = {};
    // One sender at a time: the room a sender waited for is still there when it sends.
    std::mutex sendLock;

    bool isOpen() const { return aHandle != nullptr; }
};

extern Slot g_slots[kSlots];
// Driver type and version of the most recent open that got a version answer.
extern std::atomic<int16_t> g_lastDriverType;
extern std::atomic<int32_t> g_lastDriverVersion;
// The last command-file name, at most 19 characters; the texts of -540 to -545 begin with it.
extern char szLastName[20];
// Devices are opened and files loaded from several threads at once.
extern std::mutex g_lastNameLock;
void ClearLastName();

// The slot of a hand, or null for a hand above 7 (compared unsigned, so negatives are above).
Slot* SlotOf(int16_t hand);
// The same, and null for a closed slot as well.
Slot* OpenSlotOf(int16_t hand);

// Sends a control code on the slot's handle with a reply buffer of `replyLength` bytes. The
// request failed (ZK_ERR_DRIVER_IO) when the call fails or returns fewer than `minReply`
// bytes; otherwise the status word at the start of the reply is the result.
ZkStatus Request(const Slot& slot, uint32_t code, const void* input, uint32_t inputLength, void* reply,
                 uint32_t replyLength, uint32_t minReply);
// The usual form: a 24-byte ZkIoReply.
ZkStatus Request(const Slot& slot, uint32_t code, const void* input, uint32_t inputLength, ZkIoReply& reply);
// Codes without input whose reply carries an i16 at offset 2: the status, and on 0 the value.
ZkStatus RequestValue(const Slot& slot, uint32_t code, int16_t& value);
// The same as one result: the status when it is not 0, else the value.
ZkStatus RequestShort(const Slot& slot, uint32_t code);
// Codes that take a ZkIoParams whose contents the driver does not read.
ZkStatus RequestPlain(const Slot& slot, uint32_t code);

// Locks a buffer and registers it as an area with CTL_SET_AREA (flag 0) or CTL_SET_CIRCULAR
// (flag 1, to the host); a failure leaves neither lock nor entry.
ZkStatus SetArea(int16_t hand, uint16_t area, void* buffer, uint32_t length, uint32_t code, uint16_t flag);
// Sends ";ERR;" and judges the device's first number: no number gives ZK_ERR_TIMEOUT, one above
// 0 (as a 16-bit value) `failure`, else that value is the result.
ZkStatus ErrReply(int16_t hand, ZkStatus failure);
// Releases an area that a library transfer used. A release the driver refuses because the
// transfer still runs is followed by an interface reset, which ends it, and a second release:
// the library frees the buffer next.
ZkStatus ReleaseTransferArea(int16_t hand, uint16_t area);

}  // namespace zk
