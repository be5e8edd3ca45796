// The 16 interface registers in front of the device, as every card shows them (ISA: port base
// + i; PCI: base + 4 × i), and the bytes the host exchanges through them. The escape in front
// of a block request is in block_request.h.
#pragma once

#include <cstdint>

namespace zhw::iface {

// Register numbers.
constexpr int kData = 0;          // out: characters (7 bits), handshake and block bytes; Lumo1 and later: debug data
constexpr int kCsr = 1;           // DV_CSR; Lumo1 and later: also the debug status
constexpr int kType = 2;          // type reply; Std: debug address bits 0-7
constexpr int kAddrHigh = 3;      // Std: debug address bits 8-15
constexpr int kDebugData = 4;     // Std: one device access at the address; Plus: debug data
constexpr int kPlusStatus = 5;    // Plus: debug status; written kPlusEnter1, kPlusEnter2 to enter
constexpr int kInput = 8;         // in: characters, the escape and request header, block bytes
constexpr int kCardControl = 15;  // the card's own: ISA DV_DMA, AMCC card control register, second PCI DMA control
constexpr int kRegisters = 16;

// DV_CSR as read.
constexpr uint8_t kCsrInput = 0x80;        // register 8 holds a byte
constexpr uint8_t kCsrOutput = 0x40;       // register 0 takes a byte
constexpr uint8_t kCsrDmaDone = 0x10;      // older ISA card: the DMA block is done
constexpr uint8_t kCsrAck = 0x08;          // the device acknowledged the reset
constexpr uint8_t kCsrEnables = 0x06;      // the interrupt enables as written
constexpr uint8_t kCsrEndOfBlock = 0x01;   // no block open, both handshakes done
constexpr uint8_t kNothingAnswers = 0xFF;  // what a register reads when nothing answers

// DV_CSR as written.
constexpr uint8_t kCsrOff = 0x00;
constexpr uint8_t kCsrOutputIrq = 0x02;  // interrupt when register 0 takes a byte
constexpr uint8_t kCsrInputIrq = 0x04;   // interrupt when register 8 holds a byte
constexpr uint8_t kCsrNormal = 0x10;     // back to normal mode
constexpr uint8_t kCsrSelect = 0x80;     // type query; Std: direct debug access and self test
constexpr uint8_t kCsrSelfTest = 0x81;   // models other than Std: start the self test
constexpr uint8_t kCsrStrobe = 0x01;     // aborts the device's block; Std armed: starts the self test

// The type query: kTypeQuery to register 2, kTypeQueryHigh to register 3, then the type byte.
constexpr uint8_t kTypeQuery = 0x55, kTypeQueryHigh = 0x00;
constexpr uint8_t kTypeByteStd = 0x55, kTypeBytePlus = 0x08, kTypeByteLumo1 = 0x09;
constexpr uint8_t kTypeByteFirstLater = 10, kTypeByteLastLater = 32;  // later models: state byte - 3

// Bytes to register 0 and from register 8.
constexpr uint8_t kHandshakeReset = 0x8D;   // first handshake; during a self test a poll
constexpr uint8_t kHandshakeSecond = 0xBB;  // second handshake; the device may answer kZeroReply
constexpr uint8_t kZeroReply = 0x00;        // the device's and the host's answer to it
constexpr uint8_t kCharacterMask = 0x7F;

// Debug channel of the Plus model and later ones.
constexpr uint8_t kPlusEnter1 = 0xD0, kPlusEnter2 = 0xD1;  // to kPlusStatus
constexpr uint8_t kPlusBusy = 0x01;                        // kPlusStatus: clear once entered
constexpr uint8_t kDebugReady = 0x40;                      // status: takes a byte
constexpr uint8_t kDebugByte = 0x80;                       // status: a reply byte waits
constexpr uint8_t kDebugEnter = 0x64;                      // Lumo1 and later: after the escape
constexpr uint8_t kDebugLeave = 0x00;
constexpr uint8_t kDebugStopLoop = 0xFF;
constexpr uint8_t kDebugCommand = 0x05;  // then address, size, operation and its parameters
constexpr uint8_t kDebugPoke = 1, kDebugPeek = 2, kDebugRamp = 6;
constexpr uint8_t kRampData = 3, kRampAddress = 4;

// Std model: a write of 0 to this device address arms the self test.
constexpr uint16_t kStdSelfTestAddress = 0xEE01;
// Std model: what a repeat count of 0 or less becomes.
constexpr int32_t kStdRepeatsForever = 0xFFFF;

}  // namespace zhw::iface
