// The codes the card serves itself: debug access, the self test and the configuration download.
#include "driver/card/card.h"

#include <cstring>

namespace zcard {

using namespace nt;
using namespace zdrv;

namespace {

// Limit for one wait on one status bit, not for a whole command. A device that never gets ready
// costs a command a single wait, because DebugCommand sends nothing more after the first failed
// byte.
constexpr uint32_t kDebugWaitMs = 250;

struct Reply {
    IRP* irp;
    uint8_t* buffer;
};

// Refuses a request before its buffer is touched. Zero in Information means no reply bytes;
// setting IoStatus.Status and completing the request are left to the caller.
NTSTATUS TooSmall(IRP* irp) {
    irp->IoStatus.Information = 0;
    return STATUS_BUFFER_TOO_SMALL;
}

// Builds the fixed-size reply: the status in bytes 0 and 1, then the values from offset 2, so
// three values lie at 2, 6 and 10. Those offsets are not aligned for 32-bit access, hence memcpy.
// The buffer also carried the request and is cleared first, so input must be read before this
// call. A device error travels in the reply's status while the request itself still succeeds.
NTSTATUS Answer(IRP* irp, uint8_t* buffer, ZkStatus status, const int32_t* values = nullptr, int count = 0) {
    std::memset(buffer, 0, ZK_IO_REPLY_SIZE);
    std::memcpy(buffer, &status, 2);
    for (int i = 0; i < count; ++i) std::memcpy(buffer + 2 + 4 * i, &values[i], 4);
    irp->IoStatus.Information = ZK_IO_REPLY_SIZE;
    return STATUS_SUCCESS;
}

// The Plus model has its own data and status registers. These two selectors let the byte helpers
// below serve both register sets; the Std model never gets to those helpers.
int DataRegister(const CardExt* c) { return c->common.typeIndex == kTypePlus ? kDebugData : kData; }
int StatusRegister(const CardExt* c) { return c->common.typeIndex == kTypePlus ? kPlusStatus : kCsr; }

bool WaitStatus(const CardExt* c, uint8_t bit) {
    return PollFor(kDebugWaitMs, [&] { return (ReadReg(c, StatusRegister(c)) & bit) != 0; });
}

// Only the wait before the write can fail. The wait after it gives the device time to take the
// byte, and its result is dropped: a device still busy shows up as a timeout on the next byte.
ZkStatus DebugWriteByte(CardExt* c, uint8_t b) {
    if (!WaitStatus(c, kDebugReady)) return ZK_ERR_TIMEOUT;
    WriteReg(c, DataRegister(c), b);
    WaitStatus(c, kDebugReady);
    return ZK_OK;
}

// Collects four bytes, lowest first: 78, 56, 34, 12 (hex) give 0x12345678. A timeout returns
// before the store, so lastDebugValue keeps its earlier value and the bytes already taken are
// lost.
ZkStatus DebugReadLong(CardExt* c) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        if (!WaitStatus(c, kDebugByte)) return ZK_ERR_TIMEOUT;
        value |= static_cast<uint32_t>(ReadReg(c, DataRegister(c))) << (8 * i);
    }
    c->lastDebugValue = value;
    return ZK_OK;
}

// Writes the command's bytes in order; the first failing write ends it.
class DebugCommand {
public:
    explicit DebugCommand(CardExt* c) : m_card(c) {}
    // After a failure further calls do nothing, so a chain can be written without checks and
    // Status() still gives the first error.
    DebugCommand& Byte(uint8_t b) {
        if (m_status == ZK_OK) m_status = DebugWriteByte(m_card, b);
        return *this;
    }
    // Goes out lowest byte first, the order DebugReadLong expects on the way back.
    DebugCommand& Long(uint32_t v) {
        for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    ZkStatus Status() const { return m_status; }

private:
    CardExt* m_card;
    ZkStatus m_status = ZK_OK;
};

// Only 16 address bits reach the card: 0x1ABCD writes 0xCD to kType and 0xAB to kAddrHigh.
void StdAddress(const CardExt* c, uint32_t address) {
    WriteReg(c, kType, static_cast<uint8_t>(address));
    WriteReg(c, kAddrHigh, static_cast<uint8_t>(address >> 8));
}

// The index counts 32-bit fields, not bytes. Nothing is range-checked here; the highest index in
// use is 4, bytes 16 to 19, so the record must be at least 20 bytes long.
int32_t I32(const uint8_t* buffer, int index) {
    int32_t v;
    std::memcpy(&v, buffer + 4 * index, 4);
    return v;
}

// Runs with the card's lock held. Entry is granted only from character mode with both queues
// empty; a card already in debug mode gets ZK_ERR_AREA_SET, any other state ZK_ERR_IN_USE. The
// mode is switched before the hardware is touched, so a timeout from the escape bytes leaves debug
// mode set and CTL_DEBUG_LEAVE is still accepted.
ZkStatus DebugEnter(CardExt* c) {
    ZkDeviceExt* ext = &c->common;
    if (ext->dwDMAFlag != kModeCharacter || ext->outputCount > 0 || ext->inputCount > 0)
        return ext->dwDMAFlag == kModeDebug ? ZK_ERR_AREA_SET : ZK_ERR_IN_USE;
    ext->dwDMAFlag = kModeDebug;
    c->debugReadPending = 0;
    WriteReg(c, kCsr, kCsrOff);
    if (ext->typeIndex == kTypeStd) {
        WriteReg(c, kCsr, kCsrSelect);
        return ZK_OK;
    }
    ZkStatus status = ZK_OK;
    WriteReg(c, kCsr, kCsrNormal);
    // The Plus model enters through two writes to its status register, the others through an
    // escape byte and a command byte. The poll that follows in either branch only gives the device
    // time; running out of it is not reported.
    if (ext->typeIndex == kTypePlus) {
        WriteReg(c, kPlusStatus, kPlusEnter1);
        WriteReg(c, kPlusStatus, kPlusEnter2);
        PollFor(kDebugWaitMs, [&] { return (ReadReg(c, kPlusStatus) & kPlusBusy) == 0; });
    } else {
        status = DebugWriteByte(c, zhw::block::kCardEscape);
        if (status == ZK_OK) status = DebugWriteByte(c, kDebugEnter);
        PollFor(kDebugWaitMs, [&] { return (ReadReg(c, kCsr) & kCsrEndOfBlock) == 0; });
    }
    // The value is dropped, so whatever the data register holds at this moment does not end up in
    // lastDebugValue.
    ReadReg(c, DataRegister(c));
    return status;
}

// Peek, poke and both ramps; the record is the caller's, its repeat count rewritten on the Std
// model.
ZkStatus DebugAccess(CardExt* c, uint32_t code, uint8_t* record) {
    // A new command ends the claim of an earlier endless peek; otherwise CTL_DEBUG_STOP_LOOP would
    // wait for a value belonging to that one.
    c->debugReadPending = 0;
    const bool std = c->common.typeIndex == kTypeStd;
    // The repeat count is field 2 for peek and poke, 3 for the address ramp and 4 for the data
    // ramp.
    int repeatsAt = code == CTL_DEBUG_RAMP_DATA ? 4 : code == CTL_DEBUG_RAMP_ADDRESS ? 3 : 2;
    int32_t repeats = I32(record, repeatsAt);
    if (std) {
        // On this model the driver does the repeating itself, under the lock, and
        // CTL_DEBUG_STOP_LOOP cannot reach into the loop. A count of zero or less is therefore
        // replaced by a fixed one.
        if (repeats <= 0) {
            repeats = kStdRepeatsForever;
            std::memcpy(record + 4 * repeatsAt, &repeats, 4);
        }
        switch (code) {
        case CTL_DEBUG_PEEK:
            StdAddress(c, static_cast<uint32_t>(I32(record, 0)));
            // Each read overwrites the one before, so CTL_DEBUG_DATA later returns the last.
            for (int32_t i = 0; i < repeats; ++i) c->lastDebugValue = ReadReg(c, kDebugData);
            break;
        case CTL_DEBUG_POKE:
            StdAddress(c, static_cast<uint32_t>(I32(record, 0)));
            for (int32_t i = 0; i < repeats; ++i) WriteReg(c, kDebugData, static_cast<uint8_t>(I32(record, 3)));
            break;
        case CTL_DEBUG_RAMP_DATA: {
            StdAddress(c, static_cast<uint32_t>(I32(record, 0)));
            // Bits set in enable follow the counter, the others keep base. With base 0x30 and
            // enable 0x0F, i = 5 writes 0x35 and i = 0x1F writes 0x3F.
            uint32_t base = static_cast<uint32_t>(I32(record, 1)), enable = static_cast<uint32_t>(I32(record, 2));
            for (int32_t k = 0; k < repeats; ++k)
                for (uint32_t i = 0; i < 256; ++i)
                    WriteReg(c, kDebugData, static_cast<uint8_t>((base & ~enable) | (enable & i)));
            break;
        }
        default: {
            uint32_t base = static_cast<uint32_t>(I32(record, 0)), enable = static_cast<uint32_t>(I32(record, 1));
            for (int32_t k = 0; k < repeats; ++k)
                for (uint32_t i = 0; i < 256; ++i) {
                    // Multiplying by 257 puts the counter in both address bytes, so enable can
                    // pick either: i = 0x12 gives 0x1212, and with base 0x0034 and enable 0xFF00
                    // the address is 0x1234.
                    StdAddress(c, (base & ~enable) | (enable & (i * 257)));
                    c->lastDebugValue = ReadReg(c, kDebugData);
                }
            break;
        }
        }
        return ZK_OK;
    }

    // The other models do the work themselves from a byte sequence: 11 bytes for a peek, 15 for a
    // poke, 23 for either ramp. Field order and widths are the protocol, so no call in these
    // chains can be moved or dropped.
    DebugCommand command(c);
    command.Byte(kDebugCommand);
    switch (code) {
    case CTL_DEBUG_PEEK:
        command.Long(static_cast<uint32_t>(I32(record, 0)))
            .Byte(static_cast<uint8_t>(I32(record, 1)))
            .Byte(kDebugPeek)
            .Long(static_cast<uint32_t>(repeats));
        if (command.Status() != ZK_OK) return command.Status();
        // A peek with a count ends by itself and its value is fetched now. With zero it goes on
        // until stopped, so the read is put off and the flag tells CTL_DEBUG_STOP_LOOP to do it.
        if (repeats != 0) return DebugReadLong(c);
        c->debugReadPending = 1;
        return ZK_OK;
    case CTL_DEBUG_POKE:
        command.Long(static_cast<uint32_t>(I32(record, 0)))
            .Byte(static_cast<uint8_t>(I32(record, 1)))
            .Byte(kDebugPoke)
            .Long(static_cast<uint32_t>(repeats))
            .Long(static_cast<uint32_t>(I32(record, 3)));
        return command.Status();
    case CTL_DEBUG_RAMP_DATA:
        command.Long(static_cast<uint32_t>(I32(record, 0)))
            .Byte(static_cast<uint8_t>(I32(record, 3)))
            .Byte(kDebugRamp)
            .Long(static_cast<uint32_t>(I32(record, 1)))
            .Long(static_cast<uint32_t>(I32(record, 2)))
            .Long(kRampData)
            .Long(static_cast<uint32_t>(repeats));
        return command.Status();
    default:
        // Same layout as the data ramp, with zero in the address field: here the addresses come
        // from base and enable.
        command.Long(0)
            .Byte(static_cast<uint8_t>(I32(record, 2)))
            .Byte(kDebugRamp)
            .Long(static_cast<uint32_t>(I32(record, 0)))
            .Long(static_cast<uint32_t>(I32(record, 1)))
            .Long(kRampAddress)
            .Long(static_cast<uint32_t>(repeats));
        return command.Status();
    }
}

// Starts the test and returns; the caller then asks for the outcome with CTL_SELFTEST_RESULT. The
// Std model needs its address set before the zero is written, and the strobe last.
void SelfTestStart(CardExt* c) {
    if (c->common.typeIndex == kTypeStd) {
        WriteReg(c, kCsr, kCsrSelect);
        KeStallExecutionProcessor(4);
        StdAddress(c, kStdSelfTestAddress);
        WriteReg(c, kDebugData, 0);
        WriteReg(c, kCsr, kCsrStrobe);
    } else {
        WriteReg(c, kCsr, kCsrSelfTest);
    }
    WaitMs(2);
    // Two minutes from now, checked only when a result is asked for.
    c->selfTestDeadline = Now() + 120 * 1000 * kMs;
}

// The fault's parameter bytes follow the code; a device that stops sending them gives what came.
int32_t SelfTestParameter(CardExt* c, int bytes) {
    // Lowest byte first: 0x34 then 0x12 give 0x1234. If the second never comes the result is 0x34,
    // which looks the same as a high byte of zero.
    int32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        if (!PollFor(kDebugWaitMs, [&] { return (ReadReg(c, kCsr) & kCsrInput) != 0; })) break;
        value |= static_cast<int32_t>(ReadReg(c, kInput)) << (8 * i);
    }
    return value;
}

void SelfTestResult(CardExt* c, int32_t results[3]) {
    // All three start as running, so each path that learns nothing can simply return or fall
    // through.
    results[0] = results[1] = results[2] = ZK_SELFTEST_RUNNING;
    WriteReg(c, kData, kHandshakeReset);
    KeStallExecutionProcessor(1);
    uint8_t f = ReadReg(c, kCsr);
    if (f == kNothingAnswers) return;
    // A waiting input byte is a fault code and takes precedence over the acknowledge bit. Two
    // parameters follow it, one byte each on the Std model and two bytes each on the others.
    if (f & kCsrInput) {
        results[0] = ReadReg(c, kInput);
        int bytes = c->common.typeIndex == kTypeStd ? 1 : 2;
        results[1] = SelfTestParameter(c, bytes);
        results[2] = SelfTestParameter(c, bytes);
        return;
    }
    // An acknowledge without end of block restores normal control but leaves the test running.
    if (f & kCsrAck) {
        WriteReg(c, kCsr, kCsrNormal);
        if (f & kCsrEndOfBlock) results[0] = ZK_SELFTEST_PASSED;
    }
    // The deadline is looked at last, so a pass that is noticed late still counts as a pass.
    if (results[0] == ZK_SELFTEST_RUNNING && Now() > c->selfTestDeadline) results[0] = ZK_SELFTEST_TIMED_OUT;
    // Fault codes are bytes from 0 to 255 and have returned above, so only a negative ZK_SELFTEST_
    // constant leads to the reset.
    if (results[0] < 0) ResetInterface(c);
}

// The caller's image, locked like a transfer area while it is read.
ZkStatus LoadConfiguration(CardExt* c, uint64_t address, uint32_t length) {
    // 5120 bytes is the shortest image taken, which also keeps the header bytes read below, up to
    // offset 260, inside it.
    if (length <= 5119) return ZK_ERR_BUFFER_SMALL;
    if (length > ZK_MAX_AREA_LENGTH) return ZK_ERR_BAD_AREA;
    MDL* mdl = IoAllocateMdl(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), length, false, false, nullptr);
    if (!mdl) return ZK_ERR_LOCK;
    try {
        // Raises an access fault for a range the caller may not read. Nothing is locked in that
        // case, so the handler frees the MDL without unlocking it.
        MmProbeAndLockPages(mdl, UserMode, IoReadAccess);
    } catch (const AccessFault&) {
        IoFreeMdl(mdl);
        return ZK_ERR_LOCK;
    }
    ZkStatus status = ZK_ERR_LOCK;
    auto* image = static_cast<const uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    if (image) {
        status = ZK_ERR_BAD_AREA;
        // Byte 259 is not tested. An image that fails here is refused before the bridge is put
        // into configuration.
        if (image[256] == 4 && image[257] == 20 && image[258] == 2 && image[260] == 0) {
            // One limit of 30 seconds for the whole download, not for each byte.
            int64_t deadline = Now() + 30 * 1000 * kMs;
            WriteBridge(c, pci2::kConfigStatus, pci2::kConfigStart);
            WaitMs(1);
            status = ZK_OK;
            for (uint32_t i = 0; i < length && status == ZK_OK; ++i) {
                while (!(ReadBridge(c, pci2::kConfigStatus) & pci2::kConfigReady)) {
                    if (Now() >= deadline) {
                        WriteBridge(c, pci2::kConfigStatus, pci2::kConfigStart);
                        status = ZK_ERR_TIMEOUT;
                        break;
                    }
                    KeStallExecutionProcessor(1);
                }
                // The break above leaves only the inner loop; this test keeps the byte from being
                // written after a timeout, and the outer condition then ends the download.
                if (status == ZK_OK) WriteBridge(c, pci2::kConfigData, image[i]);
            }
            if (status == ZK_OK) {
                KeStallExecutionProcessor(100);
                // The configured bit wins over the error bit. With neither set the answer is
                // ZK_ERR_BAD_AREA, the same as for a bad header.
                uint8_t s = ReadBridge(c, pci2::kConfigStatus);
                status = (s & pci2::kConfigured)    ? ZK_OK
                         : (s & pci2::kConfigError) ? ZK_ERR_AREA_NOT_SET
                                                    : ZK_ERR_BAD_AREA;
            }
        }
    }
    // Reached on success and on each failure after locking. Unlocking also drops the system
    // mapping and must come before the MDL is freed.
    MmUnlockPages(mdl);
    IoFreeMdl(mdl);
    return status;
}

}  // namespace

// Input and reply share one buffer, so each branch checks sizes, takes its input out, works on the
// card and only then calls Answer. A buffer too small or an unknown code fails the request itself;
// what the device did is told in the reply.
NTSTATUS ServeCardCode(CardExt* c, IRP* irp, uint32_t code, uint8_t* buffer, uint32_t in, uint32_t out) {
    ZkDeviceExt* ext = &c->common;
    KIRQL old;
    if (code == CTL_LOAD_CONFIGURATION) {
        // A 32-bit caller lays the descriptor out differently, so both the size check and the copy
        // depend on the calling process.
        bool caller32 = IoIs32bitProcess(irp);
        uint32_t need = caller32 ? sizeof(ZkAreaDesc32) : sizeof(ZkAreaDesc64);
        if (in < need || out < ZK_IO_REPLY_SIZE) return TooSmall(irp);
        // Only the second PCI interface has the configuration registers.
        if (!IsSecondPci(c)) return Answer(irp, buffer, ZK_ERR_BAD_AREA);
        uint64_t address;
        uint32_t length;
        if (caller32) {
            ZkAreaDesc32 d;
            std::memcpy(&d, buffer, sizeof d);
            address = d.address, length = d.length;
        } else {
            ZkAreaDesc64 d;
            std::memcpy(&d, buffer, sizeof d);
            address = d.address, length = d.length;
        }
        return Answer(irp, buffer, LoadConfiguration(c, address, length));
    }
    if (out < ZK_IO_REPLY_SIZE) return TooSmall(irp);
    switch (code) {
    case CTL_DEBUG_ENTER: {
        KeAcquireSpinLock(Lock(c), &old);
        ZkStatus status = DebugEnter(c);
        KeReleaseSpinLock(Lock(c), old);
        return Answer(irp, buffer, status);
    }
    case CTL_DEBUG_LEAVE: {
        KeAcquireSpinLock(Lock(c), &old);
        if (ext->dwDMAFlag != kModeDebug) {
            KeReleaseSpinLock(Lock(c), old);
            return Answer(irp, buffer, ZK_ERR_AREA_NOT_SET);
        }
        if (ext->typeIndex == kTypeStd) {
            WriteReg(c, kCsr, kCsrNormal);
        } else {
            DebugWriteByte(c, kDebugLeave);
            WaitStatus(c, kDebugReady);
        }
        // The 50 ms wait must not happen with a spin lock held, so leaving takes the lock twice.
        // The mode stays kModeDebug in between, which keeps a second CTL_DEBUG_ENTER out.
        KeReleaseSpinLock(Lock(c), old);
        WaitMs(50);
        KeAcquireSpinLock(Lock(c), &old);
        ext->dwDMAFlag = kModeCharacter;
        UpdateInterruptEnables(c);
        KeReleaseSpinLock(Lock(c), old);
        NTSTATUS result = Answer(irp, buffer, ZK_OK);
        ResetInterface(c);
        return result;
    }
    case CTL_DEBUG_PEEK:
    case CTL_DEBUG_POKE:
    case CTL_DEBUG_RAMP_DATA:
    case CTL_DEBUG_RAMP_ADDRESS: {
        if (in < ZK_IO_PARAMS_SIZE) return TooSmall(irp);
        uint8_t record[ZK_IO_PARAMS_SIZE];
        // A private copy, since Answer clears the buffer.
        std::memcpy(record, buffer, sizeof record);
        KeAcquireSpinLock(Lock(c), &old);
        ZkStatus status = DebugAccess(c, code, record);
        KeReleaseSpinLock(Lock(c), old);
        return Answer(irp, buffer, status);
    }
    case CTL_DEBUG_DATA: {
        int32_t value = static_cast<int32_t>(c->lastDebugValue);
        return Answer(irp, buffer, ZK_OK, &value, 1);
    }
    case CTL_DEBUG_STOP_LOOP: {
        ZkStatus status = ZK_OK;
        if (ext->typeIndex != kTypeStd) {
            KeAcquireSpinLock(Lock(c), &old);
            status = DebugWriteByte(c, kDebugStopLoop);
            KeReleaseSpinLock(Lock(c), old);
            // Gives the loop time to end, without the lock, before the put-off value of an endless
            // peek is read.
            WaitMs(50);
            if (c->debugReadPending) {
                KeAcquireSpinLock(Lock(c), &old);
                status = DebugReadLong(c);
                KeReleaseSpinLock(Lock(c), old);
            }
        }
        // Cleared even when the read failed, so a repeated stop does not wait for that value
        // again.
        c->debugReadPending = 0;
        return Answer(irp, buffer, status);
    }
    case CTL_SELFTEST_START: SelfTestStart(c); return Answer(irp, buffer, ZK_OK);
    case CTL_SELFTEST_RESULT: {
        int32_t results[3];
        SelfTestResult(c, results);
        return Answer(irp, buffer, ZK_OK, results, 3);
    }
    default: irp->IoStatus.Information = 0; return STATUS_INVALID_PARAMETER;
    }
}

}  // namespace zcard
