/*
 * Computes DAC trims and output limits, and runs three dialog tests on them: a ramp, a calibration
 * and a check of output levels. The dialog drives each test through `TimerStep`, `Next`, `Repeat`
 * and `Draw`, while the test keeps its place in the dialog's own fields: `m_nStep` is the DAC,
 * `m_nPhase` the measurement on it and `m_b10VNow` the range. `m_bStart` marks the first tick of a
 * step, and the tick that acts on it clears it, so later ticks do not prompt again. In the
 * calibration and the checks, a voltmeter reading that is accepted calls `OnNext` just as the
 * button would, which lets one press run through several phases.
 */
#include "plugins/outvolt/dac_tests.h"

#include "plugins/outvolt/drawings.h"
#include "plugins/outvolt/resources.h"

#include "platform/ui/notifier.h"

#include <QLineEdit>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace outvolt {

// ---- Arithmetic ---------------------------------------------------------------------------

bool ParseVolts(const QString& input, double& value) {
    // Strips the unit from the end backwards: "4.95 mV" loses the V, then the m, then the space,
    // and gives 4.95 * 1e-3 = 0.00495. `value` is written only on success, so a refused entry
    // leaves the caller's number alone.
    std::string text = input.trimmed().toStdString();
    auto dropLast = [&text](const char* letters) {
        if (text.empty() || !std::strchr(letters, text.back())) return false;
        text.pop_back();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return true;
    };
    if (text.empty()) return false;
    dropLast("Vv");
    double scale = 1;
    if (dropLast("mM"))
        scale = 1e-3;
    else if (dropLast("uU"))
        scale = 1e-6;
    size_t start = text.find_first_not_of(' ');
    // Reached with nothing left when the entry was a unit alone, such as "mV".
    if (start == std::string::npos) return false;
    // A sign, digits with at most one decimal point, nothing else.
    const char* first = text.c_str() + start;
    const char* last = text.c_str() + text.size();
    const char* p = first;
    if (*p == '+' || *p == '-') ++p;
    bool digits = false, point = false;
    for (; p < last; ++p) {
        if (*p >= '0' && *p <= '9')
            digits = true;
        else if (*p == '.' && !point)
            point = true;
        else
            return false;
    }
    // A lone sign or point gets through the loop above and is stopped here.
    if (!digits) return false;
    // `std::from_chars` takes a leading minus but not a plus, so the plus is skipped.
    if (*first == '+') ++first;
    double number = 0;
    if (std::from_chars(first, last, number, std::chars_format::fixed).ptr != last) return false;
    value = number * scale;
    return true;
}

const char* PhaseName(int phase) {
    switch (phase) {
    case 0: return "offset";
    case 1: return "gain";
    case 2: return "10V gain";
    default: return "";
    }
}

// The code to write and the voltage to show for one pot stage. Phase 0 uses the first column;
// phases 1 and 2 share the later one and differ only in the range's text.
PotLevel PotStageLevel(int dacClass, int phase, bool b10V) {
    struct Row {
        int16_t first, later;
        const char* text[2][2];  // [10 V][later]
    };
    // One row per DAC class. The texts are the code's nominal output: 0x7F00 is 32512, and 32512 /
    // 6553.6 = 4.9609 V, doubled in the ±10 V range. The last row sets its offset at 0 V and its
    // gain at negative full scale, unlike the others.
    static const Row rows[4] = {
        {-32768, 0x7F00, {{"-5.0000", "+4.9609"}, {"-10.0000", "+9.9219"}}},
        {-32768, 0x7FF0, {{"-5.0000", "+4.9976"}, {"-10.0000", "+9.9951"}}},
        {-32768, 0x7FFF, {{"-5.0000", "+4.99985"}, {"-10.0000", "+9.9997"}}},
        {0, -32768, {{" 0.0000", "-5.0000"}, {"  0.0000", "-10.0000"}}},
    };
    // A class outside 0 to 3 falls back to the first row instead of reading past the table.
    const Row& row = rows[dacClass >= 0 && dacClass <= 3 ? dacClass : 0];
    const bool later = phase > 0;
    return {later ? row.later : row.first, row.text[b10V ? 1 : 0][later ? 1 : 0]};
}

// What to write for each measurement: DAC code, trim value, and whether the trim is the gain.
// Offset and gain are each measured at both ends of their trim. With pairs the offset is measured
// at negative full scale, otherwise at zero, and the offset formula used later must match that
// choice. The fifth phase by DAC measures the gain at mid trim, for the quadratic fit.
TrimPhase DigitalTrimPhase(bool pairs, int phase) {
    static const TrimPhase byPairs[4] = {
        {-32768, 0, false}, {-32768, 0xFFFF, false}, {0x7FFF, 0, true}, {0x7FFF, 0xFFFF, true}};
    static const TrimPhase byDac[5] = {
        {0, 0, false}, {0, 0xFFFF, false}, {0x7FFF, 0, true}, {0x7FFF, 0xFFFF, true}, {0x7FFF, 0x8000, true}};
    if (pairs) return byPairs[phase >= 0 && phase < 4 ? phase : 0];
    return byDac[phase >= 0 && phase < 5 ? phase : 0];
}

// 32768 codes span 5 V, hence 6553.6 codes per volt: 0x7FFF gives 4.999847 V, or twice that in the
// ±10 V range.
double ExpectedReading(int16_t code, bool b10V) { return code / 6553.6 * (b10V ? 2 : 1); }
// Half the width of the accepted band: at code 0 in the ±5 V range, readings from -0.2 to 0.2 V
// are taken.
double ReadingWindow(bool b10V) { return b10V ? 0.4 : 0.2; }

namespace {

constexpr double FullScale(bool b10V) { return b10V ? 10 : 5; }
constexpr double TopCodeVolts(bool b10V) { return b10V ? 9.999694 : 4.999847; }  // the output at 0x7FFF

// floor(t + 0.5); -1 for a value that is not finite or lies far outside any trim.
int32_t RoundTrim(double t) {
    // Two equal measurements make the callers divide by zero, and the infinity or NaN ends here.
    // The limits also keep the cast within 32 bits, since converting a larger double is undefined.
    if (!std::isfinite(t) || t < -1e9 || t > 1e9) return -1;
    return static_cast<int32_t>(std::floor(t + 0.5));
}

}  // namespace

// Offset trim that brings the output to 0 V, on the straight line through `m0` (trim 0) and `m1`
// (trim 0xFFFF). It is found in steps of 256: -0.05 V and 0.05 V give 128, so the trim is 32768. A
// step outside 0 to 255 gives -1.
int32_t OffsetTrimAtZero(double m0, double m1) {
    const int32_t t = RoundTrim(m0 * -256 / (m1 - m0));
    return t < 0 || t > 0xFF ? -1 : t * 256;
}

// The same line, solved for negative full scale instead of zero and in single trim steps: -5.05 V
// and -4.95 V in the ±5 V range give 0.05 * 65536 / 0.1 = 32768. The result is not limited to 16
// bits, so the caller must test it.
int32_t OffsetTrimAtFullScale(double m0, double m1, bool b10V) {
    return RoundTrim((-m0 - FullScale(b10V)) * 65536 / (m1 - m0));
}

// Gain trim that puts code 0x7FFF at its nominal output, from readings at trim 0 and 0xFFFF. With
// 4.95 V and 5.05 V it is 0.049847 * 65536 / 0.1, rounded to 32668. The caller tests the range
// here too.
int32_t GainTrimLinear(double m2, double m3, bool b10V) {
    return RoundTrim((TopCodeVolts(b10V) - m2) * 65536 / (m3 - m2));
}

int32_t GainTrimQuadratic(double m2, double m3, double m4, bool b10V) {
    // v(t) = c + b t + a t^2 with t the trim / 256, through the three points measured.
    const double c = m2;
    // The points lie at t = 0 (`m2`), 255 (`m3`) and 128 (`m4`). Each slope from t = 0 is b + a t,
    // so the difference of the two slopes over 127 is a. Readings of 4.9, 5.155 and 5.028 V give b
    // = 0.001 and a practically 0; the target 4.999847 V then lies at t = 99.85, which rounds to
    // 100 and returns 25600.
    const double d = (m3 - c) / 255;
    const double a = (d - (m4 - c) / 128) / 127;
    const double b = d - 255 * a;
    // The equation to solve becomes a t^2 + b t + k = 0.
    const double k = c - TopCodeVolts(b10V);
    double t;
    // With no curvature the quadratic formula would divide by zero, so the line is solved
    // directly; a flat line has no answer.
    if (a == 0) {
        if (b == 0) return -1;
        t = -k / b;
    } else {
        const double discriminant = b * b - 4 * a * k;
        // Written as a negation so that NaN is refused along with a curve that never reaches the
        // target.
        if (!(discriminant >= 0)) return -1;
        const double e = std::sqrt(discriminant);
        // Adding the root with the sign of b avoids subtracting two nearly equal numbers. One
        // solution is then f / a and the other k / f.
        const double f = -0.5 * (b >= 0 ? b + e : b - e);
        t = f / a;
        if (f != 0 && e != 0) {
            const double t1 = k / f;
            // Of the two solutions the one nearer mid trim is taken. When the curve is almost
            // straight, the other lies far outside the trim's span.
            if (std::fabs(t1 - 128) <= std::fabs(t - 128)) t = t1;
        }
    }
    // A wide limit that only protects the cast: t = 300 still returns 76800, which the caller has
    // to refuse.
    if (!std::isfinite(t) || t < -1000 || t > 1000) return -1;
    const int32_t trim = static_cast<int32_t>(std::floor(t + 0.5)) * 256;
    return trim;
}

// The limits themselves pass, and NaN fails. At phase 0, -5.0004 V passes and -5.0006 V does not.
bool LevelPasses(int phase, double volts) {
    const OutputCheck level = OutputCheckLevel(phase);
    return std::fabs(volts - level.expected) <= level.tolerance;
}

OutputCheck OutputCheckLevel(int phase) {
    static const OutputCheck levels[3] = {{-32768, -5.0, 0.0005}, {0, 0, 0.0002}, {0x7FFF, 4.999847, 0.0005}};
    // The double remainder keeps the index within 0 to 2 even for a negative phase.
    OutputCheck level = levels[((phase % 3) + 3) % 3];
    if (phase >= 3) {
        level.expected *= 2;
        level.tolerance *= 2;
    }
    return level;
}

namespace {

// Text beyond 255 bytes is cut off. The arguments go to `snprintf` unchecked, so their types must
// match the format.
QString Printf(const char* format, auto... args) {
    char text[256];
    std::snprintf(text, sizeof text, format, args...);
    return QString::fromUtf8(text);
}

panel::Grid TestGrid(const CTestDlg& dlg) { return panel::Grid(ui::FromQt(dlg.ItemRect(IDC_TEST_AREA))); }

void UseDialogFont(const CTestDlg& dlg, ui::Canvas& canvas) { canvas.SelectFont(ui::FromQFont(dlg.font())); }

// A reading asked for with the DVM button goes on being asked for at each step, so that one
// press runs a DAC's phases; a request still unanswered is left to the link's own re-send.
void RenewReading(CTestDlg& dlg) {
    if (dlg.m_bDvmPending && dlg.m_dvm.State() == CVoltmeter::kReady) dlg.m_dvm.RequestReading();
}

// The prompt names the DAC by its number in the test, while the bench gets the physical one.
void AskProbe(CTestDlg& dlg, int dac, int physical) {
    BenchRequest probe;
    probe.kind = BenchRequest::Kind::ProbeDac;
    probe.dac = physical;
    dlg.AskBench(Printf("Connect the DVM to the DAC %d output.", dac), probe);
}

// ---- Test 2: the ramp -------------------------------------------------------------------

class DacRamp : public TestSteps {
public:
    // Steps up to the last DAC ramp that DAC; the step after them sends BRI pulses. The ramp is
    // started once and left running, whereas each tick sends a pulse of its own.
    void TimerStep(CTestDlg& dlg) override {
        TConfigZelk& c = dlg.m_config;
        dlg.ShowPrompt(IDS_NEXT_REPEAT_OR_EXIT);
        if (dlg.m_nStep <= dlg.m_nLastDac) {
            dlg.ShowHeader(RampScaleText(dlg.m_b10VNow));
            if (!dlg.m_bStart) return;
            dlg.ShowStatus(Printf("Ramping DAC %d", dlg.m_nStep));
            c.StartDacRamp(dlg.m_nStep);
            dlg.m_bStart = 0;
            return;
        }
        dlg.ShowHeader(BriScaleText(c.Is12BitAdc()));
        dlg.ShowStatus(BriStatusText(c.Is12BitAdc()));
        if (dlg.m_bStart) {
            // Grabbed once per step, because the pulses repeat with every tick but `StopRamp`
            // frees once.
            c.Grab();
            dlg.m_bStart = 0;
        }
        c.PulseBRI(1);
    }
    void Next(CTestDlg& dlg) override {
        // Must come before the step is advanced: `StopRamp` uses `m_nStep` to choose which DAC to
        // stop.
        StopRamp(dlg);
        TConfigZelk& c = dlg.m_config;
        ++dlg.m_nStep;
        if (dlg.m_nStep <= dlg.m_nLastDac) return;
        // Only model codes up to 1 have the pulse step; on the others the test ends after the last
        // DAC.
        if (c.GetModelCode() <= 1 && dlg.m_nStep == dlg.m_nLastDac + 1) {
            // The BRI pulses, after the last DAC: the first one at once.
            c.Grab();
            c.PulseBRI(1);
            // The grab has just been made here, so the next tick must not make a second one.
            dlg.m_bStart = 0;
            return;
        }
        dlg.OnCancel();
    }
    void Repeat(CTestDlg& dlg) override { StopRamp(dlg); }
    void Stop(CTestDlg& dlg) override { StopRamp(dlg); }
    void Draw(CTestDlg& dlg, ui::Canvas& canvas, const ui::Rect& area) override {
        UseDialogFont(dlg, canvas);
        DrawScope(canvas, panel::Grid(area), dlg.m_nStep > dlg.m_nLastDac, dlg.m_b10VNow);
    }

private:
    // Past the last DAC no ramp runs and no DAC is written: only the pulses' grab goes.
    void StopRamp(CTestDlg& dlg) {
        if (dlg.m_nStep <= dlg.m_nLastDac)
            dlg.m_config.StopDacRamp(dlg.m_nStep);
        else
            dlg.m_config.Free(true);
    }
};

// ---- Test 3: the calibration ------------------------------------------------------------

class DacCalibration : public TestSteps {
public:
    // The method is worked out at each call and not stored, since it depends on the DAC at
    // `m_nStep` and may change from one DAC to the next.
    void TimerStep(CTestDlg& dlg) override {
        switch (MethodOf(dlg)) {
        case Method::SampleHold: return SampleHoldTick(dlg);
        case Method::Pots: return PotTick(dlg);
        case Method::Digital: return DigitalTick(dlg);
        }
    }
    void Next(CTestDlg& dlg) override {
        switch (MethodOf(dlg)) {
        // Makes the next tick run the hold check again before it shows the difference.
        case Method::SampleHold: m_sampleHoldPassed = false; return;
        case Method::Pots: return PotNext(dlg);
        case Method::Digital: return DigitalNext(dlg);
        }
    }
    void Repeat(CTestDlg& dlg) override { dlg.m_config.ClearDacTrimsIfDigital(dlg.m_nStep); }
    // "Skip" past the last DAC: the trims found so far are kept.
    void Restart(CTestDlg& dlg) override {
        if (dlg.m_config.IsModel6to8()) SaveTrims(dlg);
    }
    void Draw(CTestDlg& dlg, ui::Canvas& canvas, const ui::Rect& area) override {
        UseDialogFont(dlg, canvas);
        const panel::Grid grid(area);
        switch (MethodOf(dlg)) {
        case Method::SampleHold: return SampleHoldDraw(canvas, grid);
        case Method::Pots: return PotDraw(dlg, canvas, grid);
        case Method::Digital: return DigitalDraw(dlg, canvas, grid);
        }
    }
    bool UsesDvm(const CTestDlg& dlg) const override { return MethodOf(dlg) == Method::Digital; }
    void DvmReading(CTestDlg& dlg, double volts) override {
        if (MethodOf(dlg) != Method::Digital || !dlg.ValueEdit(0)) return;
        // The reading goes through the entry field, so `DigitalNext` parses and checks it exactly
        // like a typed value. The repaint shows it before `DigitalNext` clears the field.
        dlg.ValueEdit(0)->setText(Printf("%.6f", volts));
        dlg.ValueEdit(0)->repaint();
        dlg.OnNext();
    }

private:
    enum class Method { SampleHold, Pots, Digital };

    // Type 2 is handled first, whatever the DAC. Digital trims need one of the three families
    // tested below and a DAC in box 0; a DAC in a further box is set by its pots even there.
    static Method MethodOf(const CTestDlg& dlg) {
        TConfigZelk& c = dlg.m_config;
        if (c.GetType() == 2) return Method::SampleHold;
        if (!c.IsLumo3() && !c.IsLumo4() && !c.IsBrava3()) return Method::Pots;
        int box = 0;
        c.PhysicalDac(dlg.m_nStep, &box);
        return box == 0 ? Method::Digital : Method::Pots;
    }

    // -- The second sample-and-hold --

    void SampleHoldTick(CTestDlg& dlg) {
        TConfigZelk& c = dlg.m_config;
        // The first tick only asks for the cabling and returns; measuring begins with the next
        // one.
        if (dlg.m_bStart) {
            dlg.ClearLines();
            dlg.SetButton(IDC_REPEAT, true);
            dlg.m_bStart = 0;
            BenchRequest tee;
            tee.kind = BenchRequest::Kind::Connect;
            tee.dac = 0;
            tee.channels = {0, 3};
            dlg.AskBench(QStringLiteral("Connect DAC 0 to ADC 0 and ADC 3"), tee);
            return;
        }
        if (!m_sampleHoldPassed) {
            // A failed check is tried again at each tick, so the test goes on by itself once the
            // cable is in place.
            if (!CheckSecondSampleHold(dlg)) return;
            c.WriteDac(0, 0);
            m_sampleHoldPassed = true;
            dlg.ShowWarning({});
            dlg.update();
        }
        const int16_t live = DirectConversion(c, 0, 0);
        // The difference between the two inputs, kept in 16 bits so that a negative one shows in
        // two's complement.
        const auto d = static_cast<uint16_t>(live - DirectConversion(c, 3, 0));
        QString bits;
        // Shows the upper 12 bits in groups of four and drops the lowest four: a difference of 16
        // reads "0000 0000 0001", one of -16 reads "1111 1111 1111", and 0 to 15 read as all
        // zeros.
        for (int bit = 15; bit >= 4; --bit) {
            bits += QLatin1Char(d & (1u << bit) ? '1' : '0');
            if (bit == 12 || bit == 8) bits += QLatin1Char(' ');
        }
        dlg.ShowStatus(bits);
    }

    // Converts once at negative full scale, moves the DAC close to positive full scale, then reads
    // the hold channel. A value still below -27999 must have been held from before the move; a
    // channel that followed the DAC would read high.
    bool CheckSecondSampleHold(CTestDlg& dlg) {
        TConfigZelk& c = dlg.m_config;
        c.WriteDac(0, -32768);
        DirectConversion(c, 0, 1);
        c.WriteDac(0, 0x7FF0);
        const int holdChannel = c.GetModelCode() <= 1 ? 7 : 3;
        if (DirectConversion(c, holdChannel, 1) < -27999) return true;
        dlg.ShowWarning(QStringLiteral("WARNING - Second sample and hold not fitted or does not work"));
        return false;
    }

    // A direct conversion that gives its grab back, so that the count does not grow by tick.
    static int16_t DirectConversion(TConfigZelk& c, int channel, int mode) {
        const auto value = static_cast<int16_t>(c.ReadAdcDirect(channel, mode));
        c.Free(false);
        return value;
    }

    void SampleHoldDraw(ui::Canvas& canvas, const panel::Grid& grid) {
        TextAt(canvas, grid, 3, 3, QStringLiteral("Connect DAC 0 to ADC 0 and ADC 3"));
        // The pot is not mentioned until the hold check has passed, since the difference means
        // nothing before.
        if (!m_sampleHoldPassed) return;
        TextAt(canvas, grid, 3, 7, QStringLiteral("Adjust pot shown to make value zero"));
        TextAt(canvas, grid, 3, 9,
               QStringLiteral("The pot is located about 20 millimeters behind ADC 1 BNC input connector"));
    }

    // -- Pots --

    struct PotDac {
        int physical = 0;
        int box = 0;
        int dacClass = 0;
        int stages = 2;
        bool b10VText = false;
    };

    // Gathers what the pot stages need for the current DAC. On `IsBrava` units a DAC in a further
    // box takes its class from that box's record, not from the main unit. The third stage, the
    // gain at ±10 V, exists only for the boxes and units tested at the end.
    static PotDac PotDacOf(const CTestDlg& dlg) {
        TConfigZelk& c = dlg.m_config;
        PotDac d;
        d.physical = c.PhysicalDac(dlg.m_nStep, &d.box);
        d.dacClass = c.GetDacClass();
        d.b10VText = dlg.m_b10VNow;
        // Box 0 has no box record, so it is not looked up and counts as 0.
        const int record21 = d.box > 0 ? c.GetTopBox(d.box).nRecord21 : 0;
        if (d.box > 0 && c.IsBrava()) {
            d.dacClass = record21 > 1 ? 3 : 2;
            if (record21 == 0 && c.IsBrava1()) d.b10VText = c.m_b10V;
        }
        d.stages = (d.box > 0 && record21 >= 1) || (d.box == 0 && c.IsBrava2()) ? 3 : 2;
        return d;
    }

    static bool HasBoardPicture(const TConfigZelk& c) {
        return c.GetModelCode() <= 1 && AnalogBoard(c.GetAnalogBoard()) != nullptr;
    }

    // The DAC code and status are written at every tick, but the bench requests go out only on the
    // first tick of a phase.
    void PotTick(CTestDlg& dlg) {
        TConfigZelk& c = dlg.m_config;
        const PotDac d = PotDacOf(dlg);
        const PotLevel level = PotStageLevel(d.dacClass, dlg.m_nPhase, d.b10VText);
        dlg.ShowStatus(Printf("Set DAC %d to %s V", dlg.m_nStep, level.text));
        c.WriteDac(d.physical, level.code);
        if (HasBoardPicture(c)) {
            dlg.ShowHeader(Printf("Setting DAC %d %s", dlg.m_nStep, PhaseName(dlg.m_nPhase)));
            // Flipped at every tick, which makes the pot blink in the board picture.
            m_flash = !m_flash;
            dlg.update();
        }
        dlg.ShowPrompt(IDS_NEXT_REPEAT_SKIP_DAC);
        RenewReading(dlg);
        if (!dlg.m_bStart) return;
        dlg.m_bStart = 0;
        dlg.HideValueEdits();
        // The later phases stay on the same DAC, so the probe is asked for once.
        if (dlg.m_nPhase == 0) AskProbe(dlg, dlg.m_nStep, d.physical);
        BenchRequest turn;
        turn.kind = BenchRequest::Kind::TurnPot;
        turn.dac = d.physical;
        // Phases 1 and 2 turn the same gain pot; only the range differs.
        turn.pot = "dac" + std::to_string(d.physical) + (dlg.m_nPhase == 0 ? "-offset" : "-gain");
        // The target is read back from the displayed text, so the bench aims at the same rounded
        // voltage a person would, for instance 4.9609 V.
        turn.target = QString::fromLatin1(level.text).trimmed().toDouble();
        turn.tolerance = 0.0001;
        dlg.AskBench(
            Printf("Set output to specified voltage by adjusting the %s potentiometer.", PhaseName(dlg.m_nPhase)),
            turn);
    }

    // Moves to the next stage of the DAC, switching to ±10 V before the third. After the last
    // stage the output goes to 0 and the range returns to ±5 V before the next DAC begins.
    void PotNext(CTestDlg& dlg) {
        TConfigZelk& c = dlg.m_config;
        const PotDac d = PotDacOf(dlg);
        ++dlg.m_nPhase;
        if (dlg.m_nPhase < d.stages) {
            if (dlg.m_nPhase == 2) {
                dlg.m_b10VNow = 1;
                c.SelectRange(true);
            }
            return;
        }
        c.WriteDac(d.physical, 0);
        c.Free(false);
        dlg.m_b10VNow = 0;
        c.SelectRange(false);
        // For model codes below 5 the displayed range follows the configuration's `m_b10V` and not
        // the ±5 V just set.
        if (c.GetModelCode() < 5) dlg.m_b10VNow = c.m_b10V;
        dlg.m_nPhase = 0;
        ++dlg.m_nStep;
        if (dlg.m_nStep > dlg.m_nLastDac) return dlg.OnCancel();
        // `m_nStep` already names the next DAC here, so this prepares the range that DAC starts
        // in.
        if (c.IsBrava1()) {
            int box = 0;
            c.PhysicalDac(dlg.m_nStep, &box);
            if (box > 0 && c.GetTopBox(box).nRecord21 > 0) dlg.m_b10VNow = 0;
            c.SelectRange(false);
        }
    }

    void PotDraw(CTestDlg& dlg, ui::Canvas& canvas, const panel::Grid& grid) {
        TConfigZelk& c = dlg.m_config;
        if (HasBoardPicture(c)) {
            // Two pots per DAC, offset first: DAC 1's gain is pot 3. The picture has pots 0 to 7;
            // from DAC 4 on, and in the dark half of each blink, -1 highlights none.
            const int pot = 2 * dlg.m_nStep + (dlg.m_nPhase > 0 ? 1 : 0);
            DrawBoardFlashing(canvas, grid, c.GetAnalogBoard(), c.GetDacClass(), m_flash && pot < 8 ? pot : -1);
            return;
        }
        TextAt(canvas, grid, 3, 3, Printf("Setting DAC %d %s", dlg.m_nStep, PhaseName(dlg.m_nPhase)));
        TextAt(canvas, grid, 3, 7,
               Printf("Set output to specified voltage by adjusting the %s potentiometer.", PhaseName(dlg.m_nPhase)));
    }

    // -- Digital trims --

    static int LastPhase(const TConfigZelk& c) { return c.IsBrava3A() || c.IsLumo4() ? 4 : 3; }

    // On `IsLumo3` units the trims share one numbering, gains at 0 and offsets at 2: DAC 1 has
    // gain 1 and offset 3. The others address a trim by DAC, kind and range.
    void SendPhaseTrim(CTestDlg& dlg, int physical, const TrimPhase& phase) {
        TConfigZelk& c = dlg.m_config;
        if (c.IsLumo3())
            c.SetDigitalTrim((phase.gain ? 0 : 2) + physical, phase.trim);
        else
            c.SetDacTrim(physical, phase.gain ? 1 : 0, dlg.m_b10VNow, phase.trim);
    }

    // Holds the output at the current phase's code and trim. Neutral trims come first, since
    // resetting them later would wipe out the phase's trim; the reading is asked for last, when
    // code and trim have been sent.
    void DigitalTick(CTestDlg& dlg) {
        TConfigZelk& c = dlg.m_config;
        const int p = c.PhysicalDac(dlg.m_nStep);
        if (dlg.m_bStart) {
            // Each measurement starts from neutral trims: on the LumoZelk-3 both pairs at every
            // phase, on the others every DAC's before the first.
            if (c.IsLumo3())
                c.ResetTrimPairs();
            else if (dlg.m_nStep == 0 && dlg.m_nPhase == 0 && !dlg.m_b10VNow)
                c.ClearDacTrims(-1);
            const ui::Point at = TestGrid(dlg).At({3, 3});
            dlg.ShowValueEdit(QPoint(at.x, at.y), 0);
        }
        const TrimPhase phase = DigitalTrimPhase(c.IsLumo3(), dlg.m_nPhase);
        c.WriteDac(p, phase.code);
        SendPhaseTrim(dlg, p, phase);
        dlg.ShowStatus(Printf(
            "Connect the DVM to the DAC %d output.   Setup phase %d (%s trim = %d, %dV range, DAC=%d)", dlg.m_nStep,
            dlg.m_nPhase, phase.gain ? "gain" : "offset", phase.trim, dlg.m_b10VNow ? 10 : 5, phase.code));
        dlg.ShowPrompt(IDS_NEXT_REPEAT_SKIP_DAC);
        if (dlg.m_bStart) {
            dlg.m_bStart = 0;
            // The ±10 V pass measures the same output, so the probe is asked for only at the start
            // of the ±5 V pass.
            if (dlg.m_nPhase == 0 && !dlg.m_b10VNow) AskProbe(dlg, dlg.m_nStep, p);
        }
        RenewReading(dlg);
    }

    // The value is refused and the step goes on as it was: its prompts are not shown again,
    // so the refusal stays in line 1107 until the next input.
    void Refuse(CTestDlg& dlg, const QString& text) {
        dlg.m_bStart = 0;
        dlg.ShowWarning(text);
        ui::MessageBeep(ui::MB_ICONWARNING);
        if (QLineEdit* edit = dlg.ValueEdit(0)) edit->setFocus();
        // Ends the automatic readings; otherwise the same bad value would be measured and refused
        // over and over.
        dlg.m_bDvmPending = 0;
    }

    // Takes one reading per phase. After the last phase it computes both trims for the range, then
    // goes on to ±10 V on the same DAC, to the next DAC, or to saving and the end. A refused value
    // changes neither phase nor DAC.
    void DigitalNext(CTestDlg& dlg) {
        TConfigZelk& c = dlg.m_config;
        const int p = c.PhysicalDac(dlg.m_nStep);
        QLineEdit* edit = dlg.ValueEdit(0);
        double value = 0;
        if (!edit || !ParseVolts(edit->text(), value)) return Refuse(dlg, QStringLiteral("Enter valid numbers..."));
        const TrimPhase phase = DigitalTrimPhase(c.IsLumo3(), dlg.m_nPhase);
        const double expected = ExpectedReading(phase.code, dlg.m_b10VNow);
        const double window = ReadingWindow(dlg.m_b10VNow);
        // For code 0x7FFF in the ±5 V range the limits are 4.799847 and 5.199847 V.
        const double low = expected - window, high = expected + window;
        if (value < low || value > high)
            return Refuse(dlg, Printf("Value %g is out of range - limit is %g to %g", value, low, high));
        m_value[static_cast<size_t>(dlg.m_nPhase)] = value;
        dlg.ShowWarning({});
        edit->clear();
        edit->setFocus();
        const bool byDac = !c.IsLumo3();
        if (dlg.m_nPhase == 1 && byDac) {
            const int32_t offset = OffsetTrimAtZero(m_value[0], m_value[1]);
            // The offset is applied before the gain phases, so that they are measured with the
            // zero already corrected. An unusable offset is replaced by mid trim for now; the
            // final check computes it again from the same two readings and refuses it then.
            c.SetDacTrim(p, 0, dlg.m_b10VNow, TrimInRange(offset) ? static_cast<uint16_t>(offset) : 0x8000);
        }
        if (dlg.m_nPhase < LastPhase(c)) {
            ++dlg.m_nPhase;
            return;
        }
        c.WriteDac(p, 0);
        c.Free(false);
        const bool b10V = dlg.m_b10VNow;
        const int32_t offset =
            byDac ? OffsetTrimAtZero(m_value[0], m_value[1]) : OffsetTrimAtFullScale(m_value[0], m_value[1], b10V);
        const int32_t gain = LastPhase(c) == 4 ? GainTrimQuadratic(m_value[2], m_value[3], m_value[4], b10V)
                                               : GainTrimLinear(m_value[2], m_value[3], b10V);
        // Both trims must be usable before either is stored. A failure repeats this range from
        // phase 0, on the same DAC, and the voltmeter has to be started again by hand.
        if (!TrimInRange(offset) || !TrimInRange(gain)) {
            ui::MessageBox(&dlg, QStringLiteral("Trim values are out of range"),
                           QStringLiteral("Measurements must be repeated"), ui::MB_OK);
            dlg.m_nPhase = 0;
            dlg.m_bDvmPending = 0;
            return;
        }
        // The calibration records hold eight DACs at most.
        if (dlg.m_nStep < 8) {
            TrimSet& trim = c.DacTrim(dlg.m_nStep);
            // The set holds gain then offset for ±5 V in words 0 and 1, and the same for ±10 V in
            // words 2 and 3.
            trim.w[b10V ? 3 : 1] = static_cast<uint16_t>(offset);
            trim.w[b10V ? 2 : 0] = static_cast<uint16_t>(gain);
        }
        if (!b10V) {
            dlg.m_b10VNow = 1;
            c.SelectRange(true);
            dlg.m_nPhase = 0;
            return;
        }
        if (dlg.m_nStep >= dlg.m_nLastDac) {
            // Saved once, after the last DAC's ±10 V pass; until then the new trims are only held
            // in the configuration.
            SaveTrims(dlg);
            c.SelectRange(false);
            return dlg.OnCancel();
        }
        ++dlg.m_nStep;
        // The probe has to move to another output, so the run of readings stops here and the beep
        // calls for it.
        if (dlg.m_bDvmPending) {
            ui::MessageBeep(ui::MB_OK);
            dlg.m_bDvmPending = 0;
        }
        dlg.m_b10VNow = 0;
        c.SelectRange(false);
        dlg.m_nPhase = 0;
    }

    // The trims go into the main unit's EEPROM; a failure is said, since the device would
    // lose them at its next start.
    void SaveTrims(CTestDlg& dlg) {
        TConfigZelk& c = dlg.m_config;
        const int result = c.IsLumo3() ? c.SaveDacTrims19() : c.SaveDacTrims();
        // 0 is success; -2 and -1 have their own messages, and any other result is reported as a
        // failed write.
        if (result == 0) return;
        const QString text = result == -2   ? QStringLiteral("Not enough EEPROM space to save trim.")
                             : result == -1 ? QStringLiteral("Could not read the EEPROM or write to it.")
                                            : QStringLiteral("Write to EEPROM failed.");
        ui::MessageBox(&dlg, text, QStringLiteral("DAC Trim error"), ui::MB_OK);
    }

    void DigitalDraw(CTestDlg& dlg, ui::Canvas& canvas, const panel::Grid& grid) {
        TextAt(canvas, grid, 3, 3.2, Printf("DVM reading from DAC %d (Volts)", dlg.m_nStep));
        if (dlg.m_nPhase == 0) return;
        QString values = QStringLiteral("Values so far: ");
        // Only entries below the current phase belong to this pass; the rest may still hold values
        // from the previous range or DAC.
        for (int i = 0; i < dlg.m_nPhase; ++i) values += Printf("%.8g  ", m_value[static_cast<size_t>(i)]);
        TextAt(canvas, grid, 3, 6, values);
    }

    // Stays set until Next, so the hold check does not disturb the DAC while the pot is being
    // adjusted.
    bool m_sampleHoldPassed = false;
    bool m_flash = false;
    // Readings in volts by phase, for the current DAC and range; each pass overwrites the last.
    std::array<double, 5> m_value{};
};

// ---- Test 4: the output checks -------------------------------------------------------------

// Each level's reading and verdict stay on the page for the DAC; a level whose reading was
// outside its window is not passed by Next: the DAC is read again, repeated or abandoned.
class DacChecks : public TestSteps {
public:
    // Writes the phase's level at every tick and frees straight after, so nothing stays grabbed
    // between ticks.
    void TimerStep(CTestDlg& dlg) override {
        if (dlg.m_nStep > dlg.m_nLastDac) return;
        TConfigZelk& c = dlg.m_config;
        const int p = c.PhysicalDac(dlg.m_nStep);
        if (dlg.m_bStart) {
            dlg.m_bStart = 0;
            if (dlg.m_nPhase == 0) AskProbe(dlg, dlg.m_nStep, p);
        }
        c.WriteDac(p, OutputCheckLevel(dlg.m_nPhase).code);
        c.Free(false);
        dlg.ShowPrompt(IDS_NEXT_REPEAT_DAC);
    }
    // A failed reading blocks the step, while a level with no reading may be passed. After phase 5
    // the output and range are restored and the readings cleared, so that the next DAC starts with
    // an empty page.
    void Next(CTestDlg& dlg) override {
        TConfigZelk& c = dlg.m_config;
        const std::optional<double>& reading = m_reading[static_cast<size_t>(dlg.m_nPhase)];
        if (reading && !Passes(dlg.m_nPhase, *reading)) {
            dlg.m_bStart = 0;
            ui::MessageBeep(ui::MB_ICONWARNING);
            dlg.ShowWarning(QStringLiteral("DAC %1 failed this level: press <DVM> to read it again, <Repeat> to "
                                           "check this DAC again or <Exit> to abandon.")
                                .arg(dlg.m_nStep));
            return;
        }
        ++dlg.m_nPhase;
        if (dlg.m_nPhase > 5) {
            c.WriteDac(c.PhysicalDac(dlg.m_nStep), 0);
            c.Free(false);
            dlg.m_b10VNow = 0;
            c.SelectRange(false);
            ++dlg.m_nStep;
            dlg.m_nPhase = 0;
            m_reading = {};
            if (dlg.m_nStep > dlg.m_nLastDac) return dlg.OnCancel();
            if (dlg.m_bDvmPending) {
                // The probe goes to the next DAC before its checks.
                ui::MessageBeep(ui::MB_OK);
                dlg.m_bDvmPending = 0;
            }
        } else if (dlg.m_nPhase == 3) {
            // Phase 3 is the first of the ±10 V levels.
            dlg.m_b10VNow = 1;
            c.SelectRange(true);
        }
        if (dlg.m_bDvmPending) {
            // The new level is written at once, not at the next tick, so that the reading
            // requested below is not taken at the old one.
            TimerStep(dlg);
            dlg.m_dvm.RequestReading();
        }
    }
    void Repeat(CTestDlg&) override { m_reading = {}; }
    void Draw(CTestDlg& dlg, ui::Canvas& canvas, const ui::Rect& area) override {
        if (dlg.m_nStep > dlg.m_nLastDac) return;
        UseDialogFont(dlg, canvas);
        const panel::Grid grid(area);
        const OutputCheck level = OutputCheckLevel(dlg.m_nPhase);
        TextAt(canvas, grid, 3, 3,
               Printf("Setting DAC %d to %.8g volts (using %d volt range)", dlg.m_nStep, level.expected,
                      dlg.m_nPhase < 3 ? 5 : 10));
        TextAt(canvas, grid, 3, 7,
               Printf("Output should be between %.8g and %.8g volts.", level.expected - level.tolerance,
                      level.expected + level.tolerance));
        for (int phase = 0; phase < 6; ++phase)
            if (const std::optional<double>& reading = m_reading[static_cast<size_t>(phase)])
                TextAt(canvas, grid, 3, 9 + 1.5 * phase, LevelText(phase, *reading));
    }
    bool UsesDvm(const CTestDlg&) const override { return true; }
    void DvmReading(CTestDlg& dlg, double volts) override {
        if (dlg.m_nStep > dlg.m_nLastDac) return;
        // Stored before `OnNext`, because `Next` decides by this entry. A new reading replaces a
        // failed one, which is how a level can still be passed.
        m_reading[static_cast<size_t>(dlg.m_nPhase)] = volts;
        dlg.update();
        if (Passes(dlg.m_nPhase, volts)) return dlg.OnNext();
        ui::MessageBeep(ui::MB_OK);
        // A failure ends the run of readings, leaving the choice to the user.
        dlg.m_bDvmPending = 0;
    }

private:
    static bool Passes(int phase, double volts) { return LevelPasses(phase, volts); }

    std::array<std::optional<double>, 6> m_reading{};  // by phase, for the DAC under test
};

}  // namespace

QString LevelText(int phase, double volts) {
    // Levels are numbered from 1 on the page: phase 3 with -10.0003 V reads "Level 4 (-10 V, 10
    // volt range): read -10.000300 V, passed".
    const OutputCheck level = OutputCheckLevel(phase);
    const bool passed = LevelPasses(phase, volts);
    return Printf("Level %d (%.8g V, %d volt range): read %.6f V, %s", phase + 1, level.expected, phase < 3 ? 5 : 10,
                  volts, passed ? "passed" : "FAILED");
}

// Each call makes a new object, so no readings or flags carry over from an earlier run.
std::unique_ptr<TestSteps> MakeDacRamp() { return std::make_unique<DacRamp>(); }
std::unique_ptr<TestSteps> MakeDacCalibration() { return std::make_unique<DacCalibration>(); }
std::unique_ptr<TestSteps> MakeDacChecks() { return std::make_unique<DacChecks>(); }

}  // namespace outvolt
