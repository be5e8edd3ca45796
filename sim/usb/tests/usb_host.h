// A small host side for the USB function tests: control requests and bulk transfers.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "sim/device/tests/host.h"
#include "sim/usb/function.h"

namespace zsim::usb::test {

using Bytes = std::vector<uint8_t>;

inline DeviceDesc usbDevice(Model model = Model::Brava3, Connection connection = Connection::UsbHigh, int subType = 0) {
    DeviceDesc d;
    d.model = model;
    d.subType = subType;
    d.connection = connection;
    return d;
}

// Options field by field (g++ 12 warns on designated initializers that leave fields out).
inline Options interfaceOf(int subclass, std::optional<int> endpoints = std::nullopt) {
    Options o;
    o.subclass = subclass;
    o.endpoints = endpoints;
    return o;
}
inline Options withBcdDevice(uint16_t bcdDevice) {
    Options o;
    o.bcdDevice = bcdDevice;
    return o;
}
inline Options withTotalLength(uint16_t totalLength) {
    Options o;
    o.totalLength = totalLength;
    return o;
}

inline SetupPacket vendorOut(uint8_t request, uint32_t argument = 0, uint16_t length = 0) {
    return {kTypeVendor, request, static_cast<uint16_t>(argument), static_cast<uint16_t>(argument >> 16), length};
}
inline SetupPacket vendorIn(uint8_t request, uint16_t length) { return {kDirIn | kTypeVendor, request, 0, 0, length}; }
inline SetupPacket getDescriptor(uint8_t type, uint16_t length) {
    return {kDirIn, kGetDescriptor, static_cast<uint16_t>(type << 8), 0, length};
}
inline SetupPacket setConfiguration(uint16_t value) { return {0, kSetConfiguration, value, 0, 0}; }
inline SetupPacket clearHalt(uint8_t endpoint) {
    return {kRecipientEndpoint, kClearFeature, kFeatureEndpointHalt, endpoint, 0};
}

struct Transfer {
    TransferStatus status;
    Bytes data;
};

// The pipes of the two layouts, by role.
constexpr uint8_t kCharOut = 0x01, kCharIn = 0x81, kDataOut = 0x02, kDataIn = 0x82;

struct Host {
    UsbFunction& f;

    ControlResult control(const SetupPacket& s, Bytes& data) {
        data.resize(s.length);
        ControlResult r = f.control(s, data.data());
        data.resize(r.bytes);
        return r;
    }
    TransferStatus control(const SetupPacket& s) {
        Bytes data;
        return control(s, data).status;
    }
    Bytes status() {
        Bytes data;
        EXPECT_EQ(control(vendorIn(vendor::kStatus, 8), data).status, TransferStatus::Done);
        return data;
    }
    void configure() { ASSERT_EQ(control(setConfiguration(1)), TransferStatus::Done); }

    // One IN transfer, tried once.
    Transfer in(uint8_t endpoint, size_t length) {
        Transfer t{TransferStatus::Done, Bytes(length)};
        size_t done = 0;
        t.status = f.bulkIn(endpoint, t.data.data(), length, done);
        t.data.resize(done);
        return t;
    }
    TransferStatus out(uint8_t endpoint, const Bytes& data) {
        size_t done = 0;
        return f.bulkOut(endpoint, data.data(), data.size(), done);
    }
    TransferStatus send(const std::string& text) { return out(kCharOut, Bytes(text.begin(), text.end())); }
    // Character transfers of 256 bytes until the function has nothing more.
    std::vector<Bytes> readTransfers() {
        std::vector<Bytes> all;
        for (Transfer t = in(kCharIn, 256); t.status == TransferStatus::Done; t = in(kCharIn, 256))
            all.push_back(t.data);
        return all;
    }
    std::string readText() {
        std::string s;
        for (const Bytes& b : readTransfers()) s.append(b.begin(), b.end());
        return s;
    }
};

// Every test keeps its device state in a folder of its own and ends with the clock reset.
class UsbTest : public zsim::test::StateDirTest {
protected:
    void TearDown() override {
        zclock::Clock::instance().reset();
        StateDirTest::TearDown();
    }
};

}  // namespace zsim::usb::test
