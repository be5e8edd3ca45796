// Registers the product drivers with the kernel stand-in and the simulated buses with the
// machine when the program starts, so that opening a device name finds them; nothing else
// calls the drivers.
#include "driver/card/zelkcard.h"
#include "driver/usb/zelkusb.h"
#include "machine/boot/card_bus.h"
#include "machine/boot/usb_bus.h"
#include "platform/nt/nt.h"

namespace {

// A program that booted the kernel has to stop it (its DPC, interrupt and host threads) at exit.
// Made before anything here touches the kernel, so it is destroyed after every static made
// later; the state the kernel's threads reach is never destroyed, so nothing else needs an
// order. A static object rather than an atexit handler: the thread sanitizer runs atexit
// handlers apart from the static destructors.
const struct StopKernelAtExit {
    ~StopKernelAtExit() { nt::ShutdownKernel(); }
} g_stopKernelAtExit;

// The card's switches and build options as the machine description gives them.
zsim::CardOptions CardOptionsOf(const zsim::DeviceDesc& device) {
    zsim::CardOptions options;
    options.isaSwitches = device.card.switches;
    options.newerIsaCard = device.card.newer;
    options.fastBackToBack = device.card.fastBackToBack;
    options.shortCycle = device.card.shortCycle;
    return options;
}

struct Registration {
    Registration() {
        zmachine::RegisterUsbBus();
        nt::RegisterDriver(zusb::UsbDriverRegistration());
        zmachine::RegisterCardBus(CardOptionsOf);
        nt::RegisterDriver(zcard::CardDriverRegistration());
    }
} g_registration;

}  // namespace
