// The device-control service that zelkcard and zelkusb both give: the per-device record, the
// device names, create and close, the control-code dispatcher, the character rings, the transfer
// areas with their events, block-transfer requests from the device and circular areas.
//
// What lies behind the service (registers and interrupts, or pipes), and what the service does
// where interfaces differ, is the driver's ZkTransport; what an interface offers beyond the
// common codes is told by its ZkCapabilities.
#pragma once

#include "contract/zkioctl.h"
#include "hardware/block_request.h"
#include "platform/nt/nt.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zdrv {

constexpr uint32_t kRingSize = 256;

// What an interface offers beyond the service every device gets; fixed for the driver.
struct ZkCapabilities {
    // Requests of types 0 and 1 (a 16-bit offset, to the area's end) are understood.
    bool offsetRequests{};
    // A block of length 0 is a transfer of its own (its handshake runs); otherwise it is done
    // at once.
    bool emptyBlocks{};
    // A transfer is moved in recorded chunks (RecordChunk) that CTL_GET_TRANSFER reports;
    // otherwise as one piece.
    bool recordsChunks{};
    // The interface answers the debug enter and leave codes itself; otherwise they are plain
    // replies of the service.
    bool ownDebugAccess{};
    // CTL_READ_ERROR_COUNT is served.
    bool countsErrors{};
    // CTL_LOAD_CONFIGURATION is served (by the transport's own codes).
    bool loadsConfiguration{};
    // The output ring's room as the interface reads it, and the bits of a character it sends.
    uint32_t outputCapacity = kRingSize;
    uint8_t outputMask = 0xFF;
};

// Transfer mode `dwDMAFlag`.
constexpr uint32_t kModeCharacter = 0;
constexpr uint32_t kModeBlock = 1;
constexpr uint32_t kModeHeader = 3;   // card: reading a request header
constexpr uint32_t kModeDebug = 255;  // card: debug access

// Device state codes besides the wire type codes.
constexpr int16_t kStateOff = ZK_ERR_OFF;
constexpr int16_t kStateNotConnected = ZK_ERR_NOT_CONNECTED;
constexpr int16_t kStateNotWorking = ZK_ERR_NOT_WORKING;
constexpr int16_t kStateNotReady = ZK_ERR_NOT_READY;
constexpr int16_t kStateNoInterrupt = ZK_ERR_NO_INTERRUPT;

// Event-log message ids that the common service writes.
constexpr uint32_t kEventCreateFailed = 0xC0050001;
constexpr uint32_t kEventLinkFailed = 0xC0050003;
constexpr uint32_t kEventBadRequest = 0xC0050004;
constexpr uint32_t kEventClearPipeErrors = 0xC005000E;
constexpr uint32_t kEventNoMemory = 0xC0050010;
constexpr uint32_t kEventBadNumber = 0xC0050011;

// One block-transfer request as the device sent it.
struct ZkTransferRequest {
    int16_t type;  // wTransType
    int16_t area;  // wIdent
    uint32_t length;
    uint32_t offset;
    uint8_t toDevice;
};

// One transfer area.
struct ZkAreaRecord {
    uint64_t userAddress;
    uint32_t length;
    nt::MDL* lockDescriptor;
    uint64_t descriptorAddress;  // card: the buffer start as the descriptor sees it
    uint8_t* systemAddress;
    uint8_t inUse;
    uint8_t circular;
    uint8_t circularToHost;
    uint8_t eventToHost;
    nt::KEVENT* event;  // referenced event object, or null
    uint32_t eventStart;
    uint32_t eventLength;
    uint32_t block1Offset, block1Size;
    uint32_t block2Offset, block2Size;
};

// Chunks of a card transfer that CTL_GET_TRANSFER reports.
constexpr uint32_t kMaxChunks = ZK_TRANSFER_ENTRIES;

// The block transfer that runs or ran last.
struct ZkCurrentTransfer {
    uint16_t area;
    uint8_t toHost;
    uint16_t type;  // card
    uint8_t* systemAddress;
    uint32_t length;
    uint32_t offset;
    uint32_t done;
    uint32_t chunkCount;  // card: chunks recorded (may exceed kMaxChunks)
    uint32_t chunkSizes[kMaxChunks];
};

class ZkTransport;

// The per-device record, kept zeroed in the device object's extension. The rings, the mode, the
// areas, the error count, the transfer and the held request are guarded by the device lock; the
// other fields are set before the device is started, or atomics.
struct ZkDeviceExt {
    // The common head, in this order.
    uint8_t inputRing[kRingSize];
    uint8_t outputRing[kRingSize];
    uint32_t inputCount, inputRead, inputWrite;
    uint32_t outputCount, outputRead, outputWrite;
    uint32_t dwDMAFlag;  // the transfer mode
    ZkAreaRecord areas[ZK_MAX_AREAS];

    ZkCapabilities capabilities;  // set at add-device
    ZkTransport* transport;       // set at add-device
    nt::DEVICE_OBJECT* deviceObject;
    int32_t number;       // 1 to 8
    wchar_t* deviceName;  // pool buffers, zero-ended
    wchar_t* linkName;
    std::atomic<int16_t> deviceState;  // written by the transport, read by every request
    std::atomic<int16_t> typeIndex;    // ZK_TYPE_*, -1 until detected
    std::atomic<uint8_t> open;         // written under the device lock, which the input path reads it under
    std::atomic<uint8_t> started, removed, removePending, stopPending;  // Plug and Play
    std::atomic<uint8_t> dpcRequested;  // card: set by the interrupt routine, read by the DPC
    uint32_t errorCount;                // nothing increments it

    ZkCurrentTransfer transfer;
    uint8_t held;
    ZkTransferRequest heldRequest;

    // The rings, the areas, the block transfer and the held request under one lock: the
    // interrupt or completion path serves them together.
    nt::KSPIN_LOCK lock;
};

inline nt::KSPIN_LOCK* DeviceLock(ZkDeviceExt* ext) { return &ext->lock; }

enum class Pipeline : uint8_t { Input, Output, Data };

// What each driver puts behind the service. Unless a method says otherwise it is called at
// passive level with no lock held.
class ZkTransport {
public:
    virtual ~ZkTransport() = default;

    // A pipelined interface starts its input read or its next output piece; each does nothing
    // when its pipeline is busy or has nothing to do. A failure to start comes back as the
    // status. The service asks before it reads a ring and after it changed one.
    virtual nt::NTSTATUS StartInputRead() { return nt::STATUS_SUCCESS; }
    virtual nt::NTSTATUS StartOutputWrite() { return nt::STATUS_SUCCESS; }
    // Cancels a pipeline's pending request and waits until it is back.
    virtual void CancelPipeline(Pipeline) {}
    // An interrupt-driven interface rewrites its character-mode interrupt enables after a ring
    // or the mode changed. Called with the device lock held.
    virtual void UpdateInterruptEnables() {}
    // Whether the device has no character path now: clearing a ring and CTL_RESET do nothing.
    virtual bool CharacterPathIdle() { return false; }

    // Starts ext->transfer (already recorded, mode 1). Called with the device lock held at
    // DISPATCH_LEVEL, which it keeps. The transport ends it with EndBlockTransfer, possibly
    // before returning. Returns true when the transfer waits for a channel that is asked for
    // without the lock (the card's DMA adapter): the lock's owner calls RequestChannel once it
    // released the lock.
    virtual bool StartTransfer() = 0;
    // Asks for the channel StartTransfer wanted; at DISPATCH_LEVEL without the device lock.
    virtual void RequestChannel() {}

    // Card: ResetInterface; USB: ResetUsbDevice. Either ends a running block transfer.
    virtual void ResetInterface() = 0;
    // Resets only when the device does not look ready.
    virtual void ResetIfNeeded(bool ringCondition) = 0;
    // The reset of CTL_RESET, after the held request was dropped.
    virtual void ResetOnRequest() = 0;
    // The reset of a close that meets a busy device: the interface reset with the rings and
    // the mode cleared (ResetClearingRings, unless the reset clears them itself).
    virtual void ResetWithRings() = 0;
    // A request held for a circular area was dropped; nothing would ever serve it now. The
    // character path goes on (a paused input read starts again).
    virtual void ResumeAfterDroppedHold() { StartInputRead(); }
    // CTL_CHECK_STATE: brings ext->deviceState up to date.
    virtual void CheckState() = 0;
    // CTL_FORCE_RESET (USB: the next ResetIfNeeded resets).
    virtual void ForceReset() {}
    // Whether requests, opens and block transfers are taken (a device stopping or removed may
    // refuse them).
    virtual bool Usable() { return true; }
    // Clears the pipes' saved errors; before every request.
    virtual nt::NTSTATUS ClearPipeErrors() { return nt::STATUS_SUCCESS; }
    // An output write is at the bus.
    virtual bool WriteBusy() { return false; }

    // Memory mappings of the areas' buffers.
    virtual uint32_t MappingPriority() { return nt::NormalPagePriority; }

    // Information codes.
    virtual uint32_t DriverVersion() = 0;
    virtual uint32_t TransferFlags() = 0;
    virtual void Addresses(int32_t addresses[3]) = 0;
    // CTL_GET_TYPE while no model is known.
    virtual int16_t UnknownWireType() = 0;

    // Codes whose service is the driver's own (self test, debug access, configuration load).
    // The request is the dispatcher's: fill the reply, set irp->IoStatus.Information and return
    // the completion status.
    virtual nt::NTSTATUS ServeOwnCode(nt::IRP* irp, uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) = 0;
};

// ---- Add-device, names, registry and event log ----------------------------------------------

// Reads a REG_DWORD of the device's hardware key; `fallback` when missing or of another form.
uint32_t ReadRegistryDword(nt::DEVICE_OBJECT* physicalDevice, const wchar_t* name, uint32_t fallback);
// One event-log entry for a device or driver object, with two dump words.
void WriteEventLog(void* ioObject, uint32_t messageId, uint32_t dump0, uint32_t dump1);
// The registry value `Number` (1 when missing); 1 to 8 are device numbers.
uint32_t ReadDeviceNumber(nt::DEVICE_OBJECT* physicalDevice);
inline bool IsDeviceNumber(uint32_t number) { return number >= 1 && number <= 8; }
// The step of CreateDeviceObject that failed, as the event a driver may log.
struct ZkCreateFailure {
    uint32_t messageId;
    uint32_t dump;
};
// The names (from `pool`), the exclusive device object and its link; the record is set up
// (zeroed, number, names and capabilities kept). A failed allocation gives STATUS_NO_MEMORY;
// `failure` tells what failed. A driver's extension starts with the ZkDeviceExt and may add
// its own fields after it.
nt::NTSTATUS CreateDeviceObject(nt::DRIVER_OBJECT* driver, uint32_t number, nt::POOL_TYPE pool,
                                const ZkCapabilities& capabilities, uint32_t extensionSize,
                                nt::DEVICE_OBJECT** deviceObject, ZkCreateFailure* failure);
// Deletes the link and the device object and frees the names.
void DeleteDeviceObject(nt::DEVICE_OBJECT* deviceObject);

inline ZkDeviceExt* Ext(nt::DEVICE_OBJECT* device) { return static_cast<ZkDeviceExt*>(device->DeviceExtension); }

// ---- Dispatch entry points ------------------------------------------------------------------

nt::NTSTATUS DispatchCreate(nt::DEVICE_OBJECT* device, nt::IRP* irp);
nt::NTSTATUS DispatchClose(nt::DEVICE_OBJECT* device, nt::IRP* irp);
nt::NTSTATUS DispatchControl(nt::DEVICE_OBJECT* device, nt::IRP* irp);
// USB read and write requests.
nt::NTSTATUS DispatchNotSupported(nt::DEVICE_OBJECT* device, nt::IRP* irp);
// What close does before it completes (the USB driver then waits for its other requests).
void CloseDevice(ZkDeviceExt* ext);

bool IsUsable(const ZkDeviceExt* ext);

// ---- Rings ----------------------------------------------------------------------------------

void ClearInputRing(ZkDeviceExt* ext);
void ClearOutputRing(ZkDeviceExt* ext);
// The interface reset with the rings cleared around it and character mode after it.
void ResetClearingRings(ZkDeviceExt* ext);
// Stores received characters (masked to 7 bits), never more than the free room; returns how
// many were stored. Called with the device lock held.
uint32_t StoreInput(ZkDeviceExt* ext, const uint8_t* data, uint32_t count);
// Takes up to `max` waiting output characters, never across the ring's end. Called with the
// device lock held.
uint32_t TakeOutput(ZkDeviceExt* ext, uint8_t* data, uint32_t max);
// The pump of an interface that hands the output characters over one at a time: while the
// ring holds one and `room()` says the interface takes another, the oldest goes to `put`.
// The ring is the caller's meanwhile (the device lock is held), so its indexes are written
// once, at the end.
template <class Room, class Put>
void PumpOutput(ZkDeviceExt* ext, Room room, Put put) {
    uint32_t at = ext->outputRead, left = ext->outputCount;
    for (; left > 0 && room(); --left, at = (at + 1) % kRingSize) put(ext->outputRing[at]);
    ext->outputRead = at;
    ext->outputCount = left;
}

// ---- Areas ----------------------------------------------------------------------------------

ZkStatus SetTransferArea(ZkDeviceExt* ext, uint32_t area, uint64_t userAddress, uint32_t length, bool circular,
                         bool toHost);
ZkStatus UnsetTransferArea(ZkDeviceExt* ext, uint32_t area);

// ---- Block-transfer requests ----------------------------------------------------------------

// The request header after the escape, from `read`, a callable that gives the next header byte
// (bool read(uint8_t* byte), false when none came within the wait). Inline, with the reader, so
// that an interface's bytes cost no call each.
namespace header {
template <class Read>
bool ReadVarNumber(Read& read, uint32_t* value) {
    namespace block = zhw::block;
    uint8_t b1, b2, b3;
    if (!read(&b1)) return false;
    if (b1 < block::kTwoBytes) {
        *value = b1;
        return true;
    }
    if (!read(&b2)) return false;
    if (b1 < block::kThreeBytes) {
        *value = static_cast<uint32_t>(b1 & block::kLeadBits) << 8 | b2;
        return true;
    }
    if (!read(&b3)) return false;
    *value = static_cast<uint32_t>(b1 & block::kLeadBits) << 16 | static_cast<uint32_t>(b2) << 8 | b3;
    return true;
}
}  // namespace header

// The request after the escape, checked against the areas; called with the device lock held.
template <class Read>
bool ParseTransferRequest(ZkDeviceExt* ext, Read read, ZkTransferRequest* request) {
    namespace block = zhw::block;
    uint8_t first;
    if (!read(&first)) return false;
    int16_t type = first & block::kTypeMask;
    int16_t area = (first >> block::kAreaShift) & block::kAreaMask;
    const ZkAreaRecord& a = ext->areas[area];
    uint32_t offset = 0, length = 0;
    if (block::IsLengthType(type)) {
        bool offsetRead = header::ReadVarNumber(read, &offset);
        bool lengthRead = header::ReadVarNumber(read, &length);
        if (!offsetRead || !lengthRead) return false;
    } else if (block::IsOffsetType(type) && ext->capabilities.offsetRequests) {
        uint8_t low, high;
        if (!read(&low) || !read(&high)) return false;
        offset = static_cast<uint32_t>(high) << 8 | low;
        if (a.circular || !a.inUse || offset > a.length) return false;
        length = a.length - offset;
    } else {
        return false;
    }
    if (!a.inUse || offset > a.length || uint64_t{offset} + length > a.length) return false;
    *request = {type, area, length, offset, static_cast<uint8_t>(block::ToDevice(type))};
    return true;
}
// The same from the packet's bytes after the escape.
bool ParseTransferRequest(ZkDeviceExt* ext, const uint8_t* bytes, uint32_t count, ZkTransferRequest* request);

// What became of a request: nothing runs (refused, zero length, or already done by port I/O),
// it waits (held, or running), or it waits for the channel that the lock's owner asks the
// transport for (RequestChannel) once it released the device lock.
enum class RequestState : uint8_t { Done, Waiting, ChannelWanted };

// Positions a circular request, holds it or starts it. Called with the device lock held at
// DISPATCH_LEVEL; nothing starts once the transport is not usable.
RequestState StartBlockTransfer(ZkDeviceExt* ext, bool toHost, int16_t type, int16_t area, uint32_t offset,
                                uint32_t length);
// A header that did not parse: logged with `statusByte`, and character mode again.
RequestState RefuseCardRequest(ZkDeviceExt* ext, uint8_t statusByte);

// An interrupt-driven interface, from its DPC with its lock held, after the escape byte: mode
// 3, the header (from `read`, as ParseTransferRequest takes it), and the transfer started or
// held; a bad header is logged with `statusByte` and ends in character mode.
template <class Read>
RequestState HandleCardEscape(ZkDeviceExt* ext, Read read, uint8_t statusByte) {
    ext->dwDMAFlag = kModeHeader;
    ZkTransferRequest q;
    if (!ParseTransferRequest(ext, read, &q)) return RefuseCardRequest(ext, statusByte);
    return StartBlockTransfer(ext, !q.toDevice, q.type, q.area, q.offset, q.length);
}
// A pipelined interface, from the input read's completion with the device lock held (at
// DISPATCH_LEVEL): an escape packet is taken, as a request or (second byte "?") ignored
// (true); any other packet is not touched (false): its bytes are characters. `state` is what
// became of the request: the caller asks for a wanted channel once it released the lock.
bool HandleUsbPacket(ZkDeviceExt* ext, const uint8_t* packet, uint32_t count, RequestState* state);

// Circular accounting and the area's event; called with the device lock held.
void AccountFinishedTransfer(ZkDeviceExt* ext);
// The transport's end of a transfer (device lock held): the accounting when it completed,
// character mode, and then a held request restarted, whose state is returned.
RequestState EndBlockTransfer(ZkDeviceExt* ext, bool completed);
// Records one chunk for CTL_GET_TRANSFER (recordsChunks).
void RecordChunk(ZkDeviceExt* ext, uint32_t size);
// Drops a held request; returns whether there was one. Device lock held.
bool DropHeldRequest(ZkDeviceExt* ext);

}  // namespace zdrv
