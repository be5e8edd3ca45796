// The views of the program's documents: the terminal, an editable text window where Enter
// sends the line and replies appear as they arrive; the string store's list.
#pragma once

#include "parlix/commandload.h"
#include "parlix/documents.h"
#include "platform/ui/dialog.h"
#include "platform/ui/docview.h"
#include "platform/ui/timers.h"

#include <QListWidget>
#include <QPlainTextEdit>

class CParlixSession;

// Takes the close button and the system menu's Close away from an MDI child frame.
void RemoveCloseItem(QWidget* frame);

class CParlixView : public QPlainTextEdit, public ui::View {
public:
    static constexpr int kTimerId = 5;
    static constexpr int kTimerMs = 10;
    static constexpr int kLineMax = 254;

    // Lines go to the session's device or into the store; the context menu is the router's.
    CParlixView(CParlixDoc* doc, CParlixSession& session, CStoreDoc& store, ui::CommandRouter& router);
    QWidget* Widget() override { return this; }
    void OnInitialUpdate() override;
    void OnUpdate(ui::View*, intptr_t, QObject*) override {}

    CParlixDoc* GetDocument() const { return static_cast<CParlixDoc*>(ui::View::GetDocument()); }
    // The line of the caret, or the one before it (the line Enter just ended), trimmed.
    QString GetCaretLine(bool bPrevious) const;
    bool HasCaretLine() const;
    // A line longer than kLineMax is refused with a box: neither sent nor stored.
    void SendOrStoreLine(int command, bool bAfterEnter);
    // Loads the commands the caret's line names and reports them.
    void OnLoadCommands();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnTimer();
    // The loadable names of the caret's line.
    CommandNameSet CaretLineCommands() const;

    CParlixSession& m_session;
    CStoreDoc& m_store;
    ui::CommandRouter& m_router;
    ui::TimerHost m_timers;
    bool m_bBusy = false;
};

// The string store's window: its list box (153) covers it. A double-click or Ctrl+L sends the
// selected line to the session's device; the window cannot be closed.
class CStoreView : public QWidget, public ui::View, private ui::Controls {
public:
    static constexpr int kListId = 153;

    CStoreView(CStoreDoc* doc, CParlixSession& session, ui::CommandRouter& router);
    QWidget* Widget() override { return this; }
    void OnInitialUpdate() override;
    // Fills the list in store order and selects the line of the hint.
    void OnUpdate(ui::View*, intptr_t hint, QObject*) override;
    CStoreDoc* GetDocument() const { return static_cast<CStoreDoc*>(ui::View::GetDocument()); }
    QListWidget* List() const { return ItemAs<QListWidget>(kListId); }

    void SendSelected();
    // Empties the store once the user has said yes.
    void OnClearAll();
    void OnCopy();
    void OnPaste();
    // "LineOfCommands", always empty: a key the setup file keeps for the view, and that
    // nothing reads.
    void SaveToNode(CResNode& node);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The selected line, or empty.
    QString SelectedText() const;

    CParlixSession& m_session;
    ui::CommandRouter& m_router;
    std::wstring m_lineOfCommands;
};
