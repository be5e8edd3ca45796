/*
 * Runs the main window: it ties the device session, the four documents, the menus and the setup
 * file together. The constructor sets the command handlers, Create opens the device and builds the
 * bars, and InitialiseSession then makes the documents and windows, in that order. Setup files are
 * written and read through Parts, in which the frame takes part with its own placement, colours
 * and font. A long drawing asks UserAbort whether to stop, and that relies on the desktop's
 * keyboard state or on a key press noted by eventFilter.
 */
#include "parlix/mainframe.h"

#include "parlix/dialogs.h"
#include "parlix/displays/display_dialogs.h"
#include "parlix/displays/displaylink.h"
#include "parlix/programhelp.h"
#include "parlix/programicon.h"
#include "parlix/records.h"
#include "parlix/resources.h"
#include "parlix/toolicons.h"
#include "platform/ui/dialog.h"
#include "platform/ui/notifier.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>

#include <filesystem>
#include <utility>

using namespace parlix;

namespace {

// The connection's boxes, through the program's notifier.
class FrameNotifier : public INotifier {
public:
    explicit FrameNotifier(QWidget* owner) : m_owner(owner) {}
    void ShowMessage(const std::wstring& text, BoxIcon icon) override {
        // An icon other than Information gives a plain box with just the OK button.
        ui::MessageBox(m_owner, QString::fromStdWString(text), QStringLiteral("Parlix"),
                       ui::MB_OK | (icon == BoxIcon::Information ? ui::MB_ICONINFORMATION : 0));
    }

private:
    QWidget* m_owner;
};

// The displays read through the session's device hand, wait for the terminal's replies, and
// stop a long drawing on the frame's Ctrl+Break.
class FrameDisplayLink : public CZkDisplayLink {
public:
    explicit FrameDisplayLink(CMainFrame& frame)
        : CZkDisplayLink([&frame] { return frame.Session().Config().GetHand(); }), m_frame(frame) {}
    bool ReplyWaitOver() override { return m_frame.Session().Pipeline().ReplyWaitOver(); }
    bool UserAbort() override { return m_frame.UserAbort(); }

private:
    CMainFrame& m_frame;
};

// Ctrl+Break as the desktop gives it: Pause with Ctrl, Cancel, or the Break key symbol itself.
bool IsBreakKey(const QKeyEvent& key) {
    constexpr quint32 kBreakKeySym = 0xFF6B;
    const bool ctrl = (key.modifiers() & Qt::ControlModifier) != 0;
    return key.key() == Qt::Key_Cancel ||
           (ctrl && (key.key() == Qt::Key_Pause || key.nativeVirtualKey() == kBreakKeySym));
}

const QString kFilter = QStringLiteral("Config files (*.PXCF *.pxcf)");

// Set by the constructor and cleared by the destructor, so GetMainFrame gives null while there is
// no frame.
CMainFrame* g_mainFrame = nullptr;

}  // namespace

CMainFrame* GetMainFrame() { return g_mainFrame; }

// Members are initialised in the order of their declaration in the class, so m_notifier must be
// declared ahead of m_session, which is given a reference to it.
CMainFrame::CMainFrame()
    : m_notifier(std::make_unique<FrameNotifier>(this)),
      m_session(*m_notifier, [this](const std::wstring& text, int32_t code) { ShowDeviceError(text, code); }),
      m_keyboard(DesktopKeyboardState()) {
    setWindowTitle(QStringLiteral("Parlix"));
    // The icon of every window of the program: the frame, its windows and its dialogs.
    QApplication::setWindowIcon(ProgramIcon());
    g_mainFrame = this;
    m_displayLink = std::make_unique<FrameDisplayLink>(*this);
    // The pointer handed out here is not an owning one; the frame keeps the link and withdraws the
    // pointer in its destructor.
    SetDisplayLink(m_displayLink.get());
    OnCommand(ID_SAVE_SETUP, [this] { OnSaveSetup(); });
    OnCommand(ID_SAVE_SETUP_AS, [this] { OnSaveSetupAs(); });
    OnCommand(ID_FILE_OPEN, [this] { OnLoadSetup(); });
    OnCommand(ID_RESET_DEVICE, [this] {
        // From the keyboard (Ctrl+T) Ctrl is down: a forced reset; from the mouse not.
        m_session.FrameReset((QGuiApplication::keyboardModifiers() & Qt::ControlModifier) != 0);
    });
    OnCommand(ID_SET_COLOURS, [this] { OnSetColours(); });
    OnCommand(ID_CHOOSE_FONT, [this] { OnChooseFont(); });
    OnCommand(ID_DISPLAY_TIME, [this] {
        CSendPipeline& pipeline = m_session.Pipeline();
        pipeline.SetDisplayTime(!pipeline.DisplayTime());
    });
    OnUpdateCommandUI(ID_DISPLAY_TIME, [this](ui::CmdUI& cmd) {
        cmd.SetCheck(m_session.Pipeline().DisplayTime() ? 1 : 0);
        cmd.Enable(true);
    });
    OnCommand(ID_ZERO_TIME, [this] { m_session.Pipeline().ZeroTime(); });
    OnCommand(ID_APP_ABOUT, [this] { OnAbout(); });
    for (int id : {ID_HELP_INDEX, ID_HELP, ID_DEFAULT_HELP}) OnCommand(id, [this] { ShowProgramHelp(this); });
    OnCommand(ID_APP_EXIT, [this] { close(); });
    OnCommand(ID_LOAD_COMMAND, [this] {
        // The terminal document is made before the store, so testing the store is enough for both
        // pointers.
        if (m_pStoreDoc != nullptr) CLoadCmdDlg(m_session.Config(), *m_pStoreDoc, *m_pChatDoc, this).DoModal();
    });
    OnCommand(ID_DEVICE_INFO, [this] { CInfoDlg(m_session.Config(), this).DoModal(); });
    OnCommand(ID_REVISION_LEVEL, [this] { CLevelDlg(m_session.Config(), this).DoModal(); });
}

CMainFrame::~CMainFrame() {
    if (g_mainFrame == this) g_mainFrame = nullptr;
    // Cleared only if it is still this frame's link, so that a link set by someone else stays in
    // use.
    if (GetDisplayLink() == m_displayLink.get()) SetDisplayLink(nullptr);
    // The session must let go of the terminal document before its view and then the document
    // itself are destroyed. The documents are Qt children of the frame and go last, in the base
    // class destructor.
    m_session.SetTerminal(nullptr);
    // The views go before the documents they show.
    for (ui::ChildFrame* child : Children()) delete child;
}

bool CMainFrame::Create() {
    // Comes first, so that a failure leaves no half-built window; main then ends the program with
    // 1.
    if (!m_session.OpenDevice(false)) return false;
    LoadFrame(Menu(IDR_MAINFRAME), Accelerators(), &Strings());
    // Records the menu that LoadFrame has just installed, so that UseMenuOf does not build the
    // same one again.
    m_menuShown = IDR_MAINFRAME;
    auto* bar = addToolBar(QStringLiteral("Standard"));
    bar->setObjectName(QStringLiteral("toolbar"));
    bar->setIconSize(QSize(24, 24));
    Router().SetIconProvider(ToolIcon);
    Router().BuildToolBar(bar, ToolBarButtons(), &Strings());
    // The message pane is a widget of the bar, not a passing message: a command's prompt
    // covers it while a menu is open and it shows again after.
    statusBar()->addWidget(new QLabel(Strings().Load(IDS_READY), statusBar()), 1);
    for (const auto& [id, lock] : {std::pair{ID_INDICATOR_CAPS, CKeyboardState::Lock::Caps},
                                   std::pair{ID_INDICATOR_NUM, CKeyboardState::Lock::Num},
                                   std::pair{ID_INDICATOR_SCRL, CKeyboardState::Lock::Scroll}}) {
        auto* label = new QLabel(statusBar());
        // The object name keeps the first line of the string, because the label's own text is
        // empty while the lock is off. UpdateLockIndicators builds the text from it each time.
        label->setObjectName(Strings().Load(id).section(u'\n', 0, 0));
        label->setAlignment(Qt::AlignCenter);
        // As wide as its text with the mark of an unknown state, so that nothing moves.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(label->objectName() + u'?') + 8);
        statusBar()->addPermanentWidget(label);
        m_lockIndicators.push_back({lock, id, label});
    }
    UpdateLockIndicators();
    // Installed on the application, so eventFilter sees the keys whichever widget has the focus.
    qApp->installEventFilter(this);
    connect(MdiArea(), &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* window) {
        auto* child = dynamic_cast<ui::ChildFrame*>(window);
        ui::Document* doc = child != nullptr ? child->GetView()->GetDocument() : nullptr;
        // With no active window doc is null, and a document member may be null too. Without the
        // second test the two nulls would match and bring up the terminal's menu.
        if (doc == m_pChatDoc && doc != nullptr)
            UseMenuOf(IDR_CHATTYPE);
        else if (doc == m_pStoreDoc && doc != nullptr)
            UseMenuOf(IDR_STORETYPE);
        else if (doc == m_pDispDoc && doc != nullptr)
            UseMenuOf(IDR_DISPTYPE);
        else if (doc == m_pNumDoc && doc != nullptr)
            UseMenuOf(IDR_NUMTYPE);
        else
            UseMenuOf(IDR_MAINFRAME);
    });
    TrackNormalGeometry(this);
    return true;
}

// The menu bar of the active window's kind, as each template has its own menu.
void CMainFrame::UseMenuOf(int templateId) {
    if (templateId == m_menuShown) return;
    m_menuShown = templateId;
    Router().BuildMenuBar(menuBar(), Menu(templateId));
    for (QAction* top : menuBar()->actions()) {
        // The new menu bar has a new Window menu, which the frame must be told of again. It is
        // found by its text without the mnemonic mark, so "&Window" matches; a renamed menu would
        // not.
        if (top->menu() != nullptr && top->text().remove(u'&') == QStringLiteral("Window")) SetWindowMenu(top->menu());
    }
}

void CMainFrame::InitialiseSession() {
    g_colours = kDefaultColours;
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int dpi = screen != nullptr ? qRound(screen->logicalDotsPerInchY()) : 96;
    if (screen != nullptr) SetScreenDpi(qRound(screen->logicalDotsPerInchX()), dpi);
    m_font = ui::PointFont(120, L"Consolas", dpi);
    // Shown before the window area is measured below, since a widget that has not been shown may
    // not have its final size yet.
    show();

    auto adopt = [this](CPlxBaseDoc* doc) {
        doc->setParent(this);
        // Needed before OnWindowNew is called for the displays: without a frame it returns null,
        // and its result is used below without a test.
        doc->SetFrame(this);
    };
    auto open = [this](ui::View* view) {
        ui::ChildFrame* child = AddView(view);
        child->canClose = [] { return false; };  // the four windows stay for the whole run
        view->OnInitialUpdate();
        return child;
    };
    m_pChatDoc = new CParlixDoc;
    adopt(m_pChatDoc);
    m_pStoreDoc = new CStoreDoc;
    // Both documents exist before the first window opens, because the terminal's view is given the
    // store as well.
    adopt(m_pStoreDoc);
    m_pStoreDoc->SetTitle(QStringLiteral("String Store"));
    ui::ChildFrame* chat = open(new CParlixView(m_pChatDoc, m_session, *m_pStoreDoc, Router()));
    ui::ChildFrame* store = open(new CStoreView(m_pStoreDoc, m_session, Router()));
    m_pNumDoc = new CNumDoc(*m_displayLink);
    adopt(m_pNumDoc);
    // The display documents open their windows themselves, and OpenView sets another rule for
    // closing: a window may go as long as one more view remains.
    ui::ChildFrame* num = static_cast<ui::ChildFrame*>(m_pNumDoc->OnWindowNew()->parentWidget());
    m_pDispDoc = new CDispDoc(*m_displayLink);
    adopt(m_pDispDoc);
    ui::ChildFrame* disp = static_cast<ui::ChildFrame*>(m_pDispDoc->OnWindowNew()->parentWidget());
    // Set once the terminal has its view, since AddText drops text that arrives without one.
    m_session.SetTerminal(m_pChatDoc);

    // A first arrangement: the terminal large, the others beside and below it.
    const QSize area = MdiArea()->viewport()->size();
    // The minimum sizes keep the windows usable in a very small area. The second window of each
    // row takes what the first leaves, so rounding makes no gap: a width of 1001 gives 600 and
    // 401.
    const int w = std::max(area.width(), 640), h = std::max(area.height(), 400);
    chat->setGeometry(0, 0, w * 3 / 5, h * 3 / 5);
    store->setGeometry(w * 3 / 5, 0, w - w * 3 / 5, h * 3 / 5);
    disp->setGeometry(0, h * 3 / 5, w / 2, h - h * 3 / 5);
    num->setGeometry(w / 2, h * 3 / 5, w - w / 2, h - h * 3 / 5);
    MdiArea()->setActiveSubWindow(chat);
    chat->widget()->setFocus();

    // The documents began with the stock font and get the program's font here, before a setup file
    // can replace it.
    SetFontOfDocuments(m_font);
    m_defaultSetupPath = ::DefaultSetupPath(QDir::currentPath().toStdWString());
    // LoadSetup stores the path as the current setup only if the load succeeds; otherwise
    // m_setupPath stays empty and Save Setup asks for a name.
    if (std::filesystem::exists(std::filesystem::path(QDir::currentPath().toStdString()) / "DEFAULT.PXCF"))
        LoadSetup(m_defaultSetupPath);
}

bool CMainFrame::UserAbort() {
    // Read and cleared in one step, whatever the answer turns out to be, so that an old press
    // cannot stop a later drawing.
    const bool pressed = std::exchange(m_bBreakPressed, false);
    // A press seen as an event came after the key was held, so it counts only where the
    // desktop cannot tell what is held.
    const std::optional<bool> held = m_keyboard->BreakHeld();
    const bool asked = held.has_value() ? *held : pressed;
    // While a dialog or another program is the active window, the key is not meant for the drawing
    // and is ignored.
    if (!asked || QApplication::activeWindow() != this) return false;
    ui::MessageBeep(ui::MB_ICONWARNING);
    return true;
}

void CMainFrame::UseKeyboardState(std::unique_ptr<CKeyboardState> keyboard) {
    // The indicators are refreshed at once, because the new source may know a state that the old
    // one could not tell.
    m_keyboard = std::move(keyboard);
    UpdateLockIndicators();
}

void CMainFrame::UpdateLockIndicators() {
    for (const LockIndicator& indicator : m_lockIndicators) {
        const std::optional<bool> on = m_keyboard->LockOn(indicator.lock);
        const QString text = indicator.label->objectName();
        // Unknown is shown as such, never as off.
        indicator.label->setText(!on ? text + u'?' : *on ? text : QString());
        indicator.label->setEnabled(on.has_value());
        indicator.label->setToolTip(on ? QString() : Strings().Load(indicator.id).section(u'\n', 1, 1));
    }
}

bool CMainFrame::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
        // Only noted here, for UserAbort to use later. One press may pass this filter several
        // times on its way through the widgets, which does no harm to a flag.
        if (QApplication::activeWindow() == this && IsBreakKey(*static_cast<QKeyEvent*>(event))) m_bBreakPressed = true;
        [[fallthrough]];
    case QEvent::KeyRelease:
    // A lock key may have been pressed while another program was in front, so the lights are read
    // again when the application's state changes.
    case QEvent::ApplicationStateChange: UpdateLockIndicators(); break;
    default: break;
    }
    return ui::MdiFrame::eventFilter(watched, event);
}

void CMainFrame::SetFontOfDocuments(const ui::LogFont& font) {
    for (CPlxBaseDoc* doc : std::initializer_list<CPlxBaseDoc*>{m_pDispDoc, m_pChatDoc, m_pStoreDoc, m_pNumDoc}) {
        // Documents that have not been made yet are skipped.
        if (doc != nullptr) doc->SetDocFont(font);
    }
}

void CMainFrame::ShowDeviceError(const std::wstring& text, int32_t code) {
    ui::MessageBox(this, QString::fromStdWString(DeviceErrorText(text, code)), QStringLiteral("Zelk State"),
                   ui::MB_OK | ui::MB_ICONERROR);
}

bool CMainFrame::AutoLoadCommands() {
    // The leading :: calls the free function; without it the name would mean this member. With no
    // store document the result is false and nothing is loaded.
    return m_pStoreDoc != nullptr && ::AutoLoadCommands(this, m_session.Config(), *m_pStoreDoc, *m_pChatDoc);
}

SetupParts CMainFrame::Parts() { return {this, m_pDispDoc, m_pChatDoc, m_pStoreDoc, m_pNumDoc}; }

void CMainFrame::LoadSetup(const std::wstring& path) {
    const SetupLoad loaded = LoadSetupFile(path, Parts());
    if (loaded.status == 0) {
        // Remembered only after success, so a failed load leaves Save Setup writing to the earlier
        // file.
        m_setupPath = path;
        // Runs after the load, when the string store holds the lines of the new setup.
        AutoLoadCommands();
        return;
    }
    // A file that is there but unusable is said so, and stays as it is.
    if (!loaded.problem.empty())
        ui::MessageBox(this,
                       QStringLiteral("The setup file %1 cannot be used: %2.\nThe setup in use is kept, and the file "
                                      "is left as it is.")
                           .arg(QString::fromStdWString(path), QString::fromStdWString(loaded.problem)),
                       QStringLiteral("Parlix"), ui::MB_OK | ui::MB_ICONWARNING);
}

void CMainFrame::SaveSetup(const std::wstring& path, bool bCreate) { SaveSetupFile(path, bCreate, Parts()); }

void CMainFrame::SaveToNode(CResNode& app) {
    FrameSettings settings;
    settings.placement = ToRecord(ui::GetWindowPlacement(this));
    settings.colours = g_colours;
    settings.font = ToRecord(m_font);
    SaveFrameSettings(app, settings);
}

void CMainFrame::LoadFromNode(CResNode& app) {
    LoadedFrameSettings loaded = LoadFrameSettings(app, g_colours);
    // Placement and font are optional and keep their present values when the file has none. The
    // colours are assigned in any case, starting from the present set that was passed in.
    if (loaded.placement) ui::SetWindowPlacement(this, FromRecord(*loaded.placement));
    g_colours = loaded.colours;
    if (m_pDispDoc != nullptr) m_pDispDoc->UpdateColours();
    if (loaded.font) {
        m_font = FromRecord(*loaded.font);
        SetFontOfDocuments(m_font);
    }
}

bool CMainFrame::OnClose() {
    // Closing writes to the default setup, not to the file last loaded or saved. It is the one
    // caller that passes bCreate as false, and nothing about the save holds back the closing.
    SaveSetup(m_defaultSetupPath, false);
    return true;
}

void CMainFrame::OnSaveSetup() {
    // Before any setup was loaded there is no file to save to: ask for one.
    if (m_setupPath.empty()) {
        const std::wstring path = OnSaveSetupAs();
        if (!path.empty()) m_setupPath = path;
        return;
    }
    SaveSetup(m_setupPath, true);
}

// Returns the path written, or an empty string after Cancel. OnSaveSetup uses it to remember the
// file, while the menu command ignores it, so m_setupPath is then unchanged.
std::wstring CMainFrame::OnSaveSetupAs() {
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save Setup As"),
                                                QDir::current().filePath(QStringLiteral("DEFAULT.PXCF")), kFilter);
    if (path.isEmpty()) return {};
    // A name without an extension gets one, so "bench" becomes "bench.PXCF", while "bench.txt"
    // stays as typed.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".PXCF");
    SaveSetup(path.toStdWString(), true);
    return path.toStdWString();
}

void CMainFrame::OnLoadSetup() {
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load Setup"), QString(), kFilter);
    if (!path.isEmpty()) LoadSetup(path.toStdWString());
}

void CMainFrame::OnSetColours() {
    // The dialog edits a plain array; the graph views take the set only when it ends with OK.
    DisplayColours colours;
    std::copy(g_colours.begin(), g_colours.end(), colours);
    CLoadColDlg dialog(colours, this);
    if (dialog.DoModal() == ui::IDCANCEL) return;
    std::copy(std::begin(colours), std::end(colours), g_colours.begin());
    if (m_pDispDoc != nullptr) m_pDispDoc->UpdateColours();
}

void CMainFrame::OnChooseFont() {
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, ui::ToQFont(m_font), this, QStringLiteral("Font"));
    // After Cancel getFont still returns a font, the one it started with, so ok has to decide.
    if (!ok) return;
    m_font = ui::FromQFont(font);
    SetFontOfDocuments(m_font);
}

void CMainFrame::OnAbout() {
    ui::Dialog about(AboutDialog(), this);
    about.setWindowTitle(QStringLiteral("About Parlix"));
    about.SetText(IDC_ABOUT_VERSION, QStringLiteral("Parlix 1.36, October 2018"));
    about.DoModal();
}
