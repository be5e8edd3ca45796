// Device and configuration descriptors per model, speed and interface layout, as a host reads
// them from the default pipe.
#include <gtest/gtest.h>

#include "sim/usb/tests/usb_host.h"

namespace zsim::usb::test {
namespace {

// Fetches descriptors over the default pipe of a UsbFunction and compares their bytes with what a
// model, speed or option set should give. A test wraps a Host around a function and sends control
// requests without selecting a configuration first; the cases of a table get a function of their
// own, so nothing carries over between them. parse() turns a configuration reply into a Parsed,
// with word() joining two bytes low byte first, and the tests hold its fields against the table
// and the reply's size. Two further tests cover options the constructor refuses and requests that
// stall.
uint16_t word(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

// totalLength is what the device claims, walked is where the chain of descriptors ends; in a
// complete reply both equal its size. subclass stays -1 when no interface descriptor turns up.
struct Parsed {
    uint16_t totalLength = 0;
    int subclass = -1;
    std::vector<std::pair<uint8_t, uint16_t>> endpoints;  // address, max packet
    size_t walked = 0;                                    // bytes covered by whole descriptors
};

// Walks the configuration descriptor as a host parses it.
Parsed parse(const Bytes& c) {
    Parsed p;
    p.totalLength = word(c, 2);
    // Each descriptor starts with its own length and type. A length below 2 ends the walk, since a
    // zero would keep `at` in place for ever.
    for (size_t at = 0; at + 2 <= c.size() && c[at] >= 2; at += c[at]) {
        if (c[at + 1] == kDescInterface) p.subclass = c[at + 6];
        if (c[at + 1] == kDescEndpoint) {
            EXPECT_EQ(c[at + 3], 2) << "bulk";
            p.endpoints.emplace_back(c[at + 2], word(c, at + 4));
        }
        // For a descriptor cut off by a short read this lies beyond the end of the reply.
        p.walked = at + c[at];
    }
    return p;
}

class Descriptors : public UsbTest {};

TEST_F(Descriptors, DeviceDescriptorCarriesTheModelInBcdDevice) {
    // Both Brava3 rows expect 0x0500: the sub-type does not show in bcdDevice.
    struct Case {
        Model model;
        int subType;
        uint16_t bcdDevice;
    } cases[] = {
        {Model::Lumo1, 0, 0x0000}, {Model::Brava1, 0, 0x0100}, {Model::Lumo2, 0, 0x0200},  {Model::Brava2, 0, 0x0300},
        {Model::Lumo3, 0, 0x0400}, {Model::Brava3, 0, 0x0500}, {Model::Brava3, 1, 0x0500}, {Model::Lumo4, 0, 0x0600},
    };
    for (const Case& c : cases) {
        UsbFunction f(usbDevice(c.model, Connection::UsbHigh, c.subType));
        Host host{f};
        Bytes d;
        // Asks for 64 bytes of an 18-byte descriptor: a reply shorter than the request still
        // counts as Done.
        ASSERT_EQ(host.control(getDescriptor(kDescDevice, 64), d).status, TransferStatus::Done);
        ASSERT_EQ(d.size(), 18u);
        EXPECT_EQ(d[0], 18);
        EXPECT_EQ(d[1], kDescDevice);
        EXPECT_EQ(d[7], 64) << "default pipe packet size";
        EXPECT_EQ(word(d, 12), c.bcdDevice) << f.device().profile().name;
        EXPECT_EQ(d[17], 1) << "one configuration";
    }
}

TEST_F(Descriptors, SpeedSetsTheUsbVersionAndTheBulkPacketSize) {
    struct Case {
        Connection connection;
        uint16_t bcdUsb, maxPacket;
    } cases[] = {{Connection::UsbFull, 0x0110, 64}, {Connection::UsbHigh, 0x0200, 512}};
    for (const Case& c : cases) {
        UsbFunction f(usbDevice(Model::Lumo3, c.connection));
        Host host{f};
        Bytes d, config;
        host.control(getDescriptor(kDescDevice, 18), d);
        EXPECT_EQ(word(d, 2), c.bcdUsb);
        host.control(getDescriptor(kDescConfiguration, 521), config);
        // The cast prints the address as a number; a uint8_t would go to the stream as a
        // character.
        for (auto [address, maxPacket] : parse(config).endpoints) EXPECT_EQ(maxPacket, c.maxPacket) << int(address);
    }
}

TEST_F(Descriptors, SubclassChoosesFourOrThreePipes) {
    using Eps = std::vector<uint8_t>;
    struct Case {
        int subclass;
        Eps addresses;
    } cases[] = {
        {0, {kCharOut, kCharIn, kDataOut, kDataIn}},
        {1, {kCharIn, kDataOut, kDataIn}},
        {2, {kCharIn, kDataOut, kDataIn}},
    };
    for (const Case& c : cases) {
        UsbFunction f(usbDevice(), interfaceOf(c.subclass));
        Host host{f};
        Bytes config;
        ASSERT_EQ(host.control(getDescriptor(kDescConfiguration, 521), config).status, TransferStatus::Done);
        Parsed p = parse(config);
        EXPECT_EQ(p.totalLength, config.size());
        EXPECT_EQ(p.walked, config.size());
        EXPECT_EQ(p.subclass, c.subclass);
        Eps addresses;
        for (auto [address, maxPacket] : p.endpoints) addresses.push_back(address);
        EXPECT_EQ(addresses, c.addresses) << "subclass " << c.subclass;
        // The configuration descriptor takes the first nine bytes; offset 4 of the interface
        // descriptor behind it holds the endpoint count.
        EXPECT_EQ(config[9 + 4], c.addresses.size()) << "bNumEndpoints";
    }
}

TEST_F(Descriptors, OptionsShapeOddDevicesForTheHostsStartChecks) {
    using Eps = std::vector<uint8_t>;
    // The second argument of interfaceOf sets the number of endpoints whatever the subclass: 3
    // drops the last of the usual four, 6 appends 0x03 and 0x83, 0 leaves none.
    struct Case {
        Options options;
        int subclass;
        Eps addresses;
        uint16_t bcdDevice;
    } cases[] = {
        {interfaceOf(0, 3), 0, {kCharOut, kCharIn, kDataOut}, 0x0500},
        {interfaceOf(3), 3, {kCharOut, kCharIn, kDataOut, kDataIn}, 0x0500},
        {interfaceOf(0, 6), 0, {kCharOut, kCharIn, kDataOut, kDataIn, 0x03, 0x83}, 0x0500},
        {interfaceOf(1, 0), 1, {}, 0x0500},
        {withBcdDevice(0x1800), 0, {kCharOut, kCharIn, kDataOut, kDataIn}, 0x1800},
    };
    for (const Case& c : cases) {
        UsbFunction f(usbDevice(), c.options);
        Host host{f};
        Bytes d, config;
        host.control(getDescriptor(kDescDevice, 18), d);
        host.control(getDescriptor(kDescConfiguration, 521), config);
        Parsed p = parse(config);
        Eps addresses;
        for (auto [address, maxPacket] : p.endpoints) addresses.push_back(address);
        EXPECT_EQ(p.subclass, c.subclass);
        EXPECT_EQ(addresses, c.addresses);
        EXPECT_EQ(word(d, 12), c.bcdDevice);
    }
}

TEST_F(Descriptors, LongConfigurationIsCutToTheRequestedLengthAndFilledWithWholeDescriptors) {
    UsbFunction f(usbDevice(), withTotalLength(600));
    Host host{f};
    Bytes first, second;
    ASSERT_EQ(host.control(getDescriptor(kDescConfiguration, 521), first).status, TransferStatus::Done);
    EXPECT_EQ(first.size(), 521u);
    // The length field still says 600 in the cut reply, which is how a host learns that it must
    // ask again with more room.
    EXPECT_EQ(word(first, 2), 600);
    host.control(getDescriptor(kDescConfiguration, 608), second);
    ASSERT_EQ(second.size(), 600u);
    Parsed p = parse(second);
    // The real descriptors take 46 bytes, so 554 are filler. The walk ends at 600 only if the
    // filler splits into whole descriptors, and the four endpoints show that none of it passes for
    // an endpoint.
    EXPECT_EQ(p.walked, 600u);
    EXPECT_EQ(p.endpoints.size(), 4u);
    EXPECT_EQ(Bytes(second.begin(), second.begin() + 521), first);
}

TEST_F(Descriptors, ImpossibleDevicesAreRefused) {
    EXPECT_THROW(UsbFunction(usbDevice(Model::Std)), std::invalid_argument);
    EXPECT_THROW(UsbFunction(usbDevice(Model::Plus)), std::invalid_argument);
    EXPECT_THROW(UsbFunction(usbDevice(Model::Brava3, Connection::AmccPci)), std::invalid_argument);
    // The subclass is a single byte in the descriptor, so 256 is the first value that does not
    // fit.
    EXPECT_THROW(UsbFunction(usbDevice(), interfaceOf(256)), std::invalid_argument);
    EXPECT_THROW(UsbFunction(usbDevice(), interfaceOf(0, 7)), std::invalid_argument);
    // 46 bytes of descriptors: no room for fewer, and no filler of a single byte.
    EXPECT_THROW(UsbFunction(usbDevice(), withTotalLength(45)), std::invalid_argument);
    EXPECT_THROW(UsbFunction(usbDevice(), withTotalLength(47)), std::invalid_argument);
    // Two bytes are left over, just enough for the length and type of one filler descriptor.
    EXPECT_NO_THROW(UsbFunction(usbDevice(), withTotalLength(48)));
}

TEST_F(Descriptors, OtherStandardRequestsAreRefused) {
    UsbFunction f(usbDevice());
    Host host{f};
    EXPECT_EQ(host.control(getDescriptor(3, 255)), TransferStatus::Stalled) << "no string descriptors";
    EXPECT_EQ(host.control(SetupPacket{kDirIn, 0x00, 0, 0, 2}), TransferStatus::Stalled) << "get status";
    EXPECT_EQ(host.control(setConfiguration(2)), TransferStatus::Stalled);
    // The request code is 0 as for get status, but the type bits in 0x20 say class instead of
    // standard.
    EXPECT_EQ(host.control(SetupPacket{0x20, 0x00, 0, 0, 0}), TransferStatus::Stalled) << "class request";
}

}  // namespace
}  // namespace zsim::usb::test
