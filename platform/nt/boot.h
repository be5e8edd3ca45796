// Boot of the stand-in kernel: drivers register for hardware ids; booting enumerates the
// machine's physical devices and, for each, loads the driver its hardware ids match and runs
// its entry, add-device and start as Plug and Play would. Opening a device name boots on
// first use, from the machine the installed provider gives.
#pragma once

#include "platform/nt/io.h"
#include "platform/nt/physical_device.h"
#include "platform/nt/pnp.h"

#include <functional>
#include <string>
#include <vector>

namespace nt {

struct DriverRegistration {
    std::wstring name;                      // "zelkusb": the driver object is "\Driver\zelkusb"
    std::vector<std::wstring> hardwareIds;  // the ids it serves ("USB\VID_5A4B&PID_0001")
    PDRIVER_INITIALIZE entry;
};

// Registers a driver (a registration of the same name replaces the earlier one). A device
// gets the driver of the first of its hardware ids that a driver serves; an id served by two
// registered drivers goes to the one registered last.
void RegisterDriver(const DriverRegistration& registration);

// What the first open boots: the machine of the process. It may throw std::exception when the
// machine cannot be described; the kernel then refuses it as below.
using MachineProvider = std::function<Machine()>;
void SetMachineProvider(MachineProvider provider);

// Boots for the provider's machine unless booted; a machine that cannot be described, or a
// device whose bus side cannot be made, is reported once on stderr and leaves the kernel
// without devices, so every open fails. No provider: a machine without devices. Returns
// whether the kernel runs.
bool EnsureKernelBooted();
// Boots for `machine` (tests), refusing it as EnsureKernelBooted does. Fails the run when the
// kernel runs already.
void BootKernel(const Machine& machine);
bool KernelBooted();
// Closes every handle still open, removes every device, unloads the drivers, stops the DPC
// thread and forgets the event log. Registrations stay. For tests and process exit.
void ShutdownKernel();

}  // namespace nt
