// The interface hardware outside block transfers: the port table, the type query, resets and
// readiness, the DMA engine restart, quiescing the PCI bridges, and the ISA probe and switches.
#include "driver/card/card.h"

namespace zcard {

using namespace nt;
using namespace zdrv;

void WaitMs(uint32_t ms) { KeDelayExecutionThread(KernelMode, false, -static_cast<int64_t>(ms) * kMs); }

int64_t Now() {
    int64_t t;
    KeQuerySystemTime(&t);
    return t;
}

void BuildPortTable(CardExt* c) {
    int stride = IsIsa(c) ? 1 : 4;
    for (int i = 0; i < 16; ++i) c->ports[i] = c->interfaceBase + static_cast<uint64_t>(stride * i);
    if (IsAmcc(c)) c->ports[kDmaControl] = c->controlPort;
    if (IsSecondPci(c)) c->ports[kDmaControl] = c->secondBase + 0x48;
}

bool ReadInterfaceType(CardExt* c) {
    WriteReg(c, kCsr, 0x80);
    KeStallExecutionProcessor(4);
    WriteReg(c, 2, 0x55);
    KeStallExecutionProcessor(1);
    WriteReg(c, 3, 0);
    KeStallExecutionProcessor(1);
    uint8_t b = ReadReg(c, 2);
    WriteReg(c, kCsr, 0x10);

    bool ok = true;
    int16_t state = 0, index = 0;
    if (b == 0x55) {
        state = 4, index = kTypeStd;
    } else if (b == 8) {
        state = 6, index = kTypePlus;
    } else if (b == 9) {
        state = 5, index = kTypeLumo1;
    } else if (b == 0xFF) {
        state = kStateNotConnected, ok = false;
    } else if (b < 10 || b > 32) {
        state = kStateOff, ok = false;
    } else {
        state = static_cast<int16_t>(b - 3), index = static_cast<int16_t>(b - 7);
    }
    c->common.deviceState = state;
    if (ok) c->common.typeIndex = index;
    c->cardControl = ok && index > 1 && IsAmcc(c) && c->forcePciCycles == 0 ? 4 : 0;
    return ok;
}

void EnableBridgeInterrupts(CardExt* c) {
    bool connected = c->interruptConnected != 0;
    if (IsSecondPci(c)) {
        WriteBridge(c, 0x3C, connected ? 0xF1 : 0xF0);
    } else if (IsAmcc(c)) {
        WriteBridge32(c, 0x38, connected ? 0x3C3F1F00 : 0x3C3F0000);
    } else {
        WriteReg(c, kDmaControl, connected ? 8 : 0);
    }
}

void DisableInterruptSources(CardExt* c, bool stopDma) {
    if (IsIsa(c)) {
        WriteReg(c, kDmaControl, 0);
    } else if (IsAmcc(c)) {
        ReadBridge(c, 0x1F);
        WriteBridge32(c, 0x38, 0x3C3F0000);
    } else {
        if (stopDma) WriteBridge(c, 0x48, 0);
        WriteBridge(c, 0x3C, 0xF0);
    }
}

namespace {

// The reset strobe: the device drops its block and every waiting byte.
void StrobeAndSettle(CardExt* c) {
    KIRQL old;
    KeAcquireSpinLock(Lock(c), &old);
    WriteReg(c, kCsr, 1);
    KeReleaseSpinLock(Lock(c), old);
    WaitMs(50);
    KeAcquireSpinLock(Lock(c), &old);
    c->common.dwDMAFlag = kModeCharacter;
    KeReleaseSpinLock(Lock(c), old);
}

bool InputWaits(const CardExt* c) { return (ReadReg(c, kCsr) & 0x80) != 0; }

// The handshake after the type query; false when it stopped (the state says why).
bool Handshake(CardExt* c) {
    ZkDeviceExt* ext = &c->common;
    uint8_t b = ReadReg(c, kCsr);
    c->drained = 0;
    c->zeroReply = 0;
    if ((b & 0x46) != 0x40) {
        ext->deviceState = kStateNotReady;
        return false;
    }

    // First: reset the device and drain what it still sends until it acknowledges.
    int budget = 20000;
    bool acknowledged = false;
    do {
        uint8_t f = ReadReg(c, kCsr);
        if ((f & 0x40) && !(f & 0x08)) {
            WriteReg(c, kData, 0x8D);
            KeStallExecutionProcessor(1);
        }
        for (;;) {
            if (budget > 0) {
                WaitMs(1);
                --budget;
            }
            if (budget == 0 || !InputWaits(c)) break;
            ReadReg(c, kInput);
            ++c->drained;
            if (Stage(c, 23)) return false;
        }
        if (Stage(c, 24)) return false;
        if (budget > 0) {
            WaitMs(1);
            --budget;
        }
        if (budget == 0) {
            ext->deviceState = kStateNotReady;
            return false;
        }
        acknowledged = (f & 0x08) && !(ext->typeIndex == kTypeStd && f == 0x08);
    } while (!acknowledged);

    // Second: the device answers 0xBB, on newer models with a zero character.
    WriteReg(c, kData, 0xBB);
    KeStallExecutionProcessor(1);
    budget = 2000;
    for (;;) {
        WriteReg(c, kCsr, 0x10);
        KeStallExecutionProcessor(1);
        uint8_t s = ReadReg(c, kCsr);
        if (Stage(c, 25)) return false;
        if (s & 0x01) {
            if (Stage(c, 26)) return false;
            EnableBridgeInterrupts(c);
            return true;
        }
        if (s & 0x80) {
            if (ReadReg(c, kInput) == 0) c->zeroReply = 1;
            WriteReg(c, kData, 0);
            KeStallExecutionProcessor(1);
        }
        if (budget == 0) break;
        WaitMs(1);
        --budget;
    }
    ext->deviceState = kStateNotReady;
    return false;
}

void NewerIsaSetup(CardExt* c) {
    static constexpr uint8_t kSequence[] = {1, 3, 7, 9, 1, 5};
    for (uint8_t v : kSequence) WriteReg(c, 13, v);
}

}  // namespace

namespace {

void SetResetting(CardExt* c, bool on) {
    KIRQL old;
    KeAcquireSpinLock(Lock(c), &old);
    c->resetting = on ? 1 : 0;
    KeReleaseSpinLock(Lock(c), old);
}

void ResetSteps(CardExt* c) {
    ZkDeviceExt* ext = &c->common;
    KIRQL old;
    KeAcquireSpinLock(Lock(c), &old);
    bool wasRunning = ext->dwDMAFlag == kModeBlock;
    if (wasRunning) {
        if (Stage(c, 28)) {
            KeReleaseSpinLock(Lock(c), old);
            return;
        }
        WriteReg(c, kCsr, 1);
        KeStallExecutionProcessor(50);
        WriteReg(c, kCsr, 0x10);
    } else {
        if (Stage(c, 29)) {
            KeReleaseSpinLock(Lock(c), old);
            return;
        }
        DisableInterruptSources(c, true);
    }
    KeReleaseSpinLock(Lock(c), old);
    if (Stage(c, 30)) return;

    if (wasRunning) {
        WaitMs(50);
        if (IsIsa(c))
            WriteReg(c, kDmaControl, c->interruptConnected ? 8 : 0);
        else
            DisableInterruptSources(c, true);
    }
    KeAcquireSpinLock(Lock(c), &old);
    if (ext->dwDMAFlag == kModeBlock) AbortTransfer(c);
    DropHeldRequest(ext);
    KeReleaseSpinLock(Lock(c), old);

    if (!ReadInterfaceType(c)) return;
    if (Stage(c, 20)) return;
    if (ReadReg(c, kCsr) & 0x08) ResetDmaEngine(c);
    if (Stage(c, 21)) return;
    if (IsIsa(c) && c->newerIsaCard) NewerIsaSetup(c);
    if (Stage(c, 22)) return;
    int16_t typeState = ext->deviceState;
    if (Handshake(c)) ext->deviceState = typeState;
}

}  // namespace

void ResetInterface(CardExt* c) {
    if (Stage(c, 27)) return;
    // An interrupt taken before the sources went off must not re-arm them mid-handshake.
    SetResetting(c, true);
    ResetSteps(c);
    SetResetting(c, false);
}

void ResetIfNeeded(CardExt* c, bool ringCondition) {
    ZkDeviceExt* ext = &c->common;
    KIRQL old;
    KeAcquireSpinLock(Lock(c), &old);
    bool quiet = (!ringCondition || (ext->inputCount == 0 && ext->outputCount == 0)) && ext->dwDMAFlag == kModeCharacter;
    KeReleaseSpinLock(Lock(c), old);
    int16_t before = ext->deviceState;
    if (quiet && before >= 4 && (ReadReg(c, kCsr) & 0xC9) == 0x49) {
        if (ReadInterfaceType(c) && ext->deviceState == before && (before == 4 || before == 6 || c->zeroReply)) return;
    }
    ResetInterface(c);
}

void ResetDmaEngine(CardExt* c) {
    if (IsSecondPci(c)) {
        WriteBridge(c, 0x48, 0);
        WriteBridge(c, 0x48, 4);
    } else if (IsAmcc(c)) {
        WriteBridge(c, 0x3D, 0);
        WriteReg(c, kDmaControl, c->cardControl);
        WriteBridge(c, 0x3F, 6);
    }
    StrobeAndSettle(c);
}

void QuiesceHardware(CardExt* c) {
    if (IsSecondPci(c)) {
        WriteReg(c, kCsr, 0);
        WriteBridge(c, 0x48, 0);
        KeStallExecutionProcessor(5);
        WriteBridge(c, 0x48, 4);
        WaitMs(10);
        WriteBridge(c, 0x3C, 0xF0);
        WriteBridge32(c, 0x38, 0x10);
    } else if (IsAmcc(c)) {
        WriteReg(c, kDmaControl, c->cardControl);
        WriteReg(c, kCsr, 0);
        KeStallExecutionProcessor(5);
        WriteBridge32(c, 0x3C, 0x0F000000);
        WaitMs(10);
        WriteBridge(c, 0x3F, 0);
        ReadBridge(c, 0x1F);
        WriteBridge32(c, 0x38, 0x3C3F0000);
    }
    KeStallExecutionProcessor(5);
}

bool FindIsaCard(CardExt* c) {
    StrobeAndSettle(c);

    bool found = false;
    WriteReg(c, kDmaControl, 0);
    if ((ReadReg(c, kDmaControl) & 0xCF) == 0) {
        WriteReg(c, 12, 3);
        WriteReg(c, kSwitches, 0x78);
        WriteReg(c, kDmaControl, 5);
        if ((ReadReg(c, kDmaControl) & 0x4F) == 5) {
            WriteReg(c, kSwitches, 0x70);
            if ((ReadReg(c, kDmaControl) & 0x4F) == 4) {
                found = true;
                if ((ReadReg(c, 13) & 0xAF) == 0xA1) {
                    c->newerIsaCard = 1;
                    NewerIsaSetup(c);
                }
            }
            WriteReg(c, kSwitches, 0x78);
        }
    }
    WriteReg(c, kDmaControl, 0);
    if (!found) WriteEventLog(c->common.deviceObject, kEventNoIsaCard, static_cast<uint32_t>(c->interfaceBase), 0);
    return found;
}

bool ReadIsaJumpers(CardExt* c, uint32_t* irq, uint16_t* channel) {
    uint8_t s = ReadReg(c, kSwitches);
    switch (s & 0x30) {
    case 0x20: *channel = 1; break;
    case 0x10: *channel = 3; break;
    case 0x30:
        WriteEventLog(c->common.deviceObject, kEventBothChannels, s, 0);
        *channel = 0;
        break;
    default: *channel = 0; break;
    }
    switch (s & 0x0F) {
    case 0xE: *irq = 9; break;
    case 0xD: *irq = 3; break;
    case 0xB: *irq = 4; break;
    case 0x7: *irq = 5; break;
    default:
        WriteEventLog(c->common.deviceObject, kEventImpossibleInterrupt, s, 0);
        *irq = 0;
        return false;
    }
    return true;
}

}  // namespace zcard
