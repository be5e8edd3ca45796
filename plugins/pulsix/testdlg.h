// CTestDlg: the modal dialog of one event and clock test. A 200 ms timer drives the page's steps
// (TestSteps), Next, Repeat and Restart hand their presses to them, and every paint draws the
// page's picture in the framed test area. No paint touches the device: page 2's check, which
// each paint of the test area asks for again, runs once the paint is over.
#pragma once

#include "plugins/pulsix/teststeps.h"

#include "platform/ui/dialog.h"
#include "platform/ui/timers.h"

namespace pulsix {

class CTestPropSheet;

class CTestDlg : public ui::Dialog, private TestView {
public:
    CTestDlg(int page, int titleId, TConfigZelk& config, CTestPropSheet* sheet, QWidget* parent);
    ~CTestDlg() override;

    TestSteps& Steps() { return m_steps; }
    int m_nPage;
    int m_nTitleId;

    void OnNext();
    void OnRepeat();
    void OnRestart();
    void OnTimer(int id);
    void OnCancel() override;

protected:
    void OnInitDialog() override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // TestView.
    void SetLine(int id, const QString& text) override { SetText(id, text); }
    void ShowButton(int id, bool shown) override { Show(id, shown); }
    void EnableButton(int id, bool enabled) override { Enable(id, enabled); }
    void SetButtonText(int id, const QString& text) override { SetText(id, text); }
    void Invalidate() override { update(); }
    void EndDialog() override { OnCancel(); }

    void ArmTimer();

    TConfigZelk& m_config;
    CTestPropSheet* m_pSheet;
    TestSteps m_steps;
    ui::TimerHost m_timers;
    int m_nTimer = 0;
    bool m_bInTick = false;
    bool m_bPageTwoQueued = false;
    bool m_bEnded = false;
};

}  // namespace pulsix
