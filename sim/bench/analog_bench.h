// The analogue bench around one simulated device: its DAC outputs with their errors and trims,
// its ADC channels with programmable gains, trims, noise and the sample-and-holds, and what a
// technician connects to them (cables, the T-piece, the shorting plug) or turns (pots).
//
// The device drives it from its commands; tests set errors, wiring and pots while it runs.
// Every member may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "machine/bench_desc.h"

namespace zsim {

// What the device model fixes about its analogue side.
struct AnalogHardware {
    int dacs = 4;
    int adcChannels = 16;
    bool switchedRange = true;      // GAIN,V selects 5 or 10 V; else each DAC's jumper range holds
    bool adc12Bit = false;          // the low four bits of every count are 0
    bool quadraticDacGain = false;  // the gain trim bends the swing slightly
    // Each trim moves one end of the swing: the offset trim its bottom (code -32768), the gain
    // trim its top, so that the two are set one after the other without touching each other.
    bool endpointDacTrims = false;
    // The code about which a DAC's gain pot turns its swing. DACs calibrated offset first at the
    // bottom of the swing, then gain at the top, have their gain network in the reference, which
    // leaves the bottom code where the offset pot put it (-32768); those calibrated at code 0
    // first turn about 0.
    int dacGainPotPivot = 0;
    // Likewise the count about which the converter's gain pot turns: -32768 for a converter
    // whose offset is set at the bottom of its span first.
    int adcGainPotPivot = 0;
    std::vector<int> gainCodes;  // programmable gains in hundredths, ascending; empty: none fitted
    int secondSampleHold = -1;   // the channel whose hold mode keeps the previous conversion
};

enum class TrimKind { Gain, Offset };

// What one trim does over its whole span 0 to 0xFFFF (0x8000 neutral): a linear share each side.
inline constexpr double kDacGainAuthority = 0.005;    // of full scale
inline constexpr double kDacOffsetAuthority = 0.020;  // volts
inline constexpr double kAdcGainAuthority = 0.02;     // converter gain word
inline constexpr double kAdcOffsetAuthority = 512;    // counts, converter offset word
inline constexpr double kPotGainSpan = 0.01, kPotDacOffsetSpan = 0.050, kPotAdcOffsetSpan = 256;
// An input that no cable reaches floats at this level (well below a quarter of full scale).
inline constexpr double kFloatingVolts = 0.25;

// The reference inputs: the converter's own zero on the negative channel numbers and the
// internal analogue ground.
inline bool isReferenceChannel(int channel) { return channel == -122 || channel == -124 || channel == 134; }

class AnalogBench {
public:
    // Throws std::invalid_argument for a line that names a DAC, channel or pot the hardware lacks.
    AnalogBench(const AnalogHardware& hardware, const BenchDesc& desc);

    const AnalogHardware& hardware() const { return m_hw; }

    // --- The device side ---------------------------------------------------------------------
    void setDacCode(int dac, int16_t code);
    int16_t dacCode(int dac) const;
    void selectRange(int volts);  // 5 or 10; a model without the switch keeps its jumpers
    int dacRange(int dac) const;  // volts of full scale
    int adcRange() const;
    // Trims of one range (5 or 10 V); 0x8000 is neutral.
    void setDacTrim(int dac, TrimKind kind, int rangeVolts, uint16_t value);
    uint16_t dacTrim(int dac, TrimKind kind, int rangeVolts) const;
    double dacVolts(int dac) const;

    // The converter's own gain and offset words for a range (0x8000 neutral).
    void setConverterTrim(int rangeVolts, uint16_t gain, uint16_t offset);
    // A channel's trims at one gain index and range: gain nominal 0x10000 at 5 V, 0x8000 at
    // 10 V; offset in 1/2 count at 5 V and 1/4 count at 10 V.
    void setChannelTrim(int channel, int gainIndex, int rangeVolts, uint32_t gain, int32_t offset);
    static uint32_t nominalChannelGain(int rangeVolts) { return rangeVolts == 10 ? 0x8000 : 0x10000; }

    // Programmable gains; false for a channel or gain the hardware lacks.
    bool setGain(int channel, int code);
    bool setGainIndex(int channel, int index);
    int gainIndex(int channel) const;
    int gain(int channel) const;  // hundredths

    bool validChannel(int channel) const;
    double inputVolts(int channel) const;
    // One conversion: `hold` is the sample-and-hold's hold mode.
    int16_t convert(int channel, bool hold = false);

    // --- The test API ------------------------------------------------------------------------
    void setDacError(int dac, double gainError, double offsetVolts);
    void setAdcError(std::optional<int> channel, double gainError, double offsetCounts);
    void setNoise(double sdCounts, uint64_t seed);
    void connect(int dac, int channel);  // a second channel on one DAC is the T-piece
    void disconnect(int channel);
    void disconnectAll();
    std::optional<int> cableOn(int channel) const;
    void setShortingPlug(bool in);
    // The DAC whose output the bench voltmeter's probe touches.
    void setVoltmeterProbe(int dac);
    int voltmeterProbe() const;
    void setSampleHoldFitted(bool fitted);
    void setPot(const std::string& name, double position);  // -1 to 1; throws std::invalid_argument
    void turnPot(const std::string& name, double delta);    // stops at the ends
    double pot(const std::string& name) const;

private:
    struct Dac {
        int16_t code = 0;
        double gainError = 0, offsetError = 0;
        int jumperRange = 5;
        std::array<std::array<uint16_t, 2>, 2> trims{{{0x8000, 0x8000}, {0x8000, 0x8000}}};  // [range][kind]
    };
    struct Channel {
        double gainError = 0, offsetCounts = 0;
        int gainIndex = 0;
        std::map<std::pair<int, int>, std::pair<uint32_t, int32_t>> trims;  // (gain index, range) -> gain, offset
    };

    static int rangeSlot(int volts) { return volts == 10 ? 1 : 0; }
    void checkDac(int dac) const;
    void checkChannel(int channel) const;
    void checkPot(const std::string& name) const;
    double potAt(const std::string& name) const;
    double dacVoltsLocked(int dac) const;
    double inputLocked(int channel) const;
    int gainLocked(int channel) const;

    const AnalogHardware m_hw;
    mutable std::mutex m_mutex;
    std::vector<Dac> m_dacs;
    std::vector<Channel> m_channels;
    double m_converterGain = 0, m_converterOffset = 0;
    std::array<std::array<uint16_t, 2>, 2> m_converterTrims{{{0x8000, 0x8000}, {0x8000, 0x8000}}};
    int m_range = 5;
    double m_noiseSd = 0;
    std::mt19937_64 m_random;
    std::normal_distribution<double> m_normal;
    std::map<int, int> m_cables;  // channel -> DAC
    bool m_shortingPlug = false;
    int m_probeDac = 0;
    bool m_sampleHoldFitted = true;
    std::map<std::string, double> m_pots;
    int16_t m_lastConversion = 0;
};

}  // namespace zsim
