// The simulated machine's description: which Zelk devices are attached and how.
// Read from the XML file that ZELK_MACHINE names; without it the machine has one device,
// number 1, a BravaZelk-3 on USB high speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "machine/bench_desc.h"
#include "machine/pulse_fixture.h"

namespace zsim {

enum class Connection { UsbFull, UsbHigh, Isa, AmccPci, SecondPci };

// Model codes as the library numbers them (ZK_TYPE_STD .. ZK_TYPE_LUMO4).
enum class Model { Std = 0, Plus, Lumo1, Brava1, Lumo2, Brava2, Lumo3, Brava3, Lumo4 };

struct TopBoxDesc {
    int box = 0;                                    // 1 to 6
    std::map<std::string, std::string> attributes;  // what the box is: kind, revision, serial
};

// What a top box says about itself, from its attributes.
struct TopBoxIdentity {
    int kind = 17;     // 1 to 63
    int revision = 0;  // 0 to 25
    int serial = 0;    // 0 to 999999; default 1000 + the box number
};
// Throws std::invalid_argument naming the attribute that is unknown or out of range.
TopBoxIdentity topBoxIdentity(const TopBoxDesc& box);

// A fault to inject: a name the simulated hardware knows and its parameters.
struct FaultDesc {
    std::string name;
    std::map<std::string, std::string> attributes;
};

// The interface card's switches and build options (card connections only).
struct CardDesc {
    uint8_t switches = 0x2E;      // ISA DV_SW: interrupt 9, DMA channel 1
    bool newer = true;            // ISA: the newer card
    bool fastBackToBack = false;  // AMCC: PCI status bit 7
    bool shortCycle = true;       // AMCC: bit 2 of the card control register sticks
};

struct DeviceDesc {
    int number = 1;  // 1 to 8: the driver's registry value "Number"
    Connection connection = Connection::UsbHigh;
    Model model = Model::Brava3;
    int subType = 0;      // bits 24 to 31 of the type word; 1 with Brava3 is the BravaZelk-3A
    int usbSubclass = 0;  // bInterfaceSubClass of a device on USB: 0 (four pipes), 1 or 2 (three)
    // Further registry values of the device's driver key ("UseDMA", "ForcePCICycles", "Diagnose").
    std::map<std::string, uint32_t> registry;
    std::vector<TopBoxDesc> topBoxes;
    std::vector<FaultDesc> faults;
    CardDesc card;
    PulseFixture pulseFixture;  // the event and clock bench cables
    BenchDesc bench;

    // The registry value of that name: "Number" from `number`, others from `registry`.
    std::optional<uint32_t> registryValue(const std::string& name) const;
    const FaultDesc* fault(const std::string& name) const;
};

struct MachineDesc {
    std::string source;               // the file it was read from, or "built-in default"
    std::vector<DeviceDesc> devices;  // sorted by number

    const DeviceDesc* device(int number) const;
    // One line per device, for people: "Kiv1: BravaZelk-3 on USB high speed".
    std::string describe() const;
};

// A description that cannot be used. The message names the file, the line, the element and
// what is wrong.
class MachineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

MachineDesc defaultMachine();
// Reads a regular file of at most kMaxMachineFile bytes; throws MachineError.
constexpr size_t kMaxMachineFile = 1 << 20;
MachineDesc loadMachine(const std::filesystem::path& file);
MachineDesc parseMachine(const std::string& xml, const std::string& sourceName);  // throws MachineError
// The description of this process: ZELK_MACHINE's file or the default, read once.
const MachineDesc& currentMachine();

std::string modelName(Model model, int subType);  // "BravaZelk-3A"
// As a description writes it: "BRAVA3A"; "LUMO3-5" for a sub-type without a name of its own.
std::string modelKey(Model model, int subType);
std::string connectionName(Connection connection);  // "USB high speed"

}  // namespace zsim
