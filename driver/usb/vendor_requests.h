// The vendor requests of the Zelk firmware (vendor type, device recipient, default pipe), and
// the status reply. Without a data stage the 32-bit argument goes to wValue (bits 0-15) and
// wIndex (bits 16-31).
#pragma once

#include <cstdint>

namespace zusb::vendor {

constexpr uint8_t kStatus = 0x00;       // in, 8 bytes: the two status words
constexpr uint8_t kSetAddress = 0x52;   // "R": debug address
constexpr uint8_t kSelfTest = 0x53;     // "S": start the self test
constexpr uint8_t kSetMask = 0x54;      // "T": ramp enable mask
constexpr uint8_t kSetDefault = 0x55;   // "U": ramp default value
constexpr uint8_t kPeek = 0x56;         // "V"
constexpr uint8_t kPoke = 0x57;         // "W": the argument is the value
constexpr uint8_t kRampData = 0x58;     // "X"
constexpr uint8_t kRampAddress = 0x59;  // "Y"
constexpr uint8_t kSetRepeat = 0x5A;    // "Z": debug repeat count
constexpr uint8_t kSetSize = 0x5B;      // "[": debug access size
constexpr uint8_t kDebugValue = 0x5C;   // in, 4 bytes: the last value read, low byte first
constexpr uint8_t kCharacters = 0x5D;   // out, 1 to 64 bytes: characters for the device

// The status reply: word 0 byte 0 the state, byte 2 the self-test fault code; word 1 the
// fault's two parameters (bits 0-15, 16-31). A reply shorter than 8 bytes makes both words
// kNoStatus.
constexpr uint32_t kStatusLength = 8;
constexpr uint32_t kStateMask = 0xFF;
constexpr uint8_t kStateIdle = 0x00, kStateBusy = 0x80;  // busy: during the self test
constexpr int kFaultShift = 16;
constexpr uint32_t kParameterMask = 0xFFFF;
constexpr int kSecondParameterShift = 16;
constexpr uint32_t kNoStatus = 0xFFFFFFFF;

constexpr uint32_t kDebugValueLength = 4;

}  // namespace zusb::vendor
