#include "parlix/views.h"

#include "parlix/mainframe.h"
#include "parlix/resources.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTextBlock>

using namespace parlix;

void RemoveCloseItem(QWidget* frame) {
    auto* child = qobject_cast<QMdiSubWindow*>(frame);
    if (child == nullptr) return;
    child->setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint);
    QMenu* system = child->systemMenu();
    if (system == nullptr) return;
    for (QAction* action : system->actions()) {
        if (action->shortcut() == QKeySequence::Close) system->removeAction(action);
    }
    // No separator is left at the end.
    while (!system->actions().isEmpty() && system->actions().last()->isSeparator())
        system->removeAction(system->actions().last());
}

CParlixView::CParlixView(CParlixDoc* doc, CMainFrame* frame)
    : ui::View(doc), m_pFrame(frame), m_timers([this](int) { OnTimer(); }, this) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_timers.SetTimer(kTimerId, kTimerMs);

    OnCommand(ID_SEND_STRING, [this] { SendOrStoreLine(ID_SEND_STRING, false); });
    OnCommand(ID_STORE_STRING, [this] { SendOrStoreLine(ID_STORE_STRING, false); });
    OnUpdateCommandUIRange(ID_SEND_STRING, ID_STORE_STRING, [this](ui::CmdUI& cmd) { cmd.Enable(HasCaretLine()); });
    OnCommand(ID_RESET_DEVICE, [this] { m_pFrame->Session().TerminalReset(); });

    OnCommand(ID_EDIT_UNDO, [this] { undo(); });
    OnUpdateCommandUI(ID_EDIT_UNDO, [this](ui::CmdUI& cmd) { cmd.Enable(document()->isUndoAvailable()); });
    OnCommand(ID_EDIT_CUT, [this] { cut(); });
    OnCommand(ID_EDIT_COPY, [this] { copy(); });
    OnCommand(ID_EDIT_CLEAR, [this] { textCursor().removeSelectedText(); });
    for (int id : {ID_EDIT_CUT, ID_EDIT_COPY, ID_EDIT_CLEAR})
        OnUpdateCommandUI(id, [this](ui::CmdUI& cmd) { cmd.Enable(textCursor().hasSelection()); });
    OnCommand(ID_EDIT_PASTE, [this] { paste(); });
    OnUpdateCommandUI(ID_EDIT_PASTE, [](ui::CmdUI& cmd) { cmd.Enable(!QApplication::clipboard()->text().isEmpty()); });
}

void CParlixView::OnInitialUpdate() {
    GetDocument()->SetTitle(QStringLiteral("Zelk Parlixion"));
    // The conversation window stays for the whole run.
    RemoveCloseItem(parentWidget());
    setFont(ui::ToQFont(GetDocument()->DocFont()));
}

QString CParlixView::GetCaretLine(bool bPrevious) const {
    QTextCursor cursor = textCursor();
    QTextBlock block = document()->findBlock(cursor.selectionStart());
    if (bPrevious && block.blockNumber() > 0) block = block.previous();
    return block.text().left(kLineMax).trimmed();
}

bool CParlixView::HasCaretLine() const {
    return !document()->findBlock(textCursor().selectionStart()).text().isEmpty();
}

void CParlixView::SendOrStoreLine(int command, bool bAfterEnter) {
    const QString line = GetCaretLine(bAfterEnter);
    if (line.isEmpty()) return;
    if (command == ID_STORE_STRING) {
        if (CStoreDoc* store = m_pFrame->StoreDoc()) store->AddString(line);
        GetDocument()->SetModifiedFlag(false);
    } else {
        m_pFrame->SendString(line.toStdWString(), true);
    }
}

void CParlixView::keyPressEvent(QKeyEvent* event) {
    QPlainTextEdit::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) SendOrStoreLine(ID_SEND_STRING, true);
}

void CParlixView::contextMenuEvent(QContextMenuEvent* event) {
    if (!textCursor().hasSelection()) {
        setTextCursor(cursorForPosition(event->pos()));
        ensureCursorVisible();
    }
    ui::CommandRouter& router = m_pFrame->Router();
    QMenu* menu = router.BuildMenu(Menu(IDR_CHATTYPE).at(1), this);
    QList<QAction*> items = menu->actions();
    QAction* loadCommands = router.MakeAction(ID_LOAD_COMMANDS, QStringLiteral("Load Commands"), menu);
    menu->insertAction(items.size() > 8 ? items[8] : nullptr, loadCommands);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CParlixView::OnTimer() {
    if (m_bBusy) return;  // a read is running (a box of it is up)
    m_bBusy = true;
    m_pFrame->Session().Pipeline().ReadDeviceLines();
    m_bBusy = false;
}

// ---- Stand-ins -------------------------------------------------------------------------------

CStoreView::CStoreView(CStoreDoc* doc) : ui::View(doc) {}

void CStoreView::OnInitialUpdate() {
    RemoveCloseItem(parentWidget());
    ui::View::OnInitialUpdate();
}

void CStoreView::OnUpdate(ui::View*, intptr_t, QObject*) {
    clear();
    addItems(static_cast<CStoreDoc*>(GetDocument())->Strings());
    setCurrentRow(count() - 1);
}

CDisplayPlaceholderView::CDisplayPlaceholderView(CDisplayDoc* doc, const QString& what) : ui::View(doc) {
    setAlignment(Qt::AlignCenter);
    setText(what);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}
