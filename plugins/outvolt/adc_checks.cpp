/*
 * Checks a device's ADC inputs in four step-by-step tests that the test dialog drives: TimerStep
 * asks for cables and measures, Next and Repeat move through the steps, and Draw paints the
 * instructions. The position lives in the dialog's m_nStep, which is a channel number in some
 * tests and a stage in others. Where a step needs a cable or plug, m_bStart marks that it is still
 * to be asked for, and the timer step clears it. The free functions at the end hold the expected
 * codes and limits, apart from the dialog, and the test classes call them to judge a reading.
 */
#include "plugins/outvolt/adc_checks.h"

#include "plugins/outvolt/adc_gain.h"
#include "plugins/outvolt/drawings.h"
#include "plugins/outvolt/resources.h"

#include "platform/ui/fonts.h"
#include "platform/ui/notifier.h"
#include "plugins/panel/panel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace outvolt {

namespace {

// Near both ends of the 16-bit range and just either side of zero. The order matters: the first
// level must read above kConnectedCounts, since CheckChannel finds the cable by it, and
// ContinuityTolerance treats the first and last entries as the end levels.
constexpr int16_t kLevels[kContinuityLevels] = {32640, 128, -128, -32640};
constexpr int kMaxCheckedGains = 16;

// The values go straight to snprintf, so their types must match the format; a QString can't be
// passed. Text beyond 159 characters is cut off.
QString Format(const char* format, auto... values) {
    char line[160];
    std::snprintf(line, sizeof line, format, values...);
    return QString::fromLatin1(line);
}

// Chooses the kind of test 8: true measures the programmable gains, false walks through the
// potentiometer and patch steps.
bool Brava(const TConfigZelk& config) {
    return config.GetType() == 3 || config.GetType() == 5 || config.GetModelCode() == 7;
}

void AskCable(CTestDlg& dlg, int channel) {
    BenchRequest cable;
    cable.kind = BenchRequest::Kind::Connect;
    cable.dac = 0;
    cable.channels = {channel};
    dlg.AskBench(Format("Connect DAC 0 to ADC %d.", channel), cable);
}

// ---- Test 6 -------------------------------------------------------------------------------

class InputOffsets : public TestSteps {
public:
    // The first pass of a step asks for the plug and returns; later passes measure. After a failed
    // read the step stays as it is, so the next pass tries again.
    void TimerStep(CTestDlg& dlg) override {
        TConfigZelk& config = dlg.m_config;
        if (dlg.m_nStep > config.GetMaxAdcChan()) return;
        if (dlg.m_bStart) {
            dlg.ClearLines();
            BenchRequest plug;
            plug.kind = BenchRequest::Kind::ShortingPlug;
            plug.channels = {dlg.m_nStep};
            dlg.AskBench(Format("Plug the shorting connector into ADC %d.", dlg.m_nStep), plug);
            dlg.update();
            dlg.m_bStart = 0;
            return;
        }
        bool ok = false;
        const double mean = config.ReadAdcMean(dlg.m_nStep, config.IsBrava3A(), ok, CTestDlg::ShowAdcStats);
        if (!ok) {
            dlg.ShowStatus(Format("ADC channel: %2d     Failed to read", dlg.m_nStep));
            return;
        }
        dlg.ShowStatus(Format("ADC channel: %2d     Averaged ADC input (ideal is 0.0):% 5.1f", dlg.m_nStep, mean));
    }
    void Next(CTestDlg& dlg) override {
        // GetMaxAdcChan is the highest channel number and not a count: with 15, Next on step 15
        // makes 16 and closes the test.
        if (++dlg.m_nStep > dlg.m_config.GetMaxAdcChan()) dlg.OnCancel();
    }
    void Draw(CTestDlg& dlg, ui::Canvas& dc, const ui::Rect& area) override {
        TextAt(dc, panel::Grid(area), 3, 3,
               QStringLiteral("Plug the shorting BNC connector into each ADC input in turn."));
        if (dlg.m_config.IsBrava3A()) {
            TextAt(dc, panel::Grid(area), 3, 7,
                   QStringLiteral(
                       "Verify displayed value of -1 to 1. If you adjust top box offsets you must recalibrate."));
            TextAt(dc, panel::Grid(area), 3, 8,
                   QStringLiteral("To set top box offset, use UNCALIBRATED unit, set zeros, then run Calibrate."));
        } else {
            TextAt(dc, panel::Grid(area), 3, 7, QStringLiteral("Adjust the input amplifier offset to display zero."));
        }
        dlg.ShowPrompt(IDS_NEXT_OR_EXIT);
    }
};

// ---- Test 7 -------------------------------------------------------------------------------

class Continuity : public TestSteps {
public:
    // The first pass for a channel asks for the cable and puts DAC 0 at the first level. Later
    // passes take one reading each until the cable shows up or kContinuityReadings is reached.
    void TimerStep(CTestDlg& dlg) override {
        TConfigZelk& config = dlg.m_config;
        if (dlg.m_bStart) {
            dlg.m_bStart = 0;
            // CheckChannel moves on without looking at the channel range, so the step may already
            // lie past the last channel here. No cable is asked for then, and the next pass meets
            // the test below.
            if (dlg.m_nStep <= config.GetMaxAdcChan()) AskCable(dlg, dlg.m_nStep);
            config.WriteDac(0, kLevels[0]);
            dlg.ShowPrompt(IDS_NEXT_OR_REPEAT);
            dlg.update();
            return;
        }
        if (dlg.m_nStep > config.GetMaxAdcChan()) {
            if (config.GetType() > 2) dlg.OnCancel();
            return;
        }
        // At the limit the polling rests, with the failure still on show, until Next or Repeat
        // sets the count back to 0.
        if (m_nTries < kContinuityReadings) CheckChannel(dlg, dlg.m_nStep);
        m_bFlag2 = false;
    }
    void Next(CTestDlg& dlg) override {
        m_nTries = 0;
        m_bFlag2 = false;
        if (++dlg.m_nStep > dlg.m_config.GetMaxAdcChan()) dlg.OnCancel();
    }
    void Repeat(CTestDlg& dlg) override {
        // A channel that failed or timed out has its count at the limit, so Repeat tries that same
        // channel again. While the polling still runs, Repeat goes back to channel 0.
        if (m_nTries < kContinuityReadings) dlg.m_nStep = 0;
        m_nTries = 0;
        m_bFlag2 = false;
    }
    void Draw(CTestDlg& dlg, ui::Canvas&, const ui::Rect&) override {
        dlg.ShowHeader(Format("Connect DAC 0 to ADC %2d", dlg.m_nStep));
        const QString block = ContinuityBlock(dlg.m_nStep);
        if (dlg.m_config.GetType() == 2 && !block.isEmpty())
            dlg.ShowStatus(QStringLiteral("Connect DAC 0 to ADC inputs ") + block +
                           QStringLiteral(" in turn with coaxial cable."));
    }

private:
    int ReadChannel(CTestDlg& dlg) {
        TConfigZelk& config = dlg.m_config;
        if (config.IsUsb()) {
            bool ok = false;
            return config.SampleAdc(dlg.m_nStep, false, ok, nullptr);
        }
        // The cast keeps the low 16 bits with their sign, so 0xFF80 counts as -128 and not as
        // 65408.
        const int32_t v = static_cast<int16_t>(config.ReadAdcDirect(config.AdcPhysicalChannel(dlg.m_nStep), 0));
        config.Free();  // the conversion's grab
        return v;
    }

    void CheckChannel(CTestDlg& dlg, int channel) {
        TConfigZelk& config = dlg.m_config;
        const int v = ReadChannel(dlg);
        ++m_nTries;
        // The first 99 readings can find the cable, with 12289 counts or more; the 100th ends the
        // wait whatever it reads.
        if (v <= kConnectedCounts || m_nTries >= kContinuityReadings) {
            if (m_nTries >= kContinuityReadings) {
                dlg.ShowWarning(Format("Failed test ADC %d.   Input timed out", channel));
                config.Free();
            }
            return;
        }
        m_bFlag2 = true;
        const bool lumo1 = config.GetType() == 2;
        // Once the cable is found, all the levels are checked in this one pass, and the first miss
        // ends it. At level 128 with a tolerance of 48, readings from 80 to 176 pass.
        for (int level = 0; level < kContinuityLevels; ++level) {
            config.WriteDac(0, kLevels[level]);
            const int reading = ReadChannel(dlg);
            if (std::abs(reading - kLevels[level]) > ContinuityTolerance(lumo1, level)) {
                dlg.ShowWarning(Format("Failed test ADC %d. Read %d, expected %d", channel, reading, kLevels[level]));
                // A full count stops the polling, so the message stays and Repeat tries this
                // channel again.
                m_nTries = kContinuityReadings;
                config.Free();
                return;
            }
        }
        dlg.ShowWarning(Format("Passed test ADC %d.", channel));
        ui::MessageBeep(ui::MB_SIMPLEBEEP);
        ++dlg.m_nStep;
        m_nTries = 0;
        // The loop leaves DAC 0 at -32640. Starting the step afresh makes the next pass write the
        // first level again; without that the next channel could not read above kConnectedCounts
        // and would time out.
        dlg.m_bStart = 1;
        config.Free();
    }

    int m_nTries = 0;
    bool m_bFlag2 = false;  // the channel's cable was detected
};

// ---- Test 8 -------------------------------------------------------------------------------

class GainChecks : public TestSteps {
public:
    void TimerStep(CTestDlg& dlg) override {
        if (Brava(dlg.m_config))
            CheckGains(dlg);
        else
            PatchOutputsStep(dlg);
    }
    void Next(CTestDlg& dlg) override {
        TConfigZelk& config = dlg.m_config;
        m_bFlag2 = false;
        ++dlg.m_nStep;
        if (Brava(config)) {
            if (dlg.m_nStep > config.GetMaxAdcChan()) dlg.OnCancel();
            return;
        }
        const int last = config.IsGainMode2() ? config.GetMaxAdcChan() + 3 : 3;
        if (dlg.m_nStep > last) {
            dlg.OnCancel();
            return;
        }
        // From step 4 on, a step stands for channel m_nStep - 4.
        if (dlg.m_nStep >= 4) {
            bool ok = false;
            const int32_t sum = config.SampleAdcSettled(dlg.m_nStep - 4, ok, CTestDlg::ShowAdcStats);
            // The sum over 256 is a mean in counts, and adding 32000 turns it into the distance
            // from -32000, the code 0x8300 that PatchStep gives for step 4. A sum of -8192000 thus
            // shows 0.
            m_nOffsetValue = static_cast<int>(sum / 256.0 + 32000);
        }
    }
    void Repeat(CTestDlg& dlg) override { dlg.update(); }
    void Draw(CTestDlg& dlg, ui::Canvas& dc, const ui::Rect& area) override {
        TConfigZelk& config = dlg.m_config;
        if (Brava(config)) {
            TextAt(dc, panel::Grid(area), 3, 3, Format("Connect DAC 0 to ADC %3d", dlg.m_nStep));
            TextAt(dc, panel::Grid(area), 3, 7,
                   QStringLiteral("The gain setting should give the expected gain without oscillation."));
            dlg.ShowPrompt(IDS_NEXT_OR_REPEAT);
            return;
        }
        if (config.IsGainMode2() && dlg.m_nStep >= 4) {
            const int channel = dlg.m_nStep - 4;
            TextAt(dc, panel::Grid(area), 3, 3, Format("Connect DAC 0 to ADC %2d", channel));
            TextAt(dc, panel::Grid(area), 3, 7,
                   QStringLiteral("Adjust the input amplifier gain potentiometer for an output of 0.000 Volts."));
            const QString block = ContinuityBlock(channel);
            if (!block.isEmpty())
                TextAt(dc, panel::Grid(area), 3, 15,
                       QStringLiteral("Connect DAC 0 to ADC inputs ") + block +
                           QStringLiteral(" in turn with coaxial cable."));
            TextAt(dc, panel::Grid(area), 3, 13,
                   Format("This is an average value on this channel    %8d ", m_nOffsetValue));
        } else {
            TextAt(dc, panel::Grid(area), 3, 3, QStringLiteral("Connect DAC 1 to DVM with coaxial cable."));
            QString text;
            switch (dlg.m_nStep) {
            case 0:
                text = QStringLiteral("Adjust the DAC 1 offset potentiometer (VR9) for an output of 0.000 Volts.");
                break;
            case 1:
                text = QStringLiteral("Adjust the DAC 1 gain potentiometer (VR8) for an output of %1 Volts.")
                           .arg(config.IsGainMode2() ? QStringLiteral("-2.048") : QStringLiteral("-10.24"));
                break;
            case 2: text = QStringLiteral("Adjust the HP trim (VR12) for an output of 0.000 Volts."); break;
            case 3: text = QStringLiteral("Check that the DAC 1 output is within 1 mV of 0.000 Volts."); break;
            default: break;
            }
            TextAt(dc, panel::Grid(area), 3, 7, text);
        }
        dlg.ShowPrompt(IDS_NEXT_OR_REPEAT);
    }

private:
    void PatchOutputsStep(CTestDlg& dlg) {
        // Step 4 is the last with outputs of its own; the channel steps after it keep them.
        if (dlg.m_nStep >= 5) return;
        const PatchOutputs out = PatchStep(dlg.m_nStep);
        dlg.m_config.SetPatchOutputs(out.dac0, out.dac1);
    }

    // Runs through a channel's whole gain list in one pass. When every gain holds, it moves on by
    // itself; any other outcome sets m_bFlag2, which keeps later passes from measuring again until
    // Next clears it.
    void CheckGains(CTestDlg& dlg) {
        TConfigZelk& config = dlg.m_config;
        const int channel = dlg.m_nStep;
        if (channel > config.GetMaxAdcChan() || m_bFlag2) return;
        if (dlg.m_bStart) {
            dlg.m_bStart = 0;
            AskCable(dlg, channel);
        }
        QString line = Format("Chan %3d :  ", channel);
        std::vector<int32_t> gains;
        const int n = config.GetGainList(channel, gains);
        if (n == 0) {
            line += QStringLiteral("  programmable amplifiers gain not fitted");
        } else if (n > kMaxCheckedGains) {
            line += QStringLiteral("  too may programmable gains!");
        } else {
            const bool b10V = dlg.m_b10VNow != 0;
            int misses = 0;
            for (int32_t g : gains) {
                const int16_t code = GainDacCode(g);
                // Code 0 means that the gain can't be tested with this DAC, and it counts as a
                // miss without a measurement.
                if (code == 0) {
                    ++misses;
                    continue;
                }
                config.SetGain(channel, g);
                config.WriteDac(0, code);
                AdcStats stats;
                bool ok = false;
                // The callback keeps a copy of the statistics, because the window below depends on
                // the standard deviation, and still passes them on to the display.
                const double mean = config.ReadAdcMean(channel, true, ok, [&stats](const AdcStats& s) {
                    stats = s;
                    CTestDlg::ShowAdcStats(s);
                });
                const double volts = GainInputVolts(mean, b10V);
                line += Format("%5.3f ", volts);
                const GainWindow window = GainCheckWindow(stats.sd, b10V);
                if (!ok || volts < window.low || volts > window.high) ++misses;
            }
            // The channel goes back to gain 1 (100 hundredths) whether or not the gains held.
            config.SetGain(channel, 100);
            if (misses > 0) {
                line += Format("%d/%d Gains not verified", misses, n);
            } else {
                line += QStringLiteral("   Gains verified");
                dlg.ShowHeader(line);
                ui::MessageBeep(ui::MB_OK);
                dlg.OnNext();
                // Returning here skips the m_bFlag2 line below, which would otherwise block the
                // check of the channel that OnNext has just moved to.
                return;
            }
        }
        m_bFlag2 = true;  // the result stays until Next
        dlg.ShowHeader(line);
    }

    bool m_bFlag2 = false;
    int m_nOffsetValue = 0;
};

// ---- Test 9 -------------------------------------------------------------------------------

class ExtConvert : public TestSteps {
public:
    // Steps come in pairs, with m_nStep / 2 as the sub-test: the even step waits for Execute and
    // the odd one runs. Next sets m_bFlag2 on leaving an even step, and the pass that runs the
    // test clears it, so one press gives one run.
    void TimerStep(CTestDlg& dlg) override {
        TConfigZelk& config = dlg.m_config;
        if (dlg.m_nStep / 2 >= 3) return;
        const uint32_t model = config.GetModelCode();
        if (dlg.m_bStart) {
            dlg.ClearLines();
            dlg.m_bStart = 0;
            AskCables(dlg);
            if (model >= 3)
                dlg.SetText(IDC_RESULT3, QStringLiteral("Press <Execute> to run test"));
            else if (!m_bFlag2)
                dlg.SetText(IDC_RESULT3, QStringLiteral("Press <Execute> to run test or <Repeat> to repeat"));
            else
                dlg.ShowPrompt(dlg.m_nStep == 3 ? IDS_REPEAT_OR_RESTART : IDS_NEXT_OR_REPEAT);
            dlg.update();
        }
        if (!m_bFlag2) return;
        const int subTest = dlg.m_nStep / 2;
        // The two calls take opposite flags: ExtConvertTestStd gets true for sub-test 0,
        // ExtConvertTest gets true for sub-test 1.
        const bool passed = model <= 1 ? config.ExtConvertTestStd(subTest == 0) : config.ExtConvertTest(subTest == 1);
        dlg.ShowWarning(passed ? QStringLiteral("Passed test") : QStringLiteral("FAILED TEST"));
        m_bFlag2 = false;
    }
    void Next(CTestDlg& dlg) override {
        const uint32_t model = dlg.m_config.GetModelCode();
        const bool even = dlg.m_nStep % 2 == 0;
        // Taken before the step moves, so it tells which half of the pair the press came from.
        m_bFlag2 = even;
        // Models of 3 and above stay on their step, so each press of Execute runs the same
        // sub-test again.
        if (model <= 2) ++dlg.m_nStep;
        // Step 3 runs the last sub-test, so Next is switched off and the prompt offers repeat or
        // restart.
        if (dlg.m_nStep == 3) {
            dlg.SetButton(IDC_NEXT, false);
            dlg.ShowPrompt(IDS_REPEAT_OR_RESTART);
        } else if (!even) {
            dlg.SetButton(IDC_NEXT, true, QStringLiteral("Execute"));
        } else if (model < 3) {
            dlg.SetButton(IDC_NEXT, true, QStringLiteral("Next"));
        }
    }
    void Repeat(CTestDlg& dlg) override {
        // From an odd step this goes back to the waiting half, and OnNext then makes the run due
        // again: 3 becomes 2, then 3 with m_bFlag2 set.
        --dlg.m_nStep;
        dlg.OnNext();
    }
    void Draw(CTestDlg& dlg, ui::Canvas& dc, const ui::Rect& area) override {
        TConfigZelk& config = dlg.m_config;
        const panel::Grid grid(area);
        DrawConvertPanel(dc, grid, config.GetType(), config.GetIdanaHigh(), dlg.m_nStep / 2, ui::FromQFont(dlg.font()));
        TextAt(dc, grid, 3, 17, CablePrompt(dlg));
    }

private:
    static QString CablePrompt(const CTestDlg& dlg) {
        const int subTest = dlg.m_nStep / 2;
        if (dlg.m_config.GetModelCode() <= 1)
            return subTest == 0 ? QStringLiteral("Connect EXT CONV to BRI")
                                : QStringLiteral("Disconnect EXT CONV from BRI");
        return subTest == 0 ? QStringLiteral("Connect Digital Output 0 to \"ADC\" input on the External Event test box")
                            : QStringLiteral("Connect Clock Output to \"ADC\" input on the External Event test box");
    }

    // The cable the picture asks for goes on (or off) before the sub-test runs; its prompt is
    // the picture's own line, so no line of the dialog repeats it.
    static void AskCables(CTestDlg& dlg) {
        Technician* technician = dlg.GetTechnician();
        if (!technician || dlg.m_nStep / 2 > 1) return;
        BenchRequest rewire;
        rewire.kind = BenchRequest::Kind::Rewire;
        rewire.cables = panel::ExtConvertCables(dlg.m_config.GetModelCode() <= 1, dlg.m_nStep / 2);
        technician->Serve(rewire);
    }

    bool m_bFlag2 = false;  // a run is due
};

}  // namespace

// The level indexes the table directly and must be 0 to kContinuityLevels - 1.
int16_t ContinuityLevel(int level) { return kLevels[level]; }

int ContinuityTolerance(bool lumo1, int level) {
    return lumo1 && (level == 0 || level == kContinuityLevels - 1) ? 112 : 48;
}

QString ContinuityBlock(int channel) {
    // Blocks of 12 begin at channel 4. Channel 28 leaves 4 and lies two blocks on, so it gives
    // "28-39"; channel 40 wraps round to the first inputs, "0-3".
    if (channel % 12 != 4) return {};
    switch ((channel - 4) / 12) {
    case 0: return QStringLiteral("4-15");
    case 1: return QStringLiteral("16-27");
    case 2: return QStringLiteral("28-39");
    default: return QStringLiteral("0-3");
    }
}

int16_t GainDacCode(int gain) {
    if (gain <= 0) return 0;
    // 26214.4 is 4/5 of 32768, so the signal is back near 26214 counts after the gain: a gain of
    // 200 gives code 13107 and 1000 gives 2621.
    return static_cast<int16_t>(std::trunc(26214.4 / (gain / 100.0)));
}

// Full scale is 5 V, or 10 V with b10V: 26214 counts come out just under 4 V, or just under 8 V.
double GainInputVolts(double mean, bool b10V) { return (b10V ? 2 : 1) * 5.0 / 32768 * mean; }

GainWindow GainCheckWindow(double sdCounts, bool b10V) {
    const double r = b10V ? 2 : 1;
    // The window widens with the noise. A deviation of 10 counts gives 0.038 + 0.01, so 3.952 to
    // 4.048 V; with b10V both the centre and the width double.
    const double tolerance = r * (sdCounts * 100 / 26214.4 + 0.01);
    return {r * 4 - tolerance, r * 4 + tolerance};
}

// The codes are signed 16-bit: 0x8000 is -32768 and 0xC000 is -16384. Steps 2 and 3 drive the two
// DACs equal and opposite, one the mirror of the other.
PatchOutputs PatchStep(int step) {
    switch (step) {
    case 0: return {0, 0};
    case 1: return {0, static_cast<int16_t>(0x8000)};
    case 2: return {static_cast<int16_t>(0xC000), 0x4000};
    case 3: return {0x4000, static_cast<int16_t>(0xC000)};
    default: return {0, static_cast<int16_t>(0x8300)};
    }
}

// The classes stay hidden in this file, and these functions are the way to get them. Each call
// makes a new object, so a test begins with its counts and flags cleared.
std::unique_ptr<TestSteps> MakeInputOffsets() { return std::make_unique<InputOffsets>(); }
std::unique_ptr<TestSteps> MakeContinuity() { return std::make_unique<Continuity>(); }
std::unique_ptr<TestSteps> MakeGainChecks() { return std::make_unique<GainChecks>(); }
std::unique_ptr<TestSteps> MakeExtConvert() { return std::make_unique<ExtConvert>(); }

}  // namespace outvolt
