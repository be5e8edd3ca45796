// Block-transfer requests from the device: the header, the circular placement and hold, the
// accounting at the end of a transfer, and the circular-block codes.
#include "driver/common/service.h"
#include "hardware/block_request.h"

namespace zdrv {

using namespace nt;
namespace block = zhw::block;

namespace {

bool IsCircularToHost(const ZkAreaRecord& a) { return a.inUse && a.circular && a.circularToHost; }

// Where a to-host block goes in a circular area; false when it does not fit now.
bool PlaceCircular(ZkAreaRecord& a, uint32_t length, uint32_t* position) {
    // With a wrapped block 2 present, new data may only follow it and must end at or before the
    // start of block 1, which holds the older, still unfreed data. With block 1 at 3000 and block
    // 2 at 0 holding 1000 bytes, 2000 more fit exactly; 2001 do not.
    if (a.block2Size != 0) {
        *position = a.block2Offset + a.block2Size;
        return !(a.block1Offset < *position + length || a.length < *position + length);
    }
    if (a.block1Size == 0) a.block1Offset = 0;
    // The tail behind block 1 is tried first. In an area of 1000 with block 1 at 300 holding 500,
    // a block of 200 goes to 800, while one of 201 wraps to 0 and fits because it ends before 300.
    if (a.length >= length + a.block1Offset + a.block1Size) {
        *position = a.block1Offset + a.block1Size;
        return true;
    }
    a.block2Offset = 0;
    *position = 0;
    return !(a.block1Offset < length || a.length < length);
}

void Hold(ZkDeviceExt* ext, bool toHost, int16_t type, int16_t area, uint32_t offset, uint32_t length) {
    // The offset kept is the requested one, not a placed one, so a circular position is worked out
    // afresh at each restart. There is one slot: a later hold replaces an earlier one.
    ext->heldRequest = {type, area, length, offset, static_cast<uint8_t>(toHost ? 0 : 1)};
    ext->held = 1;
}

RequestState RestartHeld(ZkDeviceExt* ext) {
    // The request passes through every check of a new one. StartBlockTransfer clears the held flag
    // only when the transfer really starts, and holds the request again if it still does not fit.
    ZkTransferRequest h = ext->heldRequest;
    return StartBlockTransfer(ext, !h.toDevice, h.type, h.area, h.offset, h.length);
}

// Freed space may let the held request in. The start runs at DISPATCH_LEVEL, as the device's
// own requests do, so that a wanted channel is asked for at that level once the lock is given up.
void RestartAfterFree(ZkDeviceExt* ext) {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    KeAcquireSpinLockAtDpcLevel(DeviceLock(ext));
    RequestState state = RequestState::Waiting;
    // While a transfer runs, nothing is restarted here: EndBlockTransfer takes up the held request
    // when that transfer completes.
    if (ext->held && ext->dwDMAFlag != kModeBlock) state = RestartHeld(ext);
    // A block moved at once (by port I/O) leaves the device back in character mode.
    if (state == RequestState::Done) ext->transport->UpdateInterruptEnables();
    KeReleaseSpinLockFromDpcLevel(DeviceLock(ext));
    if (state == RequestState::ChannelWanted) ext->transport->RequestChannel();
    KeLowerIrql(old);
}

}  // namespace

bool ParseTransferRequest(ZkDeviceExt* ext, const uint8_t* bytes, uint32_t count, ZkTransferRequest* request) {
    uint32_t at = 0;
    auto next = [&](uint8_t* byte) {
        // Returning false tells the parser that the bytes have run out, so a request cut short
        // never reads past the buffer.
        if (at >= count) return false;
        *byte = bytes[at++];
        return true;
    };
    return ParseTransferRequest(ext, next, request);
}

RequestState RefuseCardRequest(ZkDeviceExt* ext, uint8_t statusByte) {
    WriteEventLog(ext->deviceObject, kEventBadRequest, statusByte, 0);
    // If the mode stayed at block, StartBlockTransfer would hold the next request as though a
    // transfer were running.
    ext->dwDMAFlag = kModeCharacter;
    return RequestState::Done;
}

// The result tells whether the packet was an escape packet, even one that is refused or carries no
// request. What came of the request is in the state.
bool HandleUsbPacket(ZkDeviceExt* ext, const uint8_t* packet, uint32_t count, RequestState* state) {
    *state = RequestState::Done;
    if (count < 2 || (packet[0] & 0x7F) != block::kUsbEscape) return false;
    if (packet[1] == block::kUsbNoRequest) return true;
    // No input read runs while a request is held; should one come anyway, the held one stays.
    if (ext->held) return true;
    ZkTransferRequest q;
    if (ParseTransferRequest(ext, packet + 1, count - 1, &q))
        *state = StartBlockTransfer(ext, !q.toDevice, q.type, q.area, q.offset, q.length);
    else
        WriteEventLog(ext->deviceObject, kEventBadRequest, count - 1, 0);
    return true;
}

RequestState StartBlockTransfer(ZkDeviceExt* ext, bool toHost, int16_t type, int16_t area, uint32_t offset,
                                uint32_t length) {
    // On an unusable device nothing changes, and a held request stays held.
    if (!ext->transport->Usable()) return RequestState::Done;
    // A request that meets a running transfer waits for its end.
    if (ext->dwDMAFlag == kModeBlock) {
        Hold(ext, toHost, type, area, offset, length);
        return RequestState::Waiting;
    }
    if (length == 0 && !ext->capabilities.emptyBlocks) return RequestState::Done;
    // The area index is not checked here, so callers must pass one that was already validated, as
    // a parsed request's is.
    ZkAreaRecord& a = ext->areas[area];
    uint32_t position = offset;
    // Only to-host blocks in a circular area are placed by the driver; all others keep the offset
    // the device asked for.
    if (IsCircularToHost(a) && toHost && !PlaceCircular(a, length, &position)) {
        Hold(ext, toHost, type, area, offset, length);
        return RequestState::Waiting;
    }
    ZkCurrentTransfer& t = ext->transfer;
    t.area = static_cast<uint16_t>(area);
    t.toHost = toHost ? 1 : 0;
    t.type = static_cast<uint16_t>(type);
    t.systemAddress = a.systemAddress;
    t.offset = position;
    t.length = length;
    t.done = 0;
    t.chunkCount = 0;
    ext->held = 0;
    // The transfer record and the mode must be complete before StartTransfer, which may finish the
    // whole block before it returns. The mode is then back at character, and the test below
    // reports Done instead of Waiting.
    ext->dwDMAFlag = kModeBlock;
    if (ext->transport->StartTransfer()) return RequestState::ChannelWanted;
    return ext->dwDMAFlag == kModeCharacter ? RequestState::Done : RequestState::Waiting;
}

void AccountFinishedTransfer(ZkDeviceExt* ext) {
    const ZkCurrentTransfer& t = ext->transfer;
    ZkAreaRecord& a = ext->areas[t.area];
    if (IsCircularToHost(a) && t.toHost) {
        if (a.block2Size != 0) {
            // The blocks grow only now, at the end of the transfer, and the host may have freed
            // space meanwhile. So the position is compared again: if block 1 was used up and block
            // 2 (0 to 100) took its place, a transfer that ended at 100 to 150 now extends block
            // 1.
            if (a.block2Offset + a.block2Size == t.offset)
                a.block2Size += t.length;
            else
                a.block2Offset = t.offset, a.block2Size = t.length;
        } else if (a.block1Size != 0) {
            if (a.block1Offset + a.block1Size == t.offset)
                a.block1Size += t.length;
            else
                a.block2Offset = t.offset, a.block2Size = t.length;
        } else {
            // Block 1 may also have been emptied during the transfer, so the new block starts at
            // the transfer's own offset, which need not be 0.
            a.block1Offset = t.offset, a.block1Size = t.length;
        }
    }
    if (!a.event || a.eventToHost != t.toHost) return;
    // A circular area signals once its unfreed bytes reach the event length. Any other signals
    // when the transfer overlaps the event range: for start 100 and length 50, a transfer of 20 at
    // 140 does, one at 150 does not. The sums are 64-bit so they cannot wrap.
    bool set = a.circular ? uint64_t{a.block1Size} + a.block2Size >= a.eventLength
                          : uint64_t{t.offset} < uint64_t{a.eventStart} + a.eventLength &&
                                a.eventStart < uint64_t{t.offset} + t.length;
    if (set) KeSetEvent(a.event, 8, false);
}

RequestState EndBlockTransfer(ZkDeviceExt* ext, bool completed) {
    // The accounting comes before the restart, because placing the held request depends on the
    // updated blocks. After a transfer that did not complete, the held request is left waiting.
    if (completed) AccountFinishedTransfer(ext);
    ext->dwDMAFlag = kModeCharacter;
    return completed && ext->held ? RestartHeld(ext) : RequestState::Done;
}

void RecordChunk(ZkDeviceExt* ext, uint32_t size) {
    ZkCurrentTransfer& t = ext->transfer;
    // The count goes on past kMaxChunks while sizes are no longer stored, so a reader must limit
    // its index to kMaxChunks.
    if (t.chunkCount < kMaxChunks) t.chunkSizes[t.chunkCount] = size;
    ++t.chunkCount;
}

bool DropHeldRequest(ZkDeviceExt* ext) {
    bool was = ext->held != 0;
    ext->held = 0;
    return was;
}

NTSTATUS ServeCircularCode(ZkDeviceExt* ext, Request& r) {
    if (r.out < ZK_IO_REPLY_SIZE || r.in < ZK_IO_PARAMS_SIZE) return TooSmall(r);
    ZkCircBlockRequest q;
    // The parameters are copied out first, because the reply is built in the same buffer and
    // BeginReply zeroes it.
    std::memcpy(&q, r.buffer, sizeof q);
    BeginReply(r, ZK_IO_REPLY_SIZE);
    // The cast turns a negative area into a huge number, so one comparison rejects both ends.
    if (static_cast<uint32_t>(q.area) >= ZK_MAX_AREAS) return Reply(r, ZK_ERR_BAD_AREA);
    ZkStatus status = ZK_OK;
    KIRQL old;
    KeAcquireSpinLock(DeviceLock(ext), &old);
    ZkAreaRecord& a = ext->areas[q.area];
    if (!IsCircularToHost(a)) {
        status = ZK_ERR_AREA_NOT_SET;
    } else if (r.code == CTL_FREE_CIRCULAR_BLOCK) {
        // Blocks are freed from the front of block 1, in part or whole. With 500 bytes at 0,
        // freeing 200 at 0 leaves 300 at 200.
        if (a.block1Size < q.size || q.offset != a.block1Offset) {
            status = ZK_ERR_CIRC_MISMATCH;
        } else {
            a.block1Size -= q.size;
            a.block1Offset += q.size;
            if (a.block1Size == 0) {
                // Once block 1 is used up, the wrapped block becomes the oldest data and takes its
                // place, so the host always reads from block 1.
                if (a.block2Size != 0) {
                    a.block1Offset = a.block2Offset, a.block1Size = a.block2Size;
                    a.block2Offset = a.block2Size = 0;
                } else {
                    a.block1Offset = 0;
                }
            }
        }
    }
    // After a free this describes the next block to read. With nothing waiting, offset and size
    // stay zero from BeginReply.
    if (status == ZK_OK && a.block1Size != 0) {
        PutU32(r, 2, a.block1Offset);
        PutU32(r, 6, a.block1Size);
    }
    bool restart = status == ZK_OK && r.code == CTL_FREE_CIRCULAR_BLOCK;
    KeReleaseSpinLock(DeviceLock(ext), old);
    // The lock must be released first, since RestartAfterFree acquires it itself and a spin lock
    // cannot be taken twice.
    if (restart) RestartAfterFree(ext);
    return Reply(r, status);
}

}  // namespace zdrv
