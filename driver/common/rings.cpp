// The two character rings and the character codes.
#include "driver/common/service.h"

#include <algorithm>
#include <cstring>

namespace zdrv {

using namespace nt;

namespace {

// Copies `count` bytes with the mask applied, eight at a time.
void CopyMasked(uint8_t* to, const uint8_t* from, uint32_t count, uint8_t mask) {
    // The multiplication repeats the mask in each byte: 0x7F becomes 0x7F7F7F7F7F7F7F7F.
    const uint64_t wide = 0x0101010101010101u * mask;
    uint32_t i = 0;
    for (; count - i >= 8; i += 8) {
        uint64_t word;
        // Going through memcpy keeps the eight-byte access valid for addresses of any alignment,
        // as ring positions and text can start anywhere.
        std::memcpy(&word, from + i, 8);
        word &= wide;
        std::memcpy(to + i, &word, 8);
    }
    for (; i < count; ++i) to[i] = static_cast<uint8_t>(from[i] & mask);
}

// Appends `count` characters when they fit; the caller holds the device lock.
bool AppendOutput(ZkDeviceExt* ext, const uint8_t* data, uint32_t count, uint32_t capacity, uint8_t mask) {
    // All or nothing: text that does not fit leaves the ring untouched. The subtraction relies on
    // the output count never exceeding the capacity.
    if (count > capacity - ext->outputCount) return false;
    // Up to the ring's end, then from its start.
    const uint32_t head = std::min(count, kRingSize - ext->outputWrite);
    CopyMasked(ext->outputRing + ext->outputWrite, data, head, mask);
    CopyMasked(ext->outputRing, data + head, count - head, mask);
    ext->outputWrite = (ext->outputWrite + count) % kRingSize;
    ext->outputCount += count;
    return true;
}

// Both pipelines are kicked before a ring is read.
void StartBothPipelines(ZkDeviceExt* ext) {
    // The callers do this before they take the device lock.
    ext->transport->StartInputRead();
    ext->transport->StartOutputWrite();
}

// The ring's pending request is cancelled first.
void ClearRing(ZkDeviceExt* ext, Pipeline which) {
    if (ext->transport->CharacterPathIdle()) return;
    // Cancelling comes before the indexes are reset, so that a request still pending does not go
    // on working with a ring that has just been emptied.
    ext->transport->CancelPipeline(which);
    bool input = which == Pipeline::Input;
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    if (input)
        ext->inputCount = ext->inputRead = ext->inputWrite = 0;
    else
        ext->outputCount = ext->outputRead = ext->outputWrite = 0;
    // The enables are brought up to date under the same lock as the counts, here and wherever a
    // request changes a ring.
    ext->transport->UpdateInterruptEnables();
    KeReleaseSpinLock(DeviceLock(ext), old);
}

}  // namespace

void ClearInputRing(ZkDeviceExt* ext) { ClearRing(ext, Pipeline::Input); }
void ClearOutputRing(ZkDeviceExt* ext) { ClearRing(ext, Pipeline::Output); }

uint32_t StoreInput(ZkDeviceExt* ext, const uint8_t* data, uint32_t count) {
    // Only what fits is stored, and a full ring takes nothing. The caller learns from the result
    // how many characters were left out.
    uint32_t stored = std::min(count, kRingSize - ext->inputCount);
    for (uint32_t i = 0; i < stored; ++i) {
        ext->inputRing[ext->inputWrite] = static_cast<uint8_t>(data[i] & 0x7F);
        ext->inputWrite = (ext->inputWrite + 1) % kRingSize;
    }
    ext->inputCount += stored;
    return stored;
}

uint32_t TakeOutput(ZkDeviceExt* ext, uint8_t* data, uint32_t max) {
    // One call gives a single unbroken run, so wrapped text takes two: with 10 waiting and 3
    // before the ring's end, the first returns 3 and the next 7. Zero means the ring is empty or
    // no room was offered.
    uint32_t n = std::min({max, ext->outputCount, kRingSize - ext->outputRead});
    std::memcpy(data, ext->outputRing + ext->outputRead, n);
    ext->outputRead = (ext->outputRead + n) % kRingSize;
    ext->outputCount -= n;
    return n;
}

NTSTATUS SendText(ZkDeviceExt* ext, Request& r) {
    // The reply buffer is checked before anything is queued, so a refused request has no effect.
    if (r.code == CTL_SEND_STRING ? r.in == 0 : r.in < ZK_IO_REPLY_SIZE) return TooSmall(r);
    if (r.out < ZK_IO_REPLY_SIZE) return TooSmall(r);
    // A single character sits behind the two-byte status word, at the same place where GetChar
    // returns one.
    const uint8_t* text = r.code == CTL_SEND_STRING ? r.buffer : r.buffer + 2;
    uint32_t count = r.code == CTL_SEND_STRING ? r.in : 1;
    uint32_t capacity = ext->capabilities.outputCapacity;
    uint8_t mask = ext->capabilities.outputMask;
    // Queued straight from the system buffer, whose reply is begun once the text is in.
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    // A text longer than the ring is refused before AppendOutput, whose split copy could not hold
    // it.
    ZkStatus status = count <= kRingSize && AppendOutput(ext, text, count, capacity, mask) ? ZK_OK : ZK_ERR_OUT_FULL;
    if (status == ZK_OK) ext->transport->UpdateInterruptEnables();
    KeReleaseSpinLock(DeviceLock(ext), old);
    BeginReply(r, ZK_IO_REPLY_SIZE);
    // Output is started even when the text was refused, since sending what already waits is what
    // makes room for a retry.
    NTSTATUS result = ext->transport->StartOutputWrite();
    ext->transport->StartInputRead();
    // A transport failure fails the whole request with no reply bytes, whereas a full ring is a
    // successful request whose status word says so.
    if (!NT_SUCCESS(result)) return Fail(r, result);
    return Reply(r, status);
}

NTSTATUS GetChar(ZkDeviceExt* ext, Request& r) {
    if (r.out < ZK_IO_REPLY_SIZE) return TooSmall(r);
    StartBothPipelines(ext);
    BeginReply(r, ZK_IO_REPLY_SIZE);
    ZkStatus status = ZK_ERR_IN_EMPTY;
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    if (ext->inputCount > 0) {
        // When the ring is empty this byte stays zero, so the status word is what tells an empty
        // ring from a received zero character.
        r.buffer[2] = ext->inputRing[ext->inputRead];
        ext->inputRead = (ext->inputRead + 1) % kRingSize;
        --ext->inputCount;
        status = ZK_OK;
        ext->transport->UpdateInterruptEnables();
    }
    KeReleaseSpinLock(DeviceLock(ext), old);
    // Taking a character may have made room in a ring that was full, so reading is started again.
    ext->transport->StartInputRead();
    return Reply(r, status);
}

NTSTATUS CountInput(ZkDeviceExt* ext, Request& r) {
    if (r.out < ZK_IO_REPLY_SIZE) return TooSmall(r);
    StartBothPipelines(ext);
    BeginReply(r, ZK_IO_REPLY_SIZE);
    int16_t value = 0;
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    if (r.code == CTL_INPUT_COUNT) {
        // The count includes every waiting character, whether or not its line is complete.
        value = static_cast<int16_t>(ext->inputCount);
    } else {
        // Exactly the waiting characters: a full ring has read index = write index.
        for (uint32_t i = 0, at = ext->inputRead; i < ext->inputCount; ++i, at = (at + 1) % kRingSize)
            if (ext->inputRing[at] == 13) ++value;
    }
    KeReleaseSpinLock(DeviceLock(ext), old);
    PutI16(r, 2, value);
    return Reply(r, ZK_OK);
}

NTSTATUS GetLine(ZkDeviceExt* ext, Request& r) {
    // Four bytes are the least that hold the status word, one character and the closing zero.
    if (r.out < 4) return TooSmall(r);
    StartBothPipelines(ext);
    BeginReply(r, r.out);
    ZkStatus status = ZK_ERR_IN_EMPTY;
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    uint32_t waiting = ext->inputCount;
    if (waiting > 0) {
        // Three bytes are set aside for the status word and the zero. An output length of 10
        // allows 7 characters at 2 to 8, with the zero at 9.
        uint32_t limit = std::min(waiting, r.out - 3);
        uint32_t taken = 0;
        uint8_t last = 1;
        // The loop ends at a carriage return, at a zero character or at the limit. A line whose
        // end has not yet arrived is therefore handed out in part, and the rest comes with later
        // calls.
        while (taken < limit && last != 0) {
            uint8_t c = ext->inputRing[ext->inputRead];
            ext->inputRead = (ext->inputRead + 1) % kRingSize;
            // The carriage return is removed from the ring and becomes the closing zero: O, K, 13
            // gives O, K, 0 and counts as three taken.
            last = c == 13 ? 0 : c;
            r.buffer[2 + taken++] = last;
        }
        // Reached when the limit stopped the copy before a line end; the text still needs its
        // zero.
        if (last != 0) r.buffer[2 + taken] = 0;
        ext->inputCount -= taken;
        status = ZK_OK;
        ext->transport->UpdateInterruptEnables();
    }
    KeReleaseSpinLock(DeviceLock(ext), old);
    ext->transport->StartInputRead();
    return Reply(r, status, r.out);
}

NTSTATUS OutputSpace(ZkDeviceExt* ext, Request& r) {
    if (r.out < ZK_IO_REPLY_SIZE) return TooSmall(r);
    // Output is started before the space is read, so that characters it takes from the ring at
    // once already count as free.
    ext->transport->StartOutputWrite();
    uint32_t capacity = ext->capabilities.outputCapacity;
    BeginReply(r, ZK_IO_REPLY_SIZE);
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    // The space is measured against the device's capacity, the same limit AppendOutput applies,
    // and not against the ring size.
    int16_t space = static_cast<int16_t>(capacity - ext->outputCount);
    KeReleaseSpinLock(DeviceLock(ext), old);
    PutI16(r, 2, space);
    return Reply(r, ZK_OK);
}

NTSTATUS KillIo(ZkDeviceExt* ext, Request& r) {
    if (r.out < ZK_IO_REPLY_SIZE) return TooSmall(r);
    // Each ring is cleared under its own hold of the lock, so the two are not emptied in one step.
    // The reply is ZK_OK even when ClearRing finds the character path idle and leaves the rings
    // alone.
    ClearOutputRing(ext);
    ClearInputRing(ext);
    BeginReply(r, ZK_IO_REPLY_SIZE);
    return Reply(r, ZK_OK);
}

}  // namespace zdrv
