// The simulated interface cards on the machine's buses: the bus factory of the ISA, AMCC PCI
// and second PCI connections. Each card gets port ranges in the port space, an interrupt line
// (ISA: the switches' interrupt, latched; PCI: its own vector, level-sensitive and shareable),
// host memory through the DMA map registers, and on ISA the switches' system DMA channel.
#pragma once

#include "machine/machine.h"
#include "sim/card/card.h"

#include <functional>

namespace zmachine {

using CardOptionsFor = std::function<zsim::CardOptions(const zsim::DeviceDesc&)>;

// Registers the factory (call before booting). Without `options` every card has the defaults.
void RegisterCardBus(CardOptionsFor options = {});

// Where the factory puts a device's card: the first port of each range and the PCI vector.
uint64_t CardPortBase(int number, zsim::Connection connection);
uint32_t PciInterruptVector(int number);

// The card of a device number while its physical device exists (tests), or null.
zsim::Card* CardOfDevice(int number);

}  // namespace zmachine
