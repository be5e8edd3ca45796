// The simulated interface cards around the simulated Zelk device: the ISA card, the PCI card
// built on the AMCC S5933 bridge and the second PCI interface. Each card shows its port ranges
// (register reads and writes by offset and width), drives one interrupt line, and moves block
// data by port I/O or by DMA: the PCI cards as bus masters through a host-memory seam that the
// kernel side backs with its map registers, the ISA card through a system DMA channel.
//
// Every public member may be called from any thread; the device's lock guards the card too, so
// an access takes one lock, also where it reaches the device (the card calls the device's
// Locked members; the device's own threads call the card's listener without the lock). The
// card does its work inside the access that causes it (an engine moves what it can as soon as
// it is enabled), so nothing here sleeps or runs a thread of its own. README.md documents the
// registers and status bits as modelled.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "platform/nt/busmaster.h"
#include "sim/device/device.h"

namespace zsim {

using nt::HostMemory;
using nt::IsaDmaChannel;

enum class RangeRole {
    Interface,  // the 16 interface registers (ISA: bytes 0 to 15; PCI: 4 bytes apart)
    Operation,  // AMCC card: the S5933 operation registers
    Control,    // AMCC card: the card control register
    Combined,   // second PCI interface: interface and bridge registers in one range
};

struct PortRange {
    RangeRole role;
    uint32_t length;
};

// The card's switches and build options. The machine description is to carry them; until then
// tests and the bus factory pass them.
struct CardOptions {
    uint8_t isaSwitches = 0x2E;     // DV_SW: bits 4-5 DMA channel, bits 0-3 interrupt
    bool newerIsaCard = true;       // answers the newer card's probe and set-up
    bool fastBackToBack = false;    // AMCC: PCI status bit 7
    bool shortCycle = true;         // AMCC: bit 2 of the card control register sticks
    std::optional<bool> zeroReply;  // answers the second handshake with 0; default: Lumo1 and later
};

enum class CardFault {
    NeverAnswers,  // every register reads all ones, writes are lost, the line stays low
    BusError,      // the next bus-master access is refused with a target abort
};

class Card {
public:
    // The card of the description's connection (ISA, AMCC PCI or second PCI) with its device.
    // Throws std::invalid_argument for a USB connection or a device the profiles lack.
    static std::unique_ptr<Card> create(const DeviceDesc& desc, const CardOptions& options = {});
    virtual ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    Connection connection() const { return m_connection; }
    const CardOptions& options() const { return m_options; }
    Device& device() { return *m_device; }
    const std::vector<PortRange>& ranges() const { return m_ranges; }

    // Register access. Width 1, 2 or 4; an access that leaves the range throws std::out_of_range.
    uint32_t read(size_t range, uint32_t offset, int width);
    void write(size_t range, uint32_t offset, int width, uint32_t value);

    // Told the new level whenever the interrupt line changes, under the card's lock: it records
    // the level and wakes its own thread, and never calls into the card. It is called on every
    // edge of every call, so it is one virtual call, not a wrapped callable.
    class LineListener {
    public:
        virtual void lineChanged(bool level) = 0;

    protected:
        ~LineListener() = default;
    };
    // Null: nobody listens. The listener outlives its registration.
    void setInterruptListener(LineListener* listener);
    bool interruptAsserted() const;

    // Where the PCI bus masters reach host memory (null: every access is a master abort).
    void setHostMemory(HostMemory* memory);
    // The ISA card's DMA channel (null: the card has none wired).
    void setDmaChannel(IsaDmaChannel* channel);

    // PCI configuration space (vendor, device, command, status, ...); zeros on ISA.
    std::array<uint8_t, 256> configSpace() const;

    void setFault(CardFault fault, bool on);

    // The Std model's direct debug accesses through register 4 so far (tests).
    struct StdDebugAccesses {
        uint64_t reads = 0, writes = 0;
    };
    StdDebugAccesses stdDebugAccesses() const;

    struct Impl;  // the card model behind the registers (internal.h)

private:
    Card(const DeviceDesc& desc, const CardOptions& options);

    const Connection m_connection;
    const CardOptions m_options;
    std::unique_ptr<Device> m_device;
    std::unique_ptr<Impl> m_impl;  // with the line and faults, under the device's lock
    std::vector<PortRange> m_ranges;
};

// What the ISA switches select; nullopt for a setting the card cannot have.
std::optional<int> isaSwitchInterrupt(uint8_t switches);
std::optional<int> isaSwitchDmaChannel(uint8_t switches);  // 0: none

}  // namespace zsim
