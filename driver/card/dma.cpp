// Block transfers: port I/O inside the DPC, and bus-master DMA on the AMCC card and the second
// PCI interface, one chunk per mapping of the adapter's map registers.
#include "driver/card/card.h"

#include <algorithm>

namespace zcard {

using namespace nt;
using namespace zdrv;

namespace {

constexpr uint32_t kEventNotComplete = 0x80050006;
constexpr uint32_t kEventBusError = 0xC0050007;
constexpr uint32_t kEventDoneLate = 0xC005000A;
constexpr uint32_t kEventFifoTimeout = 0xC0050009;
constexpr int kFifoPolls = 10000;
constexpr uint32_t kEventAbove4GB = 0xC005001C;
constexpr uint32_t kPage = 4096;
constexpr int kDonePolls = 1000000;

ZkAreaRecord& Area(CardExt* c) { return c->common.areas[c->common.transfer.area]; }
void* Va(uint64_t address) { return reinterpret_cast<void*>(static_cast<uintptr_t>(address)); }

// Blocks of 45 bytes or more go by DMA, except type-0 blocks on the PCI cards.
bool UsesDma(const CardExt* c) {
    const ZkCurrentTransfer& t = c->common.transfer;
    return c->dmaInUse && c->adapter && t.length >= 45 && (IsIsa(c) || t.type != zhw::block::kOffsetToHost);
}

// The engine stopped (PCI: its FIFOs emptied too).
void ResetEngine(CardExt* c) {
    if (IsIsa(c)) {
        WriteReg(c, kCardControl, isa::kGate);
    } else if (IsAmcc(c)) {
        WriteBridge(c, amcc::kTransferEnable, amcc::kTransferOff);
        WriteReg(c, kCardControl, c->cardControl);
        WriteBridge(c, amcc::kResets, amcc::kResetFifos);
    } else {
        WriteBridge(c, pci2::kDmaControl, pci2::kStop);
        WriteBridge(c, pci2::kDmaControl, pci2::kReset);
    }
}

// Frees a block's map registers (PCI), or its system channel with them (ISA).
void FreeDmaResources(CardExt* c) {
    if (!c->mapRegisterBase) return;
    if (IsIsa(c))
        c->adapter->DmaOperations->FreeAdapterChannel(c->adapter);
    else
        c->adapter->DmaOperations->FreeMapRegisters(c->adapter, c->mapRegisterBase, c->mapWanted);
    c->mapRegisterBase = nullptr;
}

uint32_t ReadBridge32(const CardExt* c, uint32_t offset) {
    return READ_PORT_ULONG(reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(c->secondBase + offset)));
}

// The engines move whole dwords to the device; the device drops what lies past its block.
uint32_t Dwords(uint32_t length) { return (length + 3) & ~3u; }

void ProgramAmccChunk(CardExt* c, uint32_t address, uint32_t length, bool first, bool more) {
    using namespace amcc;
    const bool toHost = c->common.transfer.toHost;
    WriteBridge(c, kTransferEnable, kTransferOff);
    if (first) {
        WriteBridge(c, kResets, kResetFifos);
        WriteBridge(c, kFifoControl, toHost ? kFifoToHost : kFifoToDevice);
        if (!toHost) WriteReg(c, kCardControl, c->cardControl | kRunToDevice);
    }
    if (toHost) {
        WriteBridge32(c, kMwar, address);
        WriteBridge32(c, kMwtc, length);
        c->interruptEnable = more ? kEnableMailbox | kEnableWriteDone : kEnableMailbox;
        WriteBridge(c, kTransferEnable, c->fastBackToBack ? kWriteEngine : kWriteEngineSlow);
        if (first) WriteReg(c, kCardControl, c->cardControl | kRunToHost);
    } else {
        WriteBridge32(c, kMrar, address);
        WriteBridge32(c, kMrtc, Dwords(length));
        c->interruptEnable = more ? kEnableMailbox | kEnableReadDone : kEnableMailbox;
        WriteBridge(c, kTransferEnable, c->fastBackToBack ? kReadEngine : kReadEngineSlow);
    }
}

// The system channel that the adapter programmed moves the bytes; the card only routes them.
void ProgramIsaChunk(CardExt* c, uint32_t length, bool first, bool more) {
    const bool toHost = c->common.transfer.toHost;
    uint8_t value;
    if (c->newerIsaCard) {
        if (first) WriteReg(c, kCardControl, isa::kNewerFirst);
        value = isa::kNewerBlock;
    } else {
        value = isa::kBlockEnables | (more ? 0 : isa::kLastChunk);
    }
    if (!toHost) value |= isa::kToDevice;
    if (length == 0) value &= static_cast<uint8_t>(~isa::kDmaRequest);
    c->interruptEnable = value;
}

void ProgramDmaChunk(CardExt* c, uint32_t address, uint32_t length, bool first, bool more) {
    ZkCurrentTransfer& t = c->common.transfer;
    RecordChunk(&c->common, length);
    if (IsIsa(c)) {
        ProgramIsaChunk(c, length, first, more);
        return;
    }
    if (IsAmcc(c)) {
        ProgramAmccChunk(c, address, length, first, more);
        return;
    }
    if (first) {
        WriteBridge(c, pci2::kDmaControl, pci2::kStop);
        WriteBridge(c, pci2::kDmaControl, pci2::kReset);
    }
    WriteBridge(c, pci2::kDmaControl, t.toHost ? pci2::kStop : pci2::kToDevice);
    WriteBridge32(c, pci2::kAddress, address);
    WriteBridge32(c, pci2::kCount, t.toHost ? length : Dwords(length));
    c->interruptEnable = more ? pci2::kEnablesChunk : pci2::kEnableDone;
    WriteBridge(c, pci2::kDmaControl, t.toHost ? pci2::kStartToHost : pci2::kStartToDevice);
}

bool FifoHoldsData(const CardExt* c) {
    return IsAmcc(c) ? !(ReadBridge(c, amcc::kFifoFlags) & amcc::kToHostEmpty)
                     : (ReadBridge(c, pci2::kDmaControl) & pci2::kFifoData) != 0;
}

// Reads what the engine left in the FIFO straight into the area.
void DrainFifo(CardExt* c) {
    ZkCurrentTransfer& t = c->common.transfer;
    uint8_t* at = t.systemAddress + t.offset;
    const uint32_t fifo = IsAmcc(c) ? amcc::kFifo : pci2::kFifo;
    uint32_t stored = 0;
    while (t.length - t.done >= 4 && FifoHoldsData(c)) {
        uint32_t word = ReadBridge32(c, fifo);
        for (int i = 0; i < 4; ++i) at[t.done++] = static_cast<uint8_t>(word >> (8 * i));
        stored += 4;
    }
    uint32_t left = t.length - t.done;
    if (left > 0 && left < 4 && FifoHoldsData(c)) {
        uint32_t word = ReadBridge32(c, fifo);
        for (uint32_t i = 0; i < left; ++i) at[t.done++] = static_cast<uint8_t>(word >> (8 * i));
        stored += left;
    }
    c->chunkLength += stored;
}

void TakeBackNotMoved(CardExt* c, uint32_t notMoved) {
    ZkCurrentTransfer& t = c->common.transfer;
    notMoved = std::min(notMoved, c->chunkLength);
    t.done -= notMoved;
    c->chunkLength -= notMoved;
}

// What a to-device engine did not fetch of its chunk, less the dword padding past the block.
void TakeBackNotFetched(CardExt* c, uint32_t count) {
    uint32_t padding = Dwords(c->chunkLength) - c->chunkLength;
    TakeBackNotMoved(c, count > padding ? count - padding : 0);
}

// The AMCC write engine's last bytes: let the FIFO settle, then see what the engine left.
void SettleAmccFifo(CardExt* c) {
    using namespace amcc;
    constexpr uint8_t kSettled = kWriteCountZero | kToHostEmpty;
    constexpr uint32_t kTailCount = 15;  // what the engine may still write of a slow chunk
    uint8_t flags = ReadBridge(c, kFifoFlags);
    bool takenBack = false;
    if (!(flags & kSettled)) {
        int budget = kFifoPolls;
        while (budget > 0 && ((flags = ReadBridge(c, kFifoFlags)) & (kWriteCountZero | kFourDwords)) == kFourDwords)
            --budget;
        WriteBridge(c, kTransferEnable, kTransferOff);
        if (budget > 0) {
            uint32_t left = ReadBridge32(c, kMwtc);
            if (c->fastBackToBack) {
                TakeBackNotMoved(c, left);
                takenBack = true;
            } else {
                if (left > kTailCount) WriteBridge32(c, kMwtc, kTailCount);
                WriteBridge(c, kTransferEnable, kWriteEngineSlow);
                while (budget > 0 && !((flags = ReadBridge(c, kFifoFlags)) & kSettled)) --budget;
            }
        }
        if (budget == 0) WriteEventLog(c->common.deviceObject, kEventFifoTimeout, flags, 0);
    }
    WriteBridge(c, kTransferEnable, kTransferOff);
    // A count left with nothing in the FIFO: the device ended its block before the chunk.
    if (!takenBack) TakeBackNotMoved(c, ReadBridge32(c, kMwtc));
}

// Blocks of types 8 and 9 name their length: one that the device ended sooner failed.
bool MovedWhole(const CardExt* c) {
    const ZkCurrentTransfer& t = c->common.transfer;
    return !zhw::block::IsLengthType(t.type) || t.done >= t.length;
}

// Ends a DMA block; only one that completed with all its bytes is accounted.
void StopDma(CardExt* c, bool completed) {
    ZkDeviceExt* ext = &c->common;
    ZkCurrentTransfer& t = ext->transfer;
    if (t.toHost && IsAmcc(c)) {
        SettleAmccFifo(c);
        if (t.done < t.length && FifoHoldsData(c)) DrainFifo(c);
    } else if (t.toHost && IsSecondPci(c)) {
        // The count is what the engine did not write: the FIFO's bytes, or those the device
        // never sent when it ended the block early.
        WriteBridge(c, pci2::kDmaControl, pci2::kStop);
        TakeBackNotMoved(c, ReadBridge32(c, pci2::kCount));
        if (t.done < t.length && ReadBridge(c, pci2::kFifoCount) != 0) DrainFifo(c);
    } else if (IsAmcc(c)) {
        TakeBackNotFetched(c, ReadBridge32(c, amcc::kMrtc));
    } else if (IsSecondPci(c)) {
        TakeBackNotFetched(c, ReadBridge32(c, pci2::kCount));
    }
    FreeDmaResources(c);
    ResetEngine(c);
    c->dmaUsed = 0;
    if (completed && MovedWhole(c)) AccountFinishedTransfer(ext);
    ext->dwDMAFlag = kModeCharacter;
    if (!ext->dpcRequested) UpdateInterruptEnables(c);
}

// The first bytes up to a dword boundary go by port I/O; true when that ended the block.
bool PioUnalignedHead(CardExt* c) {
    ZkCurrentTransfer& t = c->common.transfer;
    if ((c->currentAddress & 3) == 0) return false;
    uint32_t h = std::min<uint32_t>(4 - static_cast<uint32_t>(c->currentAddress & 3), t.length);
    RecordChunk(&c->common, h);
    PioResult moved = MoveByPortIo(c, h);
    c->currentAddress += h;
    if (moved == PioResult::Stalled) {
        AbortTransfer(c);
        return true;
    }
    if (moved == PioResult::EndOfBlock || t.done >= t.length) {
        StopDma(c, true);
        return true;
    }
    return false;
}

void MapNextChunk(CardExt* c) {
    ZkDeviceExt* ext = &c->common;
    ZkCurrentTransfer& t = ext->transfer;
    ZkAreaRecord& a = Area(c);
    c->currentAddress = a.descriptorAddress + t.offset + t.done;
    bool first = t.done == 0;
    if (first && !IsIsa(c) && PioUnalignedHead(c)) return;
    uint32_t remaining = t.length - t.done;
    uint32_t chunk =
        std::min<uint32_t>(remaining, c->mapRegisters * kPage - static_cast<uint32_t>(c->currentAddress & (kPage - 1)));
    uint64_t logical = c->adapter->DmaOperations->MapTransfer(c->adapter, a.lockDescriptor, c->mapRegisterBase,
                                                              Va(c->currentAddress), &chunk, !t.toHost);
    t.done += chunk;
    c->chunkLength = chunk;
    ext->dwDMAFlag = kModeBlock;
    if (logical >> 32) {
        WriteEventLog(ext->deviceObject, kEventAbove4GB, static_cast<uint32_t>(logical >> 32),
                      static_cast<uint32_t>(logical));
        AbortTransfer(c);
        return;
    }
    ProgramDmaChunk(c, static_cast<uint32_t>(logical), chunk, first, chunk < remaining);
}

IO_ALLOCATION_ACTION AdapterControl(DEVICE_OBJECT*, IRP*, void* mapRegisterBase, void* context) {
    auto* c = static_cast<CardExt*>(context);
    KeAcquireSpinLockAtDpcLevel(Lock(c));
    // A reset or an abort while the channel was asked for gave the block up, and its area may
    // be gone: there is nothing to map, and the channel goes straight back.
    if (!c->dmaUsed) {
        KeReleaseSpinLockFromDpcLevel(Lock(c));
        return DeallocateObject;
    }
    c->mapRegisterBase = mapRegisterBase;
    MapNextChunk(c);
    if (c->common.dwDMAFlag == kModeBlock) WriteEnable(c, c->interruptEnable);
    KeReleaseSpinLockFromDpcLevel(Lock(c));
    // The ISA card's system channel stays allocated until the block ends.
    return IsIsa(c) ? KeepObject : DeallocateObjectKeepRegisters;
}

bool OlderIsa(const CardExt* c) { return IsIsa(c) && !c->newerIsaCard; }

// Whether the engine finished the block; a last chunk may still be on its way.
bool ChunkDone(CardExt* c, uint8_t s) {
    const ZkCurrentTransfer& t = c->common.transfer;
    const bool secondPci = IsSecondPci(c);
    auto doneFlag = [&] {
        if (OlderIsa(c)) return (ReadReg(c, kCsr) & kCsrDmaDone) != 0;
        return (ReadReg(c, kCardControl) & (IsIsa(c) ? isa::kDmaDone : amcc::kBlockDone)) != 0;
    };
    if (secondPci ? (s & pci2::kFlagDone) != 0 : doneFlag()) return true;
    if (t.type != zhw::block::kToHost) return false;
    uint32_t remaining = t.length - t.done;
    bool allMapped = t.done >= t.length;
    if (!allMapped && (IsIsa(c) || remaining > 16)) return false;
    for (int i = 0; i < kDonePolls; ++i) {
        if (!secondPci  ? doneFlag()
            : allMapped ? (ReadBridge(c, pci2::kInterrupt) & pci2::kFlagDone) != 0
                        : ReadBridge(c, pci2::kFifoCount) >= remaining)
            return true;
    }
    if (OlderIsa(c))
        WriteEventLog(c->common.deviceObject, kEventDoneLate, s, ReadReg(c, kCsr));
    else if (!secondPci)
        WriteEventLog(c->common.deviceObject, kEventDoneLate, s, ReadReg(c, kCardControl));
    else
        WriteEventLog(c->common.deviceObject, kEventDoneLate, remaining, ReadBridge(c, pci2::kFifoCount));
    return false;
}

// A block that the device ended early left part of the system channel's count (a type-0
// block may, any other fails then).
void TakeBackIsaResidual(CardExt* c) {
    uint32_t residual = c->adapter->DmaOperations->ReadDmaCounter(c->adapter);
    if (c->chunkLength < residual) return;
    c->chunkLength -= residual;
    c->common.transfer.done -= residual;
}

// Clears the bridge's flags (AMCC: those given; second PCI: all).
void ClearBridgeFlags(CardExt* c, uint8_t amccFlags) {
    if (IsAmcc(c)) {
        ReadBridge(c, amcc::kMailbox4Byte3);
        WriteBridge(c, amcc::kIntStatus, amccFlags);
    } else if (IsSecondPci(c)) {
        WriteBridge(c, pci2::kInterrupt, pci2::kFlagsAll);
    }
}

}  // namespace

bool CardTransport::StartTransfer() {
    CardExt* c = m_card;
    ZkCurrentTransfer& t = c->common.transfer;
    if (!UsesDma(c)) {
        c->dmaUsed = 0;
        if (MoveByPortIo(c, t.length - t.done) == PioResult::Stalled) {
            AbortTransfer(c);
            return false;
        }
        if (IsSecondPci(c)) WriteBridge(c, pci2::kInterrupt, pci2::kFlagsEnd);
        if (MovedWhole(c))
            EndBlockTransfer(&c->common, true);
        else
            c->common.dwDMAFlag = kModeCharacter;
        return false;
    }
    c->dmaUsed = 1;
    c->chunkLength = 0;  // no chunk yet: an end before the first has no engine count to read
    c->currentAddress = Area(c).descriptorAddress + t.offset;
    uint32_t pages = static_cast<uint32_t>(((c->currentAddress & (kPage - 1)) + t.length + kPage - 1) / kPage);
    c->mapWanted = std::min(pages, c->mapRegisters);
    // The channel is asked for once the lock is given up (RequestChannel); the device's sources
    // stay off until it comes.
    return true;
}

void CardTransport::RequestChannel() {
    CardExt* c = m_card;
    NTSTATUS status = c->adapter->DmaOperations->AllocateAdapterChannel(c->adapter, c->common.deviceObject,
                                                                        c->mapWanted, AdapterControl, c);
    if (!NT_SUCCESS(status)) {
        KeAcquireSpinLockAtDpcLevel(Lock(c));
        AbortTransfer(c);
        KeReleaseSpinLockFromDpcLevel(Lock(c));
    }
}

void AbortTransfer(CardExt* c) {
    // The strobe ends the device's side of the block too; its command then reports the abort.
    WriteReg(c, kCsr, kCsrStrobe);
    if (c->dmaUsed) {
        ResetEngine(c);
        FreeDmaResources(c);
        c->dmaUsed = 0;
    }
    c->common.dwDMAFlag = kModeCharacter;
    UpdateInterruptEnables(c);
}

void BlockInterrupt(CardExt* c, uint8_t s) {
    ZkDeviceExt* ext = &c->common;
    ZkCurrentTransfer& t = ext->transfer;
    const bool amcc = IsAmcc(c);
    // No chunk flag means the bridge stopped the engine on a bus error; so does an AMCC abort
    // flag beside chunk flags. The block is lost, never complete.
    if (!IsIsa(c) && (!(s & (amcc ? amcc::kFlagsEnd : pci2::kFlagsEnd)) || (amcc && (s & amcc::kFlagsAbort)))) {
        WriteEventLog(ext->deviceObject, kEventBusError, s, 0);
        AbortTransfer(c);
        ClearBridgeFlags(c, amcc::kFlagsEnd | amcc::kFlagsAbort);
        return;
    }
    bool done = ChunkDone(c, s);
    if (done && IsIsa(c)) TakeBackIsaResidual(c);
    c->adapter->DmaOperations->FlushAdapterBuffers(c->adapter, Area(c).lockDescriptor, c->mapRegisterBase,
                                                   Va(c->currentAddress), c->chunkLength, !t.toHost);
    if (done) {
        if (amcc) {
            // The run ends once the control register reads back without its run bits, which
            // the block set: the write comes first.
            int polls = 0;
            do WriteReg(c, kCardControl, c->cardControl);
            while ((ReadReg(c, kCardControl) & ~amcc::kShortCycle) != 0 && ++polls < kFifoPolls);
        } else if (IsSecondPci(c)) {
            WriteBridge(c, pci2::kDmaControl, pci2::kStop);
        }
        WriteReg(c, kCsr, kCsrOff);
        StopDma(c, true);
        // The block's flags; the mailbox is read where the sources are enabled again.
        if (amcc)
            WriteBridge(c, amcc::kIntStatus, amcc::kFlagsEnd);
        else if (IsSecondPci(c))
            WriteBridge(c, pci2::kInterrupt, pci2::kFlagsAll);
        c->interruptEnable = CharacterModeEnable(c);
    } else if (IsIsa(c) || (s & (amcc ? amcc::kFlagsChunk : pci2::kFlagChunk))) {
        MapNextChunk(c);
    } else {
        WriteEventLog(ext->deviceObject, kEventNotComplete, s, 0);
    }
}

}  // namespace zcard
