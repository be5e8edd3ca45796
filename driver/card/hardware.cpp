// The interface hardware outside block transfers: the port table, the type query, resets and
// readiness, the DMA engine restart, quiescing the PCI bridges, and the ISA probe and switches.
#include "driver/card/card.h"

namespace zcard {

using namespace nt;
using namespace zdrv;

// A negative interval means a relative wait. The thread sleeps, so this must not be called with a
// spin lock held or at DISPATCH_LEVEL.
void WaitMs(uint32_t ms) { KeDelayExecutionThread(KernelMode, false, -static_cast<int64_t>(ms) * kMs); }

int64_t Now() {
    int64_t t;
    KeQuerySystemTime(&t);
    return t;
}

// Registers lie one byte apart on ISA and four apart on PCI: register 3 is at base + 3 or base +
// 12. The loop runs first because the PCI cards then replace its entry for kCardControl, which
// lies outside the interface range.
void BuildPortTable(CardExt* c) {
    int stride = IsIsa(c) ? 1 : 4;
    for (int i = 0; i < kRegisters; ++i) c->ports[i] = c->interfaceBase + static_cast<uint64_t>(stride * i);
    if (IsAmcc(c)) c->ports[kCardControl] = c->controlPort;
    if (IsSecondPci(c)) c->ports[kCardControl] = c->secondBase + pci2::kDmaControl;
}

// On failure only the state tells why, and typeIndex keeps its previous value. The CSR goes back
// to normal before the byte is decoded, so this holds on every path.
bool ReadInterfaceType(CardExt* c) {
    WriteReg(c, kCsr, kCsrSelect);
    KeStallExecutionProcessor(4);
    WriteReg(c, kType, kTypeQuery);
    KeStallExecutionProcessor(1);
    WriteReg(c, kAddrHigh, kTypeQueryHigh);
    KeStallExecutionProcessor(1);
    uint8_t b = ReadReg(c, kType);
    WriteReg(c, kCsr, kCsrNormal);

    bool ok = true;
    int16_t state = 0, index = 0;
    if (b == kTypeByteStd) {
        state = 4, index = kTypeStd;
    } else if (b == kTypeBytePlus) {
        state = 6, index = kTypePlus;
    } else if (b == kTypeByteLumo1) {
        state = 5, index = kTypeLumo1;
    } else if (b == kNothingAnswers) {
        state = kStateNotConnected, ok = false;
    } else if (b < kTypeByteFirstLater || b > kTypeByteLastLater) {
        state = kStateOff, ok = false;
    } else {
        // The state here is always the index plus 4, since the two are b - 3 and b - 7.
        state = static_cast<int16_t>(b - 3), index = static_cast<int16_t>(b - 7);
    }
    c->common.deviceState = state;
    if (ok) c->common.typeIndex = index;
    // Computed anew on each query, and 0 on failure, so no setting survives from a device attached
    // earlier. It is only stored here; ResetDmaEngine and QuiesceHardware write it to the card.
    c->cardControl = ok && index > 1 && IsAmcc(c) && c->forcePciCycles == 0 ? amcc::kShortCycle : 0;
    return ok;
}

void EnableBridgeInterrupts(CardExt* c) {
    bool connected = c->interruptConnected != 0;
    if (IsSecondPci(c)) {
        WriteBridge(c, pci2::kInterrupt, pci2::kFlagsAll | (connected ? pci2::kEnableChar : 0));
    } else if (IsAmcc(c)) {
        WriteBridge32(c, amcc::kIntcsr, connected ? amcc::kIntcsrMailbox : amcc::kIntcsrOff);
    } else {
        WriteReg(c, kCardControl, connected ? isa::kGate : 0);
    }
}

// stopDma matters only on the second PCI bridge. The character pump passes false when it gives up,
// while the reset passes true to halt the engine as well.
void DisableInterruptSources(CardExt* c, bool stopDma) {
    if (IsIsa(c)) {
        WriteReg(c, kCardControl, 0);
    } else if (IsAmcc(c)) {
        ReadBridge(c, amcc::kMailbox4Byte3);
        WriteBridge32(c, amcc::kIntcsr, amcc::kIntcsrOff);
    } else {
        if (stopDma) WriteBridge(c, pci2::kDmaControl, pci2::kStop);
        WriteBridge(c, pci2::kInterrupt, pci2::kFlagsAll);
    }
}

namespace {

// The reset strobe: the device drops its block and every waiting byte.
void StrobeAndSettle(CardExt* c) {
    KIRQL old;
    KeAcquireSpinLock(Lock(c), &old);
    WriteReg(c, kCsr, kCsrStrobe);
    KeReleaseSpinLock(Lock(c), old);
    // The lock is released for the wait because a thread can't sleep while holding a spin lock.
    WaitMs(50);
    KeAcquireSpinLock(Lock(c), &old);
    c->common.dwDMAFlag = kModeCharacter;
    KeReleaseSpinLock(Lock(c), old);
}

bool InputWaits(const CardExt* c) { return (ReadReg(c, kCsr) & kCsrInput) != 0; }

// The handshake after the type query; false when it stopped (the state says why).
bool Handshake(CardExt* c) {
    ZkDeviceExt* ext = &c->common;
    uint8_t b = ReadReg(c, kCsr);
    c->drained = 0;
    c->zeroReply = 0;
    // Output must be ready and every enable bit clear. A status of 0xFF fails on the enable bits,
    // and 0 fails for want of output.
    if ((b & (kCsrOutput | kCsrEnables)) != kCsrOutput) {
        ext->deviceState = kStateNotReady;
        return false;
    }

    // First: reset the device and drain what it still sends until it acknowledges.
    int budget = 20000;
    bool acknowledged = false;
    // The budget counts 1 ms sleeps and is shared by the drain and the outer loop, so a device
    // that never stops sending still ends the handshake after about 20 seconds. It is checked
    // before the acknowledgement, so one seen on the pass that spends the last millisecond is too
    // late.
    do {
        uint8_t f = ReadReg(c, kCsr);
        if ((f & kCsrOutput) && !(f & kCsrAck)) {
            WriteReg(c, kData, kHandshakeReset);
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
        // The status f was read before the drain, so input that was waiting along with the
        // acknowledgement has been discarded by now. For kTypeStd, the acknowledge bit with no
        // other bit set doesn't count.
        acknowledged = (f & kCsrAck) && !(ext->typeIndex == kTypeStd && f == kCsrAck);
    } while (!acknowledged);

    // Second: the device answers, on newer models with a zero character.
    WriteReg(c, kData, kHandshakeSecond);
    KeStallExecutionProcessor(1);
    budget = 2000;
    // The budget is tested after the status, which gives 2001 looks with 2000 sleeps between them.
    // End of block is the only success, and the bridge interrupts stay off until then.
    for (;;) {
        WriteReg(c, kCsr, kCsrNormal);
        KeStallExecutionProcessor(1);
        uint8_t s = ReadReg(c, kCsr);
        if (Stage(c, 25)) return false;
        if (s & kCsrEndOfBlock) {
            if (Stage(c, 26)) return false;
            EnableBridgeInterrupts(c);
            return true;
        }
        if (s & kCsrInput) {
            // Whatever character came in, it is answered with kZeroReply; only a matching one sets
            // zeroReply, which ResetIfNeeded and TransferFlags read later.
            if (ReadReg(c, kInput) == kZeroReply) c->zeroReply = 1;
            WriteReg(c, kData, kZeroReply);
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
    for (uint8_t v : isa::kNewerSetup) WriteReg(c, isa::kNewer, v);
}

}  // namespace

namespace {

// The DPC tests this flag under the same lock, so once it is set no later DPC serves the card
// until the reset ends.
void SetResetting(CardExt* c, bool on) {
    KIRQL old;
    KeAcquireSpinLock(Lock(c), &old);
    c->resetting = on ? 1 : 0;
    KeReleaseSpinLock(Lock(c), old);
}

// Must be entered without the lock, since it sleeps between the locked sections. When Stage
// returns true the remaining steps are abandoned, and the lock has to be released first where it
// is held.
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
        WriteReg(c, kCsr, kCsrStrobe);
        KeStallExecutionProcessor(50);
        WriteReg(c, kCsr, kCsrNormal);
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
            WriteReg(c, kCardControl, c->interruptConnected ? isa::kGate : 0);
        else
            DisableInterruptSources(c, true);
    }
    KeAcquireSpinLock(Lock(c), &old);
    // The mode is read again instead of trusting wasRunning, because the block may have ended
    // while the lock was free.
    if (ext->dwDMAFlag == kModeBlock) AbortTransfer(c);
    DropHeldRequest(ext);
    KeReleaseSpinLock(Lock(c), old);

    // The type query comes before the DMA reset, which on the AMCC card writes the cardControl
    // value computed there.
    if (!ReadInterfaceType(c)) return;
    if (Stage(c, 20)) return;
    if (ReadReg(c, kCsr) & kCsrAck) ResetDmaEngine(c);
    if (Stage(c, 21)) return;
    if (IsIsa(c) && c->newerIsaCard) NewerIsaSetup(c);
    if (Stage(c, 22)) return;
    int16_t typeState = ext->deviceState;
    // A failed handshake leaves its own state in place; only success puts back the state found by
    // the type query.
    if (Handshake(c)) ext->deviceState = typeState;
}

}  // namespace

void ResetInterface(CardExt* c) {
    if (Stage(c, 27)) return;
    // An interrupt taken before the sources went off must not re-arm them mid-handshake.
    SetResetting(c, true);
    ResetSteps(c);
    // Every early return in ResetSteps comes back here, so the flag can't stay set.
    // UpdateInterruptEnables does nothing while it is set, so callers that want character
    // interrupts call it after the reset.
    SetResetting(c, false);
}

// Skips the costly reset only if the card is idle in character mode, its status shows exactly
// output, acknowledge and end of block with no input, and a new type query finds the same state.
// States other than 4 and 6 also need zeroReply: state 5 without it is always reset.
void ResetIfNeeded(CardExt* c, bool ringCondition) {
    ZkDeviceExt* ext = &c->common;
    KIRQL old;
    KeAcquireSpinLock(Lock(c), &old);
    bool quiet =
        (!ringCondition || (ext->inputCount == 0 && ext->outputCount == 0)) && ext->dwDMAFlag == kModeCharacter;
    KeReleaseSpinLock(Lock(c), old);
    // Saved because ReadInterfaceType overwrites the state it is compared with.
    int16_t before = ext->deviceState;
    if (quiet && before >= 4 &&
        (ReadReg(c, kCsr) & (kCsrInput | kCsrOutput | kCsrAck | kCsrEndOfBlock)) ==
            (kCsrOutput | kCsrAck | kCsrEndOfBlock)) {
        if (ReadInterfaceType(c) && ext->deviceState == before && (before == 4 || before == 6 || c->zeroReply)) return;
    }
    ResetInterface(c);
}

// An ISA card has no bridge to reset and gets only the strobe. On both PCI cards, transfers are
// stopped before the engine or its FIFOs are reset. Sleeps 50 ms, so the lock must be free.
void ResetDmaEngine(CardExt* c) {
    if (IsSecondPci(c)) {
        WriteBridge(c, pci2::kDmaControl, pci2::kStop);
        WriteBridge(c, pci2::kDmaControl, pci2::kReset);
    } else if (IsAmcc(c)) {
        WriteBridge(c, amcc::kTransferEnable, amcc::kTransferOff);
        WriteReg(c, kCardControl, c->cardControl);
        WriteBridge(c, amcc::kResets, amcc::kResetFifos);
    }
    StrobeAndSettle(c);
}

// The device's own enables go off before the bridge is reset, and the bridge's interrupt sources
// are shut last, after the 10 ms wait. An ISA card gets only the final stall.
void QuiesceHardware(CardExt* c) {
    if (IsSecondPci(c)) {
        WriteReg(c, kCsr, kCsrOff);
        WriteBridge(c, pci2::kDmaControl, pci2::kStop);
        KeStallExecutionProcessor(5);
        WriteBridge(c, pci2::kDmaControl, pci2::kReset);
        WaitMs(10);
        WriteBridge(c, pci2::kInterrupt, pci2::kFlagsAll);
        WriteBridge32(c, pci2::kQuiesce, pci2::kQuiesced);
    } else if (IsAmcc(c)) {
        WriteReg(c, kCardControl, c->cardControl);
        WriteReg(c, kCsr, kCsrOff);
        KeStallExecutionProcessor(5);
        WriteBridge32(c, amcc::kMcsr, amcc::kMcsrResetAll);
        WaitMs(10);
        WriteBridge(c, amcc::kResets, amcc::kResetNone);
        ReadBridge(c, amcc::kMailbox4Byte3);
        WriteBridge32(c, amcc::kIntcsr, amcc::kIntcsrOff);
    }
    KeStallExecutionProcessor(5);
}

// The port counts as a card only if it reads idle after a zero write and then gives the expected
// answer to both latch values in turn. The control register is zeroed again on every path.
bool FindIsaCard(CardExt* c) {
    StrobeAndSettle(c);

    bool found = false;
    WriteReg(c, kCardControl, 0);
    if ((ReadReg(c, kCardControl) & isa::kIdleMask) == 0) {
        WriteReg(c, isa::kProbe, isa::kProbeStart);
        WriteReg(c, isa::kSwitches, isa::kProbeLatchA);
        WriteReg(c, kCardControl, isa::kProbeArm);
        if ((ReadReg(c, kCardControl) & isa::kProbeMask) == isa::kProbeAnswerA) {
            WriteReg(c, isa::kSwitches, isa::kProbeLatchB);
            if ((ReadReg(c, kCardControl) & isa::kProbeMask) == isa::kProbeAnswerB) {
                found = true;
                // Asked only once the card is certain. The reset reads newerIsaCard later to
                // repeat the same setup.
                if ((ReadReg(c, isa::kNewer) & isa::kNewerMask) == isa::kNewerAnswer) {
                    c->newerIsaCard = 1;
                    NewerIsaSetup(c);
                }
            }
            WriteReg(c, isa::kSwitches, isa::kProbeLatchA);
        }
    }
    WriteReg(c, kCardControl, 0);
    if (!found) WriteEventLog(c->common.deviceObject, kEventNoIsaCard, static_cast<uint32_t>(c->interfaceBase), 0);
    return found;
}

// A bad channel setting is tolerated and a bad interrupt is not: both channel jumpers together are
// logged and give channel 0 with the result still true, while an unknown interrupt pattern gives
// irq 0 and false.
bool ReadIsaJumpers(CardExt* c, uint32_t* irq, uint16_t* channel) {
    uint8_t s = ReadReg(c, isa::kSwitches);
    switch (s & isa::kSwitchChannel) {
    case isa::kSwitchChannel1: *channel = 1; break;
    case isa::kSwitchChannel3: *channel = 3; break;
    case isa::kSwitchChannel:
        WriteEventLog(c->common.deviceObject, kEventBothChannels, s, 0);
        *channel = 0;
        break;
    default: *channel = 0; break;
    }
    switch (s & isa::kSwitchIrq) {
    case isa::kSwitchIrq9: *irq = 9; break;
    case isa::kSwitchIrq3: *irq = 3; break;
    case isa::kSwitchIrq4: *irq = 4; break;
    case isa::kSwitchIrq5: *irq = 5; break;
    default:
        WriteEventLog(c->common.deviceObject, kEventImpossibleInterrupt, s, 0);
        *irq = 0;
        return false;
    }
    return true;
}

}  // namespace zcard
