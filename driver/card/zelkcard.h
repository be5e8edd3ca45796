// zelkcard: the driver of the three interface cards (ISA, AMCC PCI, second PCI interface).
#pragma once

#include "platform/nt/boot.h"

namespace zcard {

// The driver's registration for the ISA, AMCC PCI and second PCI connections.
nt::DriverRegistration CardDriverRegistration();

}  // namespace zcard
