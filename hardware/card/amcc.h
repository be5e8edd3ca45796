// The PCI card built on the AMCC S5933 bridge: the bridge's operation registers (offsets from
// their range's base) and the card control register (its own 4-byte range, interface register
// 15 in the port table).
#pragma once

#include <cstdint>

namespace zhw::amcc {

// Operation registers.
constexpr uint32_t kOutgoingMailboxBytes = 0x10;  // outgoing mailboxes 1 to 4 from offset 0
constexpr uint32_t kMailbox4Byte3 = 0x1F;         // incoming mailbox 4, byte 3: reading it clears the mailbox interrupt
constexpr uint32_t kFifo = 0x20;                  // 32-bit
constexpr uint32_t kMwar = 0x24, kMwtc = 0x28;    // bus-master write (to the host): address, count
constexpr uint32_t kMrar = 0x2C, kMrtc = 0x30;    // bus-master read (to the device): address, count
constexpr uint32_t kIntcsr = 0x38;                // INTCSR (32-bit) ...
constexpr uint32_t kIntEnable = 0x39;             // ... byte 1: interrupt enables
constexpr uint32_t kIntStatus = 0x3A;             // ... byte 2: interrupt flags, write 1 to clear
constexpr uint32_t kFifoControl = 0x3B;           // ... byte 3: FIFO control
constexpr uint32_t kMcsr = 0x3C;                  // MCSR (32-bit) ...
constexpr uint32_t kFifoFlags = 0x3C;             // ... byte 0: FIFOFLGS
constexpr uint32_t kTransferEnable = 0x3D;        // ... byte 1
constexpr uint32_t kResets = 0x3F;                // ... byte 3

// Interrupt enables (kIntEnable): bits 0-3 select the incoming mailbox (bits 2-3, mailbox n
// as n - 1) and its byte (bits 0-1) whose write flags the mailbox interrupt, bit 4 enables it.
constexpr uint8_t kMailboxSelect = 0x0F;
constexpr uint8_t kSelectMailbox4Byte3 = 0x0F;
constexpr uint8_t kMailboxOn = 0x10;
constexpr uint8_t kEnableNone = kSelectMailbox4Byte3;
constexpr uint8_t kEnableMailbox = kMailboxOn | kSelectMailbox4Byte3;  // incoming mailbox 4, byte 3
constexpr uint8_t kEnableWriteDone = 0x40, kEnableReadDone = 0x80;     // the engine's count reached zero

// What the add-on writes to incoming mailbox 4 byte 3.
constexpr uint8_t kMailboxCharacter = 0x01, kMailboxDone = 0x80;

// Interrupt flags (kIntStatus); a write of 1 clears one of kFlagsClear.
constexpr uint8_t kFlagMailbox = 0x02, kFlagWriteDone = 0x04, kFlagReadDone = 0x08;
constexpr uint8_t kTargetAbort = 0x10, kMasterAbort = 0x20;
constexpr uint8_t kInta = 0x80;  // the bridge drives the line
constexpr uint8_t kFlagsChunk = kFlagWriteDone | kFlagReadDone;
constexpr uint8_t kFlagsEnd = kFlagMailbox | kFlagsChunk;
constexpr uint8_t kFlagsAbort = kTargetAbort | kMasterAbort;
constexpr uint8_t kFlagsClear = 0x3F;

// INTCSR words: every source off and every flag cleared, or the mailbox interrupt on.
constexpr uint32_t kIntcsrOff = 0x3C3F0000, kIntcsrMailbox = 0x3C3F1F00;

// FIFO control (kFifoControl) for a block to the host or to the device.
constexpr uint8_t kFifoToHost = 0x30, kFifoToDevice = 0x3C;

// FIFOFLGS.
constexpr uint8_t kWriteCountZero = 0x80, kToHostEmpty = 0x20, kFourDwords = 0x10, kToDeviceEmpty = 0x01;

// Transfer enables (kTransferEnable).
constexpr uint8_t kTransferOff = 0x00;
constexpr uint8_t kWriteEngine = 0x04, kWriteEngineSlow = 0x06;  // slow: without fast back-to-back
constexpr uint8_t kReadEngine = 0x40, kReadEngineSlow = 0x60;

// Resets (kResets).
constexpr uint8_t kResetNone = 0x00;
constexpr uint8_t kResetAddOn = 0x01, kResetToHostFifo = 0x02, kResetToDeviceFifo = 0x04, kResetMailboxFlag = 0x08;
constexpr uint8_t kResetFifos = kResetToHostFifo | kResetToDeviceFifo;
// MCSR word: every reset, engines off.
constexpr uint32_t kMcsrResetAll = 0x0F000000;

// Card control register: bit 0 runs the card's block and bit 1 sends it to the device; bit 6
// is written with every run, and the card keeps it.
constexpr uint8_t kRun = 0x01, kDirectionToDevice = 0x02, kRunBit6 = 0x40;
constexpr uint8_t kRunBits = kRun | kDirectionToDevice | kRunBit6;
constexpr uint8_t kRunToHost = kRun | kRunBit6;
constexpr uint8_t kRunToDevice = kRun | kDirectionToDevice | kRunBit6;
constexpr uint8_t kShortCycle = 0x04;  // sticks when the card supports short cycles
constexpr uint8_t kBlockDone = 0x80;   // read: the device moved its last byte

// The range probe: the operation range's MWAR keeps what is written (low two bits aside).
constexpr uint32_t kProbeOffset = kMwar, kProbePattern = 0xFF55AA00, kProbeIgnored = 3;

// PCI configuration double word 1 (command, status): status bit 7, fast back-to-back capable.
constexpr uint32_t kFastBackToBack = 1u << 23;

}  // namespace zhw::amcc
