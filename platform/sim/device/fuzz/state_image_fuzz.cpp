// Any bytes as a file of a device's state folder: the first byte chooses the file (an EEPROM
// image, the packet file, a flash slot or a flash area), the second the model, the rest is the
// file. A device then starts on that folder and gives back all it holds.
#include "platform/sim/device/fuzz/fuzz_host.h"
#include "platform/sim/machine/fuzz/fuzz_state.h"
#include "platform/sim/machine/state.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string fileName(uint8_t choice) {
    choice %= 40;
    if (choice < 7) return "eeprom" + std::to_string(choice) + ".bin";
    if (choice == 7) return "packets.bin";
    if (choice < 24) return "flash-slot" + std::to_string(choice - 8) + ".bin";
    return "flash-area" + std::to_string(choice - 24) + ".bin";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zsim::fuzz::StateFolder::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    zsim::writeStateFile(1, fileName(data[0]), std::vector<uint8_t>(data + 2, data + size));
    const auto& profiles = zsim::allProfiles();
    {
        zsim::Device device(zsim::fuzz::deviceOf(profiles[data[1] % profiles.size()]));
        zsim::fuzz::Host host;
        std::string commands;
        for (int box = 0; box < 7; ++box) commands += "CONFIG,RT,0," + std::to_string(box) + ",0,256;";
        device.write(commands);
        host.pump(device);
        for (int code = 0; code < 256; ++code) {
            device.write("CONFIG,RC,0,32," + std::to_string(code) + ";");
            host.pump(device);
        }
        for (int i = 0; i < 16; ++i) {
            (void)device.flashSlot(i);
            (void)device.flashArea(i);
        }
    }
    zsim::fuzz::StateFolder::instance().clear();
    return 0;
}
