// The card driver's own record and the steps its sources share.
#pragma once

#include "driver/common/zkdevice.h"
#include "hardware/block_request.h"
#include "hardware/card/amcc.h"
#include "hardware/card/interface.h"
#include "hardware/card/isa.h"
#include "hardware/card/pci2.h"
#include "platform/nt/dma.h"
#include "platform/nt/hal.h"
#include "platform/nt/nt.h"

#include <cstdint>
#include <new>
#include <span>

namespace zcard {

using namespace zhw::iface;
namespace amcc = zhw::amcc;
namespace isa = zhw::isa;
namespace pci2 = zhw::pci2;

// Event-log message ids of the card driver.
constexpr uint32_t kEventTranslated = 0x40050011;
constexpr uint32_t kEventPoweredDown = 0xC0050001;
constexpr uint32_t kEventBothChannels = 0xC005000B;
constexpr uint32_t kEventImpossibleInterrupt = 0xC005000C;
constexpr uint32_t kEventMapFailed = 0xC005000F;
constexpr uint32_t kEventStartPassDown = 0xC0050013;
constexpr uint32_t kEventNoIsaCard = 0xC0050014;
constexpr uint32_t kEventProperty = 0xC0050015;
constexpr uint32_t kEventFilterPassDown = 0xC0050016;
constexpr uint32_t kEventNoIsaAddress = 0xC0050017;
constexpr uint32_t kEventFilterResources = 0xC0050018;
constexpr uint32_t kEventStartResources = 0xC0050019;
constexpr uint32_t kEventAllocation = 0xC005001A;
constexpr uint32_t kEventConnect = 0xC005001B;

// The texts of the event-log message ids (messages.cpp).
std::span<const nt::MESSAGE_TEXT> MessageTable();

// Type indexes of the first models (later ones follow the type byte).
constexpr int16_t kTypeStd = 0, kTypePlus = 1, kTypeLumo1 = 2;

// What the cards' interface offers beyond the common service.
constexpr zdrv::ZkCapabilities kCardCapabilities{.offsetRequests = true,
                                                 .emptyBlocks = true,
                                                 .recordsChunks = true,
                                                 .ownDebugAccess = true,
                                                 .countsErrors = true,
                                                 .loadsConfiguration = true,
                                                 // One slot of the output ring stays free: the
                                                 // interrupt path tells a full ring from an empty
                                                 // one by the indexes alone.
                                                 .outputCapacity = zdrv::kRingSize - 1,
                                                 .outputMask = kCharacterMask};

struct CardExt;

class CardTransport final : public zdrv::ZkTransport {
public:
    explicit CardTransport(CardExt* card) : m_card(card) {}
    void UpdateInterruptEnables() override;
    bool StartTransfer() override;
    void RequestChannel() override;
    void ResetInterface() override;
    void ResetIfNeeded(bool ringCondition) override;
    // CTL_RESET always resets.
    void ResetOnRequest() override { ResetWithRings(); }
    void ResetWithRings() override;
    // A held request leaves the device waiting with its interface stopped (header mode, its
    // interrupts off): the interface is reset.
    void ResumeAfterDroppedHold() override;
    void CheckState() override;
    uint32_t DriverVersion() override;
    uint32_t TransferFlags() override;
    void Addresses(int32_t addresses[3]) override;
    int16_t UnknownWireType() override { return 0; }
    nt::NTSTATUS ServeOwnCode(nt::IRP* irp, uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) override;

private:
    CardExt* m_card;
};

struct CardExt {
    zdrv::ZkDeviceExt common;  // first: the service sees the extension as its record

    nt::DEVICE_OBJECT* physicalDevice;
    nt::DEVICE_OBJECT* lowerDevice;
    nt::INTERFACE_TYPE busType;
    uint32_t busNumber;
    uint8_t secondPci;
    uint64_t interfaceBase, controlPort, secondBase;
    uint32_t vector, level;
    uint64_t affinity;
    uint8_t shared, latched;
    uint16_t isaDmaChannel;
    uint8_t dmaInUse;
    uint32_t forcePciCycles;
    uint32_t diagnose;
    uint8_t fastBackToBack, shortCycle, requirementsMatched, interruptConnected;

    uint64_t ports[kRegisters];
    uint8_t cardControl;  // base of every write to the AMCC card's control register
    uint8_t newerIsaCard, zeroReply;
    uint32_t drained;
    uint32_t lastDebugValue;
    uint8_t debugReadPending;
    int64_t selfTestDeadline;

    nt::KINTERRUPT* interrupt;
    nt::DMA_ADAPTER* adapter;
    uint32_t mapRegisters;
    uint8_t interruptEnable;  // re-arms the bridge (ISA: the card control register)
    uint8_t resetting;        // ResetInterface runs: the DPC and the enables leave the device alone

    // The DMA block that runs.
    uint8_t dmaUsed;
    uint64_t currentAddress;  // descriptor address + offset + bytes done
    uint32_t chunkLength;
    void* mapRegisterBase;
    uint32_t mapWanted;

    uint8_t transportBuilt;
    alignas(CardTransport) unsigned char transportStorage[sizeof(CardTransport)];
};

inline CardExt* Card(nt::DEVICE_OBJECT* device) { return static_cast<CardExt*>(device->DeviceExtension); }
inline CardExt* Card(zdrv::ZkDeviceExt* ext) { return reinterpret_cast<CardExt*>(ext); }
inline bool IsIsa(const CardExt* c) { return c->busType == nt::Isa; }
inline bool IsAmcc(const CardExt* c) { return c->busType == nt::PCIBus && !c->secondPci; }
inline bool IsSecondPci(const CardExt* c) { return c->busType == nt::PCIBus && c->secondPci; }
inline nt::KSPIN_LOCK* Lock(CardExt* c) { return zdrv::DeviceLock(&c->common); }

// ---- Port access --------------------------------------------------------------------------

inline uint8_t ReadReg(const CardExt* c, int reg) {
    return nt::READ_PORT_UCHAR(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(c->ports[reg])));
}
inline void WriteReg(const CardExt* c, int reg, uint8_t value) {
    nt::WRITE_PORT_UCHAR(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(c->ports[reg])), value);
}
// Bridge registers at offsets from the second range base.
inline uint8_t ReadBridge(const CardExt* c, uint32_t offset) {
    return nt::READ_PORT_UCHAR(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(c->secondBase + offset)));
}
inline void WriteBridge(const CardExt* c, uint32_t offset, uint8_t value) {
    nt::WRITE_PORT_UCHAR(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(c->secondBase + offset)), value);
}
inline void WriteBridge32(const CardExt* c, uint32_t offset, uint32_t value) {
    nt::WRITE_PORT_ULONG(reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(c->secondBase + offset)), value);
}

// ---- Time ---------------------------------------------------------------------------------

void WaitMs(uint32_t ms);  // passive level, no lock
int64_t Now();             // system time, 100 ns units
constexpr int64_t kMs = 10000;
// Stalls until `pred` holds or `ms` of system time pass; usable under the lock.
// A condition that holds at once costs no clock read.
template <class Pred>
[[gnu::noinline]] bool PollUntil(uint32_t ms, Pred pred) {
    const int64_t deadline = Now() + ms * kMs;
    for (;;) {
        if (Now() >= deadline) return pred();
        nt::KeStallExecutionProcessor(10);
        if (pred()) return true;
    }
}
template <class Pred>
bool PollFor(uint32_t ms, Pred pred) {
    return pred() || PollUntil(ms, pred);  // the wait out of line: its caller stays small
}

inline bool Stage(const CardExt* c, uint32_t stage) { return c->diagnose == stage; }

// ---- Hardware (hardware.cpp) --------------------------------------------------------------

void BuildPortTable(CardExt* c);
bool ReadInterfaceType(CardExt* c);
void ResetInterface(CardExt* c);
void ResetIfNeeded(CardExt* c, bool ringCondition);
void ResetDmaEngine(CardExt* c);
void QuiesceHardware(CardExt* c);
bool FindIsaCard(CardExt* c);
bool ReadIsaJumpers(CardExt* c, uint32_t* irq, uint16_t* channel);
// Every interrupt source off; `stopDma` also stops the second PCI interface's engine.
void DisableInterruptSources(CardExt* c, bool stopDma);
// Writes the interrupt enables of the bridge (or the ISA card control register) that a finished
// reset leaves.
void EnableBridgeInterrupts(CardExt* c);

// ---- Own control codes (owncodes.cpp) ------------------------------------------------------

nt::NTSTATUS ServeCardCode(CardExt* c, nt::IRP* irp, uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out);

// ---- Interrupt and DPC (interrupt.cpp) ------------------------------------------------------

bool InterruptService(nt::KINTERRUPT* interrupt, void* context);
void DeferredService(nt::KDPC* dpc, nt::DEVICE_OBJECT* device, nt::IRP* irp, void* context);
// Character-mode enables; device lock held.
void UpdateInterruptEnables(CardExt* c);
// Ends a block transfer that did not arrive whole: its DMA resources go, nothing is accounted,
// so no caller sees it as complete. Device lock held, DISPATCH_LEVEL.
void AbortTransfer(CardExt* c);
inline uint8_t CharacterModeEnable(const CardExt* c) {
    if (c->common.deviceState < 4) return 0;
    if (IsIsa(c)) return isa::kGate;
    return IsAmcc(c) ? amcc::kEnableMailbox : pci2::kEnableChar;
}
// The bridge's interrupt sources (ISA: the card control register), kept as the re-arm value.
void WriteEnable(CardExt* c, uint8_t value);

enum class PioResult { Moved, EndOfBlock, Stalled };
// Moves up to `count` bytes of the block by port I/O from where it stands; a device that stops
// moving bytes gives up after a bound.
PioResult MoveByPortIo(CardExt* c, uint32_t count);

// ---- DMA (dma.cpp) ----------------------------------------------------------------------------

// The DPC's part for an interrupt while a block runs. Device lock held.
void BlockInterrupt(CardExt* c, uint8_t s);
nt::DMA_ADAPTER* GetAdapter(CardExt* c, uint32_t* mapRegisters);

// ---- Plug and Play (pnp.cpp) ----------------------------------------------------------------

nt::NTSTATUS DispatchPnp(nt::DEVICE_OBJECT* device, nt::IRP* irp);
nt::NTSTATUS DispatchPower(nt::DEVICE_OBJECT* device, nt::IRP* irp);
nt::NTSTATUS DispatchSystemControl(nt::DEVICE_OBJECT* device, nt::IRP* irp);
nt::NTSTATUS AddDevice(nt::DRIVER_OBJECT* driver, nt::DEVICE_OBJECT* physicalDevice);

}  // namespace zcard
