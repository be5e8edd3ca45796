// For the device's fuzz targets: the host side of the byte-level interface, as a transport and
// a driver give it together. It serves each block request against eight small transfer areas
// and gives up any request outside them, as a driver does.
#pragma once

#include "sim/device/device.h"

#include <array>
#include <cstdint>
#include <vector>

namespace zsim::fuzz {

struct Host {
    static constexpr size_t kAreaSize = 4096;
    std::array<std::vector<uint8_t>, 8> areas;

    Host() {
        for (auto& area : areas) area.assign(kAreaSize, 0);
    }

    // Reads replies and serves requests until the device has nothing more to give or stalls.
    void pump(Device& device) {
        for (int requests = 0; requests < 64; ++requests) {
            device.readAll();
            auto request = device.takeRequest();
            if (!request) return;
            std::vector<uint8_t>& area = areas[request->area];
            if (uint64_t{request->offset} + request->length > area.size()) {
                device.abortBlock();
                continue;
            }
            uint8_t* p = area.data() + request->offset;
            while (device.blockRunning()) {
                size_t n = request->toDevice() ? device.blockWrite(p, device.blockRemaining())
                                               : device.blockRead(p, device.blockRemaining());
                if (n == 0) return;
                p += n;
            }
        }
    }
};

inline DeviceDesc deviceOf(const Profile& profile) {
    DeviceDesc desc;
    desc.model = profile.model;
    desc.subType = profile.subType;
    return desc;
}

}  // namespace zsim::fuzz
