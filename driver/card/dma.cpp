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
    return c->dmaInUse && c->adapter && t.length >= 45 && (IsIsa(c) || t.type != 0);
}

// The engine stopped (PCI: its FIFOs emptied too).
void ResetEngine(CardExt* c) {
    if (IsIsa(c)) {
        WriteReg(c, kDmaControl, 8);
    } else if (IsAmcc(c)) {
        WriteBridge(c, 0x3D, 0);
        WriteReg(c, kDmaControl, c->cardControl);
        WriteBridge(c, 0x3F, 6);
    } else {
        WriteBridge(c, 0x48, 0);
        WriteBridge(c, 0x48, 4);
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
    const bool toHost = c->common.transfer.toHost;
    WriteBridge(c, 0x3D, 0);
    if (first) {
        WriteBridge(c, 0x3F, 6);
        WriteBridge(c, 0x3B, toHost ? 0x30 : 0x3C);
        if (!toHost) WriteReg(c, kDmaControl, c->cardControl | 0x43);
    }
    if (toHost) {
        WriteBridge32(c, 0x24, address);
        WriteBridge32(c, 0x28, length);
        c->interruptEnable = more ? 0x5F : 0x1F;
        WriteBridge(c, 0x3D, c->fastBackToBack ? 4 : 6);
        if (first) WriteReg(c, kDmaControl, c->cardControl | 0x41);
    } else {
        WriteBridge32(c, 0x2C, address);
        WriteBridge32(c, 0x30, Dwords(length));
        c->interruptEnable = more ? 0x9F : 0x1F;
        WriteBridge(c, 0x3D, c->fastBackToBack ? 0x40 : 0x60);
    }
}

// The system channel that the adapter programmed moves the bytes; the card only routes them.
void ProgramIsaChunk(CardExt* c, uint32_t length, bool first, bool more) {
    const bool toHost = c->common.transfer.toHost;
    uint8_t value;
    if (c->newerIsaCard) {
        if (first) WriteReg(c, kDmaControl, 0x18);
        value = toHost ? 0xD9 : 0xDB;
    } else {
        value = toHost ? (more ? 0x59 : 0x5D) : (more ? 0x5B : 0x5F);
    }
    if (length == 0) value &= ~1u;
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
        WriteBridge(c, 0x48, 0);
        WriteBridge(c, 0x48, 4);
    }
    WriteBridge(c, 0x48, t.toHost ? 0 : 2);
    WriteBridge32(c, 0x44, address);
    WriteBridge32(c, 0x40, t.toHost ? length : Dwords(length));
    c->interruptEnable = more ? 6 : 2;
    WriteBridge(c, 0x48, t.toHost ? 1 : 3);
}

bool FifoHoldsData(const CardExt* c) {
    return IsAmcc(c) ? !(ReadBridge(c, 0x3C) & 0x20) : (ReadBridge(c, 0x48) & 0x80) != 0;
}

// Reads what the engine left in the FIFO straight into the area.
void DrainFifo(CardExt* c) {
    ZkCurrentTransfer& t = c->common.transfer;
    uint8_t* at = t.systemAddress + t.offset;
    const uint32_t fifo = IsAmcc(c) ? 0x20 : 0x30;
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
    uint8_t flags = ReadBridge(c, 0x3C);
    bool takenBack = false;
    if (!(flags & 0xA0)) {
        int budget = kFifoPolls;
        while (budget > 0 && ((flags = ReadBridge(c, 0x3C)) & 0x90) == 0x10) --budget;
        WriteBridge(c, 0x3D, 0);
        if (budget > 0) {
            uint32_t left = ReadBridge32(c, 0x28);
            if (c->fastBackToBack) {
                TakeBackNotMoved(c, left);
                takenBack = true;
            } else {
                if (left > 15) WriteBridge32(c, 0x28, 15);
                WriteBridge(c, 0x3D, 6);
                while (budget > 0 && !((flags = ReadBridge(c, 0x3C)) & 0xA0)) --budget;
            }
        }
        if (budget == 0) WriteEventLog(c->common.deviceObject, kEventFifoTimeout, flags, 0);
    }
    WriteBridge(c, 0x3D, 0);
    // A count left with nothing in the FIFO: the device ended its block before the chunk.
    if (!takenBack) TakeBackNotMoved(c, ReadBridge32(c, 0x28));
}

// Blocks of types 8 and 9 name their length: one that the device ended sooner failed.
bool MovedWhole(const CardExt* c) {
    const ZkCurrentTransfer& t = c->common.transfer;
    return (t.type != 8 && t.type != 9) || t.done >= t.length;
}

// Ends a DMA block; only one that completed with all its bytes is accounted.
void StopDma(CardExt* c, bool completed) {
    ZkDeviceExt* ext = &c->common;
    ZkCurrentTransfer& t = ext->transfer;
    if (t.toHost && IsAmcc(c)) {
        SettleAmccFifo(c);
        if (FifoHoldsData(c) && t.done < t.length) DrainFifo(c);
    } else if (t.toHost && IsSecondPci(c)) {
        // The count is what the engine did not write: the FIFO's bytes, or those the device
        // never sent when it ended the block early.
        WriteBridge(c, 0x48, 0);
        TakeBackNotMoved(c, ReadBridge32(c, 0x40));
        if (ReadBridge(c, 0x58) != 0 && t.done < t.length) DrainFifo(c);
    } else if (IsAmcc(c)) {
        TakeBackNotFetched(c, ReadBridge32(c, 0x30));
    } else if (IsSecondPci(c)) {
        TakeBackNotFetched(c, ReadBridge32(c, 0x40));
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
        if (OlderIsa(c)) return (ReadReg(c, kCsr) & 0x10) != 0;
        return (ReadReg(c, kDmaControl) & 0x80) != 0;
    };
    if (secondPci ? (s & 0x20) != 0 : doneFlag()) return true;
    if (t.type != 8) return false;
    uint32_t remaining = t.length - t.done;
    bool allMapped = t.done >= t.length;
    if (!allMapped && (IsIsa(c) || remaining > 16)) return false;
    for (int i = 0; i < kDonePolls; ++i) {
        if (!secondPci ? doneFlag() : allMapped ? (ReadBridge(c, 0x3C) & 0x20) != 0 : ReadBridge(c, 0x58) >= remaining)
            return true;
    }
    if (OlderIsa(c))
        WriteEventLog(c->common.deviceObject, kEventDoneLate, s, ReadReg(c, kCsr));
    else if (!secondPci)
        WriteEventLog(c->common.deviceObject, kEventDoneLate, s, ReadReg(c, kDmaControl));
    else
        WriteEventLog(c->common.deviceObject, kEventDoneLate, remaining, ReadBridge(c, 0x58));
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
        ReadBridge(c, 0x1F);
        WriteBridge(c, 0x3A, amccFlags);
    } else if (IsSecondPci(c)) {
        WriteBridge(c, 0x3C, 0xF0);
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
        if (IsSecondPci(c)) WriteBridge(c, 0x3C, 0x60);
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
    WriteReg(c, kCsr, 1);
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
    if (!IsIsa(c) && (!(s & (amcc ? 0x0E : 0x60)) || (amcc && (s & 0x30)))) {
        WriteEventLog(ext->deviceObject, kEventBusError, s, 0);
        AbortTransfer(c);
        ClearBridgeFlags(c, 0x3E);
        return;
    }
    bool done = ChunkDone(c, s);
    if (done && IsIsa(c)) TakeBackIsaResidual(c);
    c->adapter->DmaOperations->FlushAdapterBuffers(c->adapter, Area(c).lockDescriptor, c->mapRegisterBase,
                                                   Va(c->currentAddress), c->chunkLength, !t.toHost);
    if (done) {
        if (amcc) {
            // The run ends once the control register reads back without its run bits.
            for (int i = 0; i < kFifoPolls && (ReadReg(c, kDmaControl) & ~0x04) != 0; ++i)
                WriteReg(c, kDmaControl, c->cardControl);
        } else if (IsSecondPci(c)) {
            WriteBridge(c, 0x48, 0);
        }
        WriteReg(c, kCsr, 0);
        StopDma(c, true);
        ClearBridgeFlags(c, 0x0E);
        c->interruptEnable = CharacterModeEnable(c);
    } else if (IsIsa(c) || (s & (amcc ? 0x0C : 0x40))) {
        MapNextChunk(c);
    } else {
        WriteEventLog(ext->deviceObject, kEventNotComplete, s, 0);
    }
}

}  // namespace zcard
