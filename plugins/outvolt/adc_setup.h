// The ADC set-up test: DAC 0, measured by the bench voltmeter, calibrates the ADC. The standard
// models follow a fixed sequence of pot settings; the lumoZelk steps its converter's gain and
// offset registers itself and keeps them in EEPROM packet 2; the LumoZelk mk II shows its offset
// for its pot; the LumoZelk-4 searches its converter's trim words for both ranges and keeps
// them in EEPROM record 24; the others read DAC 0's swing with the voltmeter and then set their
// pots with the gain set-up.
//
// Device work runs in the timer step and the buttons, never while painting; the automatic
// searches run in slices of the timer step so the dialog keeps painting while they go on.
#pragma once

#include "plugins/outvolt/testdlg.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace outvolt {

// ---- The standard sequence ----
struct StandardStage {
    const char* volts5;
    const char* volts10;
    int16_t code;
    const char* bits;  // the ADC bits expected; null at the last stage
};
inline constexpr int kStandardStages = 5;
// The stage of converter type `adcType` (0 to 4).
const StandardStage& StandardStageOf(int adcType, int stage);
// A 16-bit reading from bit 15 down in groups of four; bits 15 to 4 only on a 12-bit ADC.
QString FormatBits(uint16_t value, bool twelveBit);

// ---- Swing phase ----
// What the voltmeter may read at DAC 0 in step 0 (high count) or 1 (low count).
struct SwingWindow {
    double low, high;
};
SwingWindow SwingWindowOf(const DacLimits& limits, int step, bool b10V);
// The ADC count difference the swing must give.
double SwingCounts(double highVolts, double lowVolts, bool b10V);

// ---- Converter registers (lumoZelk) ----
// One step of a register search: the register moves one unit against the error unless the
// error lies within the tolerance; it never leaves 0 to 255.
struct RegisterStep {
    int value;             // the register after the step
    bool finished;         // the search stops here
    bool inRange = true;   // false: the register would have left 0 to 255
    bool tooMany = false;  // false: more than 260 steps
};
inline constexpr int kMaxRegisterSteps = 260;
RegisterStep AdjustRegisterValue(int value, int error, int tolerance, int stepsDone);
// Line 1107's text for a search that went wrong; empty when none.
QString RegisterWarning(const char* name, const RegisterStep& step, int unclamped);

// ---- Converter trim words (LumoZelk-4) ----
// A trim position rounded to a multiple of 256 within 0 to 0xFF00.
int32_t RoundTrimWord(double t);
// Where the zero reading lies between the sums read at offset words 0 (g), 0x8000 (f) and
// 0xFF00 (h), before rounding: the parabola's root in 0 to 0xFFFF, else the straight line's.
double OffsetTrimRoot(double g, double f, double h);

// The secant search of the gain word: the error at 0xFF00, then one pass per measurement at the
// word in `Word()`.
class GainTrimSearch {
public:
    explicit GainTrimSearch(double errorAtTop);
    uint16_t Word() const { return static_cast<uint16_t>(m_d); }
    // The error at Word(); false when the search is over.
    bool Pass(double error);
    bool InRange() const { return m_inRange; }
    int Passes() const { return m_passes; }

private:
    int32_t m_d = 0, m_g = 0xFF00;
    double m_f, m_e = 0;
    int m_passes = 0;
    bool m_inRange = true;
};

std::unique_ptr<TestSteps> MakeAdcSetup();

}  // namespace outvolt
