#include "probe/frame.h"

#include "probe/dialogs.h"
#include "probe/flashdlg.h"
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
    : m_timers([this](int id) { m_runner.OnTimer(id); }, this), m_runner(m_tests, *this, m_doc, m_settings) {
    // No sleep inhibitor is held until a continuous run asks for one.
    win32::SetThreadExecutionState(win32::ES_CONTINUOUS);
    m_view = new CZelkProbeView(&m_doc);
    SetView(m_view);
    // After the frame's own follower of the log's title, which this one overrides.
    connect(&m_doc, &ui::Document::titleChanged, this, [this] { UpdateTitle(); });
    UpdateTitle();
    OnCreate();
}

CProbeFrame::~CProbeFrame() {
    // While the bar and the log still stand: the run stops and the device work ends.
    m_closeWhenIdle = false;
    m_runner.StopTests();
    m_device.Finish();
    m_tester.Close();
}

QString CProbeFrame::MainTitle() { return strings.Load(IDS_MAIN_TITLE).arg(sizeof(void*) * 8); }

void CProbeFrame::UpdateTitle() {
    // One form throughout: the program's title, after the file's name once the log has one.
    setWindowTitle(m_doc.PathName().isEmpty() ? MainTitle() : m_doc.Title() + QStringLiteral(" - ") + MainTitle());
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
    // The message pane is a widget of the bar, not a passing message: a command's prompt
    // covers it while the menu is open and it shows again after.
    m_messagePane = new QLabel(strings.Load(IDS_READY), this);
    statusBar()->addWidget(m_messagePane, 1);
    m_passesPane = pane(IDS_PASSES_PANE);
    m_errorsPane = pane(IDS_ERRORS_PANE);
    m_passesPane->setText(QStringLiteral("Passes 0"));
    m_errorsPane->setText(QStringLiteral("Errors 0"));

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
        if (!DeviceBusy()) m_runner.RunOnce();
        AfterDeviceWork();
    });
    OnCommand(ID_RUN_CONTINUOUS, [this] {
        if (!DeviceBusy()) m_runner.RunContinuous();
        AfterDeviceWork();
    });
    OnCommand(ID_STOP_TESTS, [this] {
        m_runner.StopTests();
        AfterDeviceWork();
    });
    // Nothing that uses the device or the settings starts while a run or a command has it.
    for (int id : {ID_RUN_ONCE, ID_RUN_CONTINUOUS, ID_CLEAR_ALL, ID_UPDATE_FLASH, ID_SAVE_FLASH, ID_CLEAR_FLASH,
                   ID_ZELK_OPTIONS, ID_SETTINGS, ID_ZELK_INFO}) {
        OnUpdateCommandUI(id, [this](ui::CmdUI& cmd) {
            if (DeviceBusy()) cmd.Enable(false);
        });
    }
    OnUpdateCommandUI(ID_STOP_TESTS,
                      [this](ui::CmdUI& cmd) { cmd.Enable(m_runner.IsRunning() && !m_runner.IsStopping()); });
    OnCommand(ID_CLEAR_ALL, [this] {
        if (!DeviceBusy()) OnClearAll();
    });
    OnCommand(ID_SETTINGS, [this] {
        if (DeviceBusy()) return;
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
    for (int id : {ID_HELP_INDEX, ID_HELP, ID_HELP_USING, ID_CONTEXT_HELP, ID_DEFAULT_HELP})
        OnCommand(id, [] { ShowProgramHelp(); });
    OnCommand(ID_APP_ABOUT, [this] {
        CAboutDlg about(this);
        about.DoModal();
    });
    OnCommand(ID_APP_EXIT, [this] { close(); });
    OnCommand(ID_FILE_NEW, [this] {
        if (!m_doc.SaveModified(this)) return;
        m_doc.DeleteContents();
        m_doc.SetPathName(QString());
    });
    OnCommand(ID_FILE_OPEN, [this] { OnFileOpen(); });
    OnCommand(ID_ZELK_INFO, [this] {
        RunDeviceCommand(
            [this, os = ReadOsFacts()] { ShowDeviceInfo(m_tester, m_doc, m_nLibVersion, m_nWorkingSetStatus, os); });
    });
    // The flash commands own the device from their open to their close.
    auto flashCommand = [this](void (CFlashOperations::*command)(ProbeLog&)) {
        return [this, command] {
            RunDeviceCommand([this, command] {
                DesktopFlashUi windows(this);
                (CFlashOperations(m_tester, windows).*command)(m_doc);
            });
        };
    };
    OnCommand(ID_UPDATE_FLASH, flashCommand(&CFlashOperations::OnUpdateFlash));
    OnCommand(ID_SAVE_FLASH, flashCommand(&CFlashOperations::OnSaveFlashSlot));
    OnCommand(ID_CLEAR_FLASH, flashCommand(&CFlashOperations::OnClearFlashSlot));
    OnCommand(ID_ZELK_OPTIONS, [this] {
        RunDeviceCommand([this, unit = static_cast<int16_t>(m_settings.nDevice)] { RunOptionsCommand(unit, this); });
    });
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

void CProbeFrame::OnFileOpen() {
    if (!m_doc.SaveModified(this)) return;
    QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open"), QString(),
                                                strings.Load(IDR_MAINFRAME).section(u'\n', 3, 3));
    if (!path.isEmpty()) m_doc.Open(path);
}

// The runner's steps call these on the device thread; the bar, the panes and the timer are
// the window's.
void CProbeFrame::SetMarker(int controlId) {
    DeviceThread::OnGui([&] { m_bar->SetMarker(controlId); });
}

int32_t CProbeFrame::ShownNumber(int controlId) const {
    return DeviceThread::OnGui([&] { return static_cast<int32_t>(m_bar->Int(controlId)); });
}

void CProbeFrame::SetItemText(int controlId, const std::wstring& text) {
    DeviceThread::OnGui([&] { m_bar->SetText(controlId, QString::fromStdWString(text)); });
}

void CProbeFrame::SetPaneText(int pane, const std::wstring& text) {
    DeviceThread::OnGui([&] { (pane == 1 ? m_passesPane : m_errorsPane)->setText(QString::fromStdWString(text)); });
}

unsigned CProbeFrame::SetTimer(int id, int milliseconds) {
    return DeviceThread::OnGui([&] { return static_cast<unsigned>(m_timers.SetTimer(id, milliseconds)); });
}

void CProbeFrame::KillTimer(int id) {
    DeviceThread::OnGui([&] { m_timers.KillTimer(id); });
}

void CProbeFrame::SetExecutionState(uint32_t flags) {
    DeviceThread::OnGui([&] { win32::SetThreadExecutionState(flags); });
}

// On the device thread: the window goes on meanwhile.
void CProbeFrame::Pause(int milliseconds) { win32::Sleep(static_cast<win32::DWORD>(milliseconds)); }

void CProbeFrame::RunDeviceWork(const std::function<void()>& work, const std::function<void()>& done) {
    m_device.Run(work, [this, done] {
        done();
        AfterDeviceWork();
    });
}

void CProbeFrame::RunDeviceCommand(std::function<void()> work) {
    if (DeviceBusy()) return;
    m_commandBusy = true;
    m_device.Run(std::move(work), [this] {
        m_commandBusy = false;
        AfterDeviceWork();
    });
    AfterDeviceWork();
}

void CProbeFrame::AfterDeviceWork() {
    ShowBusy();
    Router().UpdateIdle();
    if (m_closeWhenIdle && !DeviceBusy()) close();
}

void CProbeFrame::ShowBusy() {
    int message = IDS_READY;
    if (m_closeWhenIdle && DeviceBusy())
        message = IDS_CLOSING;
    else if (m_runner.IsStopping())
        message = IDS_STOPPING;
    else if (m_commandBusy)
        message = IDS_DEVICE_WORKING;
    m_messagePane->setText(strings.Load(message));
    // The device to use is read at each open of a run.
    m_bar->Enable(IDC_DEVICE_LIST, !DeviceBusy());
    // A run's steps show no busy cursor: the run is the window's normal work, and Stop is there.
    if (message == IDS_READY)
        m_waitCursor.reset();
    else if (!m_waitCursor)
        m_waitCursor.emplace();
}

void CProbeFrame::OnWebSite() {
    int failure = WebSiteFailureString(ui::ShellOpen(QUrl(QString::fromLatin1(kWebSite))));
    if (failure != 0) ui::AfxMessageBox(strings.Load(failure), ui::MB_ICONWARNING);
}

bool CProbeFrame::OnClose() {
    // The device's work ends first: a flash write cut short leaves a broken slot. The window
    // closes by itself when it has ended.
    if (DeviceBusy()) {
        m_closeWhenIdle = true;
        m_runner.StopTests();
        ShowBusy();
        return false;
    }
    // Closing never asks whether to save the log.
    m_doc.SetModifiedFlag(false);
    // The run stops while the bar and the log still stand.
    m_runner.StopTests();
    m_tester.Close();
    return true;
}
