// Any bytes as a file of a device's state folder: the first byte chooses the file (an EEPROM
// image, the packet file or a flash slot), the second the model, the rest is the
// file. A device then starts on that folder and gives back all it holds. A file it cannot use is
// kept aside whole (the top bit of the first byte puts an earlier one in the way first); the
// folder is emptied after each input, so nothing piles up.
#include "machine/fuzz/fuzz_state.h"
#include "machine/state.h"
#include "sim/device/fuzz/fuzz_host.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string fileName(uint8_t choice) {
    choice = static_cast<uint8_t>((choice & 0x7F) % 24);
    if (choice < 7) return "eeprom" + std::to_string(choice) + ".bin";
    if (choice == 7) return "packets.bin";
    return "flash-slot" + std::to_string(choice - 8) + ".bin";
}

std::vector<uint8_t> contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zsim::fuzz::StateFolder::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const auto& profiles = zsim::allProfiles();
    const zsim::DeviceDesc desc = zsim::fuzz::deviceOf(profiles[data[1] % profiles.size()]);
    const zsim::StateFolder folder(desc);
    const std::string file = fileName(data[0]);
    const std::vector<uint8_t> bytes(data + 2, data + size);
    const bool earlierBad = (data[0] & 0x80) != 0;
    if (earlierBad) folder.write(file + ".bad", {});
    folder.write(file, bytes);
    {
        zsim::Device device(desc);
        zsim::fuzz::Host host;
        std::string commands;
        for (int box = 0; box < 7; ++box) commands += "CONFIG,RT,0," + std::to_string(box) + ",0,256;";
        device.write(commands);
        host.pump(device);
        for (int code = 0; code < 256; ++code) {
            device.write("CONFIG,RC,0,32," + std::to_string(code) + ";");
            host.pump(device);
        }
        for (int slot = 0; slot < 16; ++slot) {
            device.write("ROM,F,I," + std::to_string(slot) + ";ROM,F,R," + std::to_string(slot) + ",0;");
            host.pump(device);
        }
    }
    // Whatever the device made of the file, its bytes are still there: in place, or kept aside
    // under the next free name.
    const std::filesystem::path dir = folder.path();
    const std::filesystem::path aside = dir / (file + (earlierBad ? ".1.bad" : ".bad"));
    if (std::filesystem::exists(aside) ? contents(aside) != bytes : !std::filesystem::exists(dir / file)) std::abort();
    zsim::fuzz::StateFolder::instance().clear();
    return 0;
}
