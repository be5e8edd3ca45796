// Boot of the stand-in kernel: drivers register for connection kinds; booting enumerates the
// machine's devices and, for each, loads the driver of its connection kind and runs its entry,
// add-device and start as Plug and Play would. Opening a device name boots on first use.
#pragma once

#include "platform/nt/io.h"
#include "platform/nt/pnp.h"
#include "machine/machine.h"

#include <string>
#include <vector>

namespace nt {

struct DriverRegistration {
    std::wstring name;  // "zelkusb": the driver object is "\Driver\zelkusb"
    std::vector<zsim::Connection> connections;
    PDRIVER_INITIALIZE entry;
};

// Registers a driver (a registration of the same name replaces the earlier one). A connection
// kind served by two registered drivers goes to the one registered last.
void RegisterDriver(const DriverRegistration& registration);
// Registers the bus factory of some connection kinds (the simulated hardware's seam).
void RegisterBus(const std::vector<zsim::Connection>& connections, BusFactory factory);

// Boots for the process's machine (ZELK_MACHINE or the default) unless booted; a description
// that cannot be used, or a device whose simulated hardware cannot be made, is reported once
// on stderr and leaves the kernel without devices, so every open fails. Returns whether the
// kernel runs.
bool EnsureKernelBooted();
// Boots for `machine` (tests), refusing it as EnsureKernelBooted does. Fails the run when the
// kernel runs already.
void BootKernel(const zsim::MachineDesc& machine);
bool KernelBooted();
// Closes every handle still open, removes every device, unloads the drivers, stops the DPC
// thread and forgets the event log. Registrations stay. For tests and process exit.
void ShutdownKernel();

}  // namespace nt
