// Documents and their views, and the frames that hold them: a single-document frame with one
// view, and an MDI frame whose views live in real sub-windows with a Window menu and saved
// placements. Commands go to the active view, its document, the frame, then the program.
#pragma once

#include "platform/ui/commands.h"
#include "platform/ui/fonts.h"
#include "platform/ui/standard_commands.h"
#include "platform/ui/strings.h"

#include <QMainWindow>
#include <QMdiSubWindow>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class QMdiArea;
class QMenu;

namespace ui {

class View;

class Document : public QObject, public CommandTarget {
    Q_OBJECT

public:
    explicit Document(QObject* parent = nullptr) : QObject(parent) {}
    ~Document() override;

    void SetModifiedFlag(bool modified = true);
    bool IsModified() const { return modified_; }
    void SetTitle(const QString& title);
    const QString& Title() const { return title_; }

    const std::vector<View*>& Views() const { return views_; }
    int GetViewCount() const { return static_cast<int>(views_.size()); }
    // Every view but `sender` gets OnUpdate.
    void UpdateAllViews(View* sender, intptr_t hint = 0, QObject* hintObject = nullptr);

signals:
    void titleChanged();
    void viewsChanged();

private:
    friend class View;
    void AddView(View* view);
    void RemoveView(View* view);

    bool modified_ = false;
    QString title_;
    std::vector<View*> views_;
};

// The view side, mixed into a widget: class LogView : public QPlainTextEdit, public ui::View.
class View : public CommandTarget {
public:
    explicit View(Document* document);
    ~View() override;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    Document* GetDocument() const { return document_; }
    virtual QWidget* Widget() = 0;
    // The document changed; by default the view repaints.
    virtual void OnUpdate(View* sender, intptr_t hint, QObject* hintObject);
    virtual void OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

private:
    friend class Document;
    Document* document_;
};

class FrameWindow : public QMainWindow, public CommandTarget {
public:
    explicit FrameWindow(QWidget* parent = nullptr);

    CommandRouter& Router() { return router_; }
    // Menu bar, accelerators and status prompts from tables.
    virtual void LoadFrame(const MenuTable& menus, const std::vector<Accelerator>& accelerators,
                           const StringTable* prompts);
    // Targets after the frame (the program object).
    void AddTarget(CommandTarget* target) { extraTargets_.push_back(target); }
    virtual View* ActiveView() const = 0;

protected:
    // Asked when the window is to close; false keeps it open.
    virtual bool OnClose() { return true; }
    void closeEvent(QCloseEvent* event) override;

private:
    std::vector<CommandTarget*> Chain() const;

    CommandRouter router_;
    std::vector<CommandTarget*> extraTargets_;
};

class SdiFrame : public FrameWindow {
public:
    explicit SdiFrame(QWidget* parent = nullptr) : FrameWindow(parent) {}
    // Takes the view's widget as the central widget; the title becomes "document - program".
    void SetView(View* view);
    View* ActiveView() const override { return view_; }

private:
    void UpdateTitle();
    View* view_ = nullptr;
};

// A sub-window of an MDI frame; `canClose` may refuse a close (also from the system menu).
class ChildFrame : public QMdiSubWindow {
public:
    explicit ChildFrame(View* view, QWidget* parent = nullptr);
    View* GetView() const { return view_; }
    std::function<bool()> canClose;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    View* view_;
};

constexpr int AFX_IDM_FIRST_MDICHILD = 0xFF00;

class MdiFrame : public FrameWindow {
public:
    explicit MdiFrame(QWidget* parent = nullptr);
    void LoadFrame(const MenuTable& menus, const std::vector<Accelerator>& accelerators,
                   const StringTable* prompts) override;

    QMdiArea* MdiArea() const { return area_; }
    // A sub-window for the view, titled from its document ("title:n" while it has several views).
    ChildFrame* AddView(View* view);
    std::vector<ChildFrame*> Children() const;
    ChildFrame* ActiveChild() const;
    View* ActiveView() const override;
    // The popup that lists the open windows when it opens (the menu bar's "&Window" by default).
    void SetWindowMenu(QMenu* menu);

private:
    void UpdateTitles();
    void ListWindows(QMenu* menu);

    QMdiArea* area_;
    std::vector<QPointer<Document>> documents_;  // whose titles and views the children follow
};

}  // namespace ui
