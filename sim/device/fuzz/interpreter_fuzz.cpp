// Any bytes as what the host sends the device's command interpreter. The first byte chooses the
// model; the rest is cut at each 0xFF into pieces that are written one after another, with the
// replies read and the block requests served between them. A piece that starts with 0xFE gives
// the running block up, one with 0xFD resets the interface. Area 0 holds the input after the model byte, so
// that CLOAD loads it as code. Afterwards the device must still answer.
#include "machine/fuzz/fuzz_state.h"
#include "sim/device/fuzz/fuzz_host.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zsim::fuzz::StateFolder::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto& profiles = zsim::allProfiles();
    zsim::Device device(zsim::fuzz::deviceOf(profiles[data[0] % profiles.size()]));
    zsim::fuzz::Host host;
    std::copy_n(data + 1, std::min(size - 1, host.areas[0].size()), host.areas[0].begin());

    const uint8_t* end = data + size;
    for (const uint8_t* piece = data + 1; piece < end;) {
        const uint8_t* next = std::find(piece, end, 0xFF);
        if (piece < next && *piece == 0xFE) {
            device.abortBlock();
            ++piece;
        } else if (piece < next && *piece == 0xFD) {
            device.reset();
            ++piece;
        }
        // The input buffer is bounded: what it does not take now is offered again after a pump.
        for (int tries = 0; piece < next && tries < 8; ++tries) {
            piece += device.write(piece, static_cast<size_t>(next - piece));
            host.pump(device);
        }
        piece = next + 1;
    }
    host.pump(device);
    device.reset();
    device.write(";ERR;");
    if (device.readAll().empty()) std::abort();
    zsim::fuzz::StateFolder::instance().clear();
    return 0;
}
