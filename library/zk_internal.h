// Shared inside the library: the device table and the request procedure.
//
// Threads (the contract zkapi.h states): a slot's open state, model, driver words, time-out and
// debug flag are atomics, read by calls beside the one that writes them. Its area and event
// table is guarded by the slot's tableLock, which is held across the few requests that change
// the table and never across a wait. szLastName has a lock of its own.
#pragma once

#include "contract/zkioctl.h"
#include "library/include/zkapi.h"
#include "platform/win32/win32.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

// Clang checks what each lock guards (-Wthread-safety); other compilers ignore the marks.
#if defined(__clang__)
#define ZK_CAPABILITY(x) __attribute__((capability(x)))
#define ZK_GUARDED_BY(x) __attribute__((guarded_by(x)))
#define ZK_REQUIRES(...) __attribute__((requires_capability(__VA_ARGS__)))
#define ZK_ACQUIRE(...) __attribute__((acquire_capability(__VA_ARGS__)))
#define ZK_RELEASE(...) __attribute__((release_capability(__VA_ARGS__)))
#define ZK_SCOPED_CAPABILITY __attribute__((scoped_lockable))
#else
#define ZK_CAPABILITY(x)
#define ZK_GUARDED_BY(x)
#define ZK_REQUIRES(...)
#define ZK_ACQUIRE(...)
#define ZK_RELEASE(...)
#define ZK_SCOPED_CAPABILITY
#endif

namespace zk {

constexpr int kSlots = 8;

// A std::mutex that the thread-safety analysis knows as a lock.
class ZK_CAPABILITY("mutex") Lock {
public:
    void lock() ZK_ACQUIRE() { m_mutex.lock(); }
    void unlock() ZK_RELEASE() { m_mutex.unlock(); }

private:
    std::mutex m_mutex;
};

class ZK_SCOPED_CAPABILITY Locked {
public:
    explicit Locked(Lock& lock) ZK_ACQUIRE(lock) : m_lock(lock) { m_lock.lock(); }
    ~Locked() ZK_RELEASE() { m_lock.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Lock& m_lock;
};

// A cache line of its own at least: a sender's locks would otherwise share one with the next
// slot's handle, which every call on that slot reads.
struct alignas(64) Slot {
    std::atomic<win32::HANDLE> aHandle{nullptr};  // null while the slot is closed
    std::atomic<int16_t> asType{ZK_TYPE_NONE};
    std::atomic<int32_t> alTimeOut{ZK_DEFAULT_TIMEOUT};
    std::atomic<int16_t> asDriverType{-1};
    std::atomic<int32_t> alDriverVersion{ZK_ERR_NO_DRIVER};
    std::atomic<bool> abGrabbed{false};
    // The driver's transfer flags as the first block transfer of this open asked them; negative
    // until then.
    std::atomic<int32_t> alBlockFlags{-1};

    // The areas the library locked and the slot's one transfer event.
    Lock tableLock;
    win32::HANDLE ahEvent ZK_GUARDED_BY(tableLock) = nullptr;
    // An event of a block transfer that ended, attached nowhere and not set: the next one's.
    win32::HANDLE ahSpareEvent ZK_GUARDED_BY(tableLock) = nullptr;
    void* apAreas[ZK_MAX_AREAS] ZK_GUARDED_BY(tableLock) = {};
    uint32_t auAreas[ZK_MAX_AREAS] ZK_GUARDED_BY(tableLock) = {};

    // One sender at a time: the room a sender waited for is still there when it sends.
    std::mutex sendLock;

    bool isOpen() const { return aHandle != nullptr; }
};

extern Slot g_slots[kSlots];
// Driver type and version of the most recent open that got a version answer.
extern std::atomic<int16_t> g_lastDriverType;
extern std::atomic<int32_t> g_lastDriverVersion;
// Devices are opened and files loaded from several threads at once.
extern Lock g_lastNameLock;
// The last command-file name, at most 19 characters; the texts of -540 to -545 begin with it.
extern char szLastName[20] ZK_GUARDED_BY(g_lastNameLock);
void ClearLastName();

// The slot of a hand, or null for a hand above 7 (compared unsigned, so negatives are above).
// Inline: every call looks its hand up.
inline Slot* SlotOf(int16_t hand) {
    const uint16_t index = static_cast<uint16_t>(hand);
    return index < kSlots ? &g_slots[index] : nullptr;
}
// The same, and null for a closed slot as well.
inline Slot* OpenSlotOf(int16_t hand) {
    Slot* slot = SlotOf(hand);
    return slot != nullptr && slot->isOpen() ? slot : nullptr;
}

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
// CTL_UNSET_AREA for an area of the table; unless the driver keeps it (ZK_ERR_UNLOCK) the
// slot forgets it and its pages are unlocked.
ZkStatus UnsetArea(Slot& slot, uint16_t area) ZK_REQUIRES(slot.tableLock);
// Drops the slot's record of an area after the driver let it go, unlocking its pages.
void ForgetArea(Slot& slot, uint16_t area) ZK_REQUIRES(slot.tableLock);
// Attaches the slot's event to an area (made when there is none) or, without `attach` or
// ZK_TF_EVENTS in `flags`, drops it. 1 with an event, 0 without, or the request's failure. With
// `own` the slot's spare is taken before one is made, and *own says whether the slot had no
// event before.
ZkStatus AttachEvent(Slot& slot, uint16_t area, bool attach, bool toHost, uint32_t start, uint32_t length,
                     uint32_t flags, bool* own = nullptr);
// Forgets the slot's event, which the driver no longer holds; `spare` keeps it for the next
// block transfer when there is no spare yet, else it is closed.
void DropEvent(Slot& slot, bool spare);
// Releases an area that a library transfer used. A release the driver refuses because the
// transfer still runs is followed by an interface reset, which ends it, and a second release:
// the library frees the buffer next.
ZkStatus ReleaseTransferArea(int16_t hand, uint16_t area);

}  // namespace zk
