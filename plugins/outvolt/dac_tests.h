// The DAC tests of the wizard: the ramp on each DAC for an oscilloscope (test 2), the DAC
// calibration (test 3: the second sample-and-hold check on the lumoZelk, pots on the older
// models and on top-box DACs, digital trims measured with the voltmeter on the later ones) and
// the DAC output checks against their tolerances (test 4). The arithmetic is here too, so that
// it can be tested on its own.
#pragma once

#include "plugins/outvolt/testdlg.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace outvolt {

// A typed voltage: blanks around it, an optional final "V" and then "m" (milli) or "u" (micro);
// the rest a whole decimal number. False for anything else.
bool ParseVolts(const QString& text, double& value);

// "offset", "gain", "10V gain"; empty for any other phase.
const char* PhaseName(int phase);

// What a pot stage sets its DAC to, and the voltage it names.
struct PotLevel {
    int16_t code;
    const char* text;
};
PotLevel PotStageLevel(int dacClass, int phase, bool b10V);

// The DAC code and the trim of one phase of the digital calibration.
struct TrimPhase {
    int16_t code;
    uint16_t trim;
    bool gain;  // the gain trim, else the offset trim
};
// `pairs`: the trims sent by pairs of two DACs (the LumoZelk-3).
TrimPhase DigitalTrimPhase(bool pairs, int phase);
// What the voltmeter should read at a DAC code, and how far off a reading may be taken.
double ExpectedReading(int16_t code, bool b10V);
double ReadingWindow(bool b10V);

// The trims from the measured values M0 to M4 (volts); -1 when there is none, which like any
// value outside 0 to 0xFFFF means the DAC is beyond what the trims can correct.
int32_t OffsetTrimAtZero(double m0, double m1);                  // trims by DAC: 8 bits of resolution
int32_t OffsetTrimAtFullScale(double m0, double m1, bool b10V);  // trims by pairs
int32_t GainTrimLinear(double m2, double m3, bool b10V);
int32_t GainTrimQuadratic(double m2, double m3, double m4, bool b10V);
inline bool TrimInRange(int32_t trim) { return trim >= 0 && trim <= 0xFFFF; }

// One level of the output checks: phases 0 to 2 in the 5 V range, 3 to 5 in the 10 V range.
struct OutputCheck {
    int16_t code;
    double expected, tolerance;
};
OutputCheck OutputCheckLevel(int phase);
bool LevelPasses(int phase, double volts);  // within the level's tolerance
// The line test 4 shows for a level's reading: the level, the reading and its verdict.
QString LevelText(int phase, double volts);

std::unique_ptr<TestSteps> MakeDacRamp();
std::unique_ptr<TestSteps> MakeDacCalibration();
std::unique_ptr<TestSteps> MakeDacChecks();

}  // namespace outvolt
