// The USB descriptors of a Zelk device and the request codes of its default pipe.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/machine.h"
#include "platform/nt/usb_function.h"

namespace zsim::usb {

enum class Speed { Full, High };

// The bus-level types and standard requests the host controller shares with the function.
using namespace nt::usb;

constexpr uint8_t kDescDevice = 1, kDescConfiguration = 2, kDescInterface = 4, kDescEndpoint = 5;
constexpr uint8_t kDescVendorPad = 0xFF;  // filler after the endpoints (see Options::totalLength)

// Vendor requests of the Zelk firmware. Without a data stage the 32-bit argument is
// value (bits 0-15) and index (bits 16-31).
namespace vendor {
constexpr uint8_t kStatus = 0x00;       // in, 8 bytes: the two status words
constexpr uint8_t kSelfTest = 0x53;     // "S": start the self test
constexpr uint8_t kSetAddress = 0x52;   // "R": debug address
constexpr uint8_t kSetRepeat = 0x5A;    // "Z": debug repeat count (0: loop until a status read)
constexpr uint8_t kSetSize = 0x5B;      // "[": debug access size
constexpr uint8_t kSetDefault = 0x55;   // "U": ramp default value
constexpr uint8_t kSetMask = 0x54;      // "T": ramp enable mask
constexpr uint8_t kPeek = 0x56;         // "V"
constexpr uint8_t kPoke = 0x57;         // "W": argument is the value
constexpr uint8_t kRampData = 0x58;     // "X"
constexpr uint8_t kRampAddress = 0x59;  // "Y"
constexpr uint8_t kDebugValue = 0x5C;   // in, 4 bytes: the last value read, low byte first
constexpr uint8_t kCharacters = 0x5D;   // out, 1 to 64 bytes: characters for the device
}  // namespace vendor

// Word 0, byte 0 of the status reply.
constexpr uint8_t kStatusBusy = 0x80;

// What a bulk endpoint carries.
enum class Role { CharOut, CharIn, DataOut, DataIn, Spare };

struct Endpoint {
    uint8_t address = 0;  // bit 7: IN (device to host)
    uint16_t maxPacket = 0;
    Role role = Role::Spare;
    bool in() const { return (address & kDirIn) != 0; }
};

// Shapes the descriptors differently from the model's own, so that a host's handling of odd
// devices can be tested.
struct Options {
    // bInterfaceSubClass. 1 and 2: three pipes (characters go out by vendor request);
    // any other value: the four-pipe layout of subclass 0.
    int subclass = 0;
    // Bulk endpoints in the interface, 0 to 6: the first ones of the layout, then spare
    // endpoints that never move data. Default: the whole layout.
    std::optional<int> endpoints;
    std::optional<uint16_t> bcdDevice;  // default: the model in the high byte
    // The configuration descriptor's wTotalLength; the room after the endpoints is filled with
    // vendor descriptors. Default: no filler.
    std::optional<uint16_t> totalLength;
};

struct Descriptors {
    std::vector<uint8_t> device;         // 18 bytes
    std::vector<uint8_t> configuration;  // configuration, interface, endpoints, filler
    std::vector<Endpoint> endpoints;     // in descriptor order: the driver's pipe numbers
};

// bcdDevice of a model: its model code less 2 in the high byte (LumoZelk 0x0000, BravaZelk
// 0x0100, ..., LumoZelk-4 0x0600). Throws std::invalid_argument for the Std Zelk and Zelkplus,
// which have no USB interface.
uint16_t bcdDeviceFor(Model model);

// Throws std::invalid_argument for options out of range.
Descriptors buildDescriptors(Model model, Speed speed, const Options& options);

}  // namespace zsim::usb
