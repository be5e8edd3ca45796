/*
 * Carries out the ADC set-up test as a state machine moved on by the dialog's timer, its buttons
 * and voltmeter readings. The first event picks one method from the model code and converter type,
 * and later events are routed by it. Progress lives in the dialog's m_nStep, m_bStart and flags,
 * which the methods share but read differently. Except in the standard sequence and the offset
 * view, the DAC's swing is first measured by voltmeter at a high and a low count, and the ADC's
 * gain is then judged against it. The functions at the end hold the arithmetic and touch no
 * hardware or dialog.
 */
#include "plugins/outvolt/adc_setup.h"

#include "plugins/outvolt/adc_gain.h"
#include "plugins/outvolt/dac_tests.h"
#include "plugins/outvolt/drawings.h"
#include "plugins/outvolt/resources.h"

#include "platform/ui/notifier.h"
#include "plugins/panel/panel.h"

#include <QLineEdit>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace outvolt {

namespace {

// Columns of the standard sequence: converter type 0, types 1 and 2, types 3 and 4.
constexpr StandardStage kStandard[3][kStandardStages] = {
    {{"-4.9963", "-9.9926", static_cast<int16_t>(0x8010), "1000 0000 00XX"},
     {"4.9939", "9.9878", 0x7FD0, "0111 1111 11XX"},
     {"0.0037", "0.0074", 0x0010, "0000 0000 00XX"},
     {"0.0000", "0.0000", 0x0000, "0000 0000 0000"},
     {"-5.0000", "-10.0000", static_cast<int16_t>(0x8000), nullptr}},
    {{"0.0037", "0.0074", 0x0010, "0000 0000 00XX"},
     {"4.9939", "9.9878", 0x7FD0, "0111 1111 11XX"},
     {"0.0037", "0.0074", 0x0010, "0000 0000 00XX"},
     {"-4.9951", "-9.9902", static_cast<int16_t>(0x8020), "1000 0000 0010"},
     {"-5.0000", "-10.0000", static_cast<int16_t>(0x8000), nullptr}},
    {{"0.0000", "0.0000", 0x0000, "0000 0000 0000 0XXX"},
     {"-5.0000", "-10.0000", static_cast<int16_t>(0x8000), "1000 0000 0000 1XXX"},
     {"0.0000", "0.0000", 0x0000, "0000 0000 0000 0XXX"},
     {" 5.0000", "10.0000", 0x7FFF, "0111 1111 1111 1XXX"},
     {"-5.0000", "-10.0000", static_cast<int16_t>(0x8000), nullptr}},
};

// Upper bound on the passes counted by GainTrimSearch::Pass, so a gain search whose words keep
// moving still ends.
constexpr int kAutoTrimPasses = 10;
// How long one timer step may search before the dialog paints again.
constexpr auto kSlice = std::chrono::milliseconds(50);

// Text beyond 199 characters is cut off. The values pass through C varargs, so their types must
// match the format, and the bytes are read as Latin-1.
QString Format(const char* format, auto... values) {
    char line[200];
    std::snprintf(line, sizeof line, format, values...);
    return QString::fromLatin1(line);
}

// Registers, Trims and Pots measure the DAC swing first; OffsetView goes straight to the live
// value, and None just says that the test is not available.
enum class Method { Standard, Registers, OffsetView, Trims, Pots, None };

// The model code is judged before the type: codes up to 1 take the standard sequence whatever
// their type, so a type 8 with model code 1 gets Standard and not Trims.
Method MethodOf(const TConfigZelk& config) {
    const int32_t type = config.GetType();
    if (config.GetModelCode() <= 1) return Method::Standard;
    switch (type) {
    case 2: return Method::Registers;
    case 4: return Method::OffsetView;
    case 8: return Method::Trims;
    case 3:
    case 5:
    case 6:
    case 7: return Method::Pots;
    default: return Method::None;  // the BravaZelk-3A has its own trim wizard
    }
}

// Cancels the dialog after the message, so callers return at once and leave the rest of their step
// undone.
void ErrorBox(CTestDlg& dlg) {
    ui::MessageBox(&dlg, QStringLiteral("An error was detected while processing the command; aborting."),
                   QStringLiteral("Zelk error"));
    dlg.OnCancel();
}

class AdcSetup : public TestSteps {
public:
    void TimerStep(CTestDlg& dlg) override;
    void Next(CTestDlg& dlg) override;
    void Repeat(CTestDlg& dlg) override;
    void Restart(CTestDlg& dlg) override;
    void Draw(CTestDlg& dlg, ui::Canvas& dc, const ui::Rect& area) override;
    bool UsesDvm(const CTestDlg& dlg) const override;
    void DvmReading(CTestDlg& dlg, double volts) override;

private:
    void Begin(CTestDlg& dlg);
    // Holds for the methods that measure a swing. The standard sequence uses the same flag for its
    // second sample-and-hold branch, so this must not be asked there.
    bool SwingDone(const CTestDlg& dlg) const { return dlg.m_bFlag2 != 0; }
    void ShowDacEdits(CTestDlg& dlg);
    void SwingTick(CTestDlg& dlg);
    void SwingNext(CTestDlg& dlg);
    void DrawInstructions(CTestDlg& dlg, ui::Canvas& dc, const ui::Rect& area);
    void DrawDacLines(CTestDlg& dlg, ui::Canvas& dc, const ui::Rect& area);
    void AskCable(CTestDlg& dlg, std::vector<int> channels);

    // The standard sequence.
    void StandardTick(CTestDlg& dlg);
    void StandardNext(CTestDlg& dlg);
    const StandardStage& Stage(const CTestDlg& dlg) const;

    // The lumoZelk's registers.
    bool ApplyRegisters(CTestDlg& dlg);
    bool AdjustRegister(CTestDlg& dlg, int error, int tolerance, bool gain);
    // With `read` the two references are filled from the EEPROM record; without it their values
    // are written to it.
    bool GainOffsetRecord(CTestDlg& dlg, int& gain, int& offset, bool read);
    void RegistersTick(CTestDlg& dlg);

    // The LumoZelk-4's trim words.
    std::optional<uint16_t> OffsetTrimSearch(CTestDlg& dlg, uint16_t gainWord);
    void TrimsTick(CTestDlg& dlg);
    void TrimsNext(CTestDlg& dlg);
    // The words lie as 5 V gain, 5 V offset, 10 V gain, 10 V offset. The result refers into the
    // config's own trim set, so assigning changes that set, while the EEPROM waits for
    // SaveInfoTrims.
    uint16_t& GainWord(CTestDlg& dlg) { return dlg.m_config.InfoTrim().w[dlg.m_b10VNow ? 2 : 0]; }
    uint16_t& OffsetWord(CTestDlg& dlg) { return dlg.m_config.InfoTrim().w[dlg.m_b10VNow ? 3 : 1]; }

    void StartTenVoltPass(CTestDlg& dlg);

    bool m_begun = false;
    Method m_method = Method::None;
    // Holds the high voltage between the two swing steps and the whole swing in ADC counts
    // afterwards; use it as counts only once SwingDone is true.
    double m_dSwing = 0;
    bool m_passBegun = false;  // the automatic method's start of this pass ran
    // lumoZelk registers
    int m_nInitialGain = 16, m_nInitialOffset = 128, m_nFinalGain = 16, m_nFinalOffset = 128;
    // Steps taken so far, handed to AdjustRegisterValue for its limit. A zero m_nOffsetTries also
    // tells RegistersTick that the stored values have not been read yet.
    int m_nTries = 0, m_nOffsetTries = 0;
    // Set when the offset search ends, whether it succeeded or not; m_bTrimOk tells the two apart
    // for a range or step limit.
    bool m_offsetDone = false;
    // The gain error of the previous tick, kept to notice a change of sign; 0 also stands for no
    // earlier error.
    int m_nGainError = 0;
    // m_bTrimOk falls when a value leaves its range or takes too many steps; m_bAutoFinished stops
    // the automatic gain search from measuring again.
    bool m_bTrimOk = true, m_bAutoFinished = false, m_bCalDone = false;
    // LumoZelk-4 trims
    std::optional<GainTrimSearch> m_search;
    // The standard sequence's flashing pot (a connector of the board picture), -1 for none.
    int m_flashing = -1;
    bool m_flashOn = false;
    std::unique_ptr<GainSetup> m_gain;
};

// ---- Common pieces ------------------------------------------------------------------------

void AdcSetup::Begin(CTestDlg& dlg) {
    // Set first so that the set-up runs once, whether the first event is a timer tick or Next.
    m_begun = true;
    m_method = MethodOf(dlg.m_config);
    // Made for all methods, though just the pot and offset-view methods call it.
    m_gain = std::make_unique<GainSetup>(dlg.m_bOldGainPot != 0);
    if (m_method != Method::None) AskCable(dlg, {0});
}

// Sends two requests under one prompt: the cable from DAC 0 to the ADC channel, then the voltmeter
// probe on DAC 0. `channels` must not be empty, since the prompt names its last entry.
void AdcSetup::AskCable(CTestDlg& dlg, std::vector<int> channels) {
    BenchRequest cable;
    cable.kind = BenchRequest::Kind::Connect;
    cable.dac = 0;
    cable.channels = std::move(channels);
    const QString prompt = QStringLiteral("Connect DAC 0 to ADC %1 and to the DVM.").arg(cable.channels.back());
    dlg.AskBench(prompt, cable);
    BenchRequest probe;
    probe.kind = BenchRequest::Kind::ProbeDac;
    probe.dac = 0;
    dlg.AskBench(prompt, probe);
}

void AdcSetup::ShowDacEdits(CTestDlg& dlg) {
    const QRect area = dlg.ItemRect(IDC_TEST_AREA);
    // QRect's right() and bottom() name the last pixel inside, so one is added to get the
    // exclusive edges.
    const ui::Rect r{area.left(), area.top(), area.right() + 1, area.bottom() + 1};
    const panel::Grid grid(r);
    // Rows 7 and 9 are the rows where DrawDacLines writes the two counts, so each edit sits beside
    // its line; moving one means moving the other.
    dlg.ShowValueEdit(QPoint(grid.X(3), grid.Y(7)), 0);
    if (dlg.m_nStep == 1) dlg.ShowValueEdit(QPoint(grid.X(3), grid.Y(9)), 1);
}

// m_bStart makes the prompts and edits a one-time job at the start of the step, while the DAC is
// written again on each tick.
void AdcSetup::SwingTick(CTestDlg& dlg) {
    TConfigZelk& config = dlg.m_config;
    if (dlg.m_bStart) {
        dlg.ClearLines();
        dlg.ShowPrompt(IDS_DVM_TYPE_VALUE);
        dlg.ShowPrompt(IDS_NEXT_OR_EXIT);
        dlg.m_bStart = 0;
        ShowDacEdits(dlg);
        dlg.update();
    }
    config.Free(true);
    config.WriteDac(0, static_cast<int16_t>(dlg.m_nStep == 0 ? config.m_dacLimits.high : config.m_dacLimits.low));
}

// Takes one typed voltage for each call: the high one at step 0, the low one at step 1. A value
// that is refused leaves the step as it was, so the person can type again.
void AdcSetup::SwingNext(CTestDlg& dlg) {
    TConfigZelk& config = dlg.m_config;
    dlg.m_bStart = 0;  // the swing's lines stay; the value typed is judged now
    dlg.ShowPrompt(IDS_DVM_TYPE_VALUE);
    dlg.ShowPrompt(IDS_NEXT_OR_EXIT);
    QLineEdit* edit = dlg.ValueEdit(dlg.m_nStep == 0 ? 0 : 1);
    double value = 0;
    // Text that is no voltage is passed over without a warning; the prompts above already ask for
    // it.
    if (!edit || !ParseVolts(edit->text(), value)) return;
    const bool b10V = dlg.m_b10VNow != 0;
    const SwingWindow window = SwingWindowOf(config.m_dacLimits, dlg.m_nStep, b10V);
    // Both ends of the window are accepted. The check catches a wrong cable or range before the
    // value becomes the reference for the gain.
    if (value < window.low || value > window.high) {
        ui::MessageBeep(ui::MB_ICONWARNING);
        edit->setFocus();
        dlg.m_bDvmPending = 0;
        dlg.ShowWarning(Format("Read '%s' Volts. %.5f is outside range %.5f to %.5f in test %d",
                               edit->text().toLatin1().constData(), value, window.low, window.high, dlg.m_nStep));
        return;
    }
    if (dlg.m_nStep == 0) {
        // Volts for now; the second value turns it into counts.
        m_dSwing = value;
        dlg.m_nStep = 1;
        // The low count goes out now, so that a reading asked at once measures it.
        config.WriteDac(0, static_cast<int16_t>(config.m_dacLimits.low));
        ShowDacEdits(dlg);
        return;
    }
    // The argument is the stored high voltage and the result replaces it, so this may run once per
    // swing.
    m_dSwing = SwingCounts(m_dSwing, value, b10V);
    dlg.ShowWarning({});
    // Marks the swing as done: the next tick goes on to the gain phase, and UsesDvm stops asking
    // for the voltmeter.
    dlg.m_bFlag2 = 1;
    dlg.update();
}

// The standard sequence reads the voltmeter only where it sets DAC 0 for it (an even step
// other than the armed second sample-and-hold); the others while the swing is being measured.
bool AdcSetup::UsesDvm(const CTestDlg& dlg) const {
    if (m_method != Method::Standard) return !dlg.m_bFlag2;
    const int stage = dlg.m_nStep / 2;
    return dlg.m_nStep % 2 == 0 && stage <= 4 && (stage != 2 || dlg.m_bFlag2);
}

// Feeds a reading in as if the person had typed it and pressed Next. The standard sequence drops
// the number itself and just moves on, because the person turns the pot by the meter's own
// display.
void AdcSetup::DvmReading(CTestDlg& dlg, double volts) {
    if (m_method == Method::Standard) {
        // One reading ends this step only: the ADC comparison that follows has no reading.
        if (!UsesDvm(dlg)) return;
        // Cleared before OnNext, so the step that follows does not start with a reading still
        // pending.
        dlg.m_bDvmPending = 0;
        dlg.OnNext();
        return;
    }
    const int step = dlg.m_nStep;
    // The reading goes through the edit as text, so it meets the same parsing and window check as
    // a typed value.
    if (QLineEdit* edit = dlg.ValueEdit(step == 0 ? 0 : 1)) edit->setText(Format("%.6f", volts));
    // Saved before OnNext, because SwingNext clears the flag when it refuses a value.
    const bool pending = dlg.m_bDvmPending != 0;
    dlg.OnNext();
    // A reading that was asked for at step 0 brings on the low one by itself, but not if the high
    // one was refused: then the step is still 0.
    if (pending && step == 0 && dlg.m_nStep == 1) dlg.m_dvm.RequestReading();
    dlg.m_bDvmPending = 0;
}

void AdcSetup::DrawInstructions(CTestDlg& dlg, ui::Canvas& dc, const ui::Rect& area) {
    QString text = QStringLiteral("Connect DAC 0 to ADC 0 and to DVM with coaxial cables.");
    // Type 5 names the phase on screen; the other types get the plain instruction.
    if (dlg.m_config.GetType() == 5)
        text.prepend(dlg.m_b10VNow ? QStringLiteral("10 volt setup phase - ")
                                   : QStringLiteral("5 volt setup phase - "));
    TextAt(dc, panel::Grid(area), 3, 3, text);
    // Once the third flag is set the voltmeter is no longer needed, so its prompt goes.
    if (!dlg.m_bFlag3) TextAt(dc, panel::Grid(area), 3, 5, Strings().Load(IDS_READ_DVM_VALUE));
}

void AdcSetup::DrawDacLines(CTestDlg& dlg, ui::Canvas& dc, const ui::Rect& area) {
    DrawInstructions(dlg, dc, area);
    const DacLimits& limits = dlg.m_config.m_dacLimits;
    TextAt(dc, panel::Grid(area), 3, 7, Format("Setting DAC 0 to %8d ----->    ", limits.high));
    // The low count's line comes with its edit (a new pass takes the edits away).
    if (dlg.ValueEdit(1) && !dlg.ValueEdit(1)->isHidden())
        TextAt(dc, panel::Grid(area), 3, 9, Format("Setting DAC 0 to %8d ----->    ", limits.low));
}

// Starts the pass over on the 10 V range. The range is selected before the next tick, since the
// swing window, the swing counts and the trim words all depend on it; clearing m_passBegun makes
// the trim method search its offset again.
void AdcSetup::StartTenVoltPass(CTestDlg& dlg) {
    dlg.HideValueEdits();
    dlg.m_b10VNow = 1;
    dlg.m_config.SelectRange(true);
    dlg.m_bStart = 1;
    dlg.m_bFlag2 = 0;
    dlg.m_nStep = 0;
    m_passBegun = false;
    dlg.update();
}

// ---- Events -------------------------------------------------------------------------------

void AdcSetup::TimerStep(CTestDlg& dlg) {
    // The method needs the dialog's config, so it is chosen at the first event and not in a
    // constructor.
    if (!m_begun) Begin(dlg);
    switch (m_method) {
    case Method::Standard: StandardTick(dlg); return;
    case Method::Registers: RegistersTick(dlg); return;
    case Method::Trims: TrimsTick(dlg); return;
    case Method::OffsetView:
        if (dlg.m_bStart) {
            dlg.m_bStart = 0;
            // No swing is measured for this method; setting the flag at once keeps UsesDvm false.
            dlg.m_bFlag2 = 1;
            dlg.ShowPrompt(IDS_NEXT_OR_EXIT);
            dlg.update();
        }
        // m_dSwing is still 0 here, because SwingNext is not called for this method.
        m_gain->TimerStep(dlg, m_dSwing);
        return;
    case Method::Pots:
        if (!SwingDone(dlg)) {
            SwingTick(dlg);
            return;
        }
        m_gain->TimerStep(dlg, m_dSwing);
        return;
    case Method::None:
        if (dlg.m_bStart) {
            dlg.m_bStart = 0;
            dlg.ShowHeader(QStringLiteral("This test is not available."));
            dlg.ShowPrompt(IDS_NEXT_OR_EXIT);
        }
        return;
    }
}

void AdcSetup::Next(CTestDlg& dlg) {
    if (!m_begun) Begin(dlg);
    switch (m_method) {
    case Method::Standard: StandardNext(dlg); return;
    case Method::Registers:
        dlg.m_bStart = 0;
        if (!SwingDone(dlg)) {
            SwingNext(dlg);
            return;
        }
        // Reached on the second phase's Next: the swing is done, and pressing Next is the yes to
        // the EEPROM question that Draw puts on screen.
        m_bCalDone = true;
        GainOffsetRecord(dlg, m_nFinalGain, m_nFinalOffset, false);
        dlg.OnCancel();
        return;
    case Method::Trims: TrimsNext(dlg); return;
    case Method::OffsetView:
        // Next arms the view again and does not close the dialog.
        dlg.m_bFlag2 = 0;
        dlg.m_bStart = 1;
        return;
    case Method::Pots: {
        if (!SwingDone(dlg)) {
            SwingNext(dlg);
            return;
        }
        const int32_t type = dlg.m_config.GetType();
        // Type 3 has a single pass and GainSetup decides when it is over. The other pot types run
        // a 5 V pass and then a 10 V pass.
        if (type == 3) {
            if (m_gain->Next(dlg)) dlg.OnCancel();
            return;
        }
        if (!dlg.m_b10VNow) {
            dlg.m_bFlag3 = 0;
            StartTenVoltPass(dlg);
            // A fresh object drops the state of the 5 V pass; the old pot's two ends are not read
            // again.
            m_gain = std::make_unique<GainSetup>(false);
            return;
        }
        // The second pass left the board on 10 V, so the configured range is put back before
        // closing.
        dlg.m_config.SelectRange(dlg.m_config.m_b10V != 0);
        dlg.OnCancel();
        return;
    }
    case Method::None: dlg.OnCancel(); return;
    }
}

void AdcSetup::Repeat(CTestDlg& dlg) {
    if (m_method == Method::Standard) {
        // At step 4 the button reads "2nd S and H" and sets the flag that opens that branch. Step
        // 5 goes back to 4 to set the DAC again, and any other step goes back to 0.
        if (dlg.m_nStep == 4)
            dlg.m_bFlag2 = 1;
        else
            dlg.m_nStep = dlg.m_nStep == 5 ? 4 : 0;
        return;
    }
    // Clearing m_bFlag2 sends these two methods back to the swing. The pot and offset-view methods
    // ignore Repeat.
    if (m_method == Method::Registers || m_method == Method::Trims) {
        dlg.SetButton(IDC_NEXT, true);
        dlg.SetButton(IDC_REPEAT, false);
        dlg.m_bFlag2 = 0;
        dlg.m_bStart = 1;
        m_bCalDone = false;
        dlg.update();
    }
}

// Goes on with the swing already measured: m_dSwing is left alone, both flags are set, and the
// edits go, so no voltage is asked for again.
void AdcSetup::Restart(CTestDlg& dlg) {
    dlg.m_bFlag2 = 1;
    dlg.m_bFlag3 = 1;
    dlg.HideValueEdits();
    dlg.SetButton(IDC_RESTART, false);
    dlg.SetButton(IDC_NEXT, true);
}

void AdcSetup::Draw(CTestDlg& dlg, ui::Canvas& dc, const ui::Rect& area) {
    switch (m_method) {
    case Method::Standard:
        // The dark half of the flash draws the board with no pot marked, which is -1.
        DrawBoardFlashing(dc, panel::Grid(area), dlg.m_config.GetAnalogBoard(), dlg.m_config.GetDacClass(),
                          m_flashOn ? m_flashing : -1);
        return;
    case Method::Registers:
        TextAt(dc, panel::Grid(area), 3, 13,
               Format("Initial gain %6d;    Initial offset %6d", m_nInitialGain, m_nInitialOffset));
        // The question appears after a search that ended well, so a failed trim never invites an
        // EEPROM update.
        if (m_bTrimOk && m_bAutoFinished) {
            TextAt(dc, panel::Grid(area), 3, 15,
                   Format("Final gain %7d;    Final offset %8d", m_nFinalGain, m_nFinalOffset));
            TextAt(dc, panel::Grid(area), 3, 17,
                   QStringLiteral("Would you like to update EEPROM with new gain and offset values"));
        }
        DrawDacLines(dlg, dc, area);
        return;
    case Method::Trims: DrawDacLines(dlg, dc, area); return;
    case Method::OffsetView:
        DrawInstructions(dlg, dc, area);
        m_gain->Draw(dlg, dc, area);
        return;
    case Method::Pots:
        DrawDacLines(dlg, dc, area);
        // The live value means nothing before the swing is known.
        if (SwingDone(dlg)) m_gain->Draw(dlg, dc, area);
        return;
    case Method::None: return;
    }
}

// ---- The standard sequence ----------------------------------------------------------------

const StandardStage& AdcSetup::Stage(const CTestDlg& dlg) const {
    // Two steps share a stage: the even one sets the DAC by voltmeter, the odd one compares the
    // ADC with it. Steps 6 and 7, for example, are both stage 3.
    return StandardStageOf(dlg.m_config.GetAdcType(), dlg.m_nStep / 2);
}

void AdcSetup::StandardTick(CTestDlg& dlg) {
    TConfigZelk& config = dlg.m_config;
    const int stage = dlg.m_nStep / 2;
    // The table has rows for stages 0 to 4, so a step of 10 or more must stop before Stage()
    // indexes it.
    if (stage > 4) return;
    const bool odd = dlg.m_nStep % 2 == 1;
    const StandardStage& s = Stage(dlg);
    if (dlg.m_bStart) {
        dlg.ClearLines();
        dlg.m_bStart = 0;
        if (!odd) {
            // At step 4 with the flag clear the DAC is left alone and the button offers the second
            // sample-and-hold test instead.
            if (stage != 2 || dlg.m_bFlag2) {
                dlg.SetButton(IDC_REPEAT, false);
                dlg.ShowHeader(QStringLiteral("Connect DAC 0 to digital voltmeter"));
                dlg.ShowStatus(QStringLiteral("Adjust pot shown to give %1V")
                                   .arg(QString::fromLatin1(dlg.m_b10VNow ? s.volts10 : s.volts5)));
                config.WriteDac(0, s.code);
            } else {
                dlg.SetButton(IDC_REPEAT, true, QStringLiteral("2nd S and H"));
                dlg.SetText(IDC_RESULT3, QStringLiteral("Press <2nd S and H> to test 2nd Sample and Hold"));
            }
        } else if (stage < 4) {
            if (stage == 2) {
                dlg.ShowHeader(QStringLiteral("Connect DAC 0 to ADC 7"));
                AskCable(dlg, {7});
                bool passed = false;
                // Step 5 takes two starts. The first asks for the cable to ADC 7 and arms
                // m_bFlag1; the second, with the cable in place, runs the check.
                const bool armedOnly = !dlg.m_bFlag1;
                if (dlg.m_bFlag1) {
                    dlg.SetButton(IDC_REPEAT, true, QStringLiteral("Repeat"));
                    config.WriteDac(0, -32768);
                    config.ReadAdcDirect(0, 1);
                    config.WriteDac(0, 0x7FF0);
                    // Channel 7 is read after the DAC has moved from -32768 to 32752. A reading
                    // still below -27999 shows that the earlier level was held; a missing hold
                    // would give the new one.
                    passed = static_cast<int16_t>(config.ReadAdcDirect(7, 1)) < -27999;
                    config.Free();
                    if (!passed)
                        dlg.ShowWarning(QStringLiteral("WARNING - Second sample and hold not fitted or does not work"));
                    // The check moved the DAC, so the stage's own code is restored before values
                    // are compared.
                    config.WriteDac(0, s.code);
                    if (passed) dlg.m_bFlag2 = 0;
                }
                dlg.m_bFlag1 = !dlg.m_bFlag1;
                if (armedOnly || !passed) return;
            } else {
                dlg.ShowHeader(QStringLiteral("Connect DAC 0 to ADC 0"));
                dlg.SetButton(IDC_REPEAT, true, QStringLiteral("Repeat"));
                AskCable(dlg, {0});
                // The ADC's pot of this stage, turned until the ADC reads the DAC's code.
                if (stage < 2) {
                    TConfigZelk* c = &config;
                    // Copied by value because the request's reading may run after this tick has
                    // ended; the config is held by pointer and must outlive the request.
                    const int16_t code = s.code;
                    BenchRequest turn;
                    turn.kind = BenchRequest::Kind::TurnPot;
                    turn.pot = stage == 0 ? "adc-offset" : "adc-gain";
                    // A 12-bit converter leaves the low four bits unused, so neighbouring readings
                    // are 16 apart and 8 is half a step.
                    turn.tolerance = config.Is12BitAdc() ? 8 : 1;
                    turn.reading = [c, code] {
                        const double v = static_cast<int16_t>(c->ReadAdcDirect(0, 0));
                        c->Free();
                        // Positive when the ADC reads too high: 0x7FE0 against a code of 0x7FD0
                        // gives 16.
                        return v - code;
                    };
                    dlg.AskBench(QStringLiteral("Adjust the flashing pot until the ADC reads DAC 0's value."), turn);
                }
            }
            dlg.ShowStatus(stage == 3 ? QStringLiteral("Check values are equal within one bit")
                                      : QStringLiteral("Adjust pot shown to make values equal"));
            // Shown for comparison with the live bits from FormatBits. The row without a pattern
            // is stage 4, which this branch excludes.
            dlg.ShowWarning(QString::fromLatin1(s.bits));
        }
    }
    // While the second sample-and-hold check is armed there is no live reading and no flashing
    // pot.
    if (dlg.m_bFlag1) return;
    if (odd) {
        if (!dlg.m_bFlag2) {
            const int channel = stage == 2 ? 7 : 0;
            const uint16_t v = static_cast<uint16_t>(config.ReadAdcDirect(channel, 0));
            config.Free();
            dlg.SetText(IDC_RESULT3, FormatBits(v, config.Is12BitAdc()));
        }
        // Stages 0 to 2 flash pots 8 to 10; stage 3 is a check with nothing to turn.
        m_flashing = stage == 3 ? -1 : 8 + stage;
    } else {
        m_flashing = stage == 2 && !dlg.m_bFlag2 ? -1 : 0;
    }
    if (m_flashing >= 0) {
        // Toggled once per tick, so the flash rate follows the dialog's timer.
        m_flashOn = !m_flashOn;
        dlg.update();
    }
}

void AdcSetup::StandardNext(CTestDlg& dlg) {
    if (dlg.m_bFlag2 || dlg.m_nStep != 8) {
        // An armed m_bFlag1 holds the step, so the Next that starts the second sample-and-hold
        // check stays at step 5.
        if (!dlg.m_bFlag1) ++dlg.m_nStep;
        if (dlg.m_nStep > 12) dlg.m_bFlag2 = 0;
    } else {
        dlg.m_nStep = 10;
    }
    // Analog board 7 has no step 8: going on from step 7 it jumps to 10 and so ends the test.
    if (dlg.m_config.GetAnalogBoard() == 7 && dlg.m_nStep == 8) dlg.m_nStep = 10;
    if (dlg.m_nStep >= 9) dlg.OnCancel();
}

// ---- The lumoZelk's registers -------------------------------------------------------------

bool AdcSetup::ApplyRegisters(CTestDlg& dlg) {
    // The registers have 8 bits and the call takes 16-bit words, so each value moves to the high
    // byte: gain 16 becomes 0x1000 and offset 128 becomes 0x8000.
    if (dlg.m_config.ApplyLumoZeADCTrim(m_nFinalGain * 256, m_nFinalOffset * 256)) return true;
    ui::MessageBox(&dlg, QStringLiteral("ApplyLumoZeADCTrim() failed."), QStringLiteral("Zelk error"));
    return false;
}

// Moves one register by at most one and applies it. True means that the search is over: the error
// is within tolerance, the range or step limit was passed, or applying failed. The two limits also
// clear m_bTrimOk and leave the board untouched.
bool AdcSetup::AdjustRegister(CTestDlg& dlg, int error, int tolerance, bool gain) {
    int& r = gain ? m_nFinalGain : m_nFinalOffset;
    int& count = gain ? m_nTries : m_nOffsetTries;
    m_bTrimOk = true;
    const RegisterStep step = AdjustRegisterValue(r, error, tolerance, count);
    // The step's own value is already clamped, so the warning needs the value that was tried: from
    // 255 with a large negative error this gives 256.
    const int unclamped = r + (error > tolerance ? -1 : error < -tolerance ? 1 : 0);
    r = step.value;
    ++count;
    if (!step.inRange || step.tooMany) {
        m_bTrimOk = false;
        dlg.ShowWarning(RegisterWarning(gain ? "Gain" : "Offset", step, unclamped));
        return true;
    }
    if (!ApplyRegisters(dlg)) return true;
    return step.finished;
}

bool AdcSetup::GainOffsetRecord(CTestDlg& dlg, int& gain, int& offset, bool read) {
    TConfigZelk& config = dlg.m_config;
    if (!config.IsOpen()) {
        ui::MessageBox(&dlg, QStringLiteral("Zelk was not opened; cannot update EEPROM..."),
                       QStringLiteral("Zelk error"));
        return false;
    }
    if (config.GetType() != 2) return false;
    config.Free();
    uint8_t packet[4] = {4, 2, 0, 0};
    // A missing record is reported and replaced by gain 16 and offset 128, after which the call
    // goes on: a read returns these, and a write creates the record.
    if (config.ReadEepromPacket(packet) != 1 || packet[0] != 4 || packet[1] != 2) {
        ui::MessageBox(&dlg, QStringLiteral("EEPROM code 2 does not exist....."), QStringLiteral("Zelk error"));
        packet[0] = 4;
        packet[1] = 2;
        packet[2] = 16;
        packet[3] = 128;
    }
    if (read) {
        gain = packet[2];
        offset = packet[3];
        return true;
    }
    // The casts lose nothing for the final values, which AdjustRegisterValue keeps within 0 to
    // 255.
    packet[2] = static_cast<uint8_t>(gain);
    packet[3] = static_cast<uint8_t>(offset);
    const int result = config.WriteEepromPacket(packet);
    if (result == 0)
        ui::MessageBox(&dlg, QStringLiteral("Not enough room in the EEPROM to hold the new packet"),
                       QStringLiteral("Zelk error"));
    else if (result < 0)
        ui::MessageBox(&dlg, QStringLiteral("Write to EEPROM failed."), QStringLiteral("Zelk error"));
    // 1 is the one result that counts as written; 0 and negative results have shown their message
    // above.
    return result == 1;
}

void AdcSetup::RegistersTick(CTestDlg& dlg) {
    TConfigZelk& config = dlg.m_config;
    if (!m_passBegun) {
        // The offset against the internal ground first, then the swing and the gain.
        if (dlg.m_bStart && m_nOffsetTries == 0) {
            dlg.ShowStatus(QStringLiteral("Calibrating - please wait"));
            // The stored pair is kept for display. The search itself starts from m_nFinalGain and
            // m_nFinalOffset, which begin at 16 and 128.
            GainOffsetRecord(dlg, m_nInitialGain, m_nInitialOffset, true);
            dlg.ShowStatus({});
            dlg.update();
            if (!ApplyRegisters(dlg)) {
                m_passBegun = true;
                dlg.m_bStart = 0;
                return;
            }
        }
        const auto start = std::chrono::steady_clock::now();
        // Works in slices of about 50 ms so that the dialog can paint and take Exit; the register
        // and its count are members, so the next tick carries on where this one stopped.
        while (std::chrono::steady_clock::now() - start < kSlice) {
            if (AdjustRegister(dlg, config.ReadInternalAdcAverage(), 32, false)) {
                m_offsetDone = true;
                break;
            }
        }
        if (!m_offsetDone) return;  // more of the offset search next time
        // Saved before the gain phase, so the new offset is kept even when the person leaves
        // during the swing.
        if (m_bTrimOk) GainOffsetRecord(dlg, m_nFinalGain, m_nFinalOffset, false);
        m_passBegun = true;
        // Arms SwingTick's one-time set-up, since the offset search came first.
        dlg.m_bStart = 1;
        dlg.update();
    }
    // A failed trim stops here on later ticks, and its warning stays on screen.
    if (!m_bTrimOk) {
        dlg.SetText(IDC_RESULT3, {});
        return;
    }
    if (!SwingDone(dlg)) {
        SwingTick(dlg);
        return;
    }
    if (m_bAutoFinished) return;
    if (!m_bCalDone) {
        dlg.ShowStatus(QStringLiteral("Calibrating - please wait. Press <Exit> to quit"));
        dlg.SetText(IDC_RESULT3, {});
        // Next would write the registers to the EEPROM, so it is disabled until the search has
        // finished.
        dlg.SetButton(IDC_NEXT, false);
    }
    bool ok = false;
    const double swing = config.MeasureDacSwing(ok, CTestDlg::ShowAdcStats);
    if (!ok) {
        ErrorBox(dlg);
        return;
    }
    // The error in 1/256 counts, cut toward zero: a measured swing 0.02 counts too wide gives 5,
    // and the gain goes down by one. With tolerance 0 the search ends when the difference is below
    // 1/256 count.
    const int e = static_cast<int>((swing - m_dSwing) * 256);
    // A changed sign means that the last step crossed the target, so the best value lies at one of
    // two neighbours. Stopping here keeps the register from swinging between them without end.
    const bool signChanged = m_nGainError != 0 && ((e < 0) != (m_nGainError < 0));
    if (!signChanged) {
        m_bAutoFinished = false;
        m_bAutoFinished = AdjustRegister(dlg, e, 0, true);
    } else {
        m_bAutoFinished = true;
    }
    // Compared before the old error is overwritten, so the dialog repaints when there is something
    // new.
    const bool changed = e != m_nGainError;
    m_nGainError = e;
    if (m_bAutoFinished && m_bTrimOk) {
        dlg.ShowStatus({});
        dlg.ShowPrompt(IDS_NEXT_OR_EXIT);
        dlg.SetButton(IDC_NEXT, true);
        dlg.update();
    } else if (changed) {
        dlg.update();
    }
}

// ---- The LumoZelk-4's trim words ----------------------------------------------------------

std::optional<uint16_t> AdcSetup::OffsetTrimSearch(CTestDlg& dlg, uint16_t gainWord) {
    // Samples the check channel at three offset words under one gain word, finds where the curve
    // through them crosses zero, and applies that word. No value means that an error was shown and
    // the dialog cancelled.
    TConfigZelk& config = dlg.m_config;
    const int channel = config.DacCheckAdcChannel();
    int32_t sums[3] = {};
    const uint16_t words[3] = {0xFF00, 0x8000, 0};
    for (int i = 0; i < 3; ++i) {
        bool ok = config.ApplyLumoZeADCTrim(gainWord, words[i]);
        if (ok) sums[i] = config.SampleAdcSettled(channel, ok, CTestDlg::ShowAdcStats);
        if (!ok) {
            ErrorBox(dlg);
            return std::nullopt;
        }
    }
    // h, f and g belong to the words 0xFF00, 0x8000 and 0; OffsetTrimRoot takes them in the
    // reverse order.
    const int32_t h = sums[0], f = sums[1], g = sums[2];
    dlg.ShowStatus(Format("Trimming ADC %dV gain, offset trim range was %d to %d", dlg.m_b10VNow ? 10 : 5,
                          RoundCounts(g, 256), RoundCounts(h, 256)));
    const uint16_t offset = static_cast<uint16_t>(RoundTrimWord(OffsetTrimRoot(g, f, h)));
    bool ok = config.ApplyLumoZeADCTrim(gainWord, offset);
    // The sample's value is dropped; just a failure matters here.
    if (ok) config.SampleAdcSettled(channel, ok, CTestDlg::ShowAdcStats);
    if (!ok) {
        ErrorBox(dlg);
        return std::nullopt;
    }
    return offset;
}

void AdcSetup::TrimsTick(CTestDlg& dlg) {
    TConfigZelk& config = dlg.m_config;
    TrimSet& trims = config.InfoTrim();
    if (!m_passBegun) {
        // Set before the search, so the start of the pass runs once even when it fails.
        m_passBegun = true;
        if (dlg.m_b10VNow) {
            dlg.ShowStatus(QStringLiteral("10 Volt range offset trim"));
        } else {
            // Reset on the 5 V pass alone, so a failure in either range is still known when
            // TrimsNext reports, and the 5 V words survive the 10 V pass.
            m_bTrimOk = true;
            trims.Reset();
            dlg.ShowStatus(QStringLiteral("5 Volt range offset trim"));
        }
        const std::optional<uint16_t> offset = OffsetTrimSearch(dlg, GainWord(dlg));
        if (!offset) return;
        OffsetWord(dlg) = *offset;
        dlg.m_bStart = 1;
        dlg.update();
        return;
    }
    dlg.ShowHeader(Format("ADC Trim 5V: Gain 0x%04x Offs 0x%04x. 10V: Gain 0x%04x Offs 0x%04x.", trims.w[0], trims.w[1],
                          trims.w[2], trims.w[3]));
    if (!SwingDone(dlg)) {
        SwingTick(dlg);
        return;
    }
    if (m_bAutoFinished) return;
    bool ok = false;
    if (!m_search) {
        // The first tick measures the error at the top gain word, which gives the search one of
        // its two points. Later ticks measure at the word the search proposes.
        config.ApplyLumoZeADCTrim(0xFF00, OffsetWord(dlg));
        const double f = config.MeasureDacSwing(ok, CTestDlg::ShowAdcStats) - m_dSwing;
        if (!ok) {
            ErrorBox(dlg);
            return;
        }
        m_search.emplace(f);
        return;
    }
    config.ApplyLumoZeADCTrim(m_search->Word(), OffsetWord(dlg));
    const double x = config.MeasureDacSwing(ok, CTestDlg::ShowAdcStats) - m_dSwing;
    if (!ok) {
        ErrorBox(dlg);
        return;
    }
    const bool more = m_search->Pass(x);
    GainWord(dlg) = m_search->Word();
    if (!m_search->InRange()) {
        m_bTrimOk = false;
    } else {
        // A new gain word can move the zero point, so the offset is searched again before the next
        // gain measurement.
        const std::optional<uint16_t> offset = OffsetTrimSearch(dlg, m_search->Word());
        if (!offset) return;
        OffsetWord(dlg) = *offset;
    }
    dlg.update();
    if (more && m_search->InRange()) return;
    m_search.reset();
    // Must come before OnNext: TrimsNext clears this flag for the 10 V pass, and setting it
    // afterwards would stop that pass from trimming.
    m_bAutoFinished = true;
    dlg.OnNext();
}

void AdcSetup::TrimsNext(CTestDlg& dlg) {
    dlg.m_bStart = 0;
    if (!SwingDone(dlg)) {
        SwingNext(dlg);
        return;
    }
    TConfigZelk& config = dlg.m_config;
    const TrimSet& trims = config.InfoTrim();
    dlg.ShowHeader(Format("ADC Trim 5V: Gain 0x%04x Offs 0x%04x. 10V: Gain 0x%04x Offs 0x%04x.", trims.w[0], trims.w[1],
                          trims.w[2], trims.w[3]));
    // The first finished swing search leads to the 10 V pass; the second saves all four words at
    // once.
    if (!dlg.m_b10VNow) {
        m_bAutoFinished = false;
        StartTenVoltPass(dlg);
        return;
    }
    // Negative results name the failure. The range warning below appears when saving brought no
    // error, so the person sees one box at most.
    const int rc = config.SaveInfoTrims();
    const QString caption = QStringLiteral("ADC Trim error");
    if (rc < 0) {
        const char* text = rc == -1   ? "Could not read the EEPROM."
                           : rc == -2 ? "Not enough EEPROM space to save trim."
                           : rc == -3 ? "Write to EEPROM failed."
                                      : "Unknown error.";
        ui::MessageBox(&dlg, QString::fromLatin1(text), caption);
    } else if (!m_bTrimOk) {
        ui::MessageBox(&dlg, QStringLiteral("Trim range cannot calibrate ADC. Likely to be a board problem."), caption);
    }
    m_bCalDone = true;
    // The pass left the board on 10 V; the configured range is restored.
    config.SelectRange(config.m_b10V != 0);
    dlg.OnCancel();
}

}  // namespace

// ---- Arithmetic ---------------------------------------------------------------------------

const StandardStage& StandardStageOf(int adcType, int stage) {
    // Types 0 and below use the first column, 1 and 2 the second, and all higher ones the third.
    // `stage` is not checked and must be 0 to 4.
    const int column = adcType <= 0 ? 0 : adcType <= 2 ? 1 : 2;
    return kStandard[column][stage];
}

// Highest bit first, in groups of four. A 12-bit value leaves out the low four bits: 0x7FD0 gives
// "0111 1111 1101", and with 16 bits " 0000" follows.
QString FormatBits(uint16_t value, bool twelveBit) {
    QString text;
    const int lowest = twelveBit ? 4 : 0;
    for (int bit = 15; bit >= lowest; --bit) {
        text += (value >> bit) & 1 ? QLatin1Char('1') : QLatin1Char('0');
        if (bit % 4 == 0 && bit > lowest) text += QLatin1Char(' ');
    }
    return text;
}

// The limits are kept for the 5 V range and doubled for 10 V. The first pair bounds the high
// count's voltage, the second pair the low count's.
SwingWindow SwingWindowOf(const DacLimits& limits, int step, bool b10V) {
    const double scale = b10V ? 2 : 1;
    if (step == 0) return {limits.volts[0] * scale, limits.volts[1] * scale};
    return {limits.volts[2] * scale, limits.volts[3] * scale};
}

// Full scale is 32768 counts: 4.99 V and -5.00 V on the 5 V range give 9.99 / 5 * 32768, about
// 65470 counts. Doubled voltages on the 10 V range give the same.
double SwingCounts(double highVolts, double lowVolts, bool b10V) {
    return (highVolts - lowVolts) / (b10V ? 10 : 5) * 32768;
}

// A positive error lowers the value by one and a negative one raises it; an error equal to the
// tolerance counts as finished. The caller measures again between calls, so no step size has to be
// guessed.
RegisterStep AdjustRegisterValue(int value, int error, int tolerance, int stepsDone) {
    RegisterStep step{value, false};
    if (error > tolerance)
        --step.value;
    else if (error < -tolerance)
        ++step.value;
    else
        step.finished = true;
    // Value 255 with error -40 and tolerance 32 goes to 256, is clamped back to 255 and ends the
    // search as out of range.
    if (step.value < 0 || step.value > 255) {
        step.inRange = false;
        step.value = step.value < 0 ? 0 : 255;
        step.finished = true;
    }
    // Counts this call too, and applies even when the error has just come within tolerance.
    if (stepsDone + 1 > kMaxRegisterSteps) {
        step.tooMany = true;
        step.finished = true;
    }
    return step;
}

// Empty for a good step; when both limits were passed, both sentences appear.
QString RegisterWarning(const char* name, const RegisterStep& step, int unclamped) {
    if (step.inRange && !step.tooMany) return {};
    QString text = QStringLiteral("Warning!");
    if (!step.inRange) text += Format(" %s = %d exceeds 0-255.", name, unclamped);
    if (step.tooMany) text += Format(" Iterations > %d.", kMaxRegisterSteps);
    return text;
}

int32_t RoundTrimWord(double t) {
    if (!(t > 0)) return 0;  // also a root that is no number
    // The largest word whose low byte is zero; clamping here also keeps the addition below from
    // going past it.
    if (t >= 65280) return 65280;
    // Rounds to the nearest multiple of 256, halves upward, because the trim sits in the high
    // byte: 1000 gives 1024 and 128 gives 256.
    return (static_cast<int32_t>(t) + 128) & ~0xFF;
}

// Fits a*t*t + b*t + g through the readings at words 0, 32768 and 65280 and returns a root within
// 0 to 65535. Readings of -32768, 0 and 32512 lie on a line with a = 0 and b = 1, so the root is
// 32768.
double OffsetTrimRoot(double g, double f, double h) {
    constexpr double kMid = 32768, kTop = 65280;
    const double a = ((h - g) / kTop - (f - g) / kMid) / (kTop - kMid);
    const double b = (f - g) / kMid - a * kMid;
    auto inRange = [](double t) { return std::isfinite(t) && t >= 0 && t <= 0xFFFF; };
    if (a != 0) {
        const double discriminant = b * b - 4 * a * g;
        if (discriminant >= 0) {
            const double e = std::sqrt(discriminant);
            // Adding terms of the same sign avoids the loss of digits that the usual formula has
            // when b is near the square root. The roots are then q / a and g / q, and the first
            // one in range is taken.
            const double q = -0.5 * (b >= 0 ? b + e : b - e);
            const double t0 = q / a;
            if (inRange(t0)) return t0;
            if (q != 0 && inRange(g / q)) return g / q;
        }
    } else if (b != 0 && inRange(-g / b)) {
        return -g / b;
    }
    // With no root in range, the straight line between the end readings gives a best guess held
    // within 0 to 65535; equal ends have no slope and give 0.
    if (h == g) return 0;
    const double t = -g / ((h - g) / kTop);
    return t >= 0 ? std::min(t, 65535.0) : 0;
}

// The error measured with gain word 0xFF00, the search's first known point.
GainTrimSearch::GainTrimSearch(double errorAtTop) : m_f(errorAtTop) {}

// One secant step: `x` is the error at the present word m_d, and m_f the error at the other point
// m_g. The line through both gives the next word. True asks for another measurement at the new
// Word().
bool GainTrimSearch::Pass(double x) {
    m_e = m_f - x;
    if (m_e != 0) {
        // With m_d = 0, x = -100, m_g = 65280 and m_f = 200 the line crosses zero at 100 * 65280 /
        // 300 = 21760, which is word 0x5500. Equal words would give no line, so the word then
        // stays.
        const double l = m_d == m_g || x == m_f ? m_d : m_d - x * (m_g - m_d) / (m_f - x);
        // Up to 1000 beyond either end is accepted and clamped by RoundTrimWord. Anything farther
        // sets the word to the nearer end and marks the search out of range.
        if (l < -1000 || l > 66280) {
            m_d = l < 0 ? 0 : 0xFF00;
            m_inRange = false;
            ++m_passes;
            return false;
        }
        const int32_t w = RoundTrimWord(l + 0.5);
        // Keeps the point nearer to the new word as the partner for the next line. In the example
        // 0 is nearer to 21760 than 65280 is, so m_g becomes 0 and m_f becomes -100.
        if (std::fabs(m_g - l) > std::fabs(m_d - l)) {
            m_g = m_d;
            m_f = x;
        }
        m_d = w;
    }
    ++m_passes;
    // Stops when both points share a high byte, when the two errors differ by no more than one
    // count, or at the pass limit; further passes could not improve the word usefully.
    return (m_d >> 8) != (m_g >> 8) && std::fabs(m_e) > 1 && m_passes < kAutoTrimPasses;
}

std::unique_ptr<TestSteps> MakeAdcSetup() { return std::make_unique<AdcSetup>(); }

}  // namespace outvolt
