// What the hardware side tells the kernel about the machine: one record per physical device,
// as its bus reports it, and how to build the bus side of it. The kernel's Plug and Play
// manager makes a physical device object of each and loads the driver its hardware ids match.
#pragma once

#include "platform/nt/pnp.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace nt {

// The bus a device sits on, as its resource lists name it.
enum class PhysicalBus { Isa, Pci, Usb };

// Holds a device for one process while its exclusive device object is open; released when
// the last reference goes.
using DeviceHold = std::shared_ptr<void>;

// The outcome of trying the cross-process hold on a device.
struct DeviceClaim {
    DeviceHold hold;       // set: the device is this process's while held
    std::string unusable;  // not empty: the hold could not be tried, and why
};

struct PhysicalDevice {
    int number = 1;  // the device's place on the machine; the PnP manager names it by this
    // Most specific first ("USB\VID_5A4B&PID_0001&REV_0100", then without the revision).
    std::vector<std::wstring> hardwareIds;
    std::wstring description;  // the device description property
    PhysicalBus bus = PhysicalBus::Usb;
    bool removable = false;
    std::map<std::wstring, uint32_t> registry;  // the values of its driver key
    // The cross-process hold taken when its exclusive device object opens (empty: none). An
    // empty hold with nothing unusable means another process holds it.
    std::function<DeviceClaim()> claim;
};

// A device as the machine hands it over: its record and the factory of its bus side, which
// may throw when its hardware cannot be made. The kernel keeps both while the device lives, so
// the bus side may refer to what the factory holds.
struct MachineDevice {
    PhysicalDevice record;
    std::function<std::unique_ptr<BusDevice>()> makeBus;
};

struct Machine {
    std::string source;  // where its description came from, for messages
    std::vector<MachineDevice> devices;
};

}  // namespace nt
