// The interrupt routine, the DPC's character pump and escape handling, block transfers by port
// I/O, and the DMA adapter set-up.
#include "driver/card/card.h"

namespace zcard {

using namespace nt;
using namespace zdrv;

namespace {

constexpr uint32_t kEventModeMismatch = 0xC0050003;
constexpr uint32_t kEventBadState = 0xC0050012;
constexpr uint32_t kEventUnknownMode = 0xC0050008;

// A device that stops moving bytes must not hold the DPC for ever.
constexpr uint32_t kByteWaitMs = 250;

}  // namespace

void WriteEnable(CardExt* c, uint8_t value) {
    c->interruptEnable = value;
    if (IsAmcc(c)) {
        ReadBridge(c, amcc::kMailbox4Byte3);
        WriteBridge(c, amcc::kIntEnable, value);
    } else if (IsSecondPci(c)) {
        WriteBridge(c, pci2::kInterrupt, value);
    } else {
        WriteReg(c, kCardControl, value);
    }
}

namespace {

struct EnableWrite {
    CardExt* card;
    uint8_t csr;
};

bool WriteCsrSynchronized(void* context) {
    auto* w = static_cast<EnableWrite*>(context);
    // Checked here, not before: an interrupt taken meanwhile left the sources off for the DPC
    // it requested, and sources turned on again now would interrupt once more and queue a
    // second DPC with a status that is stale by the time it runs (a block may have started).
    if (w->card->common.dpcRequested) return true;
    WriteReg(w->card, kCsr, w->csr);
    // A block started outside the DPC (a held request) left the bridge's sources off.
    WriteEnable(w->card, CharacterModeEnable(w->card));
    return true;
}

// The DPC's re-arm. An interrupt taken while the DPC ran left the sources off and requested
// another DPC, which re-arms in its turn: enabling them now would let the same condition
// interrupt again and queue a DPC that arrives after the next one has changed the mode.
bool RearmSynchronized(void* context) {
    auto* c = static_cast<CardExt*>(context);
    if (c->common.dpcRequested) return true;
    WriteEnable(c, c->interruptEnable);
    // The older ISA card can show its block done without raising the line: force the
    // interrupt so that a DPC sees it.
    const ZkCurrentTransfer& t = c->common.transfer;
    if (IsIsa(c) && !c->newerIsaCard && c->common.dwDMAFlag == kModeBlock && zhw::block::IsOffsetType(t.type) &&
        (ReadReg(c, kCsr) & kCsrDmaDone) && !(ReadReg(c, kCardControl) & isa::kDmaDone))
        WriteReg(c, kCardControl, isa::kForceDone);
    return true;
}

// Inline into the header's parse: a block's every request reads its five or so bytes here.
[[gnu::always_inline]] inline bool ReadHeaderByte(CardExt* c, uint8_t* byte) {
    if (!PollFor(kByteWaitMs, [&] { return (ReadReg(c, kCsr) & kCsrInput) != 0; })) return false;
    *byte = ReadReg(c, kInput);
    return true;
}

}  // namespace

PioResult MoveByPortIo(CardExt* c, uint32_t count) {
    ZkCurrentTransfer& t = c->common.transfer;
    uint8_t* at = t.systemAddress + t.offset;
    uint32_t end = t.done + count;
    uint8_t need = t.toHost ? kCsrInput : kCsrOutput;
    while (t.done < end) {
        uint8_t csr = 0;
        if (!PollFor(kByteWaitMs, [&] { return ((csr = ReadReg(c, kCsr)) & (need | kCsrEndOfBlock)) != 0; }))
            return PioResult::Stalled;
        // The end of the block counts first: a device that ended it still takes bytes (and
        // drops them).
        if ((csr & kCsrEndOfBlock) || !(csr & need)) return PioResult::EndOfBlock;
        if (t.toHost)
            at[t.done] = ReadReg(c, kInput);
        else
            WriteReg(c, kData, at[t.done]);
        ++t.done;
    }
    if (!t.toHost && t.type == zhw::block::kOffsetToDevice)
        PollFor(kByteWaitMs, [&] { return (ReadReg(c, kCsr) & kCsrOutput) != 0; });
    return (ReadReg(c, kCsr) & kCsrEndOfBlock) ? PioResult::EndOfBlock : PioResult::Moved;
}

namespace {

enum class Pump { Rearm, Stop, ChannelWanted };

// Character mode: the pump of both rings and the escape. Nothing is re-armed while a block
// transfer runs or waits.
Pump PumpCharacters(CardExt* c, uint8_t s) {
    ZkDeviceExt* ext = &c->common;
    constexpr uint8_t kIsaBlockEnd = isa::kDmaDone | isa::kDmaIrqPending;
    bool character = IsAmcc(c)        ? (s & amcc::kFlagMailbox) != 0
                     : IsSecondPci(c) ? (s & pci2::kFlagChar) != 0
                                      : (s & kIsaBlockEnd) != kIsaBlockEnd;
    if (!character) {
        WriteEventLog(ext->deviceObject, kEventModeMismatch, s, 0);
        if (IsAmcc(c)) {
            ReadBridge(c, amcc::kMailbox4Byte3);
            WriteBridge(c, amcc::kIntStatus, amcc::kFlagsChunk);
        } else if (IsSecondPci(c)) {
            WriteBridge(c, pci2::kInterrupt, pci2::kFlagsAll);
        }
        UpdateInterruptEnables(c);
        return Pump::Rearm;
    }
    uint8_t csr = ReadReg(c, kCsr);
    WriteReg(c, kCsr, kCsrOff);
    if (csr == 0 || ext->deviceState < 4) {
        if (csr == 0) {
            ext->deviceState = kStateOff;
            if (c->diagnose != 0) WriteEventLog(ext->deviceObject, kEventPoweredDown, s, 0);
        }
        if (ext->deviceState < 4)
            WriteEventLog(ext->deviceObject, kEventBadState,
                          static_cast<uint32_t>(static_cast<int32_t>(ext->deviceState)), 0);
        DisableInterruptSources(c, false);
        return Pump::Stop;
    }
    PumpOutput(
        ext, [&] { return (csr & kCsrOutput) != 0; },
        [&](uint8_t b) {
            WriteReg(c, kData, b & kCharacterMask);
            csr = ReadReg(c, kCsr);
        });
    while (csr & kCsrInput) {
        if (ext->inputCount >= kRingSize) break;
        uint8_t b = ReadReg(c, kInput);
        if (b == zhw::block::kCardEscape) {
            ext->transfer.chunkCount = 0;
            WriteReg(c, kCsr, kCsrNormal);
            if (IsSecondPci(c)) WriteBridge(c, pci2::kInterrupt, pci2::kFlagsEnd);
            RequestState state = HandleCardEscape(
                ext, [c](uint8_t* header) { return ReadHeaderByte(c, header); }, s);
            if (state == RequestState::ChannelWanted) return Pump::ChannelWanted;
            if (state != RequestState::Done) return Pump::Stop;
            break;
        }
        StoreInput(ext, &b, 1);
        csr = ReadReg(c, kCsr);
    }
    ext->dwDMAFlag = kModeCharacter;
    UpdateInterruptEnables(c);
    return Pump::Rearm;
}

}  // namespace

void UpdateInterruptEnables(CardExt* c) {
    ZkDeviceExt* ext = &c->common;
    if (ext->dwDMAFlag != kModeCharacter || ext->dpcRequested || c->resetting) return;
    EnableWrite w{c, 0};
    if (ext->deviceState >= 4)
        w.csr = static_cast<uint8_t>((ext->outputCount > 0 ? kCsrOutputIrq : 0) |
                                     (ext->inputCount < kRingSize ? kCsrInputIrq : 0));
    if (c->interrupt)
        KeSynchronizeExecution(c->interrupt, WriteCsrSynchronized, &w);
    else
        WriteCsrSynchronized(&w);
}

bool InterruptService(KINTERRUPT*, void* context) {
    auto* c = static_cast<CardExt*>(context);
    ZkDeviceExt* ext = &c->common;
    uint8_t s;
    if (IsAmcc(c)) {
        s = ReadBridge(c, amcc::kIntStatus);
        if (!(s & amcc::kInta)) return false;
        WriteBridge(c, amcc::kIntEnable, amcc::kEnableNone);
        s |= ReadBridge(c, amcc::kIntStatus);
        // A refused access would be retried and flagged again at once: the engines stop here.
        if (s & amcc::kFlagsAbort) WriteBridge(c, amcc::kTransferEnable, amcc::kTransferOff);
        ReadBridge(c, amcc::kMailbox4Byte3);
        WriteBridge(c, amcc::kIntStatus, s);
    } else if (IsSecondPci(c)) {
        uint8_t b = ReadBridge(c, pci2::kInterrupt);
        // Only the pending flags whose source is enabled; writing them back clears them and
        // leaves every source off until the DPC re-arms.
        s = static_cast<uint8_t>(b & (b << pci2::kFlagShift));
        if (!s) return false;
        WriteBridge(c, pci2::kInterrupt, s);
    } else {
        s = ReadReg(c, kCardControl);
        if (ext->dwDMAFlag == kModeBlock)
            WriteReg(c, kCardControl, c->newerIsaCard ? c->interruptEnable & isa::kMaskedWhileBlock : isa::kGate);
        else
            WriteReg(c, kCsr, kCsrOff);
        if (!c->interruptConnected) return true;
    }
    ext->dpcRequested = 1;
    IoRequestDpc(ext->deviceObject, nullptr, reinterpret_cast<void*>(static_cast<uintptr_t>(s)));
    return true;
}

void DeferredService(KDPC*, DEVICE_OBJECT* device, IRP*, void* context) {
    CardExt* c = Card(device);
    ZkDeviceExt* ext = &c->common;
    auto s = static_cast<uint8_t>(reinterpret_cast<uintptr_t>(context));
    KeAcquireSpinLockAtDpcLevel(Lock(c));
    ext->dpcRequested = 0;
    // The reset reads the device itself and re-enables it when done; a card that is not started
    // (or no longer) has no ports to serve.
    if (c->resetting || !ext->started) {
        KeReleaseSpinLockFromDpcLevel(Lock(c));
        return;
    }
    Pump pump = Pump::Rearm;
    if (ext->dwDMAFlag == kModeCharacter) {
        pump = PumpCharacters(c, s);
        if (pump == Pump::ChannelWanted) {  // the block's own routine takes over once the channel comes
            KeReleaseSpinLockFromDpcLevel(Lock(c));
            ext->transport->RequestChannel();
            return;
        }
    } else if (ext->dwDMAFlag == kModeBlock) {
        BlockInterrupt(c, s);
    } else {
        WriteEventLog(ext->deviceObject, kEventUnknownMode, s, ext->dwDMAFlag);
        if (IsAmcc(c)) {
            ReadBridge(c, amcc::kMailbox4Byte3);
            WriteBridge(c, amcc::kIntStatus, amcc::kFlagsEnd);
        } else if (IsSecondPci(c)) {
            WriteBridge(c, pci2::kInterrupt, pci2::kFlagsAll);
        }
        AbortTransfer(c);
    }
    if (pump == Pump::Rearm) {
        if (ext->dwDMAFlag != kModeBlock) c->interruptEnable = CharacterModeEnable(c);
        if (c->interrupt)
            KeSynchronizeExecution(c->interrupt, RearmSynchronized, c);
        else
            RearmSynchronized(c);
    }
    KeReleaseSpinLockFromDpcLevel(Lock(c));
}

DMA_ADAPTER* GetAdapter(CardExt* c, uint32_t* mapRegisters) {
    DEVICE_DESCRIPTION d{};
    d.Version = DEVICE_DESCRIPTION_VERSION1;
    d.ScatterGather = true;
    d.BusNumber = c->busNumber;
    d.InterfaceType = c->busType;
    if (IsIsa(c)) {
        d.DmaChannel = c->isaDmaChannel;
        d.DmaWidth = Width8Bits;
        d.MaximumLength = 0x10000;
        d.DemandMode = c->newerIsaCard != 0;
    } else {
        d.Master = true;
        d.Dma32BitAddresses = true;
        d.DmaWidth = Width32Bits;
        d.MaximumLength = 0x40000;
    }
    return IoGetDmaAdapter(c->physicalDevice, &d, mapRegisters);
}

}  // namespace zcard
