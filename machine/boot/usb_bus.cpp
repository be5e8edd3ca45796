/*
 * Joins the simulated USB function to the kernel's USB host: the overload without options takes
 * only the subclass from the description and passes on to the other, so registered devices and
 * tests with their own options share one path.
 */
#include "machine/boot/usb_bus.h"

#include "machine/boot/machine_boot.h"
#include "platform/nt/usb.h"

namespace zmachine {

std::unique_ptr<nt::BusDevice> CreateUsbBus(const zsim::DeviceDesc& device) {
    zsim::usb::Options options;
    options.subclass = device.usbSubclass;
    return CreateUsbBus(device, options);
}

std::unique_ptr<nt::BusDevice> CreateUsbBus(const zsim::DeviceDesc& device, const zsim::usb::Options& options) {
    return nt::CreateUsbHost(device.number, std::make_unique<zsim::usb::UsbFunction>(device, options));
}

void RegisterUsbBus() {
    RegisterBus({zsim::Connection::UsbFull, zsim::Connection::UsbHigh},
                [](const zsim::DeviceDesc& device) { return CreateUsbBus(device); });
}

zsim::usb::UsbFunction* UsbFunctionOf(int number) {
    // dynamic_cast turns a null pointer, and a function of another class, into null.
    return dynamic_cast<zsim::usb::UsbFunction*>(nt::UsbFunctionOf(number));
}

}  // namespace zmachine
