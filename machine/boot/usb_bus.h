// The machine's USB devices: each one's simulated USB function behind the kernel's host
// controller.
#pragma once

#include "machine/machine.h"
#include "platform/nt/pnp.h"
#include "sim/usb/function.h"

#include <memory>

namespace zmachine {

// The bus side of a USB device. Throws std::invalid_argument for a device the function refuses.
std::unique_ptr<nt::BusDevice> CreateUsbBus(const zsim::DeviceDesc& device);
// The same with descriptors shaped otherwise (tests of a driver's start checks).
std::unique_ptr<nt::BusDevice> CreateUsbBus(const zsim::DeviceDesc& device, const zsim::usb::Options& options);
// Registers CreateUsbBus for both USB connection kinds.
void RegisterUsbBus();
// The USB function of the machine device with that number while the kernel runs (tests inject
// faults and unplug through it), or null.
zsim::usb::UsbFunction* UsbFunctionOf(int number);

}  // namespace zmachine
