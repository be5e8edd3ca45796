// CTestDlg: the modal dialog of one wizard test. A 200 ms timer drives the test's steps; Next,
// Repeat and Restart hand their presses to it; the test draws into the framed area, writes the
// prompt lines and takes typed values or the bench voltmeter's readings. What a test does is
// its TestSteps object's.
#pragma once

#include "plugins/outvolt/testconfig.h"
#include "plugins/outvolt/voltmeter_link.h"

#include "platform/ui/canvas.h"
#include "platform/ui/dialog.h"
#include "platform/ui/timers.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;

namespace outvolt {

class CTestDlg;
class CTestPropSheet;

// What a test asks of the person at the bench, beside the prompt that says it.
struct BenchRequest {
    enum class Kind { Connect, ShortingPlug, Unplug, TurnPot, ProbeDac, Rewire };
    Kind kind = Kind::Connect;
    // Connect: the DAC whose cable (and T-piece) goes on; ProbeDac: the DAC the voltmeter's
    // probe goes to; TurnPot without a reading: the DAC whose output the voltmeter shows.
    int dac = 0;
    std::vector<int> channels;        // Connect: the inputs it reaches; Unplug: the inputs freed
    std::string pot;                  // TurnPot: the flashing pot
    std::function<double()> reading;  // TurnPot: what the person watches while turning, if not the voltmeter
    double target = 0, tolerance = 0;
    // Rewire: the event and clock fixture's cables (source, input) asked for; every other one off.
    std::vector<std::pair<std::string, std::string>> cables;
};

// Someone who carries out a test's bench requests; none for a person reading the prompts.
class Technician {
public:
    virtual ~Technician() = default;
    virtual void Serve(const BenchRequest& request) = 0;
};

// One test's work inside the dialog.
class TestSteps {
public:
    virtual ~TestSteps() = default;
    virtual void TimerStep(CTestDlg& dlg) = 0;
    virtual void Next(CTestDlg& dlg) = 0;
    virtual void Repeat(CTestDlg&) {}
    // Test 3: "Skip" has passed the last DAC (the trims found are kept); others: a restart.
    virtual void Restart(CTestDlg&) {}
    virtual void Draw(CTestDlg&, ui::Canvas&, const ui::Rect&) {}
    // The dialog ends (Exit, or the test's own end).
    virtual void Stop(CTestDlg&) {}
    // A voltmeter reading arrived; the DVM button is offered while this says so.
    virtual bool UsesDvm(const CTestDlg&) const { return false; }
    virtual void DvmReading(CTestDlg&, double) {}
};

// The steps of test `test` (2 to 9); a test not built yet says so and ends on Next.
std::unique_ptr<TestSteps> MakeTestSteps(int test);

class CTestDlg : public ui::Dialog {
public:
    CTestDlg(int test, int titleId, TConfigZelk& config, CTestPropSheet* sheet, QWidget* parent);
    // With the steps given rather than those of the test.
    CTestDlg(int test, int titleId, TConfigZelk& config, CTestPropSheet* sheet, QWidget* parent,
             std::unique_ptr<TestSteps> steps);
    ~CTestDlg() override;

    // The dialog whose statistics line the ADC sampling fills; null when none is open.
    static CTestDlg* Current();
    static void ShowAdcStats(const AdcStats& stats);

    // ---- What the tests use ----
    void ClearLines();
    void ShowStatus(const QString& text);
    void ShowPrompt(int id);
    void ShowWarning(const QString& text);
    void ShowHeader(const QString& text);
    void SetButton(int id, bool show, const QString& text = {});
    bool ShowValueEdit(QPoint point, int which);
    void HideValueEdits();
    QLineEdit* ValueEdit(int which) const { return m_editValue[which]; }
    void UpdateDvmButton();
    bool IsDvmUsable() const;
    // Shows the prompt (in line 1107) and hands the request to the technician, if there is one.
    void AskBench(const QString& prompt, const BenchRequest& request);
    void SetTechnician(Technician* technician) { m_technician = technician; }
    Technician* GetTechnician() const { return m_technician; }

    int m_nStep = 0;
    int m_nPhase = 0;
    int m_nTest;
    int m_nTitleId;
    TConfigZelk& m_config;
    uint8_t m_bStart = 1;
    uint8_t m_bFlag1 = 0, m_bFlag2 = 0, m_bFlag3 = 0;
    int32_t m_nLastDac = 0;
    uint8_t m_bOldGainPot = 0;
    uint8_t m_b10VNow = 0;
    CTestPropSheet* m_pSheet;
    CVoltmeter m_dvm;
    uint8_t m_bDvmPending = 0;

    // ---- The handlers (also what the buttons and the timer run) ----
    void OnNext();
    void OnRepeat();
    void OnRestart();
    void OnDvm();
    void OnTimer(int id);
    void OnCancel() override;

protected:
    void OnInitDialog() override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void SetRangeForTest();
    void Repaint();

    std::unique_ptr<TestSteps> m_steps;
    ui::TimerHost m_timers;
    int m_nTimer = 0;
    QLineEdit* m_editValue[2] = {nullptr, nullptr};
    bool m_bEnded = false;
    bool m_bDropReading = false;  // the reading on its way is for a DAC no longer tested
    Technician* m_technician = nullptr;
};

}  // namespace outvolt
