/*
 * Keeps documents, views and frames in step: a document's change reaches its views and the frame
 * titles, and the command targets follow the active view. A view joins its document's list when
 * constructed and leaves it when destroyed, while a dying document clears the back pointers of its
 * views, so either side may go first. Title and view-list changes travel as signals to the frames,
 * which read the new state back from the document.
 */
#include "platform/ui/docview.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <algorithm>

namespace ui {

// ---- Document and View -----------------------------------------------------------------------

Document::~Document() {
    // Views that outlive the document then see a null document, and their destructors skip
    // RemoveView on a dead object.
    for (View* view : views_) view->document_ = nullptr;
}

void Document::SetModifiedFlag(bool modified) { modified_ = modified; }

void Document::SetTitle(const QString& title) {
    title_ = title;
    // Emitted after the title is stored, because the slots carry no argument and read Title()
    // back.
    emit titleChanged();
}

void Document::UpdateAllViews(View* sender, intptr_t hint, QObject* hintObject) {
    // Walks a copy, so a view constructed inside an OnUpdate cannot invalidate the loop; it is not
    // told in this round. With a null sender, all the listed views are told.
    std::vector<View*> views = views_;
    for (View* view : views) {
        if (view != sender) view->OnUpdate(sender, hint, hintObject);
    }
}

void Document::AddView(View* view) {
    views_.push_back(view);
    emit viewsChanged();
}

void Document::RemoveView(View* view) {
    // The remaining views keep their order, which the ":n" window titles count by: when the first
    // of three goes, the other two become 1 and 2.
    views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
    emit viewsChanged();
}

View::View(Document* document) : document_(document) {
    // The derived widget is not constructed yet, so slots of viewsChanged must not call the new
    // view's virtual functions.
    if (document_ != nullptr) document_->AddView(this);
}

View::~View() {
    if (document_ != nullptr) document_->RemoveView(this);
}

// The hint is ignored and the whole widget is scheduled for repainting; several updates before the
// next paint merge into one.
void View::OnUpdate(View*, intptr_t, QObject*) { Widget()->update(); }

// ---- Frames ----------------------------------------------------------------------------------

FrameWindow::FrameWindow(QWidget* parent) : QMainWindow(parent), router_([this] { return Chain(); }) {}

// Built afresh at each call, so activating another child redirects commands without any
// registration. A view with a document, plus one extra target, gives view, document, frame,
// target; with no active view the list starts at the frame.
std::vector<CommandTarget*> FrameWindow::Chain() const {
    std::vector<CommandTarget*> chain;
    if (View* view = ActiveView()) {
        chain.push_back(view);
        if (view->GetDocument() != nullptr) chain.push_back(view->GetDocument());
    }
    chain.push_back(const_cast<FrameWindow*>(this));
    chain.insert(chain.end(), extraTargets_.begin(), extraTargets_.end());
    return chain;
}

void FrameWindow::LoadFrame(const MenuTable& menus, const std::vector<Accelerator>& accelerators,
                            const StringTable* prompts) {
    router_.SetPrompts(prompts);
    router_.BuildMenuBar(menuBar(), menus);
    router_.AddAccelerators(this, accelerators);
}

void FrameWindow::closeEvent(QCloseEvent* event) {
    // An ignored close event leaves the window open, whether the user or a call to close() asked
    // for it.
    if (OnClose())
        event->accept();
    else
        event->ignore();
}

void SdiFrame::SetView(View* view) {
    view_ = view;
    // The main window takes ownership of the widget and disposes of its previous central widget;
    // view_ already points to the new view by then.
    setCentralWidget(view->Widget());
    if (Document* doc = view->GetDocument()) connect(doc, &Document::titleChanged, this, [this] { UpdateTitle(); });
    UpdateTitle();
}

void SdiFrame::UpdateTitle() {
    Document* doc = view_ != nullptr ? view_->GetDocument() : nullptr;
    // A document titled "a.txt" in a program named "Edit" gives "a.txt - Edit"; a missing document
    // or an empty title gives "Untitled - Edit".
    QString title = doc != nullptr && !doc->Title().isEmpty() ? doc->Title() : QStringLiteral("Untitled");
    setWindowTitle(title + QStringLiteral(" - ") + QApplication::applicationName());
}

ChildFrame::ChildFrame(View* view, QWidget* parent) : QMdiSubWindow(parent), view_(view) {
    setWidget(view->Widget());
    // Without this a closed sub-window is only hidden and would still be listed by Children().
    // Deleting it also deletes the view's widget, its child, and so takes the view off its
    // document.
    setAttribute(Qt::WA_DeleteOnClose);
}

void ChildFrame::closeEvent(QCloseEvent* event) {
    // An unset canClose allows the close. The base handler then still asks the contained widget,
    // which may refuse too.
    if (canClose && !canClose()) {
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}

MdiFrame::MdiFrame(QWidget* parent) : FrameWindow(parent), area_(new QMdiArea(this)) {
    setCentralWidget(area_);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    OnCommand(ID_WINDOW_CASCADE, [this] { area_->cascadeSubWindows(); });
    // Tiled "horizontally" the windows lie one above the other, "vertically" side by side.
    auto tile = [this](bool stacked) {
        // Hidden and minimised windows are left where they are and take no share of the area.
        std::vector<QMdiSubWindow*> shown;
        for (QMdiSubWindow* w : area_->subWindowList()) {
            if (w->isVisible() && !w->isMinimized()) shown.push_back(w);
        }
        if (shown.empty()) return;
        QSize area = area_->viewport()->size();
        int n = static_cast<int>(shown.size());
        // Both edges come from the same formula, so rounding leaves no gap: a height of 100 for
        // three windows gives tops 0, 33 and 66 and heights 33, 33 and 34.
        for (int i = 0; i < n; ++i) {
            shown[i]->showNormal();
            if (stacked)
                shown[i]->setGeometry(0, area.height() * i / n, area.width(),
                                      area.height() * (i + 1) / n - area.height() * i / n);
            else
                shown[i]->setGeometry(area.width() * i / n, 0, area.width() * (i + 1) / n - area.width() * i / n,
                                      area.height());
        }
    };
    // The helper is captured by value, since the handlers outlive this constructor's local
    // variable.
    OnCommand(ID_WINDOW_TILE_HORZ, [tile] { tile(true); });
    OnCommand(ID_WINDOW_TILE_VERT, [tile] { tile(false); });
    OnCommand(ID_NEXT_PANE, [this] { area_->activateNextSubWindow(); });
    OnCommand(ID_PREV_PANE, [this] { area_->activatePreviousSubWindow(); });
}

void MdiFrame::LoadFrame(const MenuTable& menus, const std::vector<Accelerator>& accelerators,
                         const StringTable* prompts) {
    // Must come first, as it builds the menu bar searched below.
    FrameWindow::LoadFrame(menus, accelerators, prompts);
    for (QAction* top : menuBar()->actions()) {
        // The mnemonic mark is dropped before comparing, so "&Window" matches; a menu with another
        // label needs its own SetWindowMenu call.
        if (top->menu() != nullptr && top->text().remove(u'&') == QStringLiteral("Window")) SetWindowMenu(top->menu());
    }
}

ChildFrame* MdiFrame::AddView(View* view) {
    auto* child = new ChildFrame(view);
    area_->addSubWindow(child);
    // Tracking starts before the child is shown, so a normal rectangle is on record even if it
    // comes up maximised.
    TrackNormalGeometry(child);
    Document* doc = view->GetDocument();
    // Connects once per document; a second view of it would otherwise double each title update.
    // The stored pointers turn null when a document dies, so a new one at the same address still
    // gets connected.
    if (doc != nullptr && std::find(documents_.begin(), documents_.end(), doc) == documents_.end()) {
        documents_.emplace_back(doc);
        connect(doc, &Document::titleChanged, this, [this] { UpdateTitles(); });
        connect(doc, &Document::viewsChanged, this, [this] { UpdateTitles(); });
    }
    // The view's own viewsChanged fired in its constructor, before this child existed, so the
    // titles are refreshed here.
    UpdateTitles();
    child->show();
    return child;
}

std::vector<ChildFrame*> MdiFrame::Children() const {
    std::vector<ChildFrame*> children;
    for (QMdiSubWindow* w : area_->subWindowList()) {
        // Sub-windows of another type, added straight to the area, are skipped.
        if (auto* child = dynamic_cast<ChildFrame*>(w)) children.push_back(child);
    }
    return children;
}

ChildFrame* MdiFrame::ActiveChild() const { return dynamic_cast<ChildFrame*>(area_->activeSubWindow()); }

View* MdiFrame::ActiveView() const {
    ChildFrame* child = ActiveChild();
    // The child's view pointer is a plain one, so a child without its widget reports no view.
    return child != nullptr && child->widget() != nullptr ? child->GetView() : nullptr;
}

void MdiFrame::UpdateTitles() {
    for (ChildFrame* child : Children()) {
        if (child->widget() == nullptr) continue;  // its view is going
        Document* doc = child->GetView()->GetDocument();
        if (doc == nullptr) continue;
        const auto& views = doc->Views();
        auto at = std::find(views.begin(), views.end(), child->GetView());
        QString title = doc->Title();
        // Two views of "Log" show "Log:1" and "Log:2"; once one closes, the other is plain "Log"
        // again.
        if (views.size() > 1 && at != views.end()) title += QStringLiteral(":%1").arg(at - views.begin() + 1);
        child->setWindowTitle(title);
    }
}

void MdiFrame::SetWindowMenu(QMenu* menu) {
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { ListWindows(menu); });
}

// The open windows at the end of the Window menu, numbered, the active one checked.
void MdiFrame::ListWindows(QMenu* menu) {
    // actions() returns a copy of the list, so deleting inside the loop is fine. The property
    // marks the entries made here, and the menu's own items stay.
    for (QAction* a : menu->actions()) {
        if (a->property("ui.windowList").toBool()) delete a;
    }
    std::vector<ChildFrame*> children = Children();
    if (children.empty()) return;
    menu->addSeparator()->setProperty("ui.windowList", true);
    int n = 0;
    for (ChildFrame* child : children) {
        ++n;
        // The title is filled in last, so a "%1" inside it is not taken for a placeholder.
        auto* entry = menu->addAction(QStringLiteral("&%1 %2").arg(n).arg(child->windowTitle()));
        entry->setProperty("ui.windowList", true);
        entry->setCheckable(true);
        entry->setChecked(child == ActiveChild());
        // The child may be deleted while its entry still exists; the guarded pointer is then null
        // and the click does nothing.
        connect(entry, &QAction::triggered, this, [this, target = QPointer<QMdiSubWindow>(child)] {
            if (target) area_->setActiveSubWindow(target);
        });
    }
}

}  // namespace ui
