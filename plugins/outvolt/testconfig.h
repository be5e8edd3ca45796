// TConfigZelk: the DAC and ADC plug-in's device connection. To the shared connection it adds
// the voltage range, ADC sampling with statistics and a settling rule, direct register
// conversions, the programmable gains, the digital trims, the mapping of logical DAC and ADC
// numbers to the device's, the DAC ramp and the calibration records of the main unit's EEPROM.
// Everything runs on the user-interface thread, but for the standard models' ramp (below).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device/configzelk.h"

// The DAC swing window of a model: volts (high outer, high inner, low inner, low outer) and the
// codes that drive the swing.
struct DacLimits {
    double volts[4] = {0, 0, 0, 0};
    int32_t high = 0, low = 0;

    void Set(uint32_t modelByte);
};

struct AdcStats {
    double mean = 0, sd = 0;
    int32_t max = 0, min = 0;
    int32_t channel = 0;
};
using AdcStatsCallback = std::function<void(const AdcStats&)>;

// (x + d/2) / d for x >= 0, (x - 2d) / d below, both truncated.
int32_t RoundCounts(int32_t x, int32_t d);

class TConfigZelk : public CConfigZelk {
public:
    explicit TConfigZelk(INotifier& notifier) : CConfigZelk(notifier) {}
    ~TConfigZelk() override { StopRampThread(); }

    uint8_t m_b10V = 0;
    DacLimits m_dacLimits;

    // Opens and sets the swing window from the model.
    int32_t OpenForTests();

    int32_t GetGainMode() const { return m_nGainMode; }
    int32_t GetInfo41() const { return m_nInfo41; }
    int32_t GetTopBoxCount() const { return m_nTopBoxCount; }
    TrimSet& DacTrim(int n) { return m_trim.at(static_cast<size_t>(n)); }
    TrimSet& InfoTrim() { return m_infoTrim; }

    // ---- Range and gains ----
    void SelectRange(bool b10V);
    int32_t GetGainCount(int channel);
    int32_t GetGainList(int channel, std::vector<int32_t>& list);
    int32_t SetGain(int channel, int gain);
    int32_t SetGainIndex(int channel, int index);

    // ---- ADC sampling ----
    // 256 conversions of `channel`: their sum with bSum, else the mean rounded.
    int32_t SampleAdc(int channel, bool bSum, bool& ok, AdcStats* stats);
    int32_t SendAndReadLines(const char* command, int32_t* values, int perLine, int lines);
    int32_t SampleAdcSettled(int channel, bool& ok, const AdcStatsCallback& callback);
    double ReadAdcMean(int channel, bool bSettled, bool& ok, const AdcStatsCallback& callback);
    double MeasureDacSwing(bool& ok, const AdcStatsCallback& callback);
    // A conversion by registers; the grab is left to the caller. ok false when the converter
    // never reports done.
    int32_t ReadAdcDirect(int channel, int mode, bool* ok = nullptr);
    int32_t ReadInternalAdcAverage();
    bool Is12BitAdc() const;
    int32_t DacCheckAdcChannel() const;
    int32_t AdcPhysicalChannel(int logical) const;

    // ---- DACs ----
    int32_t PhysicalDac(int logical, int* box = nullptr) const;
    // The standard models' driver runs a ramp as one long loop of register writes that holds
    // the caller for seconds and then ends: there a thread of its own ramps the DAC in short
    // runs, one after another, until the ramp is stopped; the connection is not used by
    // anything else meanwhile. Later models ramp in the device itself.
    void StartDacRamp(int n);
    void StopDacRamp(int n);
    bool IsRamping() const { return m_ramp.joinable(); }
    void SetPatchOutputs(int16_t a, int16_t b);

    // ---- Digital trims ----
    void SetDigitalTrim(int index, uint32_t value);
    void SetTrimPair(int k, uint32_t first, uint32_t second);
    void ResetTrimPairs();
    // kind 1 gain, 0 offset; range 1 the 10 V range.
    void SetDacTrim(int dac, int kind, int range, uint16_t value);
    void ClearDacTrims(int n);
    void ClearDacTrimsIfDigital(int n);
    bool ApplyLumoZeADCTrim(int32_t a, int32_t b);

    // ---- Calibration records: 0 done, -1 EEPROM not read, -2 no room, -1 or -3 not written ----
    int SaveDacTrims();
    int SaveDacTrims19();
    int SaveInfoTrims();

private:
    // Puts one record into the main unit's EEPROM image and writes it back.
    int WriteRecord(uint8_t type, const std::vector<uint8_t>& data, int writeFailure);
    // The physical DAC whose trims a saver or a clear sets for main-unit DAC `n`.
    int32_t TrimDac(int n) const;

    void StopRampThread();

    std::thread m_ramp;
    std::atomic<bool> m_stopRamp{false};

    // The last "DGAIN,T" that SetDacTrim sent: index, value.
    int m_lastTrimIndex = -1;
    uint32_t m_lastTrimValue = 0;
};
