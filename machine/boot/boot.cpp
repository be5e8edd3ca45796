// Registers the product drivers with the kernel stand-in and the simulated buses with the
// machine when the program starts, so that opening a device name finds them; nothing else
// calls the drivers.
#include "driver/card/zelkcard.h"
#include "driver/usb/zelkusb.h"
#include "machine/boot/card_bus.h"
#include "machine/boot/usb_bus.h"
#include "platform/clock/clock.h"
#include "platform/nt/dma.h"
#include "platform/nt/hal.h"
#include "platform/nt/nt.h"
#include "platform/nt/usb.h"

namespace {

// A program that booted the kernel has to stop it (its DPC and host threads) before the
// kernel's own state goes at exit. That state is made here, first, so that the stopper made
// after it is destroyed before any of it. A static object rather than an atexit handler: the
// thread sanitizer runs atexit handlers apart from the static destructors.
void StopKernelAtExit() {
    zclock::Clock::instance();
    nt::KernelBooted();
    nt::PoolLedger();
    nt::MdlsOutstanding();
    nt::ObLiveObjectCount();
    nt::IrpsOutstanding();
    nt::EventLogEntries();
    nt::PnpPhysicalDevice(0);
    nt::UsbFunctionOf(0);
    // The card hardware's state: port ranges, interrupt thread, DMA, cards.
    nt::UnregisterPortRange(0);
    nt::InterruptServiceCalls();
    nt::DetectedDeviceReports();
    nt::MapRegistersOutstanding();
    nt::DmaBusMemory();
    nt::SystemDmaChannel(0);
    zmachine::CardOfDevice(0);
    nt::KeFlushQueuedDpcs();
    static struct Stopper {
        ~Stopper() { nt::ShutdownKernel(); }
    } stopper;
}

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
        StopKernelAtExit();
        zmachine::RegisterUsbBus();
        nt::RegisterDriver(zusb::UsbDriverRegistration());
        zmachine::RegisterCardBus(CardOptionsOf);
        nt::RegisterDriver(zcard::CardDriverRegistration());
    }
} g_registration;

}  // namespace
