// Any bytes as a block-transfer request from the device, against areas the input sets up. The
// first byte chooses the driver (bit 0: USB) and which of areas 1 to 7 are set (bits 1 to 7;
// area 0 always is), the next eight byte pairs give each area's length (KiB, then bytes in the
// low 7 bits) and whether it is circular (bit 7); the rest is the request after the escape. A
// request the parser takes lies wholly inside a set area.
#include "driver/card/card.h"
#include "driver/common/zkdevice.h"
#include "driver/usb/zelkusb.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kSetup = 1 + 2 * ZK_MAX_AREAS;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kSetup) return 0;
    static zdrv::ZkDeviceExt ext;
    ext.capabilities = (data[0] & 1) ? zusb::kUsbCapabilities : zcard::kCardCapabilities;
    for (uint32_t i = 0; i < ZK_MAX_AREAS; ++i) {
        zdrv::ZkAreaRecord& a = ext.areas[i];
        a = zdrv::ZkAreaRecord{};
        a.inUse = i == 0 || (data[0] >> i & 1);
        a.length = uint32_t{data[1 + 2 * i]} * 1024 + (data[2 + 2 * i] & 0x7F);
        a.circular = data[2 + 2 * i] >> 7;
    }
    zdrv::ZkTransferRequest request{};
    if (!zdrv::ParseTransferRequest(&ext, data + kSetup, static_cast<uint32_t>(size - kSetup), &request)) return 0;
    if (request.area < 0 || request.area >= static_cast<int16_t>(ZK_MAX_AREAS)) std::abort();
    const zdrv::ZkAreaRecord& a = ext.areas[request.area];
    if (!a.inUse || uint64_t{request.offset} + request.length > a.length) std::abort();
    return 0;
}
