#include "probe/frame.h"

#include "probe/dialogs.h"
#include "probe/info_report.h"
#include "probe/optionsdlg.h"

#include "library/include/zkapi.h"
#include "platform/ui/help.h"
#include "platform/ui/notifier.h"
#include "platform/win32/power.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QStatusBar>
#include <QToolBar>
#include <QUrl>

using namespace probe;

namespace {

// The maker's site that "View web site..." opens.
const char kWebSite[] = "https://www.kiv-instruments.example/";

}  // namespace

int WebSiteFailureString(int result) {
    if (result > 32) return 0;
    switch (result) {
    case ui::SE_ERR_ACCESSDENIED: return IDS_WEB_ACCESS_DENIED;
    case ui::SE_ERR_OOM: return IDS_WEB_NO_MEMORY;
    case ui::SE_ERR_ASSOCINCOMPLETE:
    case ui::SE_ERR_NOASSOC: return IDS_WEB_NO_BROWSER;
    default: return IDS_WEB_UNKNOWN;
    }
}

CProbeFrame::CProbeFrame()
    : m_timers(
          [this](int id) {
              m_runner.OnTimer(id);
              // The bar's buttons follow the run's end.
              if (!m_runner.IsRunning()) Router().UpdateIdle();
          },
          this),
      m_runner(m_tests, *this, m_doc, m_settings) {
    // No sleep inhibitor is held until a continuous run asks for one.
    win32::SetThreadExecutionState(win32::ES_CONTINUOUS);
    m_view = new CZelkProbeView(&m_doc);
    SetView(m_view);
    OnCreate();
}

CProbeFrame::~CProbeFrame() {
    // While the bar and the log still stand.
    m_runner.StopTests();
    m_tester.Close();
}

void CProbeFrame::OnCreate() {
    LoadFrame(menus, accelerators, &strings);

    // Status bar: the message pane, then two panes as wide as their widest texts.
    auto pane = [this](int sizeString) {
        auto* label = new QLabel(this);
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(strings.Load(sizeString)) + 8);
        label->setAlignment(Qt::AlignCenter);
        statusBar()->addPermanentWidget(label);
        return label;
    };
    m_passesPane = pane(IDS_PASSES_PANE);
    m_errorsPane = pane(IDS_ERRORS_PANE);
    m_passesPane->setText(QStringLiteral("Passes 0"));
    m_errorsPane->setText(QStringLiteral("Errors 0"));
    statusBar()->showMessage(QStringLiteral("Ready"));

    // The test bar at the top.
    auto* dock = new QToolBar(QStringLiteral("Tests"), this);
    dock->setMovable(false);
    dock->setFloatable(false);
    dock->toggleViewAction()->setVisible(false);
    m_bar = new CProbeDlgBar(dock);
    dock->addWidget(m_bar);
    addToolBar(Qt::TopToolBarArea, dock);
    for (const TestRow& row : kTestRows) {
        m_bar->SetText(row.label, QString());
        m_bar->SetText(row.count, QString());
    }
    m_settings = ProbeSettings{};
    SetChecks();
    m_bar->Enable(kTestRows[kOpenState].box, false);
    m_bar->Enable(kTestRows[kCloseState].box, false);
    m_nWorkingSetStatus = ZkWorkingSet(1000, 4000);
    m_bar->AddString(IDC_DEVICE_LIST, QStringLiteral("First free"));
    for (int n = 1; n <= 8; ++n) m_bar->AddString(IDC_DEVICE_LIST, QStringLiteral("Number %1").arg(n));
    m_bar->SetCurSel(IDC_DEVICE_LIST, m_settings.nDevice);

    m_bar->On(IDC_DEVICE_LIST, ui::Notify::SelChange, [this] { m_settings.nDevice = m_bar->CurSel(IDC_DEVICE_LIST); });
    for (int state = 0; state < kTestStates; ++state) {
        m_bar->On(kTestRows[state].box, ui::Notify::Clicked, [this, state] {
            m_runner.SetEnabled(state, m_bar->Check(kTestRows[state].box) != 0);
            SetChecks();
        });
    }
    for (int id : {ID_RUN_ONCE, ID_RUN_CONTINUOUS, ID_STOP_TESTS, ID_ALL_ON, ID_ALL_OFF, ID_HELP_INDEX})
        Router().Bind(m_bar->ItemAs<QAbstractButton>(id), id);

    OnCommand(ID_ALL_ON, [this] { SetAll(true); });
    OnCommand(ID_ALL_OFF, [this] { SetAll(false); });
    OnCommand(ID_RUN_ONCE, [this] {
        m_runner.RunOnce();
        Router().UpdateIdle();
    });
    OnCommand(ID_RUN_CONTINUOUS, [this] {
        m_runner.RunContinuous();
        Router().UpdateIdle();
    });
    OnCommand(ID_STOP_TESTS, [this] {
        m_runner.StopTests();
        Router().UpdateIdle();
    });
    // Nothing that uses the device or the settings starts while a run goes on.
    for (int id : {ID_RUN_ONCE, ID_RUN_CONTINUOUS, ID_CLEAR_ALL, ID_UPDATE_FLASH, ID_SAVE_FLASH, ID_CLEAR_FLASH,
                   ID_ZELK_OPTIONS, ID_SETTINGS, ID_ZELK_INFO}) {
        OnUpdateCommandUI(id, [this](ui::CmdUI& cmd) {
            if (m_runner.IsRunning()) cmd.Enable(false);
        });
    }
    OnUpdateCommandUI(ID_STOP_TESTS, [this](ui::CmdUI& cmd) { cmd.Enable(m_runner.IsRunning()); });
    OnCommand(ID_CLEAR_ALL, [this] { OnClearAll(); });
    OnCommand(ID_SETTINGS, [this] {
        CDMADlg dialog(&m_settings, this);
        dialog.DoModal();
    });
    OnCommand(ID_SHOW_TIME, [this] { m_tester.m_bShowTime = !m_tester.m_bShowTime; });
    OnUpdateCommandUI(ID_SHOW_TIME, [this](ui::CmdUI& cmd) {
        cmd.Enable();
        cmd.SetCheck(m_tester.m_bShowTime ? 1 : 0);
    });
    OnCommand(ID_VIEW_STATUS_BAR, [this] { statusBar()->setVisible(!statusBar()->isVisible()); });
    OnUpdateCommandUI(ID_VIEW_STATUS_BAR, [this](ui::CmdUI& cmd) { cmd.SetCheck(statusBar()->isVisible() ? 1 : 0); });
    OnCommand(ID_WEB_SITE, [this] { OnWebSite(); });
    for (int id : {ID_HELP_INDEX, ID_HELP, ID_HELP_USING, ID_CONTEXT_HELP, ID_DEFAULT_HELP}) OnCommand(id, [] { ShowProgramHelp(); });
    OnCommand(ID_APP_ABOUT, [this] {
        CAboutDlg about(this);
        about.DoModal();
    });
    OnCommand(ID_APP_EXIT, [this] { close(); });
    OnCommand(ID_FILE_NEW, [this] {
        m_doc.DeleteContents();
        m_doc.SetPathName(QString());
    });
    OnCommand(ID_FILE_OPEN, [this] {
        QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), QString(), strings.Load(IDR_MAINFRAME).section(u'\n', 3, 3));
        if (path.isEmpty()) return;
        // A log is only ever written: opening a file names it and starts an empty log.
        m_doc.DeleteContents();
        m_doc.SetPathName(path);
    });
    OnCommand(ID_ZELK_INFO, [this] {
        if (!m_runner.IsRunning()) ShowDeviceInfo(m_tester, m_doc, m_nLibVersion, m_nWorkingSetStatus, ReadOsFacts());
    });
    OnCommand(ID_ZELK_OPTIONS, [this] { RunOptionsCommand(static_cast<int16_t>(m_settings.nDevice), this); });
    OnUpdateCommandUI(ID_ZELK_OPTIONS, [this](ui::CmdUI& cmd) { cmd.Enable(!m_runner.IsRunning()); });
    Router().SetMenuOpenHook([this](QMenu* menu) { m_pluginMenus.OnInitMenuPopup(menu); });
    // The bar's buttons show their commands' state from the start.
    Router().UpdateIdle();
}

QString CProbeFrame::PaneText(int pane) const { return pane == 1 ? m_passesPane->text() : m_errorsPane->text(); }

void CProbeFrame::SetChecks() {
    for (int state = 0; state < kTestStates; ++state) m_bar->SetCheck(kTestRows[state].box, m_runner.IsEnabled(state));
}

void CProbeFrame::SetAll(bool on) {
    m_runner.SetAll(on);
    SetChecks();
}

void CProbeFrame::OnClearAll() {
    m_doc.DeleteContents();
    m_runner.ClearCounts();
}

void CProbeFrame::SetMarker(int controlId) { m_bar->SetMarker(controlId); }

int32_t CProbeFrame::ShownNumber(int controlId) const { return static_cast<int32_t>(m_bar->Int(controlId)); }

void CProbeFrame::SetItemText(int controlId, const std::wstring& text) {
    m_bar->SetText(controlId, QString::fromStdWString(text));
}

void CProbeFrame::SetPaneText(int pane, const std::wstring& text) {
    (pane == 1 ? m_passesPane : m_errorsPane)->setText(QString::fromStdWString(text));
}

unsigned CProbeFrame::SetTimer(int id, int milliseconds) { return static_cast<unsigned>(m_timers.SetTimer(id, milliseconds)); }

void CProbeFrame::KillTimer(int id) { m_timers.KillTimer(id); }

void CProbeFrame::SetExecutionState(uint32_t flags) { win32::SetThreadExecutionState(flags); }

void CProbeFrame::Pause(int milliseconds) { win32::Sleep(static_cast<win32::DWORD>(milliseconds)); }

void CProbeFrame::OnWebSite() {
    int failure = WebSiteFailureString(ui::ShellOpen(QUrl(QString::fromLatin1(kWebSite))));
    if (failure != 0) ui::AfxMessageBox(strings.Load(failure), ui::MB_ICONWARNING);
}

bool CProbeFrame::OnClose() {
    // Closing never asks whether to save the log.
    m_doc.SetModifiedFlag(false);
    // The run stops while the bar and the log still stand.
    m_runner.StopTests();
    m_tester.Close();
    return true;
}
