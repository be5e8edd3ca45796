// What differs between the simulated Zelk models: one profile per model and sub-type.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "sim/bench/analog_bench.h"
#include "sim/bench/stored_trims.h"

namespace zsim {

// A register the simulated device gives a meaning to: the value it reads back before anything
// is written there. Addresses are the model catalogue's; a test compares the two.
struct RegisterMeaning {
    const char* name;
    uint32_t address;
    int width;  // bytes
    uint32_t initial;
};

struct Profile {
    Model model = Model::Brava3;
    int subType = 0;
    std::string name;                        // "BravaZelk-3A"
    int wireType = 0;                        // the type code the drivers report (4 to 12)
    uint32_t memorySize = 0;                 // user memory in bytes
    uint32_t memoryBase = 0;                 // "MEMTOP;" second number: where user memory starts on the bus
    int monitorMajor = 0, monitorMinor = 0;  // the "RESET" line of CLIST
    bool hasInfo = false;                    // INFO is a built-in command
    int firmwareReply = 0;                   // INFO,S,36 (models 7 and above): firmware code + 1; 0: no such item
    int adcChannels = 0, dacChannels = 0, mainUnitDacs = 0;  // INFO,S,21 / 22 / 41
    int switchRotary = 0;        // INFO,S,40: bit 15 valid, bits 8-11 rotary, bits 0-7 switch
    int gainReply = 0;           // GAIN,M,1
    bool eepromPackets = false;  // CONFIG,RC / CONFIG,WB
    int topBoxKindOffset = 16;   // CONFIG,T first value = kind + this (64 on Lumo models)
    std::vector<RegisterMeaning> registers;

    // The address of a register with a meaning, or 0 when the model gives it none.
    uint32_t registerAddress(const char* name) const;
    const RegisterMeaning* registerNamed(const char* name) const;  // null when it has none
};

// The profile of a model and sub-type (a sub-type without a profile of its own has the base
// model's, as the machine description reads it); throws std::invalid_argument for a model the
// profiles lack.
const Profile& profileFor(Model model, int subType);
// The analogue side of a model and where its firmware keeps its trims (analog.cpp).
AnalogHardware analogHardware(const Profile& profile);
// The BravaZelk models: gains 1, 2, 5 and 10 on every channel.
bool hasProgrammableGains(const Profile& profile);
StoredTrimLayout storedTrimLayout(const Profile& profile);
// All eleven profiles: the ten models and the BravaZelk-3A sub-type.
const std::vector<Profile>& allProfiles();

}  // namespace zsim
