// The views of the program's documents: the terminal, an editable text window where Enter
// sends the line and replies appear as they arrive, and the stand-ins of the other three.
#pragma once

#include "parlix/documents.h"
#include "platform/ui/docview.h"
#include "platform/ui/timers.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>

class CMainFrame;

// Takes the close button and the system menu's Close away from an MDI child frame.
void RemoveCloseItem(QWidget* frame);

class CParlixView : public QPlainTextEdit, public ui::View {
public:
    static constexpr int kTimerId = 5;
    static constexpr int kTimerMs = 10;
    static constexpr int kLineMax = 254;

    CParlixView(CParlixDoc* doc, CMainFrame* frame);
    QWidget* Widget() override { return this; }
    void OnInitialUpdate() override;
    void OnUpdate(ui::View*, intptr_t, QObject*) override {}

    CParlixDoc* GetDocument() const { return static_cast<CParlixDoc*>(ui::View::GetDocument()); }
    // The line of the caret, or the one before it (the line Enter just ended).
    QString GetCaretLine(bool bPrevious) const;
    bool HasCaretLine() const;
    void SendOrStoreLine(int command, bool bAfterEnter);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OnTimer();

    CMainFrame* m_pFrame;
    ui::TimerHost m_timers;
    bool m_bBusy = false;
};

class CStoreView : public QListWidget, public ui::View {
public:
    explicit CStoreView(CStoreDoc* doc);
    QWidget* Widget() override { return this; }
    void OnInitialUpdate() override;
    void OnUpdate(ui::View*, intptr_t, QObject*) override;
};

// What a display will show, until it does.
class CDisplayPlaceholderView : public QLabel, public ui::View {
public:
    CDisplayPlaceholderView(CDisplayDoc* doc, const QString& what);
    QWidget* Widget() override { return this; }
    void OnUpdate(ui::View*, intptr_t, QObject*) override {}
};
