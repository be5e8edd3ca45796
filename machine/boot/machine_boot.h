// The composition root of the simulated machine: it turns the machine description into the
// kernel's physical devices (hardware ids, registry values, the cross-process claim on each
// device's state folder) and builds each device's simulated hardware with the bus factory
// registered for its connection. Linking it makes the first open boot the process's machine
// (ZELK_MACHINE or the default) and gives the user-side services the state folder.
#pragma once

#include "machine/machine.h"
#include "platform/nt/physical_device.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zmachine {

using BusFactory = std::function<std::unique_ptr<nt::BusDevice>(const zsim::DeviceDesc&)>;

// Registers the bus factory of some connection kinds; a kind served by two factories goes to
// the one registered last. A device whose kind has none has no bus side.
void RegisterBus(const std::vector<zsim::Connection>& connections, BusFactory factory);

// The ids the bus of that connection reports, most specific first; the drivers register by
// the plain forms.
std::vector<std::wstring> HardwareIds(zsim::Connection connection);
// The plain id of every connection kind: what a driver for all of them registers (tests).
std::vector<std::wstring> AnyConnectionIds();

// What the kernel gets for the description: one physical device per device, whose bus side
// the registered factory makes.
nt::Machine KernelMachine(const zsim::MachineDesc& machine);

// Boots the kernel for `machine` (tests), as nt::BootKernel does.
void BootMachine(const zsim::MachineDesc& machine);

}  // namespace zmachine
