// The analogue and trigger side of the device that the bench checks exercise: the DAC and ADC
// registers, the ADC's conversion-done bit and its external-convert input, the BRI output, the
// digital outputs, clock 2, the ADCMEM sampling behaviour, ranges, gains and trims, and the
// DAC, ADC, DIG, LED, GAIN, DGAIN and TIMER2 commands. Which trigger source reaches the
// external-convert input is bench wiring: the cables of the pulse fixture and the
// "ext-convert-wired" lines. Guarded by the device's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "sim/bench/analog_bench.h"
#include "sim/device/fault_lines.h"
#include "sim/device/interpreter.h"
#include "sim/device/profile.h"
#include "sim/device/pulse.h"

namespace zsim {

// Every bus byte outside user memory, 0 until written.
using RegisterFile = std::unordered_map<uint32_t, uint8_t>;

class Analog : public CommandSet {
public:
    Analog(const Profile& profile, const FaultLines& faults, Interpreter& io, RegisterFile& registers,
           PulseHardware& pulse, AnalogBench& bench);

    // A register read as the bus gives it (`stored`: what the register file and the pulse
    // hardware hold), and the effect of a byte just stored.
    uint8_t read(uint32_t address, uint8_t stored) const;
    void written(uint32_t address, uint8_t byte);

    // The parts of commands shared with others: GAIN other than M, DGAIN other than N,
    // INFO,T and INFO,A, CONFIG,L- and L+, TIMER2 C and S.
    void gain(const Command& c);
    void dacTrim(const Command& c);
    void infoTrim(const Command& c);
    void configLeds(const Command& c);
    void timer2(const Command& c);

private:
    void analogRegisterWritten(uint32_t address, uint8_t byte);
    bool wired(const char* source) const;
    void trigger(const char* source);
    uint64_t clockConversions(uint64_t from, uint64_t now) const;
    bool adcDone(uint64_t now) const;
    uint32_t adcmemCount(uint64_t now) const;
    void stopClock2(uint64_t now);
    void cmdDac(const Command& c);
    void cmdDig(const Command& c);
    void cmdAdc(const Command& c);
    void cmdAdcmem(const Command& c);  // the loaded ADCMEM behaviour

    const Profile& m_profile;
    const FaultLines& m_faults;
    RegisterFile& m_bus;
    PulseHardware& m_pulse;
    AnalogBench& m_bench;

    // What the external-convert checks drive; addresses 0 where the model has no such register.
    struct TriggerRegisters {
        uint32_t adcsr = 0, bri = 0, dodat = 0, c2csr = 0, d0low = 0, afeat = 0;
    };
    TriggerRegisters m_trig;
    bool m_adcArmed = false;
    bool m_adcDone = false;                 // ADCSR bit 7: a conversion happened since it was armed
    uint64_t m_adcArmedAt = 0;              // platform microseconds
    std::optional<uint64_t> m_clock2Since;  // clock 2 runs from then
    uint8_t m_digitalOut = 0;               // the output byte, for edges
    bool m_adcmemArmed = false;             // the ADCMEM behaviour samples on external triggers
    uint32_t m_adcmemCount = 0, m_adcmemLimit = 0;
    uint64_t m_adcmemSince = 0;
};

}  // namespace zsim
