// The analogue bench around one device, as the machine description sets it up: the errors of
// its DACs and ADC, the noise, the cables and plugs on its connectors, the potentiometers, the
// bench voltmeter and whether a scripted technician serves the prompts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zsim {

struct DacErrorDesc {
    int dac = 0;
    double gainError = 0;           // fraction of full scale: 0.001 is 0.1 % too much swing
    double offsetError = 0;         // volts
    std::optional<int> rangeVolts;  // 5 or 10: the jumpered range of a model that cannot switch
};

struct AdcErrorDesc {
    std::optional<int> channel;  // none: the converter itself (every channel and the references)
    double gainError = 0;        // fraction
    double offsetCounts = 0;
};

struct CableDesc {
    int dac = 0;
    int channel = 0;
};

struct PotDesc {
    std::string name;     // "adc-gain", "adc-offset", "dac<n>-gain", "dac<n>-offset"
    double position = 0;  // -1 to 1, 0 the middle
};

enum class MeterModel { None, M34401, M2700 };
enum class MeterFault { None, NoAnswer, WrongIdentity, NonNumeric, Slow };

struct VoltmeterDesc {
    MeterModel model = MeterModel::M34401;
    int probeDac = 0;
    MeterFault fault = MeterFault::None;
    uint32_t delayMs = 2000;  // the reply delay of a slow meter
};

struct BenchDesc {
    std::vector<DacErrorDesc> dacs;
    std::vector<AdcErrorDesc> adcs;
    double noiseSd = 0;  // counts
    uint64_t noiseSeed = 1;
    std::vector<CableDesc> cables;  // one DAC on two channels is the T-piece
    bool shortingPlug = false;
    bool sampleHoldFitted = true;
    // The BravaZelk's analogue board revision, as its version register gives it; none: the
    // model's own (revision 1 boards have the older gain pot of limited range).
    std::optional<int> boardRevision;
    std::vector<PotDesc> pots;
    bool scriptedTechnician = false;
    std::optional<VoltmeterDesc> voltmeter;
};

// Adds one child line of <bench> (its element name and attributes) to the bench. Throws
// std::invalid_argument naming the attribute that is unknown, missing or out of range.
void addBenchLine(BenchDesc& bench, const std::string& element, const std::map<std::string, std::string>& attributes);

// The DAC a pot name turns ("dac2-gain": 2), -1 for the converter's pots, none for an unknown name.
std::optional<int> potDac(const std::string& name);

}  // namespace zsim
