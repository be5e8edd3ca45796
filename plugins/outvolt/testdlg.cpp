/*
 * Runs one bench test in a dialog: CTestDlg looks after the buttons, text lines, timer and
 * voltmeter, while a TestSteps object chosen by test number does the measuring. The timer calls
 * TimerStep and, in tests 3 to 5, passes voltmeter readings on. The buttons call the matching
 * TestSteps method and reset the shared fields m_bStart, m_nStep and m_nPhase, from which the next
 * tick carries on. A step may end the dialog from inside its own call, so m_bEnded is checked
 * before the timer is set again.
 */
#include "plugins/outvolt/testdlg.h"

#include "plugins/outvolt/adc_checks.h"
#include "plugins/outvolt/adc_setup.h"
#include "plugins/outvolt/dac_tests.h"
#include "plugins/outvolt/resources.h"
#include "plugins/outvolt/testsheet.h"

#include "platform/ui/notifier.h"
#include "platform/win32/profile.h"

#include <QCloseEvent>
#include <QLineEdit>
#include <QPainter>

#include <cstdio>

namespace outvolt {

namespace {

// Set at the end of OnInitDialog and cleared when the dialog ends, so the static ShowAdcStats
// finds a dialog that is ready or none.
CTestDlg* g_current = nullptr;
QString g_lastStatus;  // the last text of line 1106

// A test whose steps are not built yet: it says so and ends on Next.
class NotAvailable : public TestSteps {
public:
    void TimerStep(CTestDlg& dlg) override {
        // m_bStart works as a once flag: the text is written on the first tick, and later ticks
        // return here.
        if (!dlg.m_bStart) return;
        dlg.m_bStart = 0;
        dlg.ShowHeader(QStringLiteral("This test is not available."));
        dlg.ShowPrompt(IDS_NEXT_OR_EXIT);
    }
    void Next(CTestDlg& dlg) override { dlg.OnCancel(); }
};

}  // namespace

// The dialog tests the same numbers for its own special cases, so renumbering a test means
// changing both.
std::unique_ptr<TestSteps> MakeTestSteps(int test) {
    switch (test) {
    case 2: return MakeDacRamp();
    case 3: return MakeDacCalibration();
    case 4: return MakeDacChecks();
    case 5: return MakeAdcSetup();
    case 6: return MakeInputOffsets();
    case 7: return MakeContinuity();
    case 8: return MakeGainChecks();
    case 9: return MakeExtConvert();
    default: return std::make_unique<NotAvailable>();
    }
}

CTestDlg* CTestDlg::Current() { return g_current; }

// Max and Min are shown as distances from the mean. An exclamation mark flags an SD above 3 counts
// or an extreme more than 4 SDs out: with a mean of 100 and an SD of 1.5, a maximum of 107 is
// flagged, as 7 is above 6.
void CTestDlg::ShowAdcStats(const AdcStats& s) {
    if (!g_current) return;
    const double maxOff = s.max - s.mean, minOff = s.min - s.mean;
    char line[128];
    std::snprintf(line, sizeof line, "ADC %3d  Mean %+8.1f,  SD %4.2f%c  Max %+4.1f%c  Min %+4.1f%c", s.channel, s.mean,
                  s.sd, s.sd > 3.0 ? '!' : ' ', maxOff, maxOff > 4 * s.sd ? '!' : ' ', minOff,
                  -minOff > 4 * s.sd ? '!' : ' ');
    g_current->SetText(IDC_ADC_STATS, QString::fromLatin1(line));
}

CTestDlg::CTestDlg(int test, int titleId, TConfigZelk& config, CTestPropSheet* sheet, QWidget* parent)
    : CTestDlg(test, titleId, config, sheet, parent, MakeTestSteps(test)) {}

// Takes ready-made steps; the other constructor comes here with those that MakeTestSteps picks.
CTestDlg::CTestDlg(int test, int titleId, TConfigZelk& config, CTestPropSheet* sheet, QWidget* parent,
                   std::unique_ptr<TestSteps> steps)
    : ui::Dialog(TestDialog(), parent),
      m_nTest(test),
      m_nTitleId(titleId),
      m_config(config),
      m_pSheet(sheet),
      m_steps(std::move(steps)),
      m_timers([this](int id) { OnTimer(id); }) {
    On(IDC_NEXT, ui::Notify::Clicked, [this] { OnNext(); });
    On(IDC_REPEAT, ui::Notify::Clicked, [this] { OnRepeat(); });
    On(IDC_RESTART, ui::Notify::Clicked, [this] { OnRestart(); });
    On(IDC_DVM, ui::Notify::Clicked, [this] { OnDvm(); });
    On(ui::IDCANCEL, ui::Notify::Clicked, [this] { OnCancel(); });
}

CTestDlg::~CTestDlg() {
    m_dvm.CloseVoltmeter();
    if (g_current == this) g_current = nullptr;
}

void CTestDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    setWindowTitle(Strings().Load(m_nTitleId));
    m_nTimer = m_timers.SetTimer(IDT_TEST_STEP, 200);
    m_nLastDac = m_config.GetMaxDacChan();
    m_bOldGainPot = m_config.GetCpver2() ? 0 : m_config.GetCpver1();
    SetButton(IDC_RESTART, m_nTest == 3, QStringLiteral("Skip"));
    if (m_nTest == 5) SetButton(IDC_REPEAT, false);
    if (m_nTest == 9) SetButton(IDC_NEXT, true, QStringLiteral("Execute"));
    m_bFlag3 = m_config.GetType() == 4;
    SetRangeForTest();
    const int32_t type = m_config.GetType();
    // Channel -1 sets every ADC channel in turn, so that the test does not start with a gain left
    // from earlier work.
    if ((type == 3 || type == 5 || m_config.GetModelCode() == 7) && m_config.HasGainMode()) m_config.SetGain(-1, 100);
    const int port = static_cast<int>(win32::GetProfileInt(L"Settings", L"Voltmeter Port", 0));
    // Port 0, also the default when the setting is absent, means no voltmeter is opened.
    if (port > 0) m_dvm.OpenVoltmeter(port);
    m_bDvmPending = 0;
    UpdateDvmButton();
    ClearLines();
    g_current = this;
}

// Models below 5 keep the range configured for the unit. Later ones can switch by command, so a
// test starts them in the lower range.
void CTestDlg::SetRangeForTest() {
    if (m_config.GetModelCode() < 5) {
        m_b10VNow = m_config.m_b10V;
    } else {
        m_b10VNow = 0;
        m_config.SelectRange(false);
    }
}

// ---- Lines, buttons and edits -------------------------------------------------------------

void CTestDlg::ClearLines() {
    SetText(IDC_RESULT4, {});
    // This line is cleared through ShowStatus so that g_lastStatus stays in step; otherwise a
    // repeated text would be taken as already shown.
    ShowStatus({});
    SetText(IDC_RESULT2, {});
    SetText(IDC_RESULT3, {});
    SetText(IDC_ADC_STATS, {});
}

void CTestDlg::ShowStatus(const QString& text) {
    if (text == g_lastStatus) return;
    SetText(IDC_RESULT1, text);
    g_lastStatus = text;
}

void CTestDlg::ShowPrompt(int id) {
    if (id == IDS_DVM_TYPE_VALUE)
        ShowStatus(Strings().Load(id));
    else
        SetText(IDC_RESULT3, Strings().Load(id));
}

void CTestDlg::ShowWarning(const QString& text) { SetText(IDC_RESULT2, text); }
void CTestDlg::ShowHeader(const QString& text) { SetText(IDC_RESULT4, text); }

// A hidden button is disabled as well, and an empty text keeps the caption it has.
void CTestDlg::SetButton(int id, bool show, const QString& text) {
    Show(id, show);
    Enable(id, show);
    if (show && !text.isEmpty()) SetText(id, text);
}

// The edit is made on first use and then kept, so its position comes from the first call's point;
// later calls show it again and give it the focus.
bool CTestDlg::ShowValueEdit(QPoint point, int which) {
    QLineEdit*& edit = m_editValue[which];
    if (!edit) {
        edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("value%1").arg(which == 0 ? IDC_VALUE1 : IDC_VALUE2));
        edit->setGeometry(point.x() + 200, point.y(), 80, 20);
    }
    edit->show();
    edit->setFocus();
    return true;
}

void CTestDlg::HideValueEdits() {
    for (QLineEdit* edit : m_editValue)
        if (edit) {
            edit->hide();
            edit->clear();
        }
}

// The request is always shown to the user; a technician, when one is set, is also asked to carry
// it out.
void CTestDlg::AskBench(const QString& prompt, const BenchRequest& request) {
    ShowWarning(prompt);
    if (m_technician) m_technician->Serve(request);
}

bool CTestDlg::IsDvmUsable() const { return m_dvm.IsIdentified() && m_steps->UsesDvm(*this); }

// The button is visible while a reading could be used, but greyed while one is under way.
void CTestDlg::UpdateDvmButton() {
    const bool usable = IsDvmUsable();
    Show(IDC_DVM, usable);
    Enable(IDC_DVM, usable && !m_bDvmPending);
}

// ---- Events -------------------------------------------------------------------------------

void CTestDlg::OnTimer(int) {
    // The timer is stopped for the length of the step, so a step that takes longer than 200 ms is
    // not entered a second time.
    m_timers.KillTimer(m_nTimer);
    UpdateDvmButton();
    m_steps->TimerStep(*this);
    if (m_bEnded) return;
    if ((m_nTest >= 3 && m_nTest <= 5) && m_dvm.PollVoltmeter()) {
        const double volts = m_dvm.GetValue();
        // Swallows one reading, the one that was under way when a DAC was skipped.
        if (m_bDropReading)
            m_bDropReading = false;
        else
            m_steps->DvmReading(*this, volts);
    }
    if (m_bEnded) return;
    m_nTimer = m_timers.SetTimer(IDT_TEST_STEP, 200);
}

void CTestDlg::OnNext() {
    m_timers.KillTimer(m_nTimer);
    ClearLines();
    // Test 2 is the DAC ramp, whose thread may be using the device, so the connection is left
    // alone here.
    if (m_nTest != 2) m_config.Free(false);
    m_bStart = 1;
    m_steps->Next(*this);
    if (m_bEnded) return;
    update();
    m_nTimer = m_timers.SetTimer(IDT_TEST_STEP, 200);
}

void CTestDlg::OnRepeat() {
    ClearLines();
    m_bDvmPending = 0;
    if (m_nTest != 2) m_config.Free(false);
    m_steps->Repeat(*this);
    // Tests 2 and 8 start over from step 0, while the others repeat the step they are at. This
    // comes after Repeat, which still sees the old step.
    if (m_nTest == 2 || m_nTest == 8) m_nStep = 0;
    m_nPhase = 0;
    m_bStart = 1;
    SetRangeForTest();
    Repaint();
}

void CTestDlg::OnRestart() {
    ClearLines();
    m_config.Free(true);
    if (m_nTest == 3) {
        // "Skip": on to the next DAC; past the last one the test keeps what it has and ends. The
        // next DAC's step starts afresh (the probe moves to it), and a reading still on its way
        // measured the DAC skipped.
        ++m_nStep;
        m_nPhase = 0;
        m_bStart = 1;
        // A reading is dropped later just if one has been asked for; otherwise the next DAC's
        // first value would be lost.
        m_bDropReading = m_dvm.State() == CVoltmeter::kReadingAsked;
        m_b10VNow = m_config.GetModelCode() > 4 && m_config.m_b10V;
        m_config.SelectRange(m_b10VNow != 0);
        // With a last DAC of 3, skipping DAC 3 makes the step 4 and ends the test.
        if (m_nStep > m_nLastDac) {
            m_steps->Restart(*this);
            OnCancel();
            return;
        }
    } else {
        m_steps->Restart(*this);
        // Restart may have ended the dialog, and then its fields and buttons must not be set up
        // again.
        if (m_bEnded) return;
        if (m_nTest == 9) SetButton(IDC_NEXT, true, QStringLiteral("Execute"));
        m_nStep = 0;
        m_nPhase = 0;
        m_bStart = 1;
        SetRangeForTest();
    }
    Repaint();
}

// Lets one request through at a time; m_bDvmPending holds off further clicks.
void CTestDlg::OnDvm() {
    if (!IsDvmUsable() || m_bDvmPending) return;
    m_dvm.RequestReading();
    m_bDvmPending = 1;
    UpdateDvmButton();
}

void CTestDlg::OnCancel() {
    // Steps, buttons and closeEvent can all lead here, so the flag makes the ending run once.
    if (m_bEnded) return;
    m_bEnded = true;
    g_current = nullptr;
    m_timers.KillTimer(m_nTimer);
    m_nTimer = 0;
    // Stop comes before the LED and Free calls so that a test can finish its own use of the device
    // first. The timer is already off, so no tick can start a step in between.
    m_steps->Stop(*this);
    m_config.SetLeds(-1, -1);
    m_config.Free(true);
    if (m_pSheet) m_pSheet->SetActivePage(m_pSheet->GetActiveIndex() + 1);
    ui::Dialog::OnCancel();
}

void CTestDlg::closeEvent(QCloseEvent* event) {
    if (m_config.IsOpen()) m_config.SetLeds(-1, -1);
    // The event is refused because OnCancel closes the dialog itself, after the test has been
    // stopped.
    event->ignore();
    OnCancel();
}

// repaint() draws before it returns, where the update() in OnNext leaves drawing to the event
// loop.
void CTestDlg::Repaint() { repaint(); }

void CTestDlg::paintEvent(QPaintEvent* event) {
    ui::Dialog::paintEvent(event);
    QPainter painter(this);
    const QRect inner = ItemRect(IDC_TEST_AREA);
    painter.setPen(Qt::black);
    // drawRect's outline falls one pixel past the right and bottom edges, so 1 there leaves the
    // same margin as -2 at the top left.
    painter.drawRect(inner.adjusted(-2, -2, 1, 1));
    ui::PainterCanvas canvas(painter);
    canvas.SetBkMode(ui::TRANSPARENT);
    m_steps->Draw(*this, canvas, ui::FromQt(inner));
    if (m_nTest == 9) {
        // In test 9 these two buttons follow the step at each paint, so a change of m_nStep shows
        // on them after a repaint.
        SetButton(IDC_REPEAT, m_nStep > 0);
        SetButton(IDC_RESTART, m_nStep > 0);
    }
}

}  // namespace outvolt
