// Any bytes as a machine description: a description, or a refusal as MachineError. The parser
// checks the fault and top-box lines itself, so every device of a description it accepted
// builds: a device that refuses one (std::invalid_argument escapes) is a fault of the parser.
#include "machine/fuzz/fuzz_state.h"
#include "machine/machine.h"
#include "sim/device/device.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zsim::fuzz::StateFolder::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zsim::MachineDesc machine;
    try {
        machine = zsim::parseMachine(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xml");
    } catch (const zsim::MachineError&) {
        return 0;
    }
    (void)machine.describe();
    for (const zsim::DeviceDesc& desc : machine.devices) zsim::Device device(desc);
    zsim::fuzz::StateFolder::instance().clear();
    return 0;
}
