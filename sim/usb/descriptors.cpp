/*
 * Builds the byte images of the device and configuration descriptors, together with the endpoint
 * list they describe. Options are checked first, then the endpoint layout is chosen, because the
 * configuration's length and its endpoint descriptors both follow from that list. UsbFunction
 * builds its endpoint states from the same list and answers descriptor requests from the two byte
 * vectors. The functions keep no state between calls.
 */
#include "sim/usb/descriptors.h"

#include <stdexcept>
#include <string>

namespace zsim::usb {

namespace {

constexpr uint16_t kVendorId = 0x5A4B;  // "ZK"
constexpr uint16_t kProductId = 0x0001;
constexpr uint8_t kMaxPacket0 = 64;
constexpr uint8_t kInterfaceClassVendor = 0xFF;
constexpr uint8_t kAttributesSelfPowered = 0xC0;
constexpr uint8_t kMaxPower2mA = 50;  // 100 mA for the interface logic; the box has its own supply
constexpr uint8_t kBulk = 2;
constexpr int kMaxEndpoints = 6;
constexpr size_t kHeadLength = 9 + 9;  // configuration and interface descriptors

// USB descriptors carry 16-bit fields low byte first: 0x0200 goes out as 00 02.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

// A count below the layout's size keeps its first endpoints, so 2 with subclass 0 leaves 0x01 and
// 0x81. A larger count adds spares, whose numbers start at 3 to stay clear of the layout's 1 and
// 2.
std::vector<Endpoint> layout(int subclass, Speed speed, std::optional<int> count) {
    uint16_t mps = speed == Speed::High ? 512 : 64;
    std::vector<Endpoint> eps;
    if (subclass == 1 || subclass == 2)
        eps = {{0x81, mps, Role::CharIn}, {0x02, mps, Role::DataOut}, {0x82, mps, Role::DataIn}};
    else
        eps = {{0x01, mps, Role::CharOut},
               {0x81, mps, Role::CharIn},
               {0x02, mps, Role::DataOut},
               {0x82, mps, Role::DataIn}};
    size_t n = count ? static_cast<size_t>(*count) : eps.size();
    if (n < eps.size()) eps.resize(n);
    // Spare endpoints 0x03, 0x83, 0x04, ... after the layout.
    for (uint8_t i = 0; eps.size() < n; ++i)
        eps.push_back({static_cast<uint8_t>((3 + i / 2) | (i % 2 ? kDirIn : 0)), mps, Role::Spare});
    return eps;
}

}  // namespace

uint16_t bcdDeviceFor(Model model) {
    if (model == Model::Std || model == Model::Plus)
        throw std::invalid_argument("the Std Zelk and the Zelkplus have no USB interface");
    // Relies on the order of the Model enumerators: each step past Lumo1 adds 0x0100.
    return static_cast<uint16_t>((static_cast<int>(model) - static_cast<int>(Model::Lumo1)) << 8);
}

Descriptors buildDescriptors(Model model, Speed speed, const Options& options) {
    if (options.subclass < 0 || options.subclass > 255)
        throw std::invalid_argument("USB interface subclass must lie from 0 to 255");
    // Must precede layout(), which casts the count to size_t; a negative one would become huge
    // there.
    if (options.endpoints && (*options.endpoints < 0 || *options.endpoints > kMaxEndpoints))
        throw std::invalid_argument("USB endpoint count must lie from 0 to " + std::to_string(kMaxEndpoints));
    Descriptors d;
    d.endpoints = layout(options.subclass, speed, options.endpoints);

    // An explicit bcdDevice skips bcdDeviceFor(), and with it the throw for models without USB.
    uint16_t bcdDevice = options.bcdDevice ? *options.bcdDevice : bcdDeviceFor(model);
    d.device = {18, kDescDevice};
    put16(d.device, speed == Speed::High ? 0x0200 : 0x0110);
    d.device.insert(d.device.end(), {0, 0, 0, kMaxPacket0});  // class, subclass, protocol: per interface
    put16(d.device, kVendorId);
    put16(d.device, kProductId);
    put16(d.device, bcdDevice);
    d.device.insert(d.device.end(), {0, 0, 0, 1});  // no strings, one configuration

    size_t natural = kHeadLength + 7 * d.endpoints.size();
    size_t total = options.totalLength ? *options.totalLength : natural;
    // A filler descriptor needs at least its length and type bytes, so a single spare byte cannot
    // be filled. With four endpoints natural is 18 + 28 = 46: 46 and 48 pass, 47 throws.
    if (total < natural || total - natural == 1)
        throw std::invalid_argument("USB configuration length " + std::to_string(total) + " cannot hold " +
                                    std::to_string(natural) + " bytes of descriptors and whole filler descriptors");
    std::vector<uint8_t>& c = d.configuration;
    c = {9, kDescConfiguration};
    put16(c, static_cast<uint16_t>(total));
    // One interface, and configuration value 1, the only nonzero value that standardLocked()
    // accepts.
    c.insert(c.end(), {1, 1, 0, kAttributesSelfPowered, kMaxPower2mA});
    c.insert(c.end(), {9, kDescInterface, 0, 0, static_cast<uint8_t>(d.endpoints.size()), kInterfaceClassVendor,
                       static_cast<uint8_t>(options.subclass), 0, 0});
    for (const Endpoint& e : d.endpoints) {
        c.insert(c.end(), {7, kDescEndpoint, e.address, kBulk});
        put16(c, e.maxPacket);
        c.push_back(0);
    }
    // Filler descriptors of at most 255 bytes; none is left with a single byte.
    for (size_t pad = total - natural; pad > 0;) {
        // Taking 255 of 256 would strand one byte, so 256 splits into 254 and 2. Thus len is at
        // least 2 and len - 2 cannot wrap.
        size_t len = pad <= 255 ? pad : (pad - 255 == 1 ? 254 : 255);
        c.push_back(static_cast<uint8_t>(len));
        c.push_back(kDescVendorPad);
        c.resize(c.size() + len - 2, 0);
        pad -= len;
    }
    return d;
}

}  // namespace zsim::usb
