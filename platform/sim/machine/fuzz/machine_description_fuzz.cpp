// Any bytes as a machine description: a description, or a refusal as MachineError. A description
// that is accepted then builds its devices, whose fault and top-box lines are either taken or
// refused with std::invalid_argument.
#include "platform/sim/device/device.h"
#include "platform/sim/machine/fuzz/fuzz_state.h"
#include "platform/sim/machine/machine.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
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
    for (const zsim::DeviceDesc& desc : machine.devices) {
        try {
            zsim::Device device(desc);
        } catch (const std::invalid_argument&) {
        }
    }
    zsim::fuzz::StateFolder::instance().clear();
    return 0;
}
