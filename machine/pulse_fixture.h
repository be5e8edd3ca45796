// The event and clock fixture a technician wires on the bench: cables from the device's pulse
// sources (BRI, the clock outputs, the digital outputs, the 4 MHz bus clock) to its counter,
// event and convert inputs, and the upper board's options that the event and clock checks
// read. One `<pulse-fixture>` of a device in the machine description, or set at run time.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zsim {

// One cable. A cable with a bad contact loses every n-th pulse; one that rings doubles every
// n-th pulse (0: never).
struct PulseWire {
    std::string from, to;
    uint32_t loseEvery = 0, extraEvery = 0;
};

struct PulseFixture {
    std::vector<PulseWire> wires;
    // Standard models: the upper board with the event polarity switch pack (IDANA reads above
    // 253, EVPOL is not used); switch n (2 to 6) closed makes its event input low-active.
    bool polaritySwitches = false;
    std::array<bool, 7> switchClosed{};
    // Standard model 0: the 4 MHz bus clock can be cabled to the Clock F inputs (the byte at
    // device address 7 reads 0 instead of 0xFF).
    bool fourMhzClock = false;
    // A faulty event input stage: every event takes the opposite edge or level to EVPOL's.
    bool eventsInverted = false;

    bool wired(const std::string& from, const std::string& to) const;
    bool wiredTo(const std::string& to) const;
};

// The standard models (model codes 0 and 1) are tested through their counter chips, the others
// through the external event box; each has its own sources and inputs.
bool standardPulseFamily(int modelCode);
std::vector<std::string> pulseSources(int modelCode);
std::vector<std::string> pulseInputs(int modelCode);

// One line of a fixture as the description gives it.
struct PulseFixtureLine {
    std::string element;  // "pulse-fixture" (its own attributes), "wire" or "switch"
    std::map<std::string, std::string> attributes;
};

// Applies one line to the fixture of a device of that model; throws std::invalid_argument
// naming the attribute and what is wrong (an unknown source or input, one the model does not
// have, a cable given twice, a switch without the switch pack).
void applyPulseFixtureLine(PulseFixture& fixture, int modelCode, const PulseFixtureLine& line);

}  // namespace zsim
