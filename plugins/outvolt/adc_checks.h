// The ADC checks after the set-up: the inputs' offsets with the shorting plug (test 6), the
// continuity of every input with DAC 0 (test 7), the programmable gains or the patch options
// (test 8) and the external convert input (test 9). The judgements are here too, so that they
// can be tested on their own.
#pragma once

#include "plugins/outvolt/testdlg.h"

#include <QString>

#include <cstdint>
#include <memory>

namespace outvolt {

// ---- Continuity ----
inline constexpr int kContinuityLevels = 4;
inline constexpr int kContinuityReadings = 100;
// A channel reads above this with DAC 0 at the first level when its cable is on.
inline constexpr int kConnectedCounts = 12288;
int16_t ContinuityLevel(int level);
// How far a channel may read from a level: 48 counts, 112 at the end levels of the lumoZelk.
int ContinuityTolerance(bool lumo1, int level);
// The inputs of the block that begins at `channel` ("4-15", "16-27", "28-39", "0-3"), when
// the channel begins one (4, 16, 28, ...); else empty.
QString ContinuityBlock(int channel);

// ---- Programmable gains ----
// DAC 0's code that gives 4 V at the ADC after gain `gain` (hundredths); 0 for no gain.
int16_t GainDacCode(int gain);
// The volts at the input for a mean reading, and the window the gain must meet.
double GainInputVolts(double mean, bool b10V);
struct GainWindow {
    double low, high;
};
GainWindow GainCheckWindow(double sdCounts, bool b10V);

// ---- Patch options ----
struct PatchOutputs {
    int16_t dac0, dac1;
};
// The outputs of step 0 to 4 (step 4 only with gain mode 2).
PatchOutputs PatchStep(int step);

std::unique_ptr<TestSteps> MakeInputOffsets();
std::unique_ptr<TestSteps> MakeContinuity();
std::unique_ptr<TestSteps> MakeGainChecks();
std::unique_ptr<TestSteps> MakeExtConvert();

}  // namespace outvolt
