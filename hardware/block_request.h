// A block-transfer request as a device sends it in its character stream: the escape, a header
// byte with the type and the area, then the offset and the length.
#pragma once

#include <cstdint>

namespace zhw::block {

// The escape in front of a request: on the cards a byte of register 8, on USB the first byte of
// a packet of its own.
constexpr uint8_t kCardEscape = 0x9B;
constexpr uint8_t kUsbEscape = 0x1B;
// USB: an escape packet whose second byte is this is no request.
constexpr uint8_t kUsbNoRequest = '?';

// Header byte: the type in bits 0-3, the area in bits 4-6.
constexpr uint8_t kTypeMask = 0x0F;
constexpr int kAreaShift = 4;
constexpr uint8_t kAreaMask = 0x07;

// Types. The offset types carry a 16-bit offset (low byte first) and run to the area's end; the
// others carry the offset and the length as variable-length numbers.
constexpr int kOffsetToHost = 0;
constexpr int kOffsetToDevice = 1;
constexpr int kToHost = 8;
constexpr int kToDevice = 9;

constexpr bool IsOffsetType(int type) { return type == kOffsetToHost || type == kOffsetToDevice; }
constexpr bool IsLengthType(int type) { return type == kToHost || type == kToDevice; }
constexpr bool ToDevice(int type) { return type == kOffsetToDevice || type == kToDevice; }

constexpr uint8_t HeaderByte(int type, int area) {
    return static_cast<uint8_t>((type & kTypeMask) | ((area & kAreaMask) << kAreaShift));
}

// Variable-length numbers, most significant byte first: below 0x80 one byte; 0x80 to 0xBF
// starts two (14 bits), 0xC0 and above three (22 bits).
constexpr uint8_t kTwoBytes = 0x80, kThreeBytes = 0xC0, kLeadBits = 0x3F;

}  // namespace zhw::block
