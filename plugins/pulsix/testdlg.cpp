/*
 * Turns timer ticks, clicks and paints into calls on m_steps, under two flags. m_bInTick keeps a
 * nested tick and the Next, Repeat and Restart presses out while a step runs. m_bEnded marks a
 * cancelled dialog, on which no tick, second cancel or queued page 2 check acts any more. The
 * close box and the steps' own EndDialog both arrive at OnCancel, which stops the steps before it
 * frees the connection.
 */
#include "plugins/pulsix/testdlg.h"

#include "plugins/pulsix/drawings.h"
#include "plugins/pulsix/resources.h"
#include "plugins/pulsix/testsheet.h"

#include "platform/ui/canvas.h"
#include "platform/ui/fonts.h"

#include <QCloseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>

namespace pulsix {

CTestDlg::CTestDlg(int page, int titleId, TConfigZelk& config, CTestPropSheet* sheet, QWidget* parent)
    : ui::Dialog(TestDialog(), parent),
      m_nPage(page),
      m_nTitleId(titleId),
      m_config(config),
      m_pSheet(sheet),
      m_steps(page, config, *this),
      m_timers([this](int id) { OnTimer(id); }) {
    On(IDC_NEXT, ui::Notify::Clicked, [this] { OnNext(); });
    On(IDC_REPEAT, ui::Notify::Clicked, [this] { OnRepeat(); });
    On(IDC_RESTART, ui::Notify::Clicked, [this] { OnRestart(); });
    On(ui::IDCANCEL, ui::Notify::Clicked, [this] { OnCancel(); });
}

CTestDlg::~CTestDlg() { m_timers.KillTimer(m_nTimer); }

void CTestDlg::OnInitDialog() {
    ui::Dialog::OnInitDialog();
    setWindowTitle(Strings().Load(m_nTitleId));
    ArmTimer();
    m_steps.Init();
}

void CTestDlg::ArmTimer() { m_nTimer = m_timers.SetTimer(IDT_TEST_STEP, 200); }

// The timer is off while a tick runs: a box shown inside it must not start the same check again.
void CTestDlg::OnTimer(int) {
    if (m_bInTick || m_bEnded) return;
    m_bInTick = true;
    m_timers.KillTimer(m_nTimer);
    m_steps.OnTimer();
    m_bInTick = false;
    // A step can end the dialog inside its tick through EndDialog; arming then would undo the
    // KillTimer in OnCancel.
    if (!m_bEnded) ArmTimer();
}

void CTestDlg::OnNext() {
    if (m_bInTick) return;
    m_steps.OnNext();
}

void CTestDlg::OnRepeat() {
    if (m_bInTick) return;
    m_steps.OnRepeat();
}

void CTestDlg::OnRestart() {
    if (m_bInTick) return;
    m_steps.OnRestart();
}

void CTestDlg::OnCancel() {
    if (m_bEnded) return;
    m_bEnded = true;
    if (m_pSheet) m_pSheet->SetActivePage(m_pSheet->GetActiveIndex() + 1);
    m_timers.KillTimer(m_nTimer);
    m_nTimer = 0;
    // The steps work on m_config, so they stop before it is freed.
    m_steps.Stop();
    m_config.Free(false);
    ui::Dialog::OnCancel();
}

void CTestDlg::closeEvent(QCloseEvent* event) {
    // Refused, so that the window goes down only by way of OnCancel.
    event->ignore();
    OnCancel();
}

void CTestDlg::paintEvent(QPaintEvent* event) {
    ui::Dialog::paintEvent(event);
    const QRect area = ItemRect(IDC_TEST_AREA);
    {
        // The block ends the painter before the buttons are touched below.
        QPainter painter(this);
        ui::PainterCanvas canvas(painter);
        const ui::Rect inner = ui::FromQt(area);
        panel::DrawDoubleFrame(canvas, inner);
        canvas.SetBkMode(ui::TRANSPARENT);
        canvas.SelectFont(ui::FromQFont(font()));
        DrawPage(canvas, inner, m_steps.Picture(), ui::FromQFont(font()));
    }
    m_steps.UpdateButtonsForStep();
    // Page 2 checks again whenever its picture is drawn anew; once, after the paint.
    if (m_nPage == 2 && !m_bPageTwoQueued && !m_bEnded && event->region().intersects(area)) {
        m_bPageTwoQueued = true;
        // With this as its context the call is dropped if the dialog is destroyed first.
        QTimer::singleShot(0, this, [this] {
            m_bPageTwoQueued = false;
            if (m_bEnded) return;
            m_steps.RunPageTwo();
            m_steps.UpdateButtonsForStep();
        });
    }
}

}  // namespace pulsix
