// The device-control service that zelkcard and zelkusb both give: the per-device record, the
// device names, create and close, the control-code dispatcher, the character rings, the transfer
// areas with their events, block-transfer requests from the device and circular areas.
//
// What lies behind the service (registers and interrupts, or pipes) is reached through the
// driver's ZkTransport; how the interface behaves where the two kinds of interface differ is
// told by the driver's ZkTraits.
#pragma once

#include "driver/zkioctl.h"
#include "platform/nt/nt.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zdrv {

constexpr uint32_t kRingSize = 256;

// How a driver's interface behaves where interfaces differ; fixed for the driver. A driver
// names the properties it has; the others are off (0).
struct ZkTraits {
    // The interrupt path serves the rings, the areas and the block transfer together, under one
    // lock. Otherwise each ring has a lock of its own and the areas a third.
    bool oneLock{};
    // Output characters are sent as 7-bit characters, and one slot of the output ring stays
    // free (the interface tells a full ring from an empty one by the indexes alone).
    bool sevenBitOutput{};
    // Memory is non-paged, and pool and mappings are no-execute from Windows 8 on.
    bool nonPagedMemory{};
    // A device that is not ready has no character path: clearing a ring and CTL_RESET do nothing.
    bool idleWhileNotReady{};
    // Requests, opens and block transfers are refused once the device is not usable (stopping,
    // removed), and each request first clears the saved pipe errors.
    bool checksUsable{};
    // CTL_RESET resets only when the device does not look ready; the reset itself clears the
    // rings and ends character mode. Otherwise CTL_RESET always resets, and the service clears
    // the rings around it.
    bool resetsOnlyWhenNeeded{};
    // A held request leaves the device waiting with its interface stopped: dropping the hold
    // resets the interface. Otherwise the character path just resumes.
    bool heldRequestStopsInterface{};
    // Requests of types 0 and 1 (a 16-bit offset, to the area's end) are understood.
    bool offsetRequests{};
    // A block of length 0 still runs its handshake; otherwise it is done at once.
    bool runsEmptyBlocks{};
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
    // A bad `Number` or a failed set-up is logged and fails the add-device; otherwise the
    // number falls back to 1 and nothing is logged.
    bool strictSetup{};
    // The device state and type index until the transport learns them, and the wire type
    // reported while none is known.
    int16_t initialState{}, initialTypeIndex{}, unknownWireType{};
};

// Transfer mode `dwDMAFlag`.
constexpr uint32_t kModeCharacter = 0;
constexpr uint32_t kModeBlock = 1;
constexpr uint32_t kModeHeader = 3;  // card: reading a request header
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

// The per-device record, kept zeroed in the device object's extension. Each field names what
// guards it: the input, output or area lock (the same lock when the traits say oneLock), or
// nothing for fields set before the device is started or atomics.
struct ZkDeviceExt {
    // The common head, in this order.
    uint8_t inputRing[kRingSize];                 // input lock
    uint8_t outputRing[kRingSize];                // output lock
    uint32_t inputCount, inputRead, inputWrite;   // input lock
    uint32_t outputCount, outputRead, outputWrite;  // output lock
    uint32_t dwDMAFlag;  // area lock; the transfer mode
    ZkAreaRecord areas[ZK_MAX_AREAS];  // area lock

    const ZkTraits* traits;  // set at add-device
    ZkTransport* transport;  // set at add-device
    nt::DEVICE_OBJECT* deviceObject;
    int32_t number;  // 1 to 8
    wchar_t* deviceName;  // pool buffers, zero-ended
    wchar_t* linkName;
    std::atomic<int16_t> deviceState;  // written by the transport, read by every request
    std::atomic<int16_t> typeIndex;  // ZK_TYPE_*, -1 until detected
    std::atomic<uint8_t> open;  // written under the input lock, which the input path reads it under
    std::atomic<uint8_t> started, removed, removePending, stopPending;  // Plug and Play
    std::atomic<uint8_t> dpcRequested;  // card: set by the interrupt routine, read by the DPC
    uint32_t errorCount;   // area lock; nothing increments it

    ZkCurrentTransfer transfer;  // area lock
    uint8_t held;  // area lock
    ZkTransferRequest heldRequest;  // area lock

    // lock[0] the input ring, lock[1] the output ring, lock[2] the areas, the block transfer and
    // the held request; only the input path takes the area lock while it holds the input lock.
    // With oneLock, lock[0] guards everything.
    nt::KSPIN_LOCK lock[3];
};

inline nt::KSPIN_LOCK* InputLock(ZkDeviceExt* ext) { return &ext->lock[0]; }
inline nt::KSPIN_LOCK* OutputLock(ZkDeviceExt* ext) { return &ext->lock[ext->traits->oneLock ? 0 : 1]; }
inline nt::KSPIN_LOCK* AreaLock(ZkDeviceExt* ext) { return &ext->lock[ext->traits->oneLock ? 0 : 2]; }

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
    // or the mode changed. Called with the changed ring's lock (or the area lock) held.
    virtual void UpdateInterruptEnables() {}

    // Starts ext->transfer (already recorded, mode 1). Called with the area lock held at
    // DISPATCH_LEVEL, which it keeps. The transport ends it with EndBlockTransfer, possibly
    // before returning. Returns true when the transfer waits for a channel that is asked for
    // without the lock (the card's DMA adapter): the lock's owner calls RequestChannel once it
    // released the lock.
    virtual bool StartTransfer() = 0;
    // Asks for the channel StartTransfer wanted; at DISPATCH_LEVEL without the area lock.
    virtual void RequestChannel() {}

    // Card: ResetInterface; USB: ResetUsbDevice. Either ends a running block transfer.
    virtual void ResetInterface() = 0;
    // Resets only when the device does not look ready.
    virtual void ResetIfNeeded(bool ringCondition) = 0;
    // CTL_CHECK_STATE: brings ext->deviceState up to date.
    virtual void CheckState() = 0;
    // CTL_FORCE_RESET (USB: the next ResetIfNeeded resets).
    virtual void ForceReset() {}
    // Clears the pipes' saved errors.
    virtual nt::NTSTATUS ClearPipeErrors() { return nt::STATUS_SUCCESS; }
    // An output write is at the bus.
    virtual bool WriteBusy() { return false; }

    // Information codes.
    virtual uint32_t DriverVersion() = 0;
    virtual uint32_t TransferFlags() = 0;
    virtual void Addresses(int32_t addresses[3]) = 0;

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
// The number, the names, the exclusive device object and its link; the record is set up
// (zeroed, number and names kept, state and type index as the driver starts them). A driver's
// extension starts with the ZkDeviceExt and may add its own fields after it.
nt::NTSTATUS CreateDeviceObject(nt::DRIVER_OBJECT* driver, nt::DEVICE_OBJECT* physicalDevice, const ZkTraits& traits,
                                uint32_t extensionSize, nt::DEVICE_OBJECT** deviceObject);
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
// Stores received characters (masked to 7 bits), never more than the free room; returns how
// many were stored. Called with the input lock held.
uint32_t StoreInput(ZkDeviceExt* ext, const uint8_t* data, uint32_t count);
// Takes up to `max` waiting output characters, never across the ring's end. Called with the
// output lock held.
uint32_t TakeOutput(ZkDeviceExt* ext, uint8_t* data, uint32_t max);

// ---- Areas ----------------------------------------------------------------------------------

ZkStatus SetTransferArea(ZkDeviceExt* ext, uint32_t area, uint64_t userAddress, uint32_t length, bool circular,
                         bool toHost);
ZkStatus UnsetTransferArea(ZkDeviceExt* ext, uint32_t area);

// ---- Block-transfer requests ----------------------------------------------------------------

// The next header byte, or false when none came within the wait.
using HeaderByteReader = bool (*)(void* context, uint8_t* byte);

// One variable-length number from the reader.
bool ReadVarNumber(HeaderByteReader read, void* context, uint32_t* value);
// The request after the escape: from the reader, or from the packet's bytes after the escape.
// Checks it against the areas; called with the area lock held.
bool ParseTransferRequest(ZkDeviceExt* ext, HeaderByteReader read, void* context, ZkTransferRequest* request);
bool ParseTransferRequest(ZkDeviceExt* ext, const uint8_t* bytes, uint32_t count, ZkTransferRequest* request);

// What became of a request: nothing runs (refused, zero length, or already done by port I/O),
// it waits (held, or running), or it waits for the channel that the lock's owner asks the
// transport for (RequestChannel) once it released the area lock.
enum class RequestState : uint8_t { Done, Waiting, ChannelWanted };

// An interrupt-driven interface, from its DPC with its lock held, after the escape byte: mode
// 3, the header, and the transfer started or held; a bad header is logged with `statusByte`
// and ends in character mode.
RequestState HandleCardEscape(ZkDeviceExt* ext, HeaderByteReader read, void* context, uint8_t statusByte);
// A pipelined interface, from the input read's completion with the input lock held (at
// DISPATCH_LEVEL): an escape packet is taken, as a request or (second byte "?") ignored
// (true); any other packet is not touched (false): its bytes are characters.
bool HandleUsbPacket(ZkDeviceExt* ext, const uint8_t* packet, uint32_t count);

// Positions a circular request, holds it or starts it. Called with the area lock held at
// DISPATCH_LEVEL; a device that checks usability starts nothing once it is not usable.
RequestState StartBlockTransfer(ZkDeviceExt* ext, bool toHost, int16_t type, int16_t area, uint32_t offset,
                                uint32_t length);
// Circular accounting and the area's event; called with the area lock held.
void AccountFinishedTransfer(ZkDeviceExt* ext);
// The transport's end of a transfer (area lock held): the accounting when it completed,
// character mode, and then a held request restarted, whose state is returned.
RequestState EndBlockTransfer(ZkDeviceExt* ext, bool completed);
// Records one chunk for CTL_GET_TRANSFER (recordsChunks).
void RecordChunk(ZkDeviceExt* ext, uint32_t size);
// Drops a held request; returns whether there was one. Area lock held.
bool DropHeldRequest(ZkDeviceExt* ext);

}  // namespace zdrv
