/*
 * Holds the two windows the user works in: a text window whose lines are sent to the device or put
 * in the string store, and a list that shows the store. Both constructors tie command ids to
 * handlers and to the conditions that enable them, and both send through the session's pipeline.
 * The text window also polls the device from a timer. The list keeps no lines of its own: it is
 * refilled from its document in OnUpdate, so changes go to the document and a list row is also the
 * store's index.
 */
#include "parlix/views.h"

#include "parlix/dialogs.h"
#include "parlix/resources.h"
#include "parlix/session.h"
#include "platform/ui/text_edit_commands.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QTextBlock>

using namespace parlix;

// Does nothing for a null frame or one that is not an MDI sub-window. The flags leave out the
// close button, and the menu's close item is then found by its standard shortcut rather than by
// its text, which can be translated.
void RemoveCloseItem(QWidget* frame) {
    auto* child = qobject_cast<QMdiSubWindow*>(frame);
    if (child == nullptr) return;
    child->setWindowFlags(Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint);
    QMenu* system = child->systemMenu();
    if (system == nullptr) return;
    // actions() returns a list of its own, so removing items from the menu does not disturb the
    // loop.
    for (QAction* action : system->actions()) {
        if (action->shortcut() == QKeySequence::Close) system->removeAction(action);
    }
    // No separator is left at the end.
    while (!system->actions().isEmpty() && system->actions().last()->isSeparator())
        system->removeAction(system->actions().last());
}

CParlixView::CParlixView(CParlixDoc* doc, CParlixSession& session, CStoreDoc& store, ui::CommandRouter& router)
    : ui::View(doc), m_session(session), m_store(store), m_router(router), m_timers([this](int) { OnTimer(); }, this) {
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_timers.SetTimer(kTimerId, kTimerMs);

    OnCommand(ID_SEND_STRING, [this] { SendOrStoreLine(ID_SEND_STRING, false); });
    OnCommand(ID_STORE_STRING, [this] { SendOrStoreLine(ID_STORE_STRING, false); });
    OnUpdateCommandUIRange(ID_SEND_STRING, ID_STORE_STRING, [this](ui::CmdUI& cmd) { cmd.Enable(HasCaretLine()); });
    OnCommand(ID_RESET_DEVICE, [this] { m_session.TerminalReset(); });
    OnCommand(ID_LOAD_COMMANDS, [this] { OnLoadCommands(); });
    OnUpdateCommandUI(ID_LOAD_COMMANDS, [this](ui::CmdUI& cmd) { cmd.Enable(!CaretLineCommands().empty()); });

    ui::BindTextEditCommands(*this, *this);
}

// The view must already sit in its sub-window, because parentWidget() is the frame that loses its
// close item.
void CParlixView::OnInitialUpdate() {
    GetDocument()->SetTitle(QStringLiteral("Zelk Parlixion"));
    // The conversation window stays for the whole run.
    RemoveCloseItem(parentWidget());
    setFont(ui::ToQFont(GetDocument()->DocFont()));
}

// Takes the paragraph where the selection starts, so a selection over several lines gives the
// first of them. With bPrevious it takes the one before, except on the first line, which has none.
// Blanks at both ends are dropped, and a blank line comes back empty.
QString CParlixView::GetCaretLine(bool bPrevious) const {
    QTextCursor cursor = textCursor();
    QTextBlock block = document()->findBlock(cursor.selectionStart());
    if (bPrevious && block.blockNumber() > 0) block = block.previous();
    return block.text().trimmed();
}

// Looks at the text before trimming: a line of blanks enables the commands, but SendOrStoreLine
// then finds it empty and returns.
bool CParlixView::HasCaretLine() const {
    return !document()->findBlock(textCursor().selectionStart()).text().isEmpty();
}

// Sends the line unless the command is ID_STORE_STRING. The length is checked after trimming and
// for both commands, so a line of exactly kLineMax characters still passes.
void CParlixView::SendOrStoreLine(int command, bool bAfterEnter) {
    const QString line = GetCaretLine(bAfterEnter);
    if (line.isEmpty()) return;
    // A longer line cannot reach the device whole: a cut one would run another command.
    if (line.size() > kLineMax) {
        ui::MessageBox(this,
                       QStringLiteral("The line has %1 characters; a line for the Zelk may have at most %2. "
                                      "Nothing was sent or stored.")
                           .arg(line.size())
                           .arg(kLineMax),
                       QStringLiteral("Line too long"), ui::MB_OK | ui::MB_ICONWARNING);
        return;
    }
    if (command == ID_STORE_STRING) {
        m_store.AddString(line.toStdWString());
        // This is the text window's own document, not the store's.
        GetDocument()->SetModifiedFlag(false);
    } else {
        m_session.Pipeline().SendString(line.toStdWString(), true);
    }
}

// The names are collected from the whole line first and the built-in ones taken out afterwards. An
// empty result disables the load command.
CommandNameSet CParlixView::CaretLineCommands() const {
    CommandNameSet names;
    const QString line = GetCaretLine(false);
    if (line.isEmpty()) return names;
    ScanCommandNames(names, line.toStdWString());
    RemoveBuiltInCommands(names);
    return names;
}

void CParlixView::OnLoadCommands() {
    // Only an empty line stops here; a line with nothing but built-in commands goes on with an
    // empty set of names.
    if (GetCaretLine(false).isEmpty()) return;
    CommandNameSet names = CaretLineCommands();
    LoadCommandsOrSay(window(), m_session.Config(), names);
    ReportLoadedCommands(names, *GetDocument());
}

void CParlixView::keyPressEvent(QKeyEvent* event) {
    // The editor must handle the key first: Enter splits the line and moves the caret to the new
    // one, so the text to send is then the previous line. With the caret after "ADC,1;" in
    // "ADC,1;ERR;", only "ADC,1;" is sent.
    QPlainTextEdit::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) SendOrStoreLine(ID_SEND_STRING, true);
}

void CParlixView::contextMenuEvent(QContextMenuEvent* event) {
    // A selection is kept for the menu to act on. Without one the caret moves to the click, so
    // that the line commands mean the line under the mouse.
    if (!textCursor().hasSelection()) {
        setTextCursor(cursorForPosition(event->pos()));
        ensureCursorVisible();
    }
    QMenu* menu = m_router.BuildMenu(Menu(IDR_CHATTYPE).at(1), this);
    QList<QAction*> items = menu->actions();
    QAction* loadCommands = m_router.MakeAction(ID_LOAD_COMMANDS, QStringLiteral("Load Commands"), menu);
    // Goes in before the ninth entry, or at the end when there are eight or fewer, as insertAction
    // appends when given null.
    menu->insertAction(items.size() > 8 ? items[8] : nullptr, loadCommands);
    // popup() returns at once while the menu is still open, so the menu has to delete itself when
    // it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

// A message box runs its own event loop, in which the timer keeps firing; the flag stops such a
// tick from starting a second read inside the first.
void CParlixView::OnTimer() {
    if (m_bBusy) return;  // a read is running (a box of it is up)
    m_bBusy = true;
    m_session.Pipeline().ReadDeviceLines();
    m_bBusy = false;
}

// ---- String store ----------------------------------------------------------------------------

CStoreView::CStoreView(CStoreDoc* doc, CParlixSession& session, ui::CommandRouter& router)
    : ui::View(doc), m_session(session), m_router(router) {
    // The controls have to be built before the list is set up and its double click is tied to
    // sending.
    Build(this, StoreViewTemplate(), ui::DialogBaseUnits(font()));
    List()->setSelectionMode(QAbstractItemView::SingleSelection);
    On(kListId, ui::Notify::DoubleClicked, [this] { SendSelected(); });

    auto hasText = [this](ui::CmdUI& cmd) { cmd.Enable(!SelectedText().isEmpty()); };
    OnCommand(ID_SEND_STORED, [this] { SendSelected(); });
    OnUpdateCommandUI(ID_SEND_STORED, hasText);
    OnCommand(ID_EDIT_COPY, [this] { OnCopy(); });
    OnUpdateCommandUI(ID_EDIT_COPY, hasText);
    OnCommand(ID_EDIT_PASTE, [this] { OnPaste(); });
    OnUpdateCommandUI(ID_EDIT_PASTE, [](ui::CmdUI& cmd) {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        cmd.Enable(data != nullptr && data->hasText());
    });
    OnCommand(ID_EDIT_CLEAR, [this] {
        if (const int row = List()->currentRow(); row >= 0) GetDocument()->DeleteString(row);
    });
    // Deleting needs only a current row, while sending and copying also need it to be selected, as
    // SelectedText checks.
    OnUpdateCommandUI(ID_EDIT_CLEAR, [this](ui::CmdUI& cmd) { cmd.Enable(List()->currentRow() >= 0); });
    OnCommand(ID_EDIT_CLEAR_ALL, [this] { OnClearAll(); });
    OnUpdateCommandUI(ID_EDIT_CLEAR_ALL, [this](ui::CmdUI& cmd) { cmd.Enable(GetDocument()->GetSize() > 0); });
}

void CStoreView::OnInitialUpdate() {
    GetDocument()->SetTitle(QStringLiteral("String Store"));
    // The store stays for the whole run.
    RemoveCloseItem(parentWidget());
    // Starts on the last line; an empty store gives -1, which selects nothing.
    List()->setCurrentRow(GetDocument()->GetSize() - 1);
    setFont(ui::ToQFont(GetDocument()->DocFont()));
    ui::View::OnInitialUpdate();
}

// Refills the whole list on each change. The hint is the row to make current afterwards; one
// outside the list leaves none current.
void CStoreView::OnUpdate(ui::View*, intptr_t hint, QObject*) {
    QListWidget* list = List();
    list->clear();
    const CStoreDoc* doc = GetDocument();
    for (int i = 0; i < doc->GetSize(); ++i) list->addItem(QString::fromStdWString(doc->GetString(i)));
    list->setCurrentRow(static_cast<int>(hint));
    update();
}

// An item can be current without being selected, and then counts as no text.
QString CStoreView::SelectedText() const {
    const QListWidgetItem* item = List()->currentItem();
    return item != nullptr && item->isSelected() ? item->text() : QString();
}

// The second button, No, is the default, and any answer but Yes leaves the store as it was.
void CStoreView::OnClearAll() {
    const int count = GetDocument()->GetSize();
    if (count == 0) return;
    // Nothing brings the lines back: the user says so first.
    if (ui::MessageBox(this, QStringLiteral("Delete all %1 strings of the string store?").arg(count),
                       QStringLiteral("String Store"),
                       ui::MB_YESNO | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2) != ui::IDYES)
        return;
    GetDocument()->ClearAll();
}

void CStoreView::SendSelected() {
    const QString text = SelectedText();
    if (!text.isEmpty()) m_session.Pipeline().SendString(text.toStdWString(), false);
}

void CStoreView::OnCopy() {
    const QString text = SelectedText();
    if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

// The clipboard becomes one entry, line breaks included, and is not trimmed. Text that begins with
// a terminator is cut to nothing and adds no entry.
void CStoreView::OnPaste() {
    QString text = QApplication::clipboard()->text();
    // Clipboard text ends at its first terminator, as the store's lines do in the setup file.
    if (const qsizetype end = text.indexOf(QChar(u'\0')); end >= 0) text.truncate(end);
    if (!text.isEmpty()) GetDocument()->AddString(text.toStdWString());
}

// Writes only this one setting; the store's lines are not saved here.
void CStoreView::SaveToNode(CResNode& node) { node.SetString("LineOfCommands", m_lineOfCommands); }

void CStoreView::resizeEvent(QResizeEvent* event) {
    if (QListWidget* list = List()) list->setGeometry(0, 0, width(), height());
    QWidget::resizeEvent(event);
}

void CStoreView::contextMenuEvent(QContextMenuEvent* event) {
    QListWidget* list = List();
    // itemAt expects viewport coordinates, hence the mapping from the global position. A click
    // below the last line keeps the current item.
    if (QListWidgetItem* item = list->itemAt(list->viewport()->mapFromGlobal(event->globalPos())))
        list->setCurrentItem(item);
    QMenu* menu = m_router.BuildMenu(Menu(IDR_STORETYPE).at(1), this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
