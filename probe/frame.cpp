#include "probe/frame.h"

#include "probe/dialogs.h"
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

CProbeFrame::CProbeFrame() {
    // No sleep inhibitor is held until a continuous run asks for one.
    win32::SetThreadExecutionState(win32::ES_CONTINUOUS);
    // All running copies share the event that stops them after an error.
    m_hErrorEvent = win32::CreateEventW(nullptr, win32::TRUE, win32::FALSE, L"Global\\ZelkProbeError");
    m_view = new CZelkProbeView(&m_doc);
    SetView(m_view);
    OnCreate();
}

CProbeFrame::~CProbeFrame() {
    m_tester.Close();
    if (m_hErrorEvent != nullptr) win32::CloseHandle(m_hErrorEvent);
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
    ShowStatus();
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
    m_hDevice = -1;

    m_bar->On(IDC_DEVICE_LIST, ui::Notify::SelChange, [this] { m_settings.nDevice = m_bar->CurSel(IDC_DEVICE_LIST); });
    for (int state = 0; state < kTestStates; ++state) {
        m_bar->On(kTestRows[state].box, ui::Notify::Clicked, [this, state] {
            m_bEnabled[state] = state == kOpenState || state == kCloseState ? 1 : m_bar->Check(kTestRows[state].box);
            SetChecks();
        });
    }
    for (int id : {ID_RUN_ONCE, ID_RUN_CONTINUOUS, ID_STOP_TESTS, ID_ALL_ON, ID_ALL_OFF, ID_HELP_INDEX})
        Router().Bind(m_bar->ItemAs<QAbstractButton>(id), id);

    OnCommand(ID_ALL_ON, [this] { SetAll(true); });
    OnCommand(ID_ALL_OFF, [this] { SetAll(false); });
    OnCommand(ID_RUN_ONCE, [this] { RunIdentityPass(); });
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
    OnCommand(ID_ZELK_OPTIONS, [this] { RunOptionsCommand(static_cast<int16_t>(m_settings.nDevice), this); });
    OnUpdateCommandUI(ID_ZELK_OPTIONS, [this](ui::CmdUI& cmd) { cmd.Enable(!Router().Query(ID_STOP_TESTS).Enabled()); });
    Router().SetMenuOpenHook([this](QMenu* menu) { m_pluginMenus.OnInitMenuPopup(menu); });
    // The bar's buttons show their commands' state from the start.
    Router().UpdateIdle();
}

QString CProbeFrame::PaneText(int pane) const { return pane == 1 ? m_passesPane->text() : m_errorsPane->text(); }

void CProbeFrame::ShowStatus() {
    m_passesPane->setText(QStringLiteral("Passes %1").arg(m_doc.m_nPasses));
    m_errorsPane->setText(QStringLiteral("Errors %1").arg(m_nTotalErrors));
}

void CProbeFrame::SetChecks() {
    for (int state = 0; state < kTestStates; ++state) m_bar->SetCheck(kTestRows[state].box, m_bEnabled[state]);
}

void CProbeFrame::SetAll(bool on) {
    for (int state = kOpenState + 1; state < kCloseState; ++state) m_bEnabled[state] = on ? 1 : 0;
    SetChecks();
}

void CProbeFrame::OnClearAll() {
    m_doc.DeleteContents();
    for (const TestRow& row : kTestRows) {
        m_bar->SetText(row.label, QString());
        m_bar->SetText(row.count, QString());
    }
    m_nErrors = {};
    m_nTotalErrors = 0;
    m_doc.m_nPasses = 0;
    ShowStatus();
}

void CProbeFrame::BookErrors(int state) {
    if (m_nStepErrors > 0) {
        m_nErrors[state] += m_nStepErrors;
        m_nTotalErrors += m_nStepErrors;
        if (m_hErrorEvent != nullptr) win32::SetEvent(m_hErrorEvent);
        // The label shows from the test's first error on.
        if (m_bar->Int(kTestRows[state].count) == 0) m_bar->SetText(kTestRows[state].label, QStringLiteral("Errors"));
        m_bar->SetText(kTestRows[state].count, QString::number(static_cast<uint32_t>(m_nErrors[state])));
    }
    m_nStepErrors = 0;
}

void CProbeFrame::RunIdentityPass() {
    m_nStepErrors = 0;
    m_bar->SetMarker(kTestRows[kOpenState].box);
    m_hDevice = m_tester.OpenDevice(&m_doc, &m_nStepErrors);
    BookErrors(kOpenState);
    if (m_hDevice >= 0) {
        m_doc.AddLine(m_tester.DescribeIdentity());
        m_bar->SetMarker(kTestRows[kCloseState].box);
        m_tester.Close();
        m_hDevice = -1;
        BookErrors(kCloseState);
        ++m_doc.m_nPasses;  // a failed open ends the run uncounted
    } else {
        m_tester.Close();
    }
    m_bar->SetMarker(-1);
    ShowStatus();
}

void CProbeFrame::OnWebSite() {
    int failure = WebSiteFailureString(ui::ShellOpen(QUrl(QString::fromLatin1(kWebSite))));
    if (failure != 0) ui::AfxMessageBox(strings.Load(failure), ui::MB_ICONWARNING);
}

bool CProbeFrame::OnClose() {
    // Closing never asks whether to save the log.
    m_doc.SetModifiedFlag(false);
    m_tester.Close();
    return true;
}
