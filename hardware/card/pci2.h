// The second PCI interface: interface and bridge registers in one 128-byte range; the bridge's
// at these offsets from its base. The DMA control byte is interface register 15 in the port table.
#pragma once

#include <cstdint>

namespace zhw::pci2 {

constexpr uint32_t kRangeLength = 128;

// Registers.
constexpr uint32_t kFifo = 0x30;       // 32-bit, to the host
constexpr uint32_t kQuiesce = 0x38;    // 32-bit, written kQuiesced when quiesced
constexpr uint32_t kInterrupt = 0x3C;  // bits 4-7 flags (write 1 to clear), bits 0-3 their enables
constexpr uint32_t kCount = 0x40;      // 32-bit: bytes not moved
constexpr uint32_t kAddress = 0x44;    // 32-bit bus address
constexpr uint32_t kDmaControl = 0x48;
constexpr uint32_t kFifoCount = 0x58;     // bytes in the FIFO
constexpr uint32_t kConfigStatus = 0x5C;  // configuration download
constexpr uint32_t kConfigData = 0x60;

constexpr uint32_t kQuiesced = 0x10;

// Interrupt byte: flags ...
constexpr uint8_t kFlagChar = 0x10;   // the character condition
constexpr uint8_t kFlagDone = 0x20;   // the block is done
constexpr uint8_t kFlagChunk = 0x40;  // the count reached zero
constexpr uint8_t kFlagBusError = 0x80;
constexpr uint8_t kFlagsEnd = kFlagDone | kFlagChunk;
constexpr uint8_t kFlagsAll = kFlagChar | kFlagDone | kFlagChunk | kFlagBusError;
// ... and enables, one below each flag.
constexpr uint8_t kEnableChar = 0x01, kEnableDone = 0x02, kEnableChunk = 0x04;
constexpr uint8_t kFlagShift = 4;
constexpr uint8_t kEnablesChunk = kEnableDone | kEnableChunk;  // a chunk that more chunks follow

// DMA control as written.
constexpr uint8_t kStop = 0x00, kStart = 0x01, kToDevice = 0x02, kReset = 0x04;
constexpr uint8_t kStartToHost = kStart, kStartToDevice = kStart | kToDevice;
// As read.
constexpr uint8_t kFifoData = 0x80;

// Configuration status.
constexpr uint8_t kConfigStart = 0x01;  // written: start a download
constexpr uint8_t kConfigured = 0x04, kConfigError = 0x08, kConfigReady = 0x10;

}  // namespace zhw::pci2
