/*
 * Exercises documents, their views and the frame windows that hold them. A view is tied to its
 * document on construction, and from there the document drives update hints and window titles. The
 * frame tests add views to an MDI or SDI frame and check numbered titles, the routing of commands
 * to the active view, the window list, refused closing, and placements that survive being saved
 * from one frame and applied to another.
 */
#include "platform/ui/docview.h"

#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace ui {
namespace {

// Both the Qt widget and the view, so Widget() just returns the object itself. Each update hint is
// recorded, which lets a test see which views a document told.
class TextView : public QPlainTextEdit, public View {
public:
    explicit TextView(Document* doc) : View(doc) {}
    QWidget* Widget() override { return this; }
    void OnUpdate(View*, intptr_t hint, QObject*) override { hints.push_back(hint); }
    std::vector<intptr_t> hints;
};

TEST(DocumentTest, ViewsUpdateFromTheirDocument) {
    Document doc;
    auto a = std::make_unique<TextView>(&doc);
    auto b = std::make_unique<TextView>(&doc);
    EXPECT_EQ(doc.GetViewCount(), 2);
    doc.UpdateAllViews(a.get(), 7);
    EXPECT_TRUE(a->hints.empty());  // not the sender
    EXPECT_EQ(b->hints, std::vector<intptr_t>{7});
    // Destroying a view takes it off its document's list, so the count drops without any explicit
    // call.
    b.reset();
    EXPECT_EQ(doc.GetViewCount(), 1);
    EXPECT_FALSE(doc.IsModified());
    doc.SetModifiedFlag();
    EXPECT_TRUE(doc.IsModified());
}

const MenuTable kMenus = {{0, "&Window", {{ID_WINDOW_CASCADE, "&Cascade"}, {ID_WINDOW_TILE_HORZ, "&Tile"}}}};

// Loads its menus and accelerator in the constructor, so the menu bar is there before a test adds
// its first view.
struct Frame : MdiFrame {
    Frame() {
        LoadFrame(kMenus, {{"Shift+F3", ID_WINDOW_CASCADE}}, nullptr);
        resize(700, 500);
    }
};

TEST(MdiFrameTest, ChildrenAreTitledFromTheirDocumentAndListedInTheWindowMenu) {
    Frame frame;
    Document chat, disp;
    chat.SetTitle("Chat");
    disp.SetTitle("Graphical Display");
    frame.AddView(new TextView(&chat));
    ChildFrame* first = frame.AddView(new TextView(&disp));
    ChildFrame* second = frame.AddView(new TextView(&disp));
    frame.show();
    // A number is added when a document has more than one view in the frame; "Chat" has one and
    // stays plain.
    EXPECT_EQ(first->windowTitle(), "Graphical Display:1");
    EXPECT_EQ(second->windowTitle(), "Graphical Display:2");

    // The active view's handlers come before the frame's.
    frame.MdiArea()->setActiveSubWindow(second);
    int copies = 0;
    second->GetView()->OnCommand(57634, [&] { ++copies; });
    EXPECT_TRUE(frame.Router().Execute(57634));
    EXPECT_EQ(copies, 1);
    frame.MdiArea()->setActiveSubWindow(first);
    // The handler belongs to the second view. With the first one active nobody takes the command,
    // and Execute reports that with false.
    EXPECT_FALSE(frame.Router().Execute(57634));

    QMenu* window = frame.menuBar()->actions()[0]->menu();
    // Emitted by hand so that the window list is brought up to date as on opening, without popping
    // up the menu.
    emit window->aboutToShow();
    QStringList entries;
    for (QAction* a : window->actions()) {
        // The window entries are checkable and the Cascade and Tile commands are not, which
        // separates the two. The star marks the active window.
        if (a->isCheckable()) entries << a->text() + (a->isChecked() ? "*" : "");
    }
    EXPECT_EQ(entries, (QStringList{"&1 Chat", "&2 Graphical Display:1*", "&3 Graphical Display:2"}));

    // A child that refuses to close stays.
    first->canClose = [] { return false; };
    first->close();
    EXPECT_EQ(frame.Children().size(), 3u);
    second->close();
    // The others are titled again once the closed one has gone.
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->windowTitle() == "Graphical Display"; }, 30000))
        << first->windowTitle().toStdString();
    EXPECT_EQ(frame.Children().size(), 2u);
}

TEST(MdiFrameTest, PlacementsAreSavedAndRestored) {
    std::vector<WindowPlacement> saved;
    {
        Frame frame;
        Document a, b;
        ChildFrame* one = frame.AddView(new TextView(&a));
        ChildFrame* two = frame.AddView(new TextView(&b));
        frame.show();
        one->setGeometry(10, 20, 300, 200);
        two->setGeometry(120, 90, 250, 180);
        // Minimised after its geometry is set, so the saved normal position must be the earlier
        // rectangle and not that of the minimised window.
        two->showMinimized();
        // Taken while the frame still exists, as the child windows do not outlive this block.
        saved = {GetWindowPlacement(one), GetWindowPlacement(two)};
    }
    EXPECT_EQ(saved[0].showCmd, SW_SHOWNORMAL);
    // Placements hold right and bottom edges rather than sizes: 10+300 = 310 and 20+200 = 220.
    EXPECT_EQ(saved[0].normalPosition, (Rect{10, 20, 310, 220}));
    EXPECT_EQ(saved[1].showCmd, SW_SHOWMINIMIZED);
    EXPECT_EQ(saved[1].normalPosition, (Rect{120, 90, 370, 270}));

    Frame frame;
    Document a, b;
    ChildFrame* one = frame.AddView(new TextView(&a));
    ChildFrame* two = frame.AddView(new TextView(&b));
    frame.show();
    SetWindowPlacement(one, saved[0]);
    SetWindowPlacement(two, saved[1]);
    EXPECT_EQ(one->geometry(), QRect(10, 20, 300, 200));
    EXPECT_TRUE(two->isMinimized());
    EXPECT_EQ(GetWindowPlacement(one), saved[0]);
    EXPECT_EQ(GetWindowPlacement(two), saved[1]);
    // Restoring the window shows that the normal rectangle was really handed over with the
    // minimised state, not just reported back.
    two->showNormal();
    EXPECT_EQ(two->geometry(), QRect(120, 90, 250, 180));
}

// The active sub-window too: taking away its active state would make it shrink.
TEST(MdiFrameTest, ActiveChildTakesItsPlacement) {
    Frame frame;
    Document a, b;
    ChildFrame* one = frame.AddView(new TextView(&a));
    frame.AddView(new TextView(&b));
    frame.resize(640, 480);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    frame.MdiArea()->setActiveSubWindow(one);
    WindowPlacement placement;
    // Edges again: 432-12 = 420 wide and 274-14 = 260 high.
    placement.normalPosition = {12, 14, 432, 274};
    SetWindowPlacement(one, placement);
    EXPECT_EQ(one->geometry(), QRect(12, 14, 420, 260));
    EXPECT_EQ(frame.MdiArea()->activeSubWindow(), one);
}

// A document without a title counts as "Untitled", and a later SetTitle reaches the frame without
// another SetView. The program part is the application name that main sets.
TEST(SdiFrameTest, TheTitleNamesDocumentAndProgram) {
    SdiFrame frame;
    Document doc;
    auto* view = new TextView(&doc);
    frame.SetView(view);
    EXPECT_EQ(frame.windowTitle(), "Untitled - UiTests");
    doc.SetTitle("Log");
    EXPECT_EQ(frame.windowTitle(), "Log - UiTests");
    EXPECT_EQ(frame.ActiveView(), view);
}

}  // namespace
}  // namespace ui
